/*
 * Reads big-endian numbers, raw bytes and C strings from a KxDataStream built over literal bytes.
 * Each test consumes its stream in sequence, so an expectation depends on how far the earlier
 * reads moved the position. The cases concentrate on the end of the data, where a number that no
 * longer fits reads as zero and the copying calls report a smaller length.
 */
#include "KxDataStream.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

KxDataStream streamOf(const char *hex)
{
    return KxDataStream::dataStream(QByteArray::fromHex(hex));
}

TEST(KxDataStreamTest, readsNumbersHighByteFirst)
{
    KxDataStream stream = streamOf("12345678");
    EXPECT_EQ(stream.getULong(), 0x12345678u);
    EXPECT_FALSE(stream.moreData());
    EXPECT_EQ(stream.getShort(), 0);

    KxDataStream signedStream = streamOf("8000");
    EXPECT_EQ(signedStream.getShort(), -32768);
    KxDataStream unsignedStream = streamOf("8000");
    EXPECT_EQ(unsignedStream.getUShort(), 32768);

    // fffffffe is -2 in two's complement, 7f is the largest signed byte and 80 the smallest; the
    // fourth read finds nothing left.
    KxDataStream mixed = streamOf("fffffffe7f80");
    EXPECT_EQ(mixed.getLong(), -2);
    EXPECT_EQ(mixed.getChar(), 127);
    EXPECT_EQ(mixed.getChar(), -128);
    EXPECT_EQ(mixed.getChar(), 0);
}

TEST(KxDataStreamTest, shortReadsAnswerZeroAndConsumeNothing)
{
    KxDataStream stream = streamOf("010203");
    EXPECT_EQ(stream.getLong(), 0);
    EXPECT_EQ(stream.getULong(), 0u);
    EXPECT_EQ(stream.bytesLeft(), 3u);
    // The refused four-byte reads left the position at 0, so this gets 01 02. The remaining 03 is
    // too short for another two-byte read.
    EXPECT_EQ(stream.getUShort(), 0x0102);
    EXPECT_EQ(stream.getShort(), 0);
    EXPECT_EQ(stream.bytesLeft(), 1u);
    stream.skip(10);
    EXPECT_EQ(stream.bytesLeft(), 0u);
    EXPECT_FALSE(stream.moreData());
}

TEST(KxDataStreamTest, byteCopiesAreLoweredToWhatIsLeft)
{
    KxDataStream stream = streamOf("0a0b0c");
    char buffer[8] = {};
    uint32_t length = 2;
    stream.getBytes(buffer, &length);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(QByteArray(buffer, 2), QByteArray::fromHex("0a0b"));
    // The length is both request and answer, so it must be set again before each call: here 8 are
    // asked for and 1 is left.
    length = 8;
    stream.getBytes(buffer, &length);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buffer[0], 0x0c);
    EXPECT_EQ(stream.bytesLeft(), 0u);
}

TEST(KxDataStreamTest, cStringsStopAtTheTerminatorOrTheCapacity)
{
    // The explicit size keeps the bytes behind the embedded zero. Reading takes "abc" and its
    // terminator, 4 bytes, and leaves "more".
    KxDataStream terminated = KxDataStream::dataStream(QByteArray("abc\0more", 8));
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    uint32_t capacity = 8;
    terminated.getCString(buffer, &capacity);
    EXPECT_EQ(capacity, 4u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(terminated.bytesLeft(), 4u);

    KxDataStream unterminated = KxDataStream::dataStream(QByteArray("abcdefghij"));
    std::memset(buffer, 'x', sizeof buffer);
    capacity = 8;
    unterminated.getCString(buffer, &capacity);
    // Text fills all 8 places with no terminator, so the buffer is compared by length.
    EXPECT_EQ(capacity, 8u);
    EXPECT_EQ(QByteArray(buffer, 8), QByteArray("abcdefgh"));
    EXPECT_EQ(unterminated.bytesLeft(), 2u);

    // The data running out first also leaves no terminator.
    std::memset(buffer, 'x', sizeof buffer);
    capacity = 8;
    unterminated.getCString(buffer, &capacity);
    EXPECT_EQ(capacity, 2u);
    EXPECT_EQ(buffer[2], 'x');
}

} // namespace
