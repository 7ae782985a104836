/*
 * Checks what the strings table parser makes of raw bytes: the entries of well-formed text in
 * UTF-8 and UTF-16, the line reported for malformed text, and the failure on broken encodings.
 * Well-formed cases are parameterized and run as separate tests, while malformed ones share a loop
 * in one test. Reading from disk is covered only for a file that does not exist.
 */
#include "StringsFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using namespace Kx;

namespace {

// Writes the byte order mark and then two bytes for each UTF-16 code unit. The letter k (U+006B)
// becomes 00 6B in big-endian order and 6B 00 in little-endian order.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xff);
        bytes.append(bigEndian ? high : low);
        bytes.append(bigEndian ? low : high);
    }
    return bytes;
}

struct ParseCase {
    // Ends up in the test's name, so it must be unique within the suite and hold only letters and
    // digits, or underscores.
    const char *name;
    QByteArray bytes;
    StringsTable expected;
};

// Failures and test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

class StringsParse : public ::testing::TestWithParam<ParseCase> {};

} // namespace

TEST_P(StringsParse, givesTheEntries)
{
    const Result<StringsTable> table = parseStringsTable(GetParam().bytes);
    ASSERT_TRUE(table) << table.message().toStdString();
    EXPECT_EQ(*table, GetParam().expected);
}

// In the escapes case \U takes four hex digits and \101 is octal for 65, the letter A. The pair
// D83D DE00 must join into the single character U+1F600. A key without a value stands for itself.
INSTANTIATE_TEST_SUITE_P(Strings, StringsParse, ::testing::Values(
    ParseCase{"commentsAndSpacing",
              "/* header\n   comment */\n\"a\" = \"1\";\n// line comment\n  \"b\"=\"2\" ; /* c */ \"c\" = \"3\";",
              {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
    ParseCase{"escapes",
              R"("k" = "quote \" backslash \\ nl \n tab \t cr \r u \U00e9\u0041 octal \101";)",
              {{"k", QStringLiteral("quote \" backslash \\ nl \n tab \t cr \r u \u00e9A octal A")}}},
    ParseCase{"surrogatePairFromTwoEscapes", R"("emoji" = "\UD83D\UDE00";)",
              {{"emoji", QString::fromUtf8("\xF0\x9F\x98\x80")}}},
    ParseCase{"unquotedWordsAndBareKey", "CFBundleName = Probe.app;\n\"same\";",
              {{"CFBundleName", "Probe.app"}, {"same", "same"}}},
    ParseCase{"laterEntryWins", "\"k\" = \"old\"; \"k\" = \"new\";", {{"k", "new"}}},
    ParseCase{"utf8WithMark", "\xEF\xBB\xBF\"k\" = \"\xE6\x97\xA5\";", {{"k", QStringLiteral("\u65e5")}}},
    ParseCase{"utf16LittleEndian", utf16(QStringLiteral("\"k\" = \"\u65e5\u672c\";"), false),
              {{"k", QStringLiteral("\u65e5\u672c")}}},
    ParseCase{"utf16BigEndian", utf16(QStringLiteral("\"k\" = \"\u65e5\u672c\";"), true),
              {{"k", QStringLiteral("\u65e5\u672c")}}},
    ParseCase{"singleQuotesAndEmpty", "'k' = '';\n", {{"k", ""}}},
    ParseCase{"emptyFile", "", {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Strings, malformedTablesFailWithTheirLine)
{
    const struct {
        const char *bytes;
        const char *line;
    } cases[] = {
        {"\"a\" = \"1\";\n\"b\" = \"2\"\n\"c\" = \"3\";", "line 3"},  // missing ;
        {"\"a\" = \"1\";\n\n\"b\" = \"unterminated;", "line 3"},
        {"\"a\" = \"1\"; /* never closed", "line 1"},
        {"\"a\" = ;", "line 1"},
        {"\"a\" = \"\\U\";", "line 1"},
        {"= \"value\";", "line 1"},
        {"\"a\" = \"1\"; \"b\"", "line 1"},
    };
    for (const auto &c : cases) {
        const Result<StringsTable> table = parseStringsTable(c.bytes);
        ASSERT_FALSE(table) << c.bytes;
        EXPECT_EQ(table.code(), StringsFileMalformed);
        EXPECT_TRUE(table.message().startsWith(QLatin1String(c.line))) << table.message().toStdString();
    }
}

TEST(Strings, badEncodingsFail)
{
    EXPECT_FALSE(parseStringsTable("\"k\" = \"\xC3\x28\";"));            // not UTF-8
    // The length is given because the data holds a zero byte. After the two-byte mark three bytes
    // remain: one whole code unit and half of another.
    EXPECT_FALSE(parseStringsTable(QByteArray("\xFF\xFE\x22\x00\x6b", 5)));  // odd UTF-16
}

TEST(Strings, fileReadErrorsNameThePath)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("Missing.strings"));
    const Result<StringsTable> table = readStringsFile(missing);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.code(), StringsFileUnreadable);
    EXPECT_TRUE(table.message().contains(missing));
}
