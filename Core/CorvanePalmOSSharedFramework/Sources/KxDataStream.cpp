/*
 * Reads big-endian numbers, raw bytes and C strings in sequence from a byte array. Every read goes
 * through take(), which alone moves the position and lowers the remaining count, so no read passes
 * the end.
 */
#include "KxDataStream.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

KxDataStream::KxDataStream(const QByteArray &data)
    : itsData(data),
      // A buffer past 4 GiB is read as far as a 32-bit count reaches.
      mBytesLeft(uint32_t(std::min<qsizetype>(data.size(), UINT32_MAX))),
      curPtr(reinterpret_cast<const uchar *>(itsData.constData()))
{
}

const uchar *KxDataStream::take(uint32_t count)
{
    // All or nothing: with 3 bytes left, getULong() returns 0 and those 3 bytes stay readable.
    if (count > mBytesLeft)
        return nullptr;
    const uchar *start = curPtr;
    curPtr += count;
    mBytesLeft -= count;
    return start;
}

void KxDataStream::skip(uint32_t n)
{
    (void)take(std::min(n, mBytesLeft));
}

int8_t KxDataStream::getChar()
{
    const uchar *bytes = take(1);
    return bytes ? int8_t(bytes[0]) : 0;
}

int16_t KxDataStream::getShort()
{
    return int16_t(getUShort());
}

uint16_t KxDataStream::getUShort()
{
    const uchar *bytes = take(2);
    return bytes ? qFromBigEndian<quint16>(bytes) : 0;
}

int32_t KxDataStream::getLong()
{
    return int32_t(getULong());
}

uint32_t KxDataStream::getULong()
{
    const uchar *bytes = take(4);
    return bytes ? qFromBigEndian<quint32>(bytes) : 0;
}

void KxDataStream::getBytes(void *destination, uint32_t *length)
{
    if (!length)
        return;
    *length = std::min(*length, mBytesLeft);
    if (*length == 0)
        return;
    std::memcpy(destination, take(*length), *length);
}

void KxDataStream::getCString(char *destination, uint32_t *capacity)
{
    if (!capacity)
        return;
    // The parameter carries the limit in and the count out, so the limit is saved before the
    // reset. The count includes the zero byte: "ab" and its terminator give 3.
    const uint32_t limit = *capacity;
    *capacity = 0;
    while (*capacity < limit && mBytesLeft > 0) {
        const char byte = char(*take(1));
        destination[(*capacity)++] = byte;
        if (byte == 0)
            break;
    }
}
