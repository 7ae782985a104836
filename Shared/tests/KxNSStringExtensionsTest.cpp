/*
 * Pins down the results of the KxNSStringExtensions functions with fixed inputs. Plain
 * string-to-string functions run through one parameterized test that takes its rows from a table,
 * and functions with another signature are wrapped to fit it. Functions that return bytes,
 * booleans, orderings or numbers have tests of their own below the table. The tests share no
 * state, so they can run in any order.
 */
#include "KxNSStringExtensions.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace KxNSStringExtensions;

namespace {

// One table row: the test applies operation to input and compares the result with expected.
struct StringCase {
    const char *name;
    // A std::function, so that a row can hold a free function or a lambda that fixes further
    // arguments.
    std::function<QString(const QString &)> operation;
    QString input;
    QString expected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter.
// Without it, a failing row would be printed as raw bytes.
void PrintTo(const StringCase &c, std::ostream *out)
{
    *out << c.name;
}

class StringCaseTest : public ::testing::TestWithParam<StringCase>
{
};

TEST_P(StringCaseTest, givesTheExpectedString)
{
    EXPECT_EQ(GetParam().operation(GetParam().input), GetParam().expected);
}

// Reduces decomposeWindowsPath to a table operation: it keeps the drive and passes null for the
// output that isn't wanted.
QString drive(const QString &path)
{
    QString result;
    decomposeWindowsPath(path, &result, nullptr);
    return result;
}

// Turns the count into text to fit the table. Matches may overlap: "aaa" holds "aa" at positions 0
// and 1, which gives "2".
QString countAsString(const QString &s)
{
    return QString::number(countOfString(s, QStringLiteral("aa")));
}

// Row names become test names through the lambda at the end, so they must be unique and consist of
// letters and digits. The line ending rows fix literal, character by character behaviour: every \n
// gains a \r even if one is there already, so "a\r\nb" becomes "a\r\r\nb", and every \r turns into
// \n, so a CRLF yields two newlines.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringCaseTest,
    ::testing::Values(
        StringCase{"windowsNameReplacesColonQuestionTabAndTrailingDot", windowsValidFilename,
                   QStringLiteral("a:b?c\td."), QStringLiteral("a_b_c_d_")},
        StringCase{"transcodingTurnsAccentAndSlash", windowsValidFilenameByTranscodingNonASCIIChars,
                   QStringLiteral("caf\u00E9/x"), QStringLiteral("cafU00E9_x")},
        StringCase{"bareDriveKeepsItsSlash", pathFromWindowsPath, QStringLiteral("C:\\"), QStringLiteral("C:/")},
        StringCase{"folderPathLosesItsTrailingSlash", pathFromWindowsPath, QStringLiteral("C:\\a\\b\\"),
                   QStringLiteral("C:/a/b")},
        StringCase{"lowerCaseDriveIsUpperCased", drive, QStringLiteral("c:\\dir\\f"), QStringLiteral("C:\\")},
        StringCase{"relativePathHasNoDrive", drive, QStringLiteral("dir\\f"), QStringLiteral("")},
        StringCase{"lineFeedsGainReturns", stringWithWindowsLineEndings, QStringLiteral("a\nb\n"),
                   QStringLiteral("a\r\nb\r\n")},
        StringCase{"existingCRLFBecomesCRCRLF", stringWithWindowsLineEndings, QStringLiteral("a\r\nb"),
                   QStringLiteral("a\r\r\nb")},
        StringCase{"returnsBecomeTwoNewlinesFromCRLF", convertReturnsToNewlines, QStringLiteral("a\r\nb\rc"),
                   QStringLiteral("a\n\nb\nc")},
        StringCase{"overlappingOccurrencesCount", countAsString, QStringLiteral("aaa"), QStringLiteral("2")},
        StringCase{"validPathnameKeepsDriveAndBackslashes", windowsValidPathname, QStringLiteral("c:\\a:b\\c?"),
                   QStringLiteral("C:\\a_b\\c_")},
        StringCase{"macFilenameLosesColonAndSlash", stringByMakingValidFilename, QStringLiteral("a:b/c"),
                   QStringLiteral("abc")},
        StringCase{"predicateEscapes", stringForFilterPredicate, QStringLiteral("'\"()?"),
                   QStringLiteral("\\x27\\x22\\x28\\x29\\x3F")},
        StringCase{"csvDoublesQuotesAndBlanksBreaks", escapeQuotesForCSV, QStringLiteral("a\"b\nc\rd"),
                   QStringLiteral("a\"\"b c d")},
        StringCase{"paragraphSeparators", convertLineEndingsToParagraphSeparator, QStringLiteral("a\r\nb\rc\nd"),
                   QStringLiteral("a\u2029b\u2029c\u2029d")},
        StringCase{"appendComponentBehindDrive",
                   [](const QString &s) { return windowsStringByAppendingPathComponent(s, QStringLiteral("f")); },
                   QStringLiteral("c:\\dir"), QStringLiteral("C:\\dir\\f")},
        StringCase{"deleteLastComponentBehindDrive", windowsStringByDeletingLastPathComponent,
                   QStringLiteral("C:\\dir\\f"), QStringLiteral("C:\\dir")}),
    [](const ::testing::TestParamInfo<StringCase> &info) { return std::string(info.param.name); });

TEST(KxNSStringExtensionsTest, windowsDataIsLittleEndianWithMark)
{
    // The mark FF FE comes first, then each unit with its low byte first: "ab" is 61 00 62 00.
    EXPECT_EQ(dataWithWindowsLineEndings(QStringLiteral("ab")), QByteArray::fromHex("FFFE61006200"));
    EXPECT_EQ(dataUnicodeNoBOMLE(QStringLiteral("ab")), QByteArray::fromHex("61006200"));
    const QByteArray data = QByteArray::fromHex("FFFE61006200");
    EXPECT_EQ(stringWithWindowsUnicodeData(data), QStringLiteral("ab"));
    // Input without the mark is still read as little-endian.
    EXPECT_EQ(stringWithWindowsUnicodeData(QByteArray::fromHex("6100")), QStringLiteral("a"));
    // Reading must leave the caller's bytes, mark included, as they were.
    EXPECT_EQ(data, QByteArray::fromHex("FFFE61006200"));
}

TEST(KxNSStringExtensionsTest, caseInsensitiveAffixesAndDomains)
{
    EXPECT_TRUE(hasSuffixCaseInsensitive(QStringLiteral("Disk.DMG"), QStringLiteral("dmg")));
    EXPECT_FALSE(hasSuffixCaseInsensitive(QStringLiteral("a"), QStringLiteral("longer")));
    // A null prefix matches nothing, unlike QString::startsWith, which accepts an empty one.
    EXPECT_FALSE(hasPrefixCaseInsensitive(QStringLiteral("a"), QString()));
    EXPECT_TRUE(isTLD(QStringLiteral("COM")));
    EXPECT_TRUE(isTLD(QStringLiteral("uk")));
    EXPECT_FALSE(isTLD(QStringLiteral("eu")));
    EXPECT_FALSE(isTLD(QString()));
    // The table is pinned by its size and by sample members, so adding or removing a domain means
    // changing this test too.
    EXPECT_EQ(topLevelDomains().size(), 261);
    for (const char *code : {"cv", "ms"})
        EXPECT_TRUE(isTLD(QString::fromLatin1(code))) << code;
    for (const char *code : {"gg", "je", "me", "rs", "mobi", "travel"})
        EXPECT_FALSE(isTLD(QString::fromLatin1(code))) << code;
}

TEST(KxNSStringExtensionsTest, urlsInFreeText)
{
    EXPECT_EQ(isURL(QStringLiteral("www.example.com")), QStringLiteral("http://www.example.com"));
    // A bare host with a single dot is not taken for a URL; the www form above is, and gains the
    // http scheme.
    EXPECT_TRUE(isURL(QStringLiteral("example.com")).isNull());
    EXPECT_TRUE(isURL(QStringLiteral("www.example.zz")).isNull());
    EXPECT_TRUE(isURL(QStringLiteral("telnet://x.y")).isNull());
    EXPECT_EQ(isURL(QStringLiteral("mailto:a@b.c")), QStringLiteral("mailto:a@b.c"));
    EXPECT_EQ(isURL(QStringLiteral("https://x.y/z")), QStringLiteral("https://x.y/z"));
    EXPECT_TRUE(isURL(QStringLiteral(".com")).isNull());
}

TEST(KxNSStringExtensionsTest, diacriticInsensitiveComparison)
{
    EXPECT_TRUE(equalStringsIgnoringDiacritical(QStringLiteral("Caf\u00E9"), QStringLiteral("cafe")));
    // The left side spells the accent as a combining mark and the right side as one precomposed
    // letter, so both forms must reduce to the same base letters.
    EXPECT_TRUE(equalStringsIgnoringDiacritical(QStringLiteral("Cafe\u0301"), QStringLiteral("CAF\u00C9")));
    EXPECT_FALSE(equalStringsIgnoringDiacritical(QStringLiteral("cafe"), QStringLiteral("cafes")));
    // The accent is ignored, so both strings start with an equal letter and the second one, a
    // before b, decides.
    EXPECT_EQ(compareStringsIgnoringDiacritical(QStringLiteral("\u00E9a"), QStringLiteral("eb")), -1);
    EXPECT_EQ(compareStringsIgnoringDiacritical(QStringLiteral("E"), QStringLiteral("\u00E9")), 0);
}

TEST(KxNSStringExtensionsTest, identifiersAndNumbers)
{
    const QString uuid = uuidAsString();
    // 32 hexadecimal digits and four hyphens.
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(uuid, uuid.toUpper());
    EXPECT_NE(uuid, stringWithNewUUID());
    EXPECT_EQ(hexStringFromNumber(255), QStringLiteral("0xff"));
    EXPECT_EQ(numberFromHexString(QStringLiteral("0x1F")), 31u);
    // Text that is not hexadecimal gives 0, which a caller can't tell from a real zero.
    EXPECT_EQ(numberFromHexString(QStringLiteral("zz")), 0u);
    // The slash stays as it is, while the accented letter is encoded as its two UTF-8 bytes, C3
    // A9.
    EXPECT_EQ(urlEncodedString(QStringLiteral("a b&c+d'e\"f/\u00E9")), QStringLiteral("a%20b%26c%2Bd%27e%22f/%C3%A9"));
    EXPECT_EQ(convertToEncoding(QStringLiteral("caf\u00E9"), 30 /* Mac OS Roman */), QStringLiteral("caf\u00E9"));
}

TEST(KxNSStringExtensionsTest, swapsSixteenBitUnits)
{
    unsigned char units[] = {0x12, 0x34, 0x56, 0x78};
    // The count is in 16-bit units, not bytes: 2 covers all four bytes. The swap happens in place
    // and the same pointer comes back.
    EXPECT_EQ(_SwapS16_LtoB(units, 2), units);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(units), 4), QByteArray::fromHex("34127856"));
}

} // namespace
