#pragma once

#include <QByteArray>

#include <cstdint>

// Appends integers to a byte array most significant byte first, the order
// of handheld records. The array belongs to the caller and must outlive the
// writer; record writers derive from it.
class NSBigEndianMutableData
{
public:
    explicit NSBigEndianMutableData(QByteArray &data);
    virtual ~NSBigEndianMutableData();
    NSBigEndianMutableData(const NSBigEndianMutableData &) = delete;
    NSBigEndianMutableData &operator=(const NSBigEndianMutableData &) = delete;

    void appendInt(int32_t value);
    void appendInt(uint32_t value);
    void appendInt(int16_t value);
    void appendInt(uint16_t value);

    QByteArray &data() const { return mData; }

private:
    QByteArray &mData;
};
