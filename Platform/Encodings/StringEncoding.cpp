/*
 * Maps between two numberings of string encodings, NSStringEncoding and CFStringEncoding, and
 * converts text to and from bytes through ICU. A request carrying an NSStringEncoding is first
 * turned into a CFStringEncoding, which is then looked up in constant tables for the name of an
 * ICU converter. The converter is opened for that one call and closed when it ends, so only
 * constant table data stays between calls. Non-lossy ASCII has no ICU name in the tables and is
 * coded by hand, so both conversion functions test for it before they look for a name.
 */
#include "StringEncoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace Kx {

namespace {

// Converter names are ICU's standard aliases. A few encodings have no exact
// ICU converter and take the nearest one: the Mac Japanese, Chinese and
// Korean scripts use the Shift-JIS, Big5 and EUC-KR forms they extend, and
// Mac Ukrainian the Mac Cyrillic table. Encodings without a usable
// converter answer nullptr, and this system reports them unavailable.
const StringEncodingInfo kCoreFoundationEncodings[] = {
    {"kCFStringEncodingMacRoman", kCFStringEncodingMacRoman, "macos-0_2-10.2"},
    {"kCFStringEncodingMacJapanese", kCFStringEncodingMacJapanese, "Shift_JIS"},
    {"kCFStringEncodingMacChineseTrad", kCFStringEncodingMacChineseTrad, "Big5"},
    {"kCFStringEncodingMacKorean", kCFStringEncodingMacKorean, "EUC-KR"},
    {"kCFStringEncodingMacArabic", kCFStringEncodingMacArabic, nullptr},
    {"kCFStringEncodingMacHebrew", kCFStringEncodingMacHebrew, nullptr},
    {"kCFStringEncodingMacGreek", kCFStringEncodingMacGreek, "x-mac-greek"},
    {"kCFStringEncodingMacCyrillic", kCFStringEncodingMacCyrillic, "x-mac-cyrillic"},
    {"kCFStringEncodingMacDevanagari", kCFStringEncodingMacDevanagari, nullptr},
    {"kCFStringEncodingMacGurmukhi", kCFStringEncodingMacGurmukhi, nullptr},
    {"kCFStringEncodingMacGujarati", kCFStringEncodingMacGujarati, nullptr},
    {"kCFStringEncodingMacOriya", kCFStringEncodingMacOriya, nullptr},
    {"kCFStringEncodingMacBengali", kCFStringEncodingMacBengali, nullptr},
    {"kCFStringEncodingMacTamil", kCFStringEncodingMacTamil, nullptr},
    {"kCFStringEncodingMacTelugu", kCFStringEncodingMacTelugu, nullptr},
    {"kCFStringEncodingMacKannada", kCFStringEncodingMacKannada, nullptr},
    {"kCFStringEncodingMacMalayalam", kCFStringEncodingMacMalayalam, nullptr},
    {"kCFStringEncodingMacSinhalese", kCFStringEncodingMacSinhalese, nullptr},
    {"kCFStringEncodingMacBurmese", kCFStringEncodingMacBurmese, nullptr},
    {"kCFStringEncodingMacKhmer", kCFStringEncodingMacKhmer, nullptr},
    {"kCFStringEncodingMacThai", kCFStringEncodingMacThai, nullptr},
    {"kCFStringEncodingMacLaotian", kCFStringEncodingMacLaotian, nullptr},
    {"kCFStringEncodingMacGeorgian", kCFStringEncodingMacGeorgian, nullptr},
    {"kCFStringEncodingMacArmenian", kCFStringEncodingMacArmenian, nullptr},
    {"kCFStringEncodingMacChineseSimp", kCFStringEncodingMacChineseSimp, "GB2312"},
    {"kCFStringEncodingMacTibetan", kCFStringEncodingMacTibetan, nullptr},
    {"kCFStringEncodingMacMongolian", kCFStringEncodingMacMongolian, nullptr},
    {"kCFStringEncodingMacEthiopic", kCFStringEncodingMacEthiopic, nullptr},
    {"kCFStringEncodingMacCentralEurRoman", kCFStringEncodingMacCentralEurRoman, "x-mac-centraleurroman"},
    {"kCFStringEncodingMacVietnamese", kCFStringEncodingMacVietnamese, nullptr},
    {"kCFStringEncodingMacExtArabic", kCFStringEncodingMacExtArabic, nullptr},
    {"kCFStringEncodingMacSymbol", kCFStringEncodingMacSymbol, nullptr},
    {"kCFStringEncodingMacDingbats", kCFStringEncodingMacDingbats, nullptr},
    {"kCFStringEncodingMacTurkish", kCFStringEncodingMacTurkish, "x-mac-turkish"},
    {"kCFStringEncodingMacCroatian", kCFStringEncodingMacCroatian, nullptr},
    {"kCFStringEncodingMacIcelandic", kCFStringEncodingMacIcelandic, nullptr},
    {"kCFStringEncodingMacRomanian", kCFStringEncodingMacRomanian, nullptr},
    {"kCFStringEncodingMacCeltic", kCFStringEncodingMacCeltic, nullptr},
    {"kCFStringEncodingMacGaelic", kCFStringEncodingMacGaelic, nullptr},
    {"kCFStringEncodingMacFarsi", kCFStringEncodingMacFarsi, nullptr},
    {"kCFStringEncodingMacUkrainian", kCFStringEncodingMacUkrainian, "x-MacUkraine"},
    {"kCFStringEncodingMacInuit", kCFStringEncodingMacInuit, nullptr},
    {"kCFStringEncodingMacVT100", kCFStringEncodingMacVT100, nullptr},
    {"kCFStringEncodingMacHFS", kCFStringEncodingMacHFS, nullptr},
    {"kCFStringEncodingISOLatin1", kCFStringEncodingISOLatin1, "ISO-8859-1"},
    {"kCFStringEncodingISOLatin2", kCFStringEncodingISOLatin2, "ISO-8859-2"},
    {"kCFStringEncodingISOLatin3", kCFStringEncodingISOLatin3, "ISO-8859-3"},
    {"kCFStringEncodingISOLatin4", kCFStringEncodingISOLatin4, "ISO-8859-4"},
    {"kCFStringEncodingISOLatinCyrillic", kCFStringEncodingISOLatinCyrillic, "ISO-8859-5"},
    {"kCFStringEncodingISOLatinArabic", kCFStringEncodingISOLatinArabic, "ISO-8859-6"},
    {"kCFStringEncodingISOLatinGreek", kCFStringEncodingISOLatinGreek, "ISO-8859-7"},
    {"kCFStringEncodingISOLatinHebrew", kCFStringEncodingISOLatinHebrew, "ISO-8859-8"},
    {"kCFStringEncodingISOLatin5", kCFStringEncodingISOLatin5, "ISO-8859-9"},
    {"kCFStringEncodingISOLatin6", kCFStringEncodingISOLatin6, "ISO-8859-10"},
    {"kCFStringEncodingISOLatinThai", kCFStringEncodingISOLatinThai, "ISO-8859-11"},
    {"kCFStringEncodingISOLatin7", kCFStringEncodingISOLatin7, "ISO-8859-13"},
    {"kCFStringEncodingISOLatin8", kCFStringEncodingISOLatin8, "ISO-8859-14"},
    {"kCFStringEncodingISOLatin9", kCFStringEncodingISOLatin9, "ISO-8859-15"},
    {"kCFStringEncodingISOLatin10", kCFStringEncodingISOLatin10, nullptr},
    {"kCFStringEncodingDOSLatinUS", kCFStringEncodingDOSLatinUS, "ibm-437"},
    {"kCFStringEncodingDOSGreek", kCFStringEncodingDOSGreek, "ibm-737"},
    {"kCFStringEncodingDOSBalticRim", kCFStringEncodingDOSBalticRim, "ibm-775"},
    {"kCFStringEncodingDOSLatin1", kCFStringEncodingDOSLatin1, "ibm-850"},
    {"kCFStringEncodingDOSGreek1", kCFStringEncodingDOSGreek1, "ibm-851"},
    {"kCFStringEncodingDOSLatin2", kCFStringEncodingDOSLatin2, "ibm-852"},
    {"kCFStringEncodingDOSCyrillic", kCFStringEncodingDOSCyrillic, "ibm-855"},
    {"kCFStringEncodingDOSTurkish", kCFStringEncodingDOSTurkish, "ibm-857"},
    {"kCFStringEncodingDOSPortuguese", kCFStringEncodingDOSPortuguese, "ibm-860"},
    {"kCFStringEncodingDOSIcelandic", kCFStringEncodingDOSIcelandic, "ibm-861"},
    {"kCFStringEncodingDOSHebrew", kCFStringEncodingDOSHebrew, "ibm-862"},
    {"kCFStringEncodingDOSCanadianFrench", kCFStringEncodingDOSCanadianFrench, "ibm-863"},
    {"kCFStringEncodingDOSArabic", kCFStringEncodingDOSArabic, "ibm-864"},
    {"kCFStringEncodingDOSNordic", kCFStringEncodingDOSNordic, "ibm-865"},
    {"kCFStringEncodingDOSRussian", kCFStringEncodingDOSRussian, "ibm-866"},
    {"kCFStringEncodingDOSGreek2", kCFStringEncodingDOSGreek2, "ibm-869"},
    {"kCFStringEncodingDOSThai", kCFStringEncodingDOSThai, "windows-874"},
    {"kCFStringEncodingDOSJapanese", kCFStringEncodingDOSJapanese, "windows-31j"},
    {"kCFStringEncodingDOSChineseSimplif", kCFStringEncodingDOSChineseSimplif, "windows-936"},
    {"kCFStringEncodingDOSKorean", kCFStringEncodingDOSKorean, "windows-949"},
    {"kCFStringEncodingDOSChineseTrad", kCFStringEncodingDOSChineseTrad, "windows-950"},
    {"kCFStringEncodingWindowsLatin1", kCFStringEncodingWindowsLatin1, "windows-1252"},
    {"kCFStringEncodingWindowsLatin2", kCFStringEncodingWindowsLatin2, "windows-1250"},
    {"kCFStringEncodingWindowsCyrillic", kCFStringEncodingWindowsCyrillic, "windows-1251"},
    {"kCFStringEncodingWindowsGreek", kCFStringEncodingWindowsGreek, "windows-1253"},
    {"kCFStringEncodingWindowsLatin5", kCFStringEncodingWindowsLatin5, "windows-1254"},
    {"kCFStringEncodingWindowsHebrew", kCFStringEncodingWindowsHebrew, "windows-1255"},
    {"kCFStringEncodingWindowsArabic", kCFStringEncodingWindowsArabic, "windows-1256"},
    {"kCFStringEncodingWindowsBalticRim", kCFStringEncodingWindowsBalticRim, "windows-1257"},
    {"kCFStringEncodingWindowsVietnamese", kCFStringEncodingWindowsVietnamese, "windows-1258"},
    {"kCFStringEncodingWindowsKoreanJohab", kCFStringEncodingWindowsKoreanJohab, nullptr},
    {"kCFStringEncodingASCII", kCFStringEncodingASCII, "US-ASCII"},
    {"kCFStringEncodingANSEL", kCFStringEncodingANSEL, nullptr},
    {"kCFStringEncodingJIS_X0201_76", kCFStringEncodingJIS_X0201_76, nullptr},
    {"kCFStringEncodingJIS_X0208_83", kCFStringEncodingJIS_X0208_83, nullptr},
    {"kCFStringEncodingJIS_X0208_90", kCFStringEncodingJIS_X0208_90, nullptr},
    {"kCFStringEncodingJIS_X0212_90", kCFStringEncodingJIS_X0212_90, nullptr},
    {"kCFStringEncodingJIS_C6226_78", kCFStringEncodingJIS_C6226_78, nullptr},
    {"kCFStringEncodingShiftJIS_X0213_00", kCFStringEncodingShiftJIS_X0213_00, nullptr},
    {"kCFStringEncodingShiftJIS_X0213_MenKuTen", kCFStringEncodingShiftJIS_X0213_MenKuTen, nullptr},
    {"kCFStringEncodingGB_2312_80", kCFStringEncodingGB_2312_80, nullptr},
    {"kCFStringEncodingGBK_95", kCFStringEncodingGBK_95, "GBK"},
    {"kCFStringEncodingGB_18030_2000", kCFStringEncodingGB_18030_2000, "gb18030"},
    {"kCFStringEncodingKSC_5601_87", kCFStringEncodingKSC_5601_87, nullptr},
    {"kCFStringEncodingKSC_5601_92_Johab", kCFStringEncodingKSC_5601_92_Johab, nullptr},
    {"kCFStringEncodingCNS_11643_92_P1", kCFStringEncodingCNS_11643_92_P1, nullptr},
    {"kCFStringEncodingCNS_11643_92_P2", kCFStringEncodingCNS_11643_92_P2, nullptr},
    {"kCFStringEncodingCNS_11643_92_P3", kCFStringEncodingCNS_11643_92_P3, nullptr},
    {"kCFStringEncodingISO_2022_JP", kCFStringEncodingISO_2022_JP, "ISO-2022-JP"},
    {"kCFStringEncodingISO_2022_JP_2", kCFStringEncodingISO_2022_JP_2, "ISO-2022-JP-2"},
    {"kCFStringEncodingISO_2022_JP_1", kCFStringEncodingISO_2022_JP_1, "ISO-2022-JP-1"},
    {"kCFStringEncodingISO_2022_JP_3", kCFStringEncodingISO_2022_JP_3, nullptr},
    {"kCFStringEncodingISO_2022_CN", kCFStringEncodingISO_2022_CN, "ISO-2022-CN"},
    {"kCFStringEncodingISO_2022_CN_EXT", kCFStringEncodingISO_2022_CN_EXT, "ISO-2022-CN-EXT"},
    {"kCFStringEncodingISO_2022_KR", kCFStringEncodingISO_2022_KR, "ISO-2022-KR"},
    {"kCFStringEncodingEUC_JP", kCFStringEncodingEUC_JP, "EUC-JP"},
    {"kCFStringEncodingEUC_CN", kCFStringEncodingEUC_CN, "GB2312"},
    {"kCFStringEncodingEUC_TW", kCFStringEncodingEUC_TW, "EUC-TW"},
    {"kCFStringEncodingEUC_KR", kCFStringEncodingEUC_KR, "EUC-KR"},
    {"kCFStringEncodingShiftJIS", kCFStringEncodingShiftJIS, "Shift_JIS"},
    {"kCFStringEncodingKOI8_R", kCFStringEncodingKOI8_R, "KOI8-R"},
    {"kCFStringEncodingBig5", kCFStringEncodingBig5, "Big5"},
    {"kCFStringEncodingMacRomanLatin1", kCFStringEncodingMacRomanLatin1, nullptr},
    {"kCFStringEncodingHZ_GB_2312", kCFStringEncodingHZ_GB_2312, "HZ-GB-2312"},
    {"kCFStringEncodingBig5_HKSCS_1999", kCFStringEncodingBig5_HKSCS_1999, "Big5-HKSCS"},
    {"kCFStringEncodingVISCII", kCFStringEncodingVISCII, nullptr},
    {"kCFStringEncodingKOI8_U", kCFStringEncodingKOI8_U, "KOI8-U"},
    {"kCFStringEncodingBig5_E", kCFStringEncodingBig5_E, nullptr},
    {"kCFStringEncodingNextStepLatin", kCFStringEncodingNextStepLatin, nullptr},
    {"kCFStringEncodingNextStepJapanese", kCFStringEncodingNextStepJapanese, nullptr},
    {"kCFStringEncodingEBCDIC_US", kCFStringEncodingEBCDIC_US, nullptr},
    {"kCFStringEncodingEBCDIC_CP037", kCFStringEncodingEBCDIC_CP037, "ibm-37"},
};

// Kept apart from the table above because coreFoundationEncodings() hands out only that one, while
// findCoreFoundation() searches both. The null name in the last row does not mean unavailable:
// isConvertible() makes an exception for non-lossy ASCII, which this file codes by hand.
const StringEncodingInfo kUnicodeEncodings[] = {
    {"kCFStringEncodingUnicode", kCFStringEncodingUnicode, "UTF-16"},
    {"kCFStringEncodingUTF8", kCFStringEncodingUTF8, "UTF-8"},
    {"kCFStringEncodingUTF16BE", kCFStringEncodingUTF16BE, "UTF-16BE"},
    {"kCFStringEncodingUTF16LE", kCFStringEncodingUTF16LE, "UTF-16LE"},
    {"kCFStringEncodingUTF32", kCFStringEncodingUTF32, "UTF-32"},
    {"kCFStringEncodingUTF32BE", kCFStringEncodingUTF32BE, "UTF-32BE"},
    {"kCFStringEncodingUTF32LE", kCFStringEncodingUTF32LE, "UTF-32LE"},
    {"kCFStringEncodingNonLossyASCII", kCFStringEncodingNonLossyASCII, nullptr},
};

// Ties one NSStringEncoding to its Core Foundation value, so that a single table serves the
// conversion in both directions.
struct StringEncodingEntry
{
    // The converter name in here stays null in the table. stringEncodings() fills it in on its own
    // copy, so the ICU names are written down only once, in the Core Foundation tables.
    StringEncodingInfo info;
    // The key under which findCoreFoundation() looks for the converter name.
    CFStringEncoding coreFoundation;
};

// Each Core Foundation value appears once, so the mapping can be reversed without ambiguity; a new
// row must keep that, as both searches stop at the first match. Zero is a real value here, in the
// last row, so a failed lookup has to be recognised by kCFStringEncodingInvalidId and not by zero.
const StringEncodingEntry kStringEncodingTable[] = {
    {{"NSASCIIStringEncoding", NSASCIIStringEncoding, nullptr}, 0x0600},
    {{"NSNEXTSTEPStringEncoding", NSNEXTSTEPStringEncoding, nullptr}, 0x0B01},
    {{"NSJapaneseEUCStringEncoding", NSJapaneseEUCStringEncoding, nullptr}, 0x0920},
    {{"NSUTF8StringEncoding", NSUTF8StringEncoding, nullptr}, 0x8000100},
    {{"NSISOLatin1StringEncoding", NSISOLatin1StringEncoding, nullptr}, 0x0201},
    {{"NSSymbolStringEncoding", NSSymbolStringEncoding, nullptr}, 0x0021},
    {{"NSNonLossyASCIIStringEncoding", NSNonLossyASCIIStringEncoding, nullptr}, 0x0BFF},
    {{"NSShiftJISStringEncoding", NSShiftJISStringEncoding, nullptr}, 0x0420},
    {{"NSISOLatin2StringEncoding", NSISOLatin2StringEncoding, nullptr}, 0x0202},
    {{"NSUnicodeStringEncoding", NSUnicodeStringEncoding, nullptr}, 0x0100},
    {{"NSWindowsCP1251StringEncoding", NSWindowsCP1251StringEncoding, nullptr}, 0x0502},
    {{"NSWindowsCP1252StringEncoding", NSWindowsCP1252StringEncoding, nullptr}, 0x0500},
    {{"NSWindowsCP1253StringEncoding", NSWindowsCP1253StringEncoding, nullptr}, 0x0503},
    {{"NSWindowsCP1254StringEncoding", NSWindowsCP1254StringEncoding, nullptr}, 0x0504},
    {{"NSWindowsCP1250StringEncoding", NSWindowsCP1250StringEncoding, nullptr}, 0x0501},
    {{"NSISO2022JPStringEncoding", NSISO2022JPStringEncoding, nullptr}, 0x0820},
    {{"NSMacOSRomanStringEncoding", NSMacOSRomanStringEncoding, nullptr}, 0x0000},
};

// Marks an NSStringEncoding that carries a Core Foundation value directly, for encodings with no
// row in the table above. The values in that table leave this bit clear; even the largest,
// 0x8000100, has one hex digit fewer.
constexpr NSStringEncoding kCoreFoundationBit = 0x80000000u;

// Searches both Core Foundation tables in turn. The result points into a static table, so it stays
// valid for the life of the program and must not be freed; null means the value is in neither
// table. Being found does not mean that text can be converted, which is what isConvertible()
// answers.
const StringEncodingInfo *findCoreFoundation(CFStringEncoding encoding)
{
    for (const StringEncodingInfo &info : kCoreFoundationEncodings) {
        if (info.value == encoding)
            return &info;
    }
    for (const StringEncodingInfo &info : kUnicodeEncodings) {
        if (info.value == encoding)
            return &info;
    }
    return nullptr;
}

// Decides from the tables alone and opens no converter, so a true answer says that a name is
// listed, not that the installed ICU can open it.
bool isConvertible(const StringEncodingInfo &info)
{
    return info.converterName != nullptr || info.value == kCFStringEncodingNonLossyASCII;
}

// Lets unique_ptr close a converter on each way out of the conversion functions, early failure
// returns included.
struct ConverterCloser
{
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// The name must not be null, because ICU would then open the platform's default converter instead
// of failing. The callers therefore test the name first.
Converter openConverter(const char *name)
{
    UErrorCode error = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &error));
    // ICU warnings do not count as failures, so a converter opened with a warning is still used.
    if (U_FAILURE(error))
        return nullptr;
    return converter;
}

// ICU's own substitute for a bad byte is U+001A in single-byte encodings,
// a valid control character that would pass unnoticed; U+FFFD says what
// happened.
void substituteReplacementCharacter(const void *, UConverterToUnicodeArgs *args, const char *, int32_t,
                                    UConverterCallbackReason reason, UErrorCode *error)
{
    // Reasons up to UCNV_IRREGULAR report bad or unmapped input. The later ones announce that the
    // converter is being reset, closed or cloned; there is no input to replace then, and nothing
    // may be written.
    if (reason > UCNV_IRREGULAR)
        return;
    // The error arrives holding the problem that caused this call. Clearing it tells ICU to carry
    // on after the bad input, and it has to come before the write, which does nothing while a
    // failure is set.
    static const UChar replacement = 0xFFFD;
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// Gives encoding and decoding the same wording, with the number in lower-case hex: 0x80000A02 is
// reported as "string encoding 0x80000a02 is not available".
QString unknownEncodingMessage(NSStringEncoding encoding)
{
    return QStringLiteral("string encoding 0x%1 is not available").arg(encoding, 0, 16);
}

// The non-lossy ASCII form: ASCII as itself, a backslash doubled, every
// other UTF-16 unit as \uXXXX.
QByteArray encodeNonLossyAscii(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Tested before the ASCII range, which includes the backslash. A single backslash in the
        // output could be read back as the start of an escape.
        if (u == '\\') {
            out += "\\\\";
        } else if (u < 0x80) {
            out += char(u);
        } else {
            out += "\\u";
            // The decoder expects exactly four digits, so short numbers are padded: U+00E9 gives
            // "e9", then "00e9".
            out += QByteArray::number(uint(u), 16).rightJustified(4, '0');
        }
    }
    return out;
}

// Reads the form written by encodeNonLossyAscii() and also accepts three-digit octal escapes. Only
// a byte outside ASCII can make it fail, and only under Refuse. A malformed or cut-off escape is
// not an error in either mode: its backslash is kept as text and the rest is read as ordinary
// characters.
std::optional<QString> decodeNonLossyAscii(QByteArrayView bytes, LossyConversion lossy)
{
    QString out;
    // No input form yields more units than it has bytes, so this is enough room for the whole
    // result.
    out.reserve(bytes.size());
    auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    qsizetype i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        // The cast matters where char is signed, since bytes from 0x80 up would otherwise compare
        // as negative.
        if (uchar(c) >= 0x80) {
            if (lossy == LossyConversion::Refuse)
                return std::nullopt;
            // One replacement for each byte, so a two-byte UTF-8 character turns into two U+FFFD.
            out += QChar(0xFFFD);
            ++i;
            continue;
        }
        if (c != '\\') {
            out += QLatin1Char(c);
            ++i;
            continue;
        }
        const qsizetype left = bytes.size() - i - 1;
        if (left >= 1 && bytes[i + 1] == '\\') {
            out += QLatin1Char('\\');
            i += 2;
            continue;
        }
        if (left >= 5 && bytes[i + 1] == 'u') {
            bool ok = false;
            const uint unit = QByteArray(bytes.data() + i + 2, 4).toUInt(&ok, 16);
            // If the four characters are not a number, control falls through. The octal test
            // cannot match a "u", so the backslash ends up as plain text.
            if (ok) {
                // Adds a single UTF-16 unit without checking for surrogates. Two escapes in a row
                // can thus rebuild a pair, and a lone surrogate also survives the round trip.
                out += QChar(char16_t(unit));
                i += 6;
                continue;
            }
        }
        if (left >= 3 && isOctal(bytes[i + 1]) && isOctal(bytes[i + 2]) && isOctal(bytes[i + 3])) {
            // \351 gives 3 * 64 + 5 * 8 + 1 = 233, which is U+00E9. The largest form, \777, gives
            // 511, so the result always fits one UTF-16 unit.
            out += QChar(char16_t((bytes[i + 1] - '0') * 64 + (bytes[i + 2] - '0') * 8 + (bytes[i + 3] - '0')));
            i += 4;
            continue;
        }
        // A lone backslash stands for itself.
        out += QLatin1Char('\\');
        // Steps over the backslash alone; the byte after it is examined afresh in the next round.
        ++i;
    }
    return out;
}

} // namespace

// Lists the encodings in the order of kStringEncodingTable, with the converter names filled in. A
// null name in the result is not proof that an encoding is unavailable, since non-lossy ASCII has
// none either; isStringEncodingAvailable() gives that answer.
std::span<const StringEncodingInfo> stringEncodings()
{
    // Built on the first call and kept from then on, so the returned span stays valid.
    // Initialisation of a local static is also guarded against several threads arriving at once.
    static const auto table = [] {
        std::array<StringEncodingInfo, std::size(kStringEncodingTable)> infos{};
        for (size_t i = 0; i < infos.size(); ++i) {
            infos[i] = kStringEncodingTable[i].info;
            infos[i].converterName = converterName(infos[i].value);
        }
        return infos;
    }();
    return table;
}

// Covers only the first table. The Unicode forms and non-lossy ASCII are left out, although the
// conversion functions accept them.
std::span<const StringEncodingInfo> coreFoundationEncodings()
{
    return kCoreFoundationEncodings;
}

// Prefers the value from kStringEncodingTable and falls back to the Core Foundation value with the
// marker bit set. An encoding that is listed but cannot be converted is answered with
// kCFStringEncodingInvalidId, just like an unknown one.
NSStringEncoding CFStringConvertEncodingToNSStringEncoding(CFStringEncoding encoding)
{
    // The top bit is reserved for the marker, so an input that already has it cannot be told apart
    // from a marked value and is refused.
    if (encoding & kCoreFoundationBit)
        return kCFStringEncodingInvalidId;
    const StringEncodingInfo *info = findCoreFoundation(encoding);
    if (!info || !isConvertible(*info))
        return kCFStringEncodingInvalidId;
    for (const StringEncodingEntry &entry : kStringEncodingTable) {
        if (entry.coreFoundation == encoding)
            return entry.info.value;
    }
    // A listed, convertible value of 0x0A02 without a row in the table would become 0x80000A02.
    // The opposite function clears the bit to get 0x0A02 back.
    return kCoreFoundationBit | encoding;
}

// Undoes the marking or searches the table. Unlike the opposite direction it does not ask whether
// the encoding can be converted, so a valid result may still belong to an encoding without a
// converter.
CFStringEncoding CFStringConvertNSStringEncodingToEncoding(NSStringEncoding encoding)
{
    if (encoding & kCoreFoundationBit) {
        const CFStringEncoding coreFoundation = encoding & ~kCoreFoundationBit;
        // Clearing the bit can leave any number at all, so the value is accepted only if one of
        // the tables lists it.
        return findCoreFoundation(coreFoundation) ? coreFoundation : kCFStringEncodingInvalidId;
    }
    for (const StringEncodingEntry &entry : kStringEncodingTable) {
        if (entry.info.value == encoding)
            return entry.coreFoundation;
    }
    return kCFStringEncodingInvalidId;
}

// Null has three causes: the number is unknown, the encoding has no ICU converter, or it is
// non-lossy ASCII. Callers that must tell the last one apart test for it first. A name that is
// returned is a string literal and needs no freeing.
const char *converterName(NSStringEncoding encoding)
{
    const CFStringEncoding coreFoundation = CFStringConvertNSStringEncodingToEncoding(encoding);
    if (coreFoundation == kCFStringEncodingInvalidId)
        return nullptr;
    const StringEncodingInfo *info = findCoreFoundation(coreFoundation);
    return info ? info->converterName : nullptr;
}

// Uses isConvertible() and not converterName(), which would wrongly rule out non-lossy ASCII. No
// converter is opened, so encodeString() and decodeString() can still report UnknownStringEncoding
// for an available encoding if ICU cannot open it.
bool isStringEncodingAvailable(NSStringEncoding encoding)
{
    const CFStringEncoding coreFoundation = CFStringConvertNSStringEncodingToEncoding(encoding);
    if (coreFoundation == kCFStringEncodingInvalidId)
        return false;
    const StringEncodingInfo *info = findCoreFoundation(coreFoundation);
    return info && isConvertible(*info);
}

// Fails with UnknownStringEncoding when no converter can be set up, and with UnconvertibleText
// when the conversion itself fails. Under Refuse, one character missing from the target encoding
// fails the whole call, and no partial output is returned.
Result<QByteArray> encodeString(const QString &text, NSStringEncoding encoding, LossyConversion lossy)
{
    // The lossy setting plays no part here, because every UTF-16 unit has a form in non-lossy
    // ASCII.
    if (CFStringConvertNSStringEncodingToEncoding(encoding) == kCFStringEncodingNonLossyASCII)
        return encodeNonLossyAscii(text);
    const char *name = converterName(encoding);
    Converter converter = name ? openConverter(name) : nullptr;
    if (!converter)
        return Result<QByteArray>::failure(UnknownStringEncoding, unknownEncodingMessage(encoding));

    UErrorCode error = U_ZERO_ERROR;
    // ICU replaces unmappable characters unless told otherwise, so strict mode has to install the
    // stopping callback itself.
    if (lossy == LossyConversion::Refuse) {
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    } else {
        static const UChar question = u'?';
        // The substitute is given as text, and ICU converts it to the target encoding. That can
        // fail, which is why the error is cleared before the callback is set: ICU calls do nothing
        // when handed an earlier failure.
        ucnv_setSubstString(converter.get(), &question, 1, &error);
        error = U_ZERO_ERROR; // an encoding without "?" keeps its own substitute
        ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &error);
    }
    if (U_FAILURE(error))
        return Result<QByteArray>::failure(UnknownStringEncoding, unknownEncodingMessage(encoding));

    const auto *units = reinterpret_cast<const UChar *>(text.utf16());
    const auto length = int32_t(text.size());
    // The macro allows for ten units more than the text has, at the converter's largest character
    // size. Three units at two bytes each give (3 + 10) * 2 = 26 bytes, which leaves space for
    // extras such as shift sequences or a byte order mark.
    int32_t capacity = UCNV_GET_MAX_BYTES_FOR_STRING(length, ucnv_getMaxCharSize(converter.get()));
    QByteArray out(capacity, Qt::Uninitialized);
    int32_t written = ucnv_fromUChars(converter.get(), out.data(), capacity, units, length, &error);
    // After an overflow, written holds the full length needed, so one retry with exactly that
    // capacity is enough.
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        error = U_ZERO_ERROR;
        capacity = written;
        out.resize(capacity);
        // The text is converted again from its first unit, so no state from the first pass may
        // remain.
        ucnv_resetFromUnicode(converter.get());
        written = ucnv_fromUChars(converter.get(), out.data(), capacity, units, length, &error);
    }
    // This warning means that the output filled the buffer and left no place for ICU's terminating
    // null. It is expected after the retry, where the capacity is exact, and does no harm because
    // the length is known.
    if (error == U_STRING_NOT_TERMINATED_WARNING)
        error = U_ZERO_ERROR;
    if (U_FAILURE(error)) {
        return Result<QByteArray>::failure(
            UnconvertibleText, QStringLiteral("the text cannot be written in string encoding 0x%1 (%2)")
                                   .arg(encoding, 0, 16)
                                   .arg(QString::fromLatin1(u_errorName(error))));
    }
    // Cuts off the unused tail, which was never initialised.
    out.resize(written);
    return out;
}

// Mirrors encodeString(), including its two kinds of failure. Without Refuse, invalid bytes become
// U+FFFD and the rest of the input is still decoded.
Result<QString> decodeString(QByteArrayView bytes, NSStringEncoding encoding, LossyConversion lossy)
{
    if (CFStringConvertNSStringEncodingToEncoding(encoding) == kCFStringEncodingNonLossyASCII) {
        std::optional<QString> text = decodeNonLossyAscii(bytes, lossy);
        if (!text)
            return Result<QString>::failure(UnconvertibleText,
                                            QStringLiteral("the bytes are not non-lossy ASCII"));
        return *text;
    }
    const char *name = converterName(encoding);
    Converter converter = name ? openConverter(name) : nullptr;
    if (!converter)
        return Result<QString>::failure(UnknownStringEncoding, unknownEncodingMessage(encoding));
    // Comes after the converter check, so an unknown encoding is reported even for empty input.
    // The result is an empty string, not a null one.
    if (bytes.isEmpty())
        return QString(QLatin1String(""));

    UErrorCode error = U_ZERO_ERROR;
    // Both modes replace ICU's default callback, which would put in the converter's own
    // substitute: one stops at the first bad sequence, the other writes U+FFFD.
    if (lossy == LossyConversion::Refuse)
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    else
        ucnv_setToUCallBack(converter.get(), substituteReplacementCharacter, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error))
        return Result<QString>::failure(UnknownStringEncoding, unknownEncodingMessage(encoding));

    if (bytes.size() > qsizetype(INT32_MAX / 2))
        return Result<QString>::failure(UnconvertibleText, QStringLiteral("the text is too long to convert"));
    const auto length = int32_t(bytes.size());
    // A first estimate of two UTF-16 units for each byte plus two spare: 10 bytes get room for 22
    // units. It need not be an upper limit, since the overflow branch handles longer output.
    int32_t capacity = 2 * length + 2;
    QString out(capacity, Qt::Uninitialized);
    int32_t written = ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(out.data()), capacity,
                                    bytes.data(), length, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        error = U_ZERO_ERROR;
        // The first pass returned the exact number of units needed, and the second pass starts
        // again from the first byte.
        capacity = written;
        out.resize(capacity);
        ucnv_resetToUnicode(converter.get());
        written = ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(out.data()), capacity,
                                bytes.data(), length, &error);
    }
    // As in encodeString(), a completely filled buffer is a success; QString does not depend on
    // ICU's terminator.
    if (error == U_STRING_NOT_TERMINATED_WARNING)
        error = U_ZERO_ERROR;
    if (U_FAILURE(error)) {
        return Result<QString>::failure(
            UnconvertibleText, QStringLiteral("the bytes are not valid in string encoding 0x%1 (%2)")
                                   .arg(encoding, 0, 16)
                                   .arg(QString::fromLatin1(u_errorName(error))));
    }
    // written counts UTF-16 units, the same measure as the QString size, so it can be used as it
    // is.
    out.resize(written);
    return out;
}

} // namespace Kx
