/*
 * Checks that appendInt adds signed and unsigned integers of two and four bytes, most significant
 * byte first, after the bytes already in the array.
 */
#include "NSBigEndianMutableData.h"

#include <gtest/gtest.h>

namespace {

TEST(NSBigEndianMutableDataTest, appendsMostSignificantByteFirst)
{
    QByteArray data("\x01", 1);
    {
        NSBigEndianMutableData writer(data);
        writer.appendInt(uint16_t(0x1234));
        writer.appendInt(int32_t(-2));
        writer.appendInt(int16_t(-2));
        writer.appendInt(uint32_t(0x89abcdef));
    }
    EXPECT_EQ(data.toHex(' '), QByteArray("01 12 34 ff ff ff fe ff fe 89 ab cd ef"));
}

} // namespace
