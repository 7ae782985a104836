/*
 * Joins many record answers into one byte array plus a flat index, and splits such a pair back
 * into answers. pack and unpack must agree on the order: body first, then record information, with
 * three index numbers per answer.
 */
#include "RecordBatchWire.h"

namespace RecordBatchWire {

namespace {

constexpr qsizetype kIndexPerRecord = 3;

} // namespace

void pack(const std::vector<Answer> &answers, QByteArray &bytes, QList<uint> &index)
{
    qsizetype total = 0;
    for (const Answer &answer : answers)
        total += answer.body.size() + (answer.record ? answer.record->size() : 0);
    bytes.clear();
    bytes.reserve(total);
    index.clear();
    index.reserve(qsizetype(answers.size()) * kIndexPerRecord);
    for (const Answer &answer : answers) {
        // An empty record information travels as none: a record's
        // information is never empty.
        const qsizetype recordSize = answer.record ? answer.record->size() : 0;
        bytes += answer.body;
        if (recordSize > 0)
            bytes += *answer.record;
        // A body of 5 bytes with 3 bytes of record information and result 0 adds 0, 5, 3.
        index << answer.result << uint(answer.body.size()) << uint(recordSize);
    }
}

std::optional<Batch> unpack(QByteArray bytes, const QList<uint> &index)
{
    if (index.size() % kIndexPerRecord != 0)
        return std::nullopt;
    Batch batch;
    // Moved, not copied: the buffer the answers point into is the one the
    // batch keeps.
    batch.bytes = std::move(bytes);
    const QByteArray &all = batch.bytes;
    batch.answers.reserve(size_t(index.size() / kIndexPerRecord));
    qsizetype offset = 0;
    for (qsizetype i = 0; i < index.size(); i += kIndexPerRecord) {
        const qsizetype bodySize = index[i + 1];
        const qsizetype recordSize = index[i + 2];
        // Each length is compared with what is left rather than added to the offset, so a huge
        // length cannot overflow a sum.
        if (bodySize > all.size() - offset || recordSize > all.size() - offset - bodySize)
            return std::nullopt;
        Answer answer;
        answer.result = index[i];
        if (bodySize > 0)
            answer.body = QByteArray::fromRawData(all.constData() + offset, bodySize);
        offset += bodySize;
        if (recordSize > 0)
            answer.record = all.mid(offset, recordSize);
        offset += recordSize;
        batch.answers.push_back(std::move(answer));
    }
    // Bytes left over mean the index belongs to other data, so the batch is refused.
    if (offset != all.size())
        return std::nullopt;
    // Moving the batch keeps its heap buffer where it is, so the bodies still point into it.
    return batch;
}

} // namespace RecordBatchWire
