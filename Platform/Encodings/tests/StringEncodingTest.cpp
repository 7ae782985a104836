/*
 * Checks the text conversions and the encoding numbers against fixed bytes, strings and number
 * pairs. A table of round-trip cases feeds one parameterized test, which encodes and decodes each
 * case separately. The plain tests after it cover what a table of matching pairs can't: text or
 * bytes an encoding can't hold, UTF-16 without a byte-order mark, unusable encoding numbers, the
 * mapping between the two numberings, and every listed converter. The tests share no state and
 * need no order among themselves.
 */
#include "StringEncoding.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Kx::LossyConversion;

// The text and the bytes must match exactly in both directions, so a case whose bytes decode to
// the text but are not what encoding produces doesn't belong here.
struct RoundTrip
{
    // Also becomes the test's name suffix, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *name;
    Kx::NSStringEncoding encoding;
    QString text;
    QByteArray bytes;
};

// Failures and test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const RoundTrip &c, std::ostream *os)
{
    *os << c.name;
}

std::ostream &operator<<(std::ostream &os, const RoundTrip &c)
{
    return os << c.name;
}

class StringEncodingRoundTrip : public testing::TestWithParam<RoundTrip>
{
};

TEST_P(StringEncodingRoundTrip, EncodesToTheBytesAndBack)
{
    const RoundTrip &c = GetParam();
    const auto encoded = Kx::encodeString(c.text, c.encoding);
    // The assertion ends the test on failure, so the value below is read only from a successful
    // result.
    ASSERT_TRUE(encoded.isOk()) << encoded.message().toStdString();
    // Compared as hex, so a mismatch prints readable digits instead of raw bytes.
    EXPECT_EQ(encoded->toHex().toStdString(), c.bytes.toHex().toStdString());
    // Decodes the expected bytes, not the output just produced; otherwise an error made the same
    // way in both directions would cancel out and pass.
    const auto decoded = Kx::decodeString(c.bytes, c.encoding);
    ASSERT_TRUE(decoded.isOk()) << decoded.message().toStdString();
    EXPECT_EQ(decoded.value(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    StringEncoding, StringEncodingRoundTrip,
    testing::Values(
        RoundTrip{"latin1", Kx::NSISOLatin1StringEncoding, QStringLiteral("Grüße, Ørsted"),
                  QByteArray("Gr\xfc\xdf" "e, \xd8rsted")},
        RoundTrip{"cp1252_specials", Kx::NSWindowsCP1252StringEncoding, QStringLiteral("€5 – “quoted” …"),
                  QByteArray("\x80" "5 \x96 \x93quoted\x94 \x85")},
        RoundTrip{"shift_jis", Kx::NSShiftJISStringEncoding, QStringLiteral("日本語のメモ"),
                  QByteArray::fromHex("93fa967b8cea82cc83818382")},
        RoundTrip{"shift_jis_halfwidth_katakana", Kx::NSShiftJISStringEncoding, QStringLiteral("ｱｲｳ"),
                  QByteArray::fromHex("b1b2b3")},
        RoundTrip{"mac_roman", Kx::NSMacOSRomanStringEncoding, QStringLiteral("café"), QByteArray("caf\x8e")},
        RoundTrip{"cp1251_cyrillic", Kx::NSWindowsCP1251StringEncoding, QStringLiteral("Привет"),
                  QByteArray::fromHex("cff0e8e2e5f2")},
        RoundTrip{"euc_kr_by_core_foundation_number", 0x80000000u | Kx::kCFStringEncodingEUC_KR,
                  QStringLiteral("한국"), QByteArray::fromHex("c7d1b1b9")},
        RoundTrip{"big5", 0x80000000u | Kx::kCFStringEncodingBig5, QStringLiteral("中文"),
                  QByteArray::fromHex("a4a4a4e5")},
        RoundTrip{"gb2312", 0x80000000u | Kx::kCFStringEncodingEUC_CN, QStringLiteral("中文"),
                  QByteArray::fromHex("d6d0cec4")},
        RoundTrip{"utf8", Kx::NSUTF8StringEncoding, QStringLiteral("naïve ☺"), QByteArray("na\xc3\xafve \xe2\x98\xba")},
        RoundTrip{"unicode_has_bom", Kx::NSUnicodeStringEncoding, QStringLiteral("Aé"),
                  QByteArray::fromHex("fffe4100e900")},
        RoundTrip{"utf16_little_endian", Kx::NSUTF16LittleEndianStringEncoding, QStringLiteral("Aé"),
                  QByteArray::fromHex("4100e900")},
        RoundTrip{"non_lossy_ascii", Kx::NSNonLossyASCIIStringEncoding, QStringLiteral("a\\b é"),
                  QByteArray("a\\\\b \\u00e9")}),
    [](const testing::TestParamInfo<RoundTrip> &info) { return std::string(info.param.name); });

TEST(StringEncoding, RefusedLossGivesAnErrorAndSubstitutionAQuestionMark)
{
    // Windows-1252 has no Ω but does have the other four letters, so exactly one character is at
    // stake.
    const QString greek = QStringLiteral("Ωmega");
    const auto refused = Kx::encodeString(greek, Kx::NSWindowsCP1252StringEncoding);
    ASSERT_FALSE(refused.isOk());
    EXPECT_EQ(refused.code(), Kx::UnconvertibleText);

    const auto lossy = Kx::encodeString(greek, Kx::NSWindowsCP1252StringEncoding, LossyConversion::Substitute);
    ASSERT_TRUE(lossy.isOk());
    EXPECT_EQ(lossy.value(), QByteArray("?mega"));
}

TEST(StringEncoding, UnicodeWithoutAByteOrderMarkIsBigEndian)
{
    // Read big-endian, 00 41 00 e9 gives U+0041 and U+00E9; little-endian would give U+4100 and
    // U+E900.
    const auto decoded = Kx::decodeString(QByteArray::fromHex("004100e9"), Kx::NSUnicodeStringEncoding);
    ASSERT_TRUE(decoded.isOk());
    EXPECT_EQ(decoded.value(), QStringLiteral("Aé"));
}

TEST(StringEncoding, InvalidBytesFailOrBecomeReplacementCharacters)
{
    // A lead byte of Shift-JIS cut off at the end, and a byte ASCII lacks.
    const QByteArray cutShiftJis = QByteArray::fromHex("41 93");
    EXPECT_EQ(Kx::decodeString(cutShiftJis, Kx::NSShiftJISStringEncoding).code(), Kx::UnconvertibleText);
    EXPECT_EQ(Kx::decodeString(QByteArray("a\xe9"), Kx::NSASCIIStringEncoding).code(), Kx::UnconvertibleText);
    // The byte ff can't occur anywhere in UTF-8, so this fails in mid-text, unlike the two cases
    // above, where the bad byte comes last.
    EXPECT_EQ(Kx::decodeString(QByteArray("a\xff" "b"), Kx::NSUTF8StringEncoding).code(), Kx::UnconvertibleText);

    const auto lossy = Kx::decodeString(QByteArray("a\xe9"), Kx::NSASCIIStringEncoding, LossyConversion::Substitute);
    ASSERT_TRUE(lossy.isOk());
    EXPECT_EQ(lossy.value(), QStringLiteral("a\uFFFD"));
}

TEST(StringEncoding, EncodingsWithoutAConverterAreReportedUnknown)
{
    // 0 and 99 name no encoding, while the other two are real numbers for which no converter is
    // expected. The casts give the list a single element type, which its deduction requires.
    for (Kx::NSStringEncoding encoding : {Kx::NSNEXTSTEPStringEncoding, Kx::NSStringEncoding(0),
                                          Kx::NSStringEncoding(99), 0x80000000u | Kx::kCFStringEncodingMacHebrew}) {
        EXPECT_FALSE(Kx::isStringEncodingAvailable(encoding)) << encoding;
        EXPECT_EQ(Kx::encodeString(QStringLiteral("x"), encoding).code(), Kx::UnknownStringEncoding) << encoding;
        EXPECT_EQ(Kx::decodeString(QByteArray("x"), encoding).code(), Kx::UnknownStringEncoding) << encoding;
    }
}

// Each pair is checked in both directions, so a table of these must be one-to-one.
struct Numbering
{
    Kx::CFStringEncoding coreFoundation;
    Kx::NSStringEncoding string;
};

TEST(StringEncoding, CoreFoundationNumbersMapToStringEncodings)
{
    // The first eight have string-encoding numbers of their own; the rest are 0x80000000 | the
    // Core Foundation number. Shift-JIS shows the difference: the DOS Japanese encoding maps to
    // number 8, while 0x0A01 becomes 0x80000A01.
    const Numbering cases[] = {
        {Kx::kCFStringEncodingMacRoman, Kx::NSMacOSRomanStringEncoding},
        {Kx::kCFStringEncodingWindowsLatin1, Kx::NSWindowsCP1252StringEncoding},
        {Kx::kCFStringEncodingISOLatin1, Kx::NSISOLatin1StringEncoding},
        {Kx::kCFStringEncodingDOSJapanese, Kx::NSShiftJISStringEncoding},
        {Kx::kCFStringEncodingEUC_JP, Kx::NSJapaneseEUCStringEncoding},
        {Kx::kCFStringEncodingUTF8, Kx::NSUTF8StringEncoding},
        {Kx::kCFStringEncodingUnicode, Kx::NSUnicodeStringEncoding},
        {Kx::kCFStringEncodingWindowsLatin2, Kx::NSWindowsCP1250StringEncoding},
        {Kx::kCFStringEncodingShiftJIS, 0x80000A01u},
        {Kx::kCFStringEncodingEUC_CN, 0x80000930u},
        {Kx::kCFStringEncodingHZ_GB_2312, 0x80000A05u},
        {Kx::kCFStringEncodingBig5_HKSCS_1999, 0x80000A06u},
        {Kx::kCFStringEncodingGBK_95, 0x80000631u},
        {Kx::kCFStringEncodingWindowsVietnamese, 0x80000508u},
    };
    for (const Numbering &c : cases) {
        EXPECT_EQ(Kx::CFStringConvertEncodingToNSStringEncoding(c.coreFoundation), c.string) << c.coreFoundation;
        EXPECT_EQ(Kx::CFStringConvertNSStringEncodingToEncoding(c.string), c.coreFoundation) << c.string;
        EXPECT_TRUE(Kx::isStringEncodingAvailable(c.string)) << c.string;
    }
    // Stays out of the table because the invalid number has no way back to Mac Hebrew.
    EXPECT_EQ(Kx::CFStringConvertEncodingToNSStringEncoding(Kx::kCFStringEncodingMacHebrew),
              Kx::kCFStringEncodingInvalidId);
}

TEST(StringEncoding, EveryListedConverterOpens)
{
    for (const Kx::StringEncodingInfo &info : Kx::coreFoundationEncodings()) {
        // An entry may be listed without a converter; encoding with it would fail, so it is passed
        // over.
        if (!info.converterName)
            continue;
        const Kx::NSStringEncoding encoding = Kx::CFStringConvertEncodingToNSStringEncoding(info.value);
        // Only the round trip is compared, not the bytes in between, so one short sample serves
        // every encoding in the list.
        const auto encoded = Kx::encodeString(QStringLiteral("Ab1"), encoding);
        ASSERT_TRUE(encoded.isOk()) << info.constantName << ": " << encoded.message().toStdString();
        const auto decoded = Kx::decodeString(encoded.value(), encoding);
        ASSERT_TRUE(decoded.isOk()) << info.constantName;
        EXPECT_EQ(decoded.value(), QStringLiteral("Ab1")) << info.constantName;
    }
}

} // namespace
