#pragma once

#include <QByteArray>

#include <cstdint>

// Appends integers to a growing buffer, most significant byte first (the
// handheld's order), for building handheld records. The buffer is the
// caller's and must outlive the writer.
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
