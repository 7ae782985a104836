#pragma once

#include "Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <span>

namespace Kx {

// Text encodings by the desktop platform's numbers, converted through ICU.
//
// Two numberings exist: the string-encoding numbers (NSStringEncoding;
// settings such as a user's "Mac Encoding" store these) and the Core
// Foundation numbers (CFStringEncoding). A Core Foundation encoding without
// a string-encoding number of its own is the string encoding
// 0x80000000 | its number.
using NSStringEncoding = std::uint32_t;
using CFStringEncoding = std::uint32_t;

inline constexpr CFStringEncoding kCFStringEncodingInvalidId = 0xFFFFFFFFu;

// Core Foundation string encodings, by their platform numbers.
inline constexpr CFStringEncoding kCFStringEncodingMacRoman = 0x0000;
inline constexpr CFStringEncoding kCFStringEncodingMacJapanese = 0x0001;
inline constexpr CFStringEncoding kCFStringEncodingMacChineseTrad = 0x0002;
inline constexpr CFStringEncoding kCFStringEncodingMacKorean = 0x0003;
inline constexpr CFStringEncoding kCFStringEncodingMacArabic = 0x0004;
inline constexpr CFStringEncoding kCFStringEncodingMacHebrew = 0x0005;
inline constexpr CFStringEncoding kCFStringEncodingMacGreek = 0x0006;
inline constexpr CFStringEncoding kCFStringEncodingMacCyrillic = 0x0007;
inline constexpr CFStringEncoding kCFStringEncodingMacDevanagari = 0x0009;
inline constexpr CFStringEncoding kCFStringEncodingMacGurmukhi = 0x000A;
inline constexpr CFStringEncoding kCFStringEncodingMacGujarati = 0x000B;
inline constexpr CFStringEncoding kCFStringEncodingMacOriya = 0x000C;
inline constexpr CFStringEncoding kCFStringEncodingMacBengali = 0x000D;
inline constexpr CFStringEncoding kCFStringEncodingMacTamil = 0x000E;
inline constexpr CFStringEncoding kCFStringEncodingMacTelugu = 0x000F;
inline constexpr CFStringEncoding kCFStringEncodingMacKannada = 0x0010;
inline constexpr CFStringEncoding kCFStringEncodingMacMalayalam = 0x0011;
inline constexpr CFStringEncoding kCFStringEncodingMacSinhalese = 0x0012;
inline constexpr CFStringEncoding kCFStringEncodingMacBurmese = 0x0013;
inline constexpr CFStringEncoding kCFStringEncodingMacKhmer = 0x0014;
inline constexpr CFStringEncoding kCFStringEncodingMacThai = 0x0015;
inline constexpr CFStringEncoding kCFStringEncodingMacLaotian = 0x0016;
inline constexpr CFStringEncoding kCFStringEncodingMacGeorgian = 0x0017;
inline constexpr CFStringEncoding kCFStringEncodingMacArmenian = 0x0018;
inline constexpr CFStringEncoding kCFStringEncodingMacChineseSimp = 0x0019;
inline constexpr CFStringEncoding kCFStringEncodingMacTibetan = 0x001A;
inline constexpr CFStringEncoding kCFStringEncodingMacMongolian = 0x001B;
inline constexpr CFStringEncoding kCFStringEncodingMacEthiopic = 0x001C;
inline constexpr CFStringEncoding kCFStringEncodingMacCentralEurRoman = 0x001D;
inline constexpr CFStringEncoding kCFStringEncodingMacVietnamese = 0x001E;
inline constexpr CFStringEncoding kCFStringEncodingMacExtArabic = 0x001F;
inline constexpr CFStringEncoding kCFStringEncodingMacSymbol = 0x0021;
inline constexpr CFStringEncoding kCFStringEncodingMacDingbats = 0x0022;
inline constexpr CFStringEncoding kCFStringEncodingMacTurkish = 0x0023;
inline constexpr CFStringEncoding kCFStringEncodingMacCroatian = 0x0024;
inline constexpr CFStringEncoding kCFStringEncodingMacIcelandic = 0x0025;
inline constexpr CFStringEncoding kCFStringEncodingMacRomanian = 0x0026;
inline constexpr CFStringEncoding kCFStringEncodingMacCeltic = 0x0027;
inline constexpr CFStringEncoding kCFStringEncodingMacGaelic = 0x0028;
inline constexpr CFStringEncoding kCFStringEncodingMacFarsi = 0x008C;
inline constexpr CFStringEncoding kCFStringEncodingMacUkrainian = 0x0098;
inline constexpr CFStringEncoding kCFStringEncodingMacInuit = 0x00EC;
inline constexpr CFStringEncoding kCFStringEncodingMacVT100 = 0x00FC;
inline constexpr CFStringEncoding kCFStringEncodingMacHFS = 0x00FF;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin1 = 0x0201;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin2 = 0x0202;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin3 = 0x0203;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin4 = 0x0204;
inline constexpr CFStringEncoding kCFStringEncodingISOLatinCyrillic = 0x0205;
inline constexpr CFStringEncoding kCFStringEncodingISOLatinArabic = 0x0206;
inline constexpr CFStringEncoding kCFStringEncodingISOLatinGreek = 0x0207;
inline constexpr CFStringEncoding kCFStringEncodingISOLatinHebrew = 0x0208;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin5 = 0x0209;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin6 = 0x020A;
inline constexpr CFStringEncoding kCFStringEncodingISOLatinThai = 0x020B;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin7 = 0x020D;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin8 = 0x020E;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin9 = 0x020F;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin10 = 0x0210;
inline constexpr CFStringEncoding kCFStringEncodingDOSLatinUS = 0x0400;
inline constexpr CFStringEncoding kCFStringEncodingDOSGreek = 0x0405;
inline constexpr CFStringEncoding kCFStringEncodingDOSBalticRim = 0x0406;
inline constexpr CFStringEncoding kCFStringEncodingDOSLatin1 = 0x0410;
inline constexpr CFStringEncoding kCFStringEncodingDOSGreek1 = 0x0411;
inline constexpr CFStringEncoding kCFStringEncodingDOSLatin2 = 0x0412;
inline constexpr CFStringEncoding kCFStringEncodingDOSCyrillic = 0x0413;
inline constexpr CFStringEncoding kCFStringEncodingDOSTurkish = 0x0414;
inline constexpr CFStringEncoding kCFStringEncodingDOSPortuguese = 0x0415;
inline constexpr CFStringEncoding kCFStringEncodingDOSIcelandic = 0x0416;
inline constexpr CFStringEncoding kCFStringEncodingDOSHebrew = 0x0417;
inline constexpr CFStringEncoding kCFStringEncodingDOSCanadianFrench = 0x0418;
inline constexpr CFStringEncoding kCFStringEncodingDOSArabic = 0x0419;
inline constexpr CFStringEncoding kCFStringEncodingDOSNordic = 0x041A;
inline constexpr CFStringEncoding kCFStringEncodingDOSRussian = 0x041B;
inline constexpr CFStringEncoding kCFStringEncodingDOSGreek2 = 0x041C;
inline constexpr CFStringEncoding kCFStringEncodingDOSThai = 0x041D;
inline constexpr CFStringEncoding kCFStringEncodingDOSJapanese = 0x0420;
inline constexpr CFStringEncoding kCFStringEncodingDOSChineseSimplif = 0x0421;
inline constexpr CFStringEncoding kCFStringEncodingDOSKorean = 0x0422;
inline constexpr CFStringEncoding kCFStringEncodingDOSChineseTrad = 0x0423;
inline constexpr CFStringEncoding kCFStringEncodingWindowsLatin1 = 0x0500;
inline constexpr CFStringEncoding kCFStringEncodingWindowsLatin2 = 0x0501;
inline constexpr CFStringEncoding kCFStringEncodingWindowsCyrillic = 0x0502;
inline constexpr CFStringEncoding kCFStringEncodingWindowsGreek = 0x0503;
inline constexpr CFStringEncoding kCFStringEncodingWindowsLatin5 = 0x0504;
inline constexpr CFStringEncoding kCFStringEncodingWindowsHebrew = 0x0505;
inline constexpr CFStringEncoding kCFStringEncodingWindowsArabic = 0x0506;
inline constexpr CFStringEncoding kCFStringEncodingWindowsBalticRim = 0x0507;
inline constexpr CFStringEncoding kCFStringEncodingWindowsVietnamese = 0x0508;
inline constexpr CFStringEncoding kCFStringEncodingWindowsKoreanJohab = 0x0510;
inline constexpr CFStringEncoding kCFStringEncodingASCII = 0x0600;
inline constexpr CFStringEncoding kCFStringEncodingANSEL = 0x0601;
inline constexpr CFStringEncoding kCFStringEncodingJIS_X0201_76 = 0x0620;
inline constexpr CFStringEncoding kCFStringEncodingJIS_X0208_83 = 0x0621;
inline constexpr CFStringEncoding kCFStringEncodingJIS_X0208_90 = 0x0622;
inline constexpr CFStringEncoding kCFStringEncodingJIS_X0212_90 = 0x0623;
inline constexpr CFStringEncoding kCFStringEncodingJIS_C6226_78 = 0x0624;
inline constexpr CFStringEncoding kCFStringEncodingShiftJIS_X0213_00 = 0x0628;
inline constexpr CFStringEncoding kCFStringEncodingShiftJIS_X0213_MenKuTen = 0x0629;
inline constexpr CFStringEncoding kCFStringEncodingGB_2312_80 = 0x0630;
inline constexpr CFStringEncoding kCFStringEncodingGBK_95 = 0x0631;
inline constexpr CFStringEncoding kCFStringEncodingGB_18030_2000 = 0x0632;
inline constexpr CFStringEncoding kCFStringEncodingKSC_5601_87 = 0x0640;
inline constexpr CFStringEncoding kCFStringEncodingKSC_5601_92_Johab = 0x0641;
inline constexpr CFStringEncoding kCFStringEncodingCNS_11643_92_P1 = 0x0651;
inline constexpr CFStringEncoding kCFStringEncodingCNS_11643_92_P2 = 0x0652;
inline constexpr CFStringEncoding kCFStringEncodingCNS_11643_92_P3 = 0x0653;
inline constexpr CFStringEncoding kCFStringEncodingISO_2022_JP = 0x0820;
inline constexpr CFStringEncoding kCFStringEncodingISO_2022_JP_2 = 0x0821;
inline constexpr CFStringEncoding kCFStringEncodingISO_2022_JP_1 = 0x0822;
inline constexpr CFStringEncoding kCFStringEncodingISO_2022_JP_3 = 0x0823;
inline constexpr CFStringEncoding kCFStringEncodingISO_2022_CN = 0x0830;
inline constexpr CFStringEncoding kCFStringEncodingISO_2022_CN_EXT = 0x0831;
inline constexpr CFStringEncoding kCFStringEncodingISO_2022_KR = 0x0840;
inline constexpr CFStringEncoding kCFStringEncodingEUC_JP = 0x0920;
inline constexpr CFStringEncoding kCFStringEncodingEUC_CN = 0x0930;
inline constexpr CFStringEncoding kCFStringEncodingEUC_TW = 0x0931;
inline constexpr CFStringEncoding kCFStringEncodingEUC_KR = 0x0940;
inline constexpr CFStringEncoding kCFStringEncodingShiftJIS = 0x0A01;
inline constexpr CFStringEncoding kCFStringEncodingKOI8_R = 0x0A02;
inline constexpr CFStringEncoding kCFStringEncodingBig5 = 0x0A03;
inline constexpr CFStringEncoding kCFStringEncodingMacRomanLatin1 = 0x0A04;
inline constexpr CFStringEncoding kCFStringEncodingHZ_GB_2312 = 0x0A05;
inline constexpr CFStringEncoding kCFStringEncodingBig5_HKSCS_1999 = 0x0A06;
inline constexpr CFStringEncoding kCFStringEncodingVISCII = 0x0A07;
inline constexpr CFStringEncoding kCFStringEncodingKOI8_U = 0x0A08;
inline constexpr CFStringEncoding kCFStringEncodingBig5_E = 0x0A09;
inline constexpr CFStringEncoding kCFStringEncodingNextStepLatin = 0x0B01;
inline constexpr CFStringEncoding kCFStringEncodingNextStepJapanese = 0x0B02;
inline constexpr CFStringEncoding kCFStringEncodingEBCDIC_US = 0x0C01;
inline constexpr CFStringEncoding kCFStringEncodingEBCDIC_CP037 = 0x0C02;
inline constexpr CFStringEncoding kCFStringEncodingUnicode = 0x0100;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x8000100;
inline constexpr CFStringEncoding kCFStringEncodingUTF16 = 0x0100;
inline constexpr CFStringEncoding kCFStringEncodingUTF16BE = 0x10000100;
inline constexpr CFStringEncoding kCFStringEncodingUTF16LE = 0x14000100;
inline constexpr CFStringEncoding kCFStringEncodingUTF32 = 0xC000100;
inline constexpr CFStringEncoding kCFStringEncodingUTF32BE = 0x18000100;
inline constexpr CFStringEncoding kCFStringEncodingUTF32LE = 0x1C000100;
inline constexpr CFStringEncoding kCFStringEncodingNonLossyASCII = 0x0BFF;

// String encodings with numbers of their own.
inline constexpr NSStringEncoding NSASCIIStringEncoding = 1;
inline constexpr NSStringEncoding NSNEXTSTEPStringEncoding = 2;
inline constexpr NSStringEncoding NSJapaneseEUCStringEncoding = 3;
inline constexpr NSStringEncoding NSUTF8StringEncoding = 4;
inline constexpr NSStringEncoding NSISOLatin1StringEncoding = 5;
inline constexpr NSStringEncoding NSSymbolStringEncoding = 6;
inline constexpr NSStringEncoding NSNonLossyASCIIStringEncoding = 7;
inline constexpr NSStringEncoding NSShiftJISStringEncoding = 8;
inline constexpr NSStringEncoding NSISOLatin2StringEncoding = 9;
inline constexpr NSStringEncoding NSUnicodeStringEncoding = 10;
inline constexpr NSStringEncoding NSWindowsCP1251StringEncoding = 11;
inline constexpr NSStringEncoding NSWindowsCP1252StringEncoding = 12;
inline constexpr NSStringEncoding NSWindowsCP1253StringEncoding = 13;
inline constexpr NSStringEncoding NSWindowsCP1254StringEncoding = 14;
inline constexpr NSStringEncoding NSWindowsCP1250StringEncoding = 15;
inline constexpr NSStringEncoding NSISO2022JPStringEncoding = 21;
inline constexpr NSStringEncoding NSMacOSRomanStringEncoding = 30;
inline constexpr NSStringEncoding NSUTF16StringEncoding = NSUnicodeStringEncoding;
inline constexpr NSStringEncoding NSUTF16BigEndianStringEncoding = 0x90000100;
inline constexpr NSStringEncoding NSUTF16LittleEndianStringEncoding = 0x94000100;
inline constexpr NSStringEncoding NSUTF32StringEncoding = 0x8C000100;
inline constexpr NSStringEncoding NSUTF32BigEndianStringEncoding = 0x98000100;
inline constexpr NSStringEncoding NSUTF32LittleEndianStringEncoding = 0x9C000100;

struct StringEncodingInfo
{
    const char *constantName;  // as the platform names the constant
    std::uint32_t value;       // in that constant's own numbering
    const char *converterName; // the ICU converter, or nullptr when none
};

// The string encodings with numbers of their own, in the platform's order
// (ASCII 1 … Mac OS Roman 30); value is the string-encoding number.
std::span<const StringEncodingInfo> stringEncodings();

// The Core Foundation encodings other than the Unicode forms, in the
// platform's listing order (Mac scripts, ISO 8859, DOS, Windows, national
// standards, ISO 2022, EUC, the rest); value is the Core Foundation number.
std::span<const StringEncodingInfo> coreFoundationEncodings();

// The string encoding of a Core Foundation encoding, or
// kCFStringEncodingInvalidId when this system cannot convert it.
NSStringEncoding CFStringConvertEncodingToNSStringEncoding(CFStringEncoding encoding);

// The Core Foundation encoding of a string encoding, or
// kCFStringEncodingInvalidId when the number names none.
CFStringEncoding CFStringConvertNSStringEncodingToEncoding(NSStringEncoding encoding);

// The ICU converter for a string encoding, or nullptr when there is none.
// The non-lossy ASCII encoding has none: it is converted here directly.
const char *converterName(NSStringEncoding encoding);

// True when text can be converted in this encoding at all.
bool isStringEncodingAvailable(NSStringEncoding encoding);

// What a conversion does with a character the encoding cannot hold, or
// with bytes that are not valid in it.
enum class LossyConversion {
    Refuse,     // the conversion fails
    Substitute, // "?" when encoding, U+FFFD when decoding
};

enum StringEncodingError {
    UnknownStringEncoding = 1, // no such encoding, or none this system converts
    UnconvertibleText = 2,     // a character or byte the encoding lacks (Refuse only)
};

// The text's bytes in the encoding, with no terminating NUL. The Unicode
// encoding (UTF-16) starts with a byte-order mark in this machine's order;
// decoding it follows the mark, and reads big-endian without one.
Result<QByteArray> encodeString(const QString &text, NSStringEncoding encoding,
                                LossyConversion lossy = LossyConversion::Refuse);

// The text the bytes hold in the encoding. Every byte is decoded, NULs
// included; cut a C string at its NUL first.
Result<QString> decodeString(QByteArrayView bytes, NSStringEncoding encoding,
                             LossyConversion lossy = LossyConversion::Refuse);

} // namespace Kx
