#pragma once

#include <QByteArray>

#include <cstdint>

// Walks a card folder listing in the bulk form: entries one after the
// other, each a big-endian u32 of attributes, the name NUL-terminated in the
// handheld's encoding and one pad byte when that leaves the entry odd.
// Reads never go past the data, however it is cut.
class VFSDirEnumeratorParser
{
public:
    explicit VFSDirEnumeratorParser(const QByteArray &data);

    // 1 and the next entry (its name into `nameBuffer`, which holds at
    // least 256 bytes, when one is given), or 0 at the end.
    int Next(uint32_t *attributes, char *nameBuffer);
    // The number of entries; the walk starts again from the first.
    int Count();

private:
    QByteArray mData; // keeps the bytes alive for the positions below
    const char *mStart;
    const char *mEnd;
    const char *mPosition;
};
