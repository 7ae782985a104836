#pragma once

#include <QByteArray>

#include <cstdint>

// Reads a buffer front to back as numbers (high byte first, the handheld's
// order), byte runs and C strings. Nothing reads outside the buffer: a
// number that does not fit in what is left reads as 0 and consumes nothing,
// and copies report how much they took.
class KxDataStream
{
public:
    static KxDataStream dataStream(const QByteArray &data) { return KxDataStream(data); }
    explicit KxDataStream(const QByteArray &data);

    uint32_t bytesLeft() const { return mBytesLeft; }
    bool moreData() const { return mBytesLeft != 0; }
    // Advances by n bytes, or to the end when fewer are left.
    void skip(uint32_t n);

    int8_t getChar();
    int16_t getShort();
    uint16_t getUShort();
    int32_t getLong();
    uint32_t getULong();

    // Copies up to *length bytes to the destination; *length is lowered to
    // the bytes left first when it is larger.
    void getBytes(void *destination, uint32_t *length);
    // Copies bytes up to and including a 0, at most *capacity of them, and
    // sets *capacity to the count taken. When the capacity or the data ran
    // out first, the destination holds no terminating 0.
    void getCString(char *destination, uint32_t *capacity);

private:
    const uchar *take(uint32_t count);

    QByteArray itsData;
    uint32_t mBytesLeft = 0;
    const uchar *curPtr = nullptr;
};
