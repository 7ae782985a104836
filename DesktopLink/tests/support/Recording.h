#pragma once

#include "BigEndian.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace DesktopLink::Test {

// A recorded NetSync session: one entry per socket read or write on the
// desktop side, in order ("read" = bytes from the handheld).
struct RecordedEntry
{
    enum class Direction { Read, Write };
    Direction direction = Direction::Read;
    Bytes data;
};

class Recording
{
public:
    // Loads a JSON array of {"type": "read" | "write", "data": hex}. False,
    // with errorString() set, for anything else.
    [[nodiscard]] bool load(const QString &path);
    // Writes the same form (directions as the desktop sees them).
    [[nodiscard]] bool save(const QString &path) const;

    const std::vector<RecordedEntry> &entries() const { return mEntries; }
    void append(RecordedEntry::Direction direction, Bytes data) { mEntries.push_back({direction, std::move(data)}); }
    std::vector<Bytes> reads() const;
    std::vector<Bytes> writes() const;
    QString errorString() const { return mError; }

    // The recordings of real sessions in the project's test data.
    static QStringList realSessionFiles();

private:
    std::vector<RecordedEntry> mEntries;
    QString mError;
};

} // namespace DesktopLink::Test
