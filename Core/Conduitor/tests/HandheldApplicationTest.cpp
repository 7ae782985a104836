// The handheld application's version and its answer about the card.

#include "HandheldApplication.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using HandheldApplication::kCurrentVersion;
using HandheldApplication::Version;

// Feeds raw answers of the handheld application to its two parsers and compares the results. A
// version case pairs a text with the numbers expected from it and with whether they lie below
// kCurrentVersion; the accepted types are checked on byte strings put together by answer().
struct VersionCase {
    const char *name;
    QByteArray body;
    std::optional<Version> version;
    bool queuedAgain;
};

// Names the case in test listings, not its bytes.
void PrintTo(const VersionCase &c, std::ostream *os)
{
    *os << c.name;
}


class VersionTest : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(VersionTest, parsesTheVersionText)
{
    const std::optional<Version> version = HandheldApplication::parseVersion(GetParam().body);
    EXPECT_EQ(version, GetParam().version);
    // A text without a version counts as not older; the && also keeps the empty optional from
    // being dereferenced.
    EXPECT_EQ(version && *version < kCurrentVersion, GetParam().queuedAgain);
}

// A missing third number counts as 0, so 6.1 becomes 6.1.0, and a blank separates as a dot does.
// The case with a NUL passes its length, 5 + 1 + 3 = 9, because the text would otherwise end at
// the NUL; its literal is split so that \0 and 7 don't merge into one octal escape.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionTest,
    ::testing::Values(VersionCase{"older", "6.0.0", Version{6, 0, 0}, true},
                      VersionCase{"current", "6.0.1", Version{6, 0, 1}, false},
                      VersionCase{"twoNumbers", "6.1", Version{6, 1, 0}, false},
                      VersionCase{"blanks", "5 9 9", Version{5, 9, 9}, true},
                      VersionCase{"textAfterNul", QByteArray("6.0.0\0" "7.0", 9), Version{6, 0, 0}, true},
                      VersionCase{"suffix", "6.0.1b", Version{6, 0, 1}, false},
                      VersionCase{"empty", "", std::nullopt, false},
                      VersionCase{"noNumber", "beta", std::nullopt, false}),
    [](const ::testing::TestParamInfo<VersionCase> &info) { return std::string(info.param.name); });

// Builds the answer's layout: a four-byte big-endian count, then the strings, each expected to end
// in a NUL.
QByteArray answer(quint32 count, const QByteArray &strings)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(count, bytes.data());
    return bytes + strings;
}

TEST(AcceptedTypesTest, takesOnlyWholeStringsUpToTheCount)
{
    using HandheldApplication::parseAcceptedTypes;
    EXPECT_EQ(parseAcceptedTypes(answer(2, QByteArray(".jpg\0.mp3\0", 10))), (QStringList{".jpg", ".mp3"}));
    EXPECT_EQ(parseAcceptedTypes(answer(1, QByteArray(".jpg\0.mp3\0", 10))), QStringList{".jpg"});
    // Five bytes make .jpg with its NUL; the last three have no NUL and are dropped.
    EXPECT_EQ(parseAcceptedTypes(answer(9, QByteArray(".jpg\0.mp", 8))), QStringList{".jpg"})
        << "a count beyond the strings that came, and a string cut short";
    // Two NULs are two empty strings. The count is just an upper limit, so even the largest one
    // yields no more than the bytes hold.
    EXPECT_EQ(parseAcceptedTypes(answer(0xFFFFFFFF, QByteArray("\0\0", 2))), (QStringList{"", ""}));
    EXPECT_TRUE(parseAcceptedTypes(answer(1, QByteArray("a", 1))).isEmpty()) << "five bytes are too few";
    EXPECT_TRUE(parseAcceptedTypes(QByteArray()).isEmpty());
}

} // namespace
