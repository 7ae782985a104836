#include "NSBigEndianMutableData.h"

#include <QtEndian>

NSBigEndianMutableData::NSBigEndianMutableData(QByteArray &data) : mData(data) {}

NSBigEndianMutableData::~NSBigEndianMutableData() = default;

void NSBigEndianMutableData::appendInt(int32_t value)
{
    appendInt(uint32_t(value));
}

void NSBigEndianMutableData::appendInt(uint32_t value)
{
    uchar bytes[4];
    qToBigEndian<quint32>(value, bytes);
    mData.append(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

void NSBigEndianMutableData::appendInt(int16_t value)
{
    appendInt(uint16_t(value));
}

void NSBigEndianMutableData::appendInt(uint16_t value)
{
    uchar bytes[2];
    qToBigEndian<quint16>(value, bytes);
    mData.append(reinterpret_cast<const char *>(bytes), sizeof bytes);
}
