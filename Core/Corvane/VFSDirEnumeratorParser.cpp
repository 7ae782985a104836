/*
 * Steps through a bulk folder listing held in memory, one entry per Next call, with mPosition as
 * the only state that moves. Count drives the same Next to the end and then rewinds, so a caller
 * can size the listing first and read it afterwards.
 */
#include "VFSDirEnumeratorParser.h"

#include "KitRecordFunctions.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::ptrdiff_t kSmallestEntry = 6; // attributes, one character, NUL
constexpr std::ptrdiff_t kNameBufferSize = 256;

} // namespace

// The pointers come from mData, not from the parameter. This relies on mData being declared first,
// since members are initialised in declaration order.
VFSDirEnumeratorParser::VFSDirEnumeratorParser(const QByteArray &data)
    : mData(data), mStart(mData.constData()), mEnd(mStart + mData.size()), mPosition(mStart)
{
}

int VFSDirEnumeratorParser::Next(uint32_t *attributes, char *nameBuffer)
{
    // A cut-off tail shorter than the smallest entry ends the walk instead of being read.
    if (mEnd - mPosition < kSmallestEntry)
        return 0;
    // For example 0x00100000 becomes 0x10, while 0x00000010 stays as it is.
    uint32_t value = qFromBigEndian<uint32_t>(mPosition);
    // Some handhelds put the attributes in the high half of the word.
    if ((value & 0xFFFF) == 0 && value != 0)
        value >>= 16;
    if (attributes)
        *attributes = value;
    mPosition += 4;
    const std::ptrdiff_t left = mEnd - mPosition;
    // The copy is limited both by the 256-byte buffer and by the bytes left.
    if (nameBuffer)
        SafeStringCopy(mPosition, nameBuffer, static_cast<int32_t>(std::min(kNameBufferSize, left)));
    const void *terminator = std::memchr(mPosition, '\0', static_cast<std::size_t>(left));
    // A name without a terminator uses up the rest of the data, so the next call returns 0.
    mPosition = terminator ? static_cast<const char *>(terminator) + 1 : mEnd;
    // "ab" takes 4 + 2 + 1 = 7 bytes and skips one pad byte; "abc" takes 8 and skips none.
    if ((mPosition - mStart) % 2 != 0 && mPosition < mEnd)
        ++mPosition;
    return 1;
}

// Counts from the current position, so it gives the full number only before the first Next or
// after another Count.
int VFSDirEnumeratorParser::Count()
{
    char name[kNameBufferSize];
    int count = 0;
    while (Next(nullptr, name) == 1)
        ++count;
    mPosition = mStart;
    return count;
}
