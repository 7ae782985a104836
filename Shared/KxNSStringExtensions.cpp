/*
 * Cleans, converts, compares and escapes strings, mostly by building a new string and leaving the
 * argument alone. The Windows path functions share one route: the drive is split off where it must
 * be protected, the rest is turned to forward slashes for NSPathUtilities, and the answer is
 * turned back to backslashes. Lasting state is limited to constant tables built on first use and
 * one collator per thread, so no call has to come before another.
 */
#include "KxNSStringExtensions.h"

#include "NSPathUtilities.h"
#include "StringEncoding.h"

#include <QUrl>
#include <QUuid>
#include <QtEndian>

#include <unicode/ucol.h>

#include <memory>

namespace KxNSStringExtensions {

namespace {

constexpr char16_t kParagraphSeparator = 0x2029;

// Starts at 1, so U+0000 is in neither set built here and passes through the functions that use
// them.
CharacterSet controlCharactersAnd(std::initializer_list<char16_t> extra)
{
    CharacterSet set(extra);
    for (char16_t unit = 1; unit < 32; ++unit)
        set.append(unit);
    return set;
}

// These are the same nine characters that windowsFilenameCharacters() lists; a change to one
// belongs in the other.
bool isWindowsForbidden(char16_t unit)
{
    switch (unit) {
    case u'/':
    case u'\\':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
        return true;
    default:
        return false;
    }
}

// Windows does not keep a dot at the end of a file name. Only the last one is replaced, so "a.."
// becomes "a._"; an empty string has no last dot and is returned as it is.
QString withTrailingDotReplaced(QString string)
{
    if (string.endsWith(QLatin1Char('.')))
        string.back() = QLatin1Char('_');
    return string;
}

// Works on one UTF-16 unit, so a character outside the basic plane yields two codes: U+1F600
// becomes "UD83DUDE00".
QString unitCode(char16_t unit)
{
    return QString::asprintf("U%04X", unsigned(unit));
}

// QString::replace changes the string it is called on, hence the copy.
QString replaced(const QString &string, const QString &before, const QString &after)
{
    QString result = string;
    return result.replace(before, after);
}

QString slashForm(const QString &windowsPath)
{
    return replaced(windowsPath, QStringLiteral("\\"), QStringLiteral("/"));
}

// Writes each unit with an explicit byte order, so the bytes are the same on every host.
QByteArray utf16LittleEndian(const QString &string)
{
    QByteArray data(string.size() * 2, '\0');
    for (qsizetype i = 0; i < string.size(); ++i)
        qToLittleEndian<quint16>(string.at(i).unicode(), data.data() + i * 2);
    return data;
}

// Lets unique_ptr release the collator through ICU, which happens when the owning thread ends.
struct CollatorCloser {
    void operator()(UCollator *collator) const { ucol_close(collator); }
};

// The root collation at primary strength ignores case, diacritics and
// width, and treats composed and decomposed forms alike. One per thread:
// a collator must not be used by two threads at once.
UCollator *primaryCollator()
{
    // The lambda runs once per thread and its result is kept even when it is null. After a failed
    // open, the comparisons on that thread go on answering false or 0 without another try.
    thread_local std::unique_ptr<UCollator, CollatorCloser> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UCollator, CollatorCloser> made(ucol_open("", &status));
        if (U_FAILURE(status))
            return std::unique_ptr<UCollator, CollatorCloser>();
        ucol_setStrength(made.get(), UCOL_PRIMARY);
        ucol_setAttribute(made.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        return made;
    }();
    return collator.get();
}

// The pointer belongs to the string and is good only while that string lives unchanged. Callers
// pass the length along with it.
const UChar *units(const QString &string)
{
    return reinterpret_cast<const UChar *>(string.utf16());
}

} // namespace

const CharacterSet &windowsFilenameCharacters()
{
    static const CharacterSet set = controlCharactersAnd({u'\\', u'/', u':', u'*', u'?', u'"', u'<', u'>', u'|'});
    return set;
}

const CharacterSet &windowsPathnameCharacters()
{
    // The backslash is missing because it separates the folders of a path; the forward slash is
    // present, so paths must be converted to backslashes before this set is applied.
    static const CharacterSet set = controlCharactersAnd({u'/', u':', u'*', u'?', u'"', u'<', u'>', u'|'});
    return set;
}

QString stringByMakingValidFilename(const QString &string)
{
    // Text with an unpaired surrogate is returned unchanged, before any character is removed.
    if (!string.isValidUtf16())
        return string;
    const QString roundTrip = QString::fromUtf8(string.toUtf8());
    static const CharacterSet macCharacters{u':', u'/'};
    return stringByRemovingCharactersFromSet(roundTrip, &macCharacters);
}

QString stringByRemovingCharactersFromSet(const QString &string, const CharacterSet *set)
{
    if (!set)
        return string;
    QString result;
    result.reserve(string.size());
    for (const QChar unit : string) {
        if (!set->contains(unit.unicode()))
            result.append(unit);
    }
    return result;
}

// Each unit is replaced by itself, so runs are not collapsed: "a:?b" with "_" gives "a__b". The
// replacement may be of any length, and an empty one removes the unit.
QString replaceInvalidChars(const QString &string, const CharacterSet &set, const QString &replacement)
{
    QString result;
    result.reserve(string.size());
    for (const QChar unit : string) {
        if (set.contains(unit.unicode()))
            result.append(replacement);
        else
            result.append(unit);
    }
    return result;
}

// The dot is handled after the replacement: "notes?." becomes "notes_." and then "notes__".
QString windowsValidFilename(const QString &string)
{
    return withTrailingDotReplaced(replaceInvalidChars(string, windowsFilenameCharacters(), QStringLiteral("_")));
}

QString windowsValidFilenameByTranscodingNonASCIIChars(const QString &string)
{
    QString result;
    for (const QChar unit : string) {
        const char16_t code = unit.unicode();
        // 126 is the last printable ASCII character, so DEL is written as "U007F". "é:a." comes
        // out as "U00E9_a_": a code, a replaced colon, and the final dot replaced at the end.
        if (code > 126)
            result.append(unitCode(code));
        else if (code < 32 || isWindowsForbidden(code))
            result.append(QLatin1Char('_'));
        else
            result.append(unit);
    }
    return withTrailingDotReplaced(result);
}

// The drive is set aside first, since its colon would be replaced. "c:/a?b" splits into "C:\" and
// "a?b" and gives "C:\a_b". Text such as "C:file" has no drive by this rule and becomes "C_file".
QString windowsValidPathname(const QString &string)
{
    QString drive;
    QString rest;
    decomposeWindowsPath(string, &drive, &rest);
    return drive + replaceInvalidChars(rest, windowsPathnameCharacters(), QStringLiteral("_"));
}

// Control characters are spelled out too, so a tab becomes "U0009", while ASCII characters that
// Windows forbids in names stay.
QString stringByTranscodingNonASCIIChars(const QString &string)
{
    QString result;
    for (const QChar unit : string) {
        const char16_t code = unit.unicode();
        if (code < 32 || code > 126)
            result.append(unitCode(code));
        else
            result.append(unit);
    }
    return result;
}

QString windowsPathFromPath(const QString &path)
{
    return replaced(path, QStringLiteral("/"), QStringLiteral("\\"));
}

QString pathFromWindowsPath(const QString &path)
{
    // "C:\" must keep its slash to remain a root and becomes "C:/", whereas "C:\dir\" becomes
    // "C:/dir".
    const bool bareDrive = path.size() == 3 && path.at(1) == QLatin1Char(':') && path.at(2) == QLatin1Char('\\');
    QString result = slashForm(path);
    if (!bareDrive && result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

QString windowsPathWithComponents(const QStringList &components)
{
    return windowsPathFromPath(NSPathUtilities::pathWithComponents(components));
}

// Slashes are converted before the test, so "c:/Dir" also has a drive and splits into "C:\" and
// "Dir". The third character must be a separator: "C:" or "C:file" goes whole into the path part
// with an empty drive. What stands before the colon is not checked.
void decomposeWindowsPath(const QString &path, QString *outDrive, QString *outPath)
{
    const QString windowsPath = windowsPathFromPath(path);
    const bool hasDrive =
        windowsPath.size() > 2 && windowsPath.at(1) == QLatin1Char(':') && windowsPath.at(2) == QLatin1Char('\\');
    if (outDrive)
        *outDrive = hasDrive ? windowsPath.left(3).toUpper() : QString(QLatin1String(""));
    if (outPath)
        *outPath = hasDrive ? windowsPath.mid(3) : windowsPath;
}

QStringList windowsPathComponents(const QString &path)
{
    QString drive;
    QString rest;
    decomposeWindowsPath(path, &drive, &rest);
    QStringList components = NSPathUtilities::pathComponents(slashForm(rest));
    // The drive, with its backslash, becomes an element of its own ahead of the folders.
    if (!drive.isEmpty())
        components.prepend(drive);
    return components;
}

QString windowsLastPathComponent(const QString &path)
{
    QString rest;
    decomposeWindowsPath(path, nullptr, &rest);
    return NSPathUtilities::lastPathComponent(slashForm(rest));
}

QString windowsPathExtension(const QString &path)
{
    // The extension functions pass the whole path on, drive included; only the component functions
    // split it off.
    return NSPathUtilities::pathExtension(slashForm(path));
}

QString windowsStringByAppendingPathComponent(const QString &path, const QString &component)
{
    QString drive;
    QString rest;
    decomposeWindowsPath(path, &drive, &rest);
    // A drive already ends in a backslash, so "C:\" and "a" join directly to "C:\a". With an empty
    // path the component is the whole answer. It is used as given here, while the branch below
    // also turns its slashes into backslashes.
    if (rest.isEmpty())
        return drive + component;
    return drive + windowsPathFromPath(NSPathUtilities::stringByAppendingPathComponent(slashForm(rest), component));
}

QString windowsStringByDeletingLastPathComponent(const QString &path)
{
    QString drive;
    QString rest;
    decomposeWindowsPath(path, &drive, &rest);
    // With the drive held apart, deleting a component can never remove it.
    return drive + windowsPathFromPath(NSPathUtilities::stringByDeletingLastPathComponent(slashForm(rest)));
}

QString windowsStringByAppendingPathExtension(const QString &path, const QString &extension)
{
    return windowsPathFromPath(NSPathUtilities::stringByAppendingPathExtension(slashForm(path), extension));
}

QString windowsStringByDeletingPathExtension(const QString &path)
{
    return windowsPathFromPath(NSPathUtilities::stringByDeletingPathExtension(slashForm(path)));
}

// Works on single characters, so a "\r\n" pair becomes two newlines.
QString convertReturnsToNewlines(const QString &string)
{
    return replaced(string, QStringLiteral("\r"), QStringLiteral("\n"));
}

QString convertNewlinesToReturns(const QString &string)
{
    return replaced(string, QStringLiteral("\n"), QStringLiteral("\r"));
}

// Expects text whose lines end in a bare "\n"; a "\r\n" already there would become "\r\r\n".
QString stringWithWindowsLineEndings(const QString &string)
{
    return replaced(string, QStringLiteral("\n"), QStringLiteral("\r\n"));
}

// Changes only the pairs; a "\r" standing alone stays.
QString stringWithMacLineEndings(const QString &string)
{
    return replaced(string, QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString convertLineEndingsToParagraphSeparator(const QString &string)
{
    const QString separator{QChar(kParagraphSeparator)};
    // Pairs go first. If the single characters were replaced before them, "a\r\nb" would get two
    // separators instead of one.
    QString result = replaced(string, QStringLiteral("\r\n"), separator);
    result.replace(QLatin1Char('\r'), QChar(kParagraphSeparator));
    result.replace(QLatin1Char('\n'), QChar(kParagraphSeparator));
    return result;
}

// Does not restore the kind of line ending that was there before; each separator becomes "\n".
QString convertParagraphSeparatorToLineEndings(const QString &string)
{
    QString result = string;
    return result.replace(QChar(kParagraphSeparator), QLatin1Char('\n'));
}

// Bare newlines are expected here too. "a\n" gives the bytes FF FE 61 00 0D 00 0A 00.
QByteArray dataWithWindowsLineEndings(const QString &string)
{
    return QByteArray("\xFF\xFE", 2) + utf16LittleEndian(stringWithWindowsLineEndings(string));
}

QByteArray dataUnicodeNoBOMLE(const QString &string)
{
    return utf16LittleEndian(string);
}

QString stringWithWindowsUnicodeData(const QByteArray &data)
{
    qsizetype start = 0;
    // The casts matter where char is signed, since 0xFF would then read as -1 and the mark would
    // not be found.
    if (data.size() >= 2 && quint8(data[0]) == 0xFF && quint8(data[1]) == 0xFE)
        start = 2;
    QString result;
    result.reserve((data.size() - start) / 2);
    // Reading stops when fewer than two bytes are left.
    for (qsizetype at = start; at + 1 < data.size(); at += 2)
        result.append(QChar(qFromLittleEndian<quint16>(data.constData() + at)));
    return result;
}

// Loss is refused in both directions, and a failure gives back the input. An unchanged result
// therefore does not tell whether the encoding could hold the text.
QString convertToEncoding(const QString &string, std::uint32_t encoding)
{
    const auto encoded = Kx::encodeString(string, encoding, Kx::LossyConversion::Refuse);
    if (!encoded)
        return string;
    const auto decoded = Kx::decodeString(encoded.value(), encoding, Kx::LossyConversion::Refuse);
    return decoded ? decoded.value() : string;
}

// Callers lower-case their text before the lookup, so an entry with a capital would never match.
// The isTLD of KxNSMutableAttributedStringExtensions also refuses anything over four letters, so a
// longer entry would count only in this namespace.
const QStringList &topLevelDomains()
{
    static const QStringList domains{
    "ad", "ae", "af", "ag", "ai", "al", "am", "an", "ao", "aq", "ar", "as", "at", "au", "aw", "ax", "az",
    "ba", "bb", "bd", "be", "bf", "bg", "bh", "bi", "bj", "bm", "bn", "bo", "br", "bs", "bt", "bv", "bw",
    "by", "bz", "ca", "cc", "cd", "cf", "cg", "ch", "ci", "ck", "cl", "cm", "cn", "co", "cr", "cs", "cu",
    "cv", "cx", "cy", "cz", "de", "dj", "dk", "dm", "do", "dz", "ec", "ee", "eg", "eh", "er", "es", "et",
    "fi", "fj", "fk", "fm", "fo", "fr", "fx", "ga", "gb", "gd", "ge", "gf", "gh", "gi", "gl", "gm", "gn",
    "gp", "gq", "gr", "gs", "gt", "gu", "gw", "gy", "hk", "hm", "hn", "hr", "ht", "hu", "id", "ie", "il",
    "in", "io", "iq", "ir", "is", "it", "jm", "jo", "jp", "ke", "kg", "kh", "ki", "km", "kn", "kp", "kr",
    "kw", "ky", "kz", "la", "lb", "lc", "li", "lk", "lr", "ls", "lt", "lu", "lv", "ly", "ma", "mc", "md",
    "mg", "mh", "mk", "ml", "mm", "mn", "mo", "mp", "mq", "mr", "ms", "mt", "mu", "mv", "mw", "mx", "my",
    "mz", "na", "nc", "ne", "nf", "ng", "ni", "nl", "no", "np", "nr", "nu", "nz", "om", "pa", "pe", "pf",
    "pg", "ph", "pk", "pl", "pm", "pn", "pr", "ps", "pt", "pw", "py", "qa", "re", "ro", "ru", "rw", "sa",
    "sb", "sc", "sd", "se", "sg", "sh", "si", "sj", "sk", "sl", "sm", "sn", "so", "sr", "st", "su", "sv",
    "sy", "sz", "tc", "td", "tf", "tg", "th", "tj", "tk", "tl", "tm", "tn", "to", "tp", "tr", "tt", "tv",
    "tw", "tz", "ua", "ug", "uk", "um", "us", "uy", "uz", "va", "vc", "ve", "vg", "vi", "vn", "vu", "wf",
    "ws", "ye", "yt", "yu", "za", "zm", "zr", "zw", "biz", "com", "edu", "gov", "int", "mil", "net", "org",
    "pro", "aero", "arpa", "coop", "info", "name", "nato"
    };
    return domains;
}

bool isTLD(const QString &string)
{
    return !string.isEmpty() && topLevelDomains().contains(string.toLower());
}

QString isURL(const QString &string)
{
    const qsizetype scheme = string.indexOf(QLatin1String("://"));
    // Text that begins with "://" has no scheme in front and falls through to the rules for bare
    // addresses.
    if (scheme > 0) {
        const QUrl url(string, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()
            && url.scheme().compare(QLatin1String("telnet"), Qt::CaseInsensitive) != 0)
            return string;
        return {};
    }
    const qsizetype dot = string.indexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    // Both prefixes match in any case, but this is reached only when the text has a dot after its
    // first character, so "mailto:someone" gives null.
    if (string.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)
        || string.startsWith(QLatin1String("aim:"), Qt::CaseInsensitive))
        return string;
    const QString built = QStringLiteral("http://") + string;
    const QUrl url(built, QUrl::StrictMode);
    const QString host = url.isValid() ? url.host() : QString();
    if (host.isEmpty())
        return {};
    const qsizetype first = host.indexOf(QLatin1Char('.'));
    const qsizetype last = host.lastIndexOf(QLatin1Char('.'));
    if (first < 0 || first == last)
        return {};
    if (host.left(first).toLower() == QLatin1String("www") && isTLD(host.mid(last + 1)))
        return built;
    return {};
}

bool hasPrefixCaseInsensitive(const QString &string, const QString &prefix)
{
    // Null and empty differ: a null prefix never matches, while an empty one matches any string
    // that is not null.
    if (prefix.isNull() || prefix.size() > string.size())
        return false;
    return string.startsWith(prefix, Qt::CaseInsensitive);
}

bool hasSuffixCaseInsensitive(const QString &string, const QString &suffix)
{
    if (suffix.isNull() || suffix.size() > string.size())
        return false;
    return string.endsWith(suffix, Qt::CaseInsensitive);
}

// "Resume" equals "résumé" here. A null second string equals nothing, not even another null
// string.
bool equalStringsIgnoringDiacritical(const QString &string, const QString &other)
{
    UCollator *collator = primaryCollator();
    if (!collator || other.isNull())
        return false;
    return ucol_strcoll(collator, units(string), int32_t(string.size()), units(other), int32_t(other.size()))
           == UCOL_EQUAL;
}

// Answers 0 also for a null second string or when there is no collator, so 0 alone does not prove
// that the strings are equal.
int compareStringsIgnoringDiacritical(const QString &string, const QString &other)
{
    UCollator *collator = primaryCollator();
    if (!collator || other.isNull())
        return 0;
    switch (ucol_strcoll(collator, units(string), int32_t(string.size()), units(other), int32_t(other.size()))) {
    case UCOL_LESS:
        return -1;
    case UCOL_GREATER:
        return 1;
    default:
        return 0;
    }
}

int countOfString(const QString &string, const QString &needle)
{
    // An empty needle would otherwise be found at every position.
    if (needle.isEmpty())
        return 0;
    int count = 0;
    // Moves on by one unit rather than by the needle's length: "aa" in "aaa" is found at 0 and at
    // 1, which makes 2.
    for (qsizetype at = string.indexOf(needle); at >= 0; at = string.indexOf(needle, at + 1))
        ++count;
    return count;
}

QString uuidAsString()
{
    const QUuid uuid = QUuid::createUuid();
    if (uuid.isNull())
        return {};
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString stringWithNewUUID()
{
    return uuidAsString();
}

QString hexStringFromNumber(qint64 number)
{
    // Keeps only the low 32 bits: -1 gives "0xffffffff" and 4294967296 gives "0x0".
    return QString::asprintf("0x%x", unsigned(std::uint32_t(number)));
}

// Reads digits up to the first character that is not one: "0x1Fz" gives 1, then 1 * 16 + 15 = 31.
// Text without leading digits gives 0.
std::uint32_t numberFromHexString(const QString &string)
{
    QString text = string.trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    std::uint64_t value = 0;
    for (const QChar unit : text) {
        const int digit = QStringLiteral("0123456789abcdef").indexOf(unit.toLower());
        if (digit < 0)
            break;
        value = value * 16 + std::uint64_t(digit);
        // Checked after every digit, so the 64-bit value never grows past 36 bits however long the
        // text is. "100000000" is held at 0xFFFFFFFF instead of wrapping to 0.
        if (value > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return std::uint32_t(value);
}

// Encodes the UTF-8 bytes, so "é" becomes "%C3%A9". A percent sign is encoded as well, so text
// that is already encoded changes again: "%20" becomes "%2520".
QString urlEncodedString(const QString &string)
{
    // Characters a URL may hold stay as they are, except the four that
    // would end a query value or a quoted attribute.
    return QString::fromLatin1(string.toUtf8().toPercentEncoding("!$()*,/:;=?@[]#~"));
}

// Each of the five characters becomes four: a backslash, an x and its ASCII code in hex, so "Who?"
// turns into "Who\x3F".
QString stringForFilterPredicate(const QString &string)
{
    QString result;
    for (const QChar unit : string) {
        switch (unit.unicode()) {
        case u'\'':
            result += QLatin1String("\\x27");
            break;
        case u'"':
            result += QLatin1String("\\x22");
            break;
        case u'(':
            result += QLatin1String("\\x28");
            break;
        case u')':
            result += QLatin1String("\\x29");
            break;
        case u'?':
            result += QLatin1String("\\x3F");
            break;
        default:
            result += unit;
        }
    }
    return result;
}

// Prepares only the inside of a field; the caller has to add the enclosing quotes. Line breaks
// become spaces so that a record stays on one line, with two spaces for a "\r\n".
QString escapeQuotesForCSV(const QString &string)
{
    QString result = replaced(string, QStringLiteral("\""), QStringLiteral("\"\""));
    result.replace(QLatin1Char('\n'), QLatin1Char(' '));
    result.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return result;
}

} // namespace KxNSStringExtensions

extern "C" {

// The count is in units, not bytes. A null pointer ends the loop at once and is returned. Swapping
// twice restores the data, so the same call serves both directions.
void *_SwapS16_LtoB(void *units, std::uint32_t count)
{
    auto *bytes = static_cast<unsigned char *>(units);
    for (std::uint32_t i = 0; bytes && i < count; ++i)
        std::swap(bytes[2 * i], bytes[2 * i + 1]);
    return units;
}

void *_SwapS16_NtoL(void *units, std::uint32_t count)
{
    // Decided at compile time from the host's byte order; the cast in the other branch only marks
    // the count as used.
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN)
        return _SwapS16_LtoB(units, count);
    else
        return (void)count, units;
}

} // extern "C"
