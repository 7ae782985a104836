/*
 * Checks the exact text that the printf-style formatter gives for a format and its arguments. A
 * table of cases feeds one parameterized test, which hands each argument list straight to
 * formatList(). The separate tests cover what a table row cannot show: the two format() overloads
 * that build the list, describe() called directly, and a numeric locale other than C. The locale
 * test changes state of the whole process, the environment and LC_NUMERIC, and puts it back at its
 * end; the other tests share nothing that changes.
 */
#include "Format.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <limits>
#include <ostream>

namespace {

// One row of the table. The texts are UTF-8 literals, so the plain pointers stay valid for the
// whole run.
struct Case
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // ASCII letters, digits and underscores.
    const char *name;
    const char *format;
    // The type of each value counts, not just its number. A null QVariant is an argument that is
    // present and prints "(null)" for %s, while an argument beyond the end of the list prints
    // "<missing argument n>".
    QVariantList arguments;
    const char *expected;
};

// Failures and test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Must stay in the namespace of Case, since streaming code finds it through the type of its
// argument.
std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << c.name;
}

class FormatTable : public testing::TestWithParam<Case>
{
};

// Runs once for each row and calls formatList() directly, so the argument conversion of the
// variadic format() plays no part here.
TEST_P(FormatTable, GivesTheExpectedText)
{
    const Case &c = GetParam();
    // toStdString() gives UTF-8, so the result is compared byte for byte with the literal. With a
    // std::string on one side, the contents are compared and not the pointers.
    EXPECT_EQ(Kx::formatList(QString::fromUtf8(c.format), c.arguments).toStdString(), c.expected)
        << "format: " << c.format;
}

// Four characters packed with the first in the highest byte: shifting right by 24 gives 0x50, 'P',
// and masking with 0xff gives 0x6d, 'm'.
const quint32 kPalm = 0x50616c6d; // 'Palm'

// Worked rows: 0x1fffffffe under %d keeps the low 32 bits, 0xfffffffe, which is -2; 0x12345 under
// %hu keeps 0x2345, which is 9029. 2.25 is exact in binary, so "%0.1f" meets a true tie and rounds
// to the even digit, 2.2. A list meant as one object is wrapped in QVariant, so that it counts as
// a single argument and not as the argument list itself. The closing lambda names each test after
// its row, as in Format/FormatTable.GivesTheExpectedText/percent.
INSTANTIATE_TEST_SUITE_P(
    Format, FormatTable,
    testing::Values(
        // The texts the suite's messages and logs are built from.
        Case{"object_and_hex_code", "Failed %@ (0x%04x)", {QStringLiteral("Memo Pad"), 0x1a}, "Failed Memo Pad (0x001a)"},
        Case{"four_char_code", "%c%c%c%c",
             {kPalm >> 24, (kPalm >> 16) & 0xff, (kPalm >> 8) & 0xff, kPalm & 0xff}, "Palm"},
        Case{"two_digit_hex", "%02x", {7}, "07"},
        Case{"two_digit_hex_wider_value", "%02x", {0x1ff}, "1ff"},
        Case{"one_decimal", "%0.1f", {2.25}, "2.2"},
        Case{"one_decimal_rounds", "%0.1f", {0.96}, "1.0"},
        Case{"long_hex_keeps_64_bits", "%lx", {qulonglong(0x100000102ULL)}, "100000102"},

        // Integer conversions keep the bits the length modifier says.
        Case{"int_truncates_to_32_bits", "%d", {qlonglong(0x1fffffffeLL)}, "-2"},
        Case{"unsigned_negative_wraps", "%u", {-1}, "4294967295"},
        Case{"hex_negative_32_bits", "%x", {-2}, "fffffffe"},
        Case{"short_truncates", "%hd", {0x18000}, "-32768"},
        Case{"unsigned_short_truncates", "%hu", {0x12345}, "9029"},
        Case{"char_length_truncates", "%hhx", {0x1ff}, "ff"},
        Case{"signed_char_length", "%hhd", {0xff}, "-1"},
        Case{"long_long_min", "%lld", {std::numeric_limits<qlonglong>::min()}, "-9223372036854775808"},
        Case{"quad_unsigned_max", "%qu", {std::numeric_limits<qulonglong>::max()}, "18446744073709551615"},
        Case{"size_length", "%zu", {qulonglong(1) << 40}, "1099511627776"},
        Case{"octal_alternate", "%#o", {8}, "010"},
        Case{"hex_alternate_upper", "%#X", {255}, "0XFF"},
        Case{"plus_and_space_flags", "%+d|% d", {5, 5}, "+5| 5"},
        Case{"left_align", "[%-5d]", {42}, "[42   ]"},
        Case{"integer_precision", "%.3d", {7}, "007"},
        Case{"star_width_and_precision", "[%*.*f]", {8, 2, 3.14159}, "[    3.14]"},
        Case{"negative_star_width_left_aligns", "[%*d]", {-4, 1}, "[1   ]"},

        // Floating point, always with the C decimal point.
        Case{"exponent", "%e", {12345.678}, "1.234568e+04"},
        Case{"general", "%g|%G", {0.0001, 1e-10}, "0.0001|1E-10"},
        Case{"hex_float", "%a", {1.0}, "0x1p+0"},
        Case{"float_from_integer", "%.2f", {3}, "3.00"},
        Case{"upper_F", "%F", {1.5}, "1.500000"},
        Case{"long_double_length", "%Lf", {0.5}, "0.500000"},

        // Characters and strings.
        Case{"string", "%s and %s", {QStringLiteral("Käse"), QByteArray("caf\xc3\xa9")}, "Käse and café"},
        Case{"string_precision", "%.3s", {QStringLiteral("abcdef")}, "abc"},
        Case{"bytes_end_at_nul", "%s", {QByteArray("ab\0cd", 5)}, "ab"},
        Case{"string_width", "[%6s][%-6s]", {QStringLiteral("ab"), QStringLiteral("cd")}, "[    ab][cd    ]"},
        Case{"null_string", "%s", {QVariant()}, "(null)"},
        Case{"utf16_unit", "%C", {0x263a}, "\xe2\x98\xba"},
        Case{"utf16_string", "%S", {QStringLiteral("Grüße")}, "Grüße"},
        Case{"wide_char", "%lc", {0x1f600}, "\xf0\x9f\x98\x80"},
        Case{"char_from_string", "%c", {QStringLiteral("xyz")}, "x"},
        Case{"pointer", "%p", {qulonglong(0xdeadbeef)}, "0xdeadbeef"},
        Case{"null_pointer", "%p", {QVariant()}, "0x0"},
        Case{"percent", "100%%", {}, "100%"},

        // Objects.
        Case{"object_string_plain", "%@", {QStringLiteral("two words")}, "two words"},
        Case{"object_integer", "%@", {qlonglong(-12)}, "-12"},
        Case{"object_unsigned", "%@", {std::numeric_limits<qulonglong>::max()}, "18446744073709551615"},
        Case{"object_double", "%@", {0.1}, "0.1"},
        Case{"object_bool", "%@", {true}, "1"},
        Case{"object_null", "%@", {QVariant()}, "(null)"},
        Case{"object_data", "%@", {QByteArray::fromHex("0102030405")}, "<01020304 05>"},
        Case{"object_list", "%@", {QVariant(QVariantList{QStringLiteral("a"), 2, QStringLiteral("b c")})},
             "(\n    a,\n    2,\n    \"b c\"\n)"},
        Case{"object_map_nested", "%@",
             {QVariantMap{{QStringLiteral("Name"), QStringLiteral("x")},
                          {QStringLiteral("List"), QVariantList{1}}}},
             "{\n    List = (\n        1\n    );\n    Name = x;\n}"},
        Case{"object_empty_list", "%@", {QVariant(QVariantList{})}, "(\n)"},
        Case{"object_list_escapes_non_ascii", "%@", {QVariant(QVariantList{QStringLiteral("café"), QString()})},
             "(\n    \"caf\\U00e9\",\n    \"\"\n)"},
        Case{"object_float", "%@", {QVariant(0.1f)}, "0.1"},

        // Positions and faults in the arguments.
        Case{"positional", "%2$@ before %1$@", {QStringLiteral("one"), QStringLiteral("two")}, "two before one"},
        Case{"positional_width", "[%1$*2$d]", {7, 3}, "[  7]"},
        Case{"missing_argument", "%@ and %d", {QStringLiteral("one")}, "one and <missing argument 2>"},
        Case{"missing_position", "%3$@", {1}, "<missing argument 3>"},
        Case{"not_a_number", "%d", {QVariant(QVariantList{})}, "<%d: QVariantList>"},
        Case{"number_from_text", "%d", {QStringLiteral("42")}, "42"},

        // Specifications that are not conversions stay as they are.
        Case{"write_count_not_supported", "%n", {1}, "%n"},
        Case{"unknown_conversion", "%y", {}, "%y"},
        Case{"trailing_percent", "50%", {}, "50%"},
        Case{"unfinished_spec", "%-08.", {}, "%-08."}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The bounded width case cannot spell its four thousand blanks in a table.
TEST(Format, HugeWidthIsBounded)
{
    // The braces select the initializer_list overload, as a template parameter pack cannot be
    // deduced from a braced list.
    const QString text = Kx::format(QStringLiteral("%999999999d"), {1});
    // The limit covers the whole field and not just the padding: 4095 blanks and the digit.
    EXPECT_EQ(text.size(), 4096);
    EXPECT_TRUE(text.endsWith(QLatin1Char('1')));
}

// Each argument takes its own branch of toArgument(), chosen at compile time from its static type.
TEST(Format, VariadicFormTakesPlainValues)
{
    const QString name = QStringLiteral("Calendar");
    const quint16 code = 0x400a;
    // The quint16 is widened to an unsigned int, so 0x400a arrives unchanged for %04x.
    EXPECT_EQ(Kx::format(QStringLiteral("Failed %@ (0x%04x)"), name, code), QStringLiteral("Failed Calendar (0x400a)"));
    // The literal arrives as a char array and becomes a QString. 'Z' travels as the integer 90,
    // which %c turns back into a character.
    EXPECT_EQ(Kx::format(QStringLiteral("%s %ld %c %zu"), "abc", long(-3), 'Z', size_t(9)),
              QStringLiteral("abc -3 Z 9"));
    // The views are copied into a QString or QByteArray before they are stored, and the char16_t
    // travels as the unsigned number 0xe9 for %C.
    EXPECT_EQ(Kx::format(QStringLiteral("%@/%@/%s/%C"), QStringView(u"view"), QLatin1StringView("latin"),
                         QByteArrayView("bytes"), u'\u00e9'),
              QStringLiteral("view/latin/bytes/\u00e9"));
    // An empty pack gives an empty argument list, and the text comes back unchanged.
    EXPECT_EQ(Kx::format(QStringLiteral("no arguments")), QStringLiteral("no arguments"));
}

TEST(Format, AListArgumentIsOneObject)
{
    const QVariantList list{1, 2};
    // Were the list spread out into arguments, "%@" would take the first element alone and give
    // "1".
    EXPECT_EQ(Kx::format(QStringLiteral("%@"), list), QStringLiteral("(\n    1,\n    2\n)"));
}

// Builds a German locale (decimal comma) in a temporary folder, so the test
// runs on machines that have no locales installed.
TEST(Format, DecimalPointIgnoresTheUserLocale)
{
    QTemporaryDir locales;
    const int built = QProcess::execute(QStringLiteral("localedef"),
                                        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                         QStringLiteral("UTF-8"), locales.filePath(QStringLiteral("de_DE.UTF-8"))});
    // execute() gives a negative value when the program cannot be started or crashes, so a machine
    // without localedef skips the test too.
    if (built != 0)
        GTEST_SKIP() << "localedef cannot build de_DE here";
    // The C library looks for locales in this folder, so it must be set before setlocale() asks
    // for the new one.
    qputenv("LOCPATH", QFile::encodeName(locales.path()));
    // A null locale only queries the current setting. The name is copied because a later
    // setlocale() call may overwrite the returned string.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    char probe[16];
    // Proves that the comma is really in force; under a locale with a decimal point the check of
    // format() below would pass without testing anything.
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    EXPECT_STREQ(probe, "2,5") << "the locale should use a decimal comma";

    // Covers three routes for a double: fixed notation, the object form and the exponent form.
    EXPECT_EQ(Kx::format(QStringLiteral("%0.1f %@ %e"), {2.5, 0.5, 1.0}), QStringLiteral("2.5 0.5 1.000000e+00"));

    // LC_NUMERIC belongs to the whole process, so tests that run later would otherwise see the
    // decimal comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
    qunsetenv("LOCPATH");
}

TEST(Format, DescribeGivesTheDateInUniversalTime)
{
    // The zone is an offset of 3600 seconds east, so 05:06:07 local time is 04:06:07 in universal
    // time. An offset other than zero is needed to show that a conversion takes place.
    const QDateTime date(QDate(2007, 3, 4), QTime(5, 6, 7), QTimeZone(3600));
    EXPECT_EQ(Kx::describe(date), QStringLiteral("2007-03-04 04:06:07 +0000"));
}

} // namespace
