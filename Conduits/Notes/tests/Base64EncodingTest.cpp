/*
 * Pins down the Base64 coder with tables of named cases, then runs all byte values through both
 * directions. The decoder is lenient in its own way, so its table records exact results for odd
 * input.
 */
#include "Base64Encoding.h"

#include <gtest/gtest.h>

using namespace Base64Encoding;

// A line length of 0 means no breaks. Breaks fall only after whole groups of four: length 6 gives
// a first line of 8 characters, and the last 4 fall short of 6, so no line feed follows them.
TEST(Base64Encoding, encodesGroupsWithPaddingAndLineFeeds)
{
    const struct {
        const char *name;
        QByteArray data;
        unsigned lineLength;
        const char *text;
    } cases[] = {
        {"three-bytes", "abc", 0, "YWJj"},
        {"two-bytes", "ab", 0, "YWI="},
        {"one-byte", "a", 0, "YQ=="},
        {"empty", "", 0, ""},
        {"line-of-four", "abcabc", 4, "YWJj\nYWJj\n"},
        {"line-rounds-up", "abcabcabc", 6, "YWJjYWJj\nYWJj"},
        {"high-bytes", QByteArray("\xff\xfe\x00", 3), 0, "//4A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64EncodingWithLineLength(c.data, c.lineLength), QString::fromLatin1(c.text));
    }
}

// Skipped characters do not count towards a group, while an incomplete group without "=" is lost:
// "YWJjYWI" yields "abc" and nothing of "YWI".
TEST(Base64Encoding, decodesByItsOwnRules)
{
    const struct {
        const char *name;
        QString text;
        QByteArray data;
    } cases[] = {
        {"blanks-and-line-ends-skipped", QStringLiteral("YW Jj\r\n"), "abc"},
        {"unpadded-remainder-dropped", QStringLiteral("YWI"), ""},
        {"padded-two", QStringLiteral("YWI="), "ab"},
        {"first-equals-ends-input", QStringLiteral("YQ==YWJj"), "a"},
        {"url-safe-characters-skipped", QStringLiteral("Y-W_Jj"), "abc"},
        {"non-ascii-anywhere-gives-empty", QStringLiteral("YWJj\u00e9"), ""},
        {"empty", QString(), ""},
        {"full-then-partial", QStringLiteral("YWJjYWI"), "abc"},
        {"equals-at-group-start", QStringLiteral("YWJj=YWJj"), "abc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dataWithBase64EncodedString(c.text), c.data);
    }
}

TEST(Base64Encoding, roundTripsEveryByte)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    // 256 bytes leave one over after 85 groups of three, so padding is covered too.
    for (unsigned line : {0u, 4u, 76u})
        EXPECT_EQ(dataWithBase64EncodedString(base64EncodingWithLineLength(all, line)), all);
    EXPECT_FALSE(isCharacterPartOfBase64Encoding('='));
    EXPECT_TRUE(isCharacterPartOfBase64Encoding('/'));
}
