#pragma once

#include "BusValues.h"

#include <QByteArray>
#include <QList>

#include <optional>
#include <vector>

// The batch read's answers as they travel on the bus: one byte array that
// holds each record's body and then its record information, record after
// record, and an index of three numbers per record: its result, the length
// of its body and the length of its record information (0: none). Two
// values whatever the batch's size, where one container per record made
// marshalling cost more than the reads.
namespace RecordBatchWire {

struct Answer {
    uint result = 0;
    QByteArray body;
    Kx::OptionalData record;

    bool operator==(const Answer &) const = default;
};

// A batch as it came: the answers' bodies are not copied but point into
// `bytes` (a batch of the largest records is megabytes), so they are good
// while `bytes`, or a copy of it, is kept.
struct Batch {
    QByteArray bytes;
    std::vector<Answer> answers;
};

void pack(const std::vector<Answer> &answers, QByteArray &bytes, QList<uint> &index);
// Nothing when the index does not describe the bytes exactly.
std::optional<Batch> unpack(QByteArray bytes, const QList<uint> &index);

} // namespace RecordBatchWire
