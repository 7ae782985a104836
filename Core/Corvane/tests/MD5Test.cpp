/*
 * Checks the MD5 functions against published digests of short messages and against
 * QCryptographicHash for longer ones. A context goes through MD5Init, then MD5Update for each
 * piece, then MD5Final, after which its digest holds 16 raw bytes. MD5String covers that whole
 * path for a zero-terminated string and writes hex text.
 */
#include "MD5.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct DigestCase {
    const char *name;
    const char *message;
    const char *digest;
    // gtest finds this friend by the argument's type and prints the case's name instead of the raw
    // bytes of the struct.
    friend void PrintTo(const DigestCase &c, std::ostream *os) { *os << c.name; }
};

class MD5SuiteTest : public ::testing::TestWithParam<DigestCase>
{
};

// The test suite of RFC 1321, appendix A.5.
TEST_P(MD5SuiteTest, stringDigestIsLowerCaseHexWithATerminator)
{
    // The result takes 33 bytes, 32 hex digits and the terminator; the 34th is a guard that must
    // keep its 'X'.
    char out[34];
    std::memset(out, 'X', sizeof out);
    MD5String(GetParam().message, out);
    EXPECT_STREQ(out, GetParam().digest);
    EXPECT_EQ(out[33], 'X') << "wrote past the 33 bytes";
}

// The case names become part of the test names, which can't hold spaces, hence "messageDigest".
INSTANTIATE_TEST_SUITE_P(
    Rfc1321, MD5SuiteTest,
    ::testing::Values(
        DigestCase{"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        DigestCase{"a", "a", "0cc175b9c0f1b6a831c399e269772661"},
        DigestCase{"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        DigestCase{"messageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        DigestCase{"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        DigestCase{"alphanumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                   "d174ab98d277d9f5a5611c2c9f419d9f"},
        DigestCase{"digits",
                   "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                   "57edf4a22be3c955ac49da2e2107b67a"}),
    [](const ::testing::TestParamInfo<DigestCase> &info) { return info.param.name; });

TEST(MD5Test, updatesInPiecesDigestLikeOneUpdateAndCountBits)
{
    QByteArray message;
    for (int i = 0; i < 1000; ++i)
        message.append(char(i * 7));
    MD5Context context;
    MD5Init(&context);
    // Pieces that straddle block boundaries in every way.
    for (int at = 0, piece = 1; at < message.size(); at += piece, piece = piece % 130 + 13) {
        // Pieces are 1, 14, 27 and so on up to at most 142 bytes, and the last one is cut to what
        // is left.
        const int take = std::min<int>(piece, int(message.size()) - at);
        MD5Update(&context, reinterpret_cast<const unsigned char *>(message.constData() + at), uint16_t(take));
    }
    // 1000 bytes are 8000 bits, which fit the low word, so the high word stays 0.
    EXPECT_EQ(context.bitCount[0], 8000u);
    EXPECT_EQ(context.bitCount[1], 0u);
    MD5Final(&context);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(context.digest), 16),
              QCryptographicHash::hash(message, QCryptographicHash::Md5));
}

TEST(MD5Test, aStringLongerThan65535BytesIsDigestedWhole)
{
    // Kept in 16 bits, a length of 70000 would become 4464 and the digest would cover just the
    // start.
    const QByteArray message(70000, 'q');
    char out[33];
    MD5String(message.constData(), out);
    EXPECT_EQ(QByteArray(out), QCryptographicHash::hash(message, QCryptographicHash::Md5).toHex());
}

} // namespace
