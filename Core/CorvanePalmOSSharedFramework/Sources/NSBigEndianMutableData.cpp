/*
 * Appends integers to the caller's array high byte first, with the argument's type fixing the
 * width: 0x1234 adds the bytes 12 34 as an int16_t, but 00 00 12 34 as an int32_t.
 */
#include "NSBigEndianMutableData.h"

#include <QtEndian>

NSBigEndianMutableData::NSBigEndianMutableData(QByteArray &data) : mData(data) {}

NSBigEndianMutableData::~NSBigEndianMutableData() = default;

namespace {

template <typename T>
void appendBigEndian(QByteArray &data, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    data.append(bytes, sizeof(T));
}

} // namespace

void NSBigEndianMutableData::appendInt(int32_t value)
{
    appendBigEndian(mData, value);
}

void NSBigEndianMutableData::appendInt(uint32_t value)
{
    appendBigEndian(mData, value);
}

void NSBigEndianMutableData::appendInt(int16_t value)
{
    appendBigEndian(mData, value);
}

void NSBigEndianMutableData::appendInt(uint16_t value)
{
    appendBigEndian(mData, value);
}
