/*
 * Builds text from a printf-style format and a list of QVariant arguments, and writes readable
 * descriptions of single values. Formatter copies plain text and hands each "%" to convertOne,
 * which parses a Spec, fetches the argument and passes both to convert. Numbers go through
 * snprintf with a specification rebuilt from the parsed parts; characters, strings and
 * descriptions are padded here. describeAt descends into lists and maps and serves both "%@" and
 * describe(). A missing or unsuitable argument leaves a placeholder in the text, and formatting
 * goes on.
 */
#include "Format.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale.h>
#include <vector>

namespace Kx {

namespace {

// A width or precision from an argument can be anything; a sane bound
// keeps a stray value from asking for gigabytes of padding.
constexpr int kMaxFieldWidth = 4096;

// The C length modifiers. For integers only None, Char and Short narrow the value; the others keep
// all 64 bits. Long and LongLong also turn "%c" into a wide character.
enum class Length { None, Char, Short, Long, LongLong, IntMax, Size, PtrDiff, LongDouble };

// One parsed specification. A width or precision of -1 means "not given", which differs from 0:
// "%.0f" prints no decimals, "%f" prints six.
struct Spec
{
    bool leftAlign = false;
    bool plusSign = false;
    bool spaceSign = false;
    bool alternate = false;
    bool zeroPad = false;
    bool grouping = false;
    int width = -1;
    int precision = -1;
    Length length = Length::None;
    QChar conversion;
};

// The process locale is the user's (QCoreApplication sets it), but these
// texts always use the C conventions: "0.5", never "0,5". uselocale() is per
// thread, so switching it around one snprintf touches no other thread.
class CLocaleScope
{
public:
    CLocaleScope()
    {
        // Created once and kept for the life of the process, as any thread may be using it. If
        // creation fails, mPrevious stays null and neither constructor nor destructor switches
        // anything.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        if (cLocale)
            mPrevious = uselocale(cLocale);
    }
    ~CLocaleScope()
    {
        if (mPrevious)
            uselocale(mPrevious);
    }
    // A copy would restore the previous locale a second time, perhaps in the middle of another
    // scope.
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
    locale_t mPrevious = locale_t(nullptr);
};

QByteArray cFlags(const Spec &spec)
{
    QByteArray flags;
    if (spec.leftAlign)
        flags += '-';
    if (spec.plusSign)
        flags += '+';
    if (spec.spaceSign)
        flags += ' ';
    if (spec.alternate)
        flags += '#';
    if (spec.zeroPad)
        flags += '0';
    // Accepted for the sake of formats that use it; the C locale has no thousands separator, so
    // digits are not grouped.
    if (spec.grouping)
        flags += '\'';
    return flags;
}

// Builds a conversion from checked parts only, so snprintf never sees
// anything but a known, well-formed specification.
QByteArray cSpec(const Spec &spec, const char *length, char conversion)
{
    QByteArray out = "%" + cFlags(spec);
    if (spec.width >= 0)
        out += QByteArray::number(spec.width);
    if (spec.precision >= 0)
        out += '.' + QByteArray::number(spec.precision);
    out += length;
    out += conversion;
    return out;
}

// The type of value must match the length and conversion in spec, qlonglong for "lld" or double
// for "f", because snprintf cannot check it. An snprintf error gives a null string.
template <typename T>
QString cFormat(const QByteArray &spec, T value)
{
    CLocaleScope cLocale;
    std::array<char, 128> small{};
    // The count leaves out the final NUL. A text of 127 characters still fits the small buffer;
    // one of 128 needs 129 bytes and is formatted again into a buffer of exactly that size.
    const int needed = std::snprintf(small.data(), small.size(), spec.constData(), value);
    if (needed < 0)
        return QString();
    if (size_t(needed) < small.size())
        return QString::fromLatin1(small.data(), needed);
    std::vector<char> big(size_t(needed) + 1);
    std::snprintf(big.data(), big.size(), spec.constData(), value);
    return QString::fromLatin1(big.data(), needed);
}

// Pads with spaces and does not cut: "ab" at width 5 gets three. A width of -1 returns the text as
// it is. Length is counted in UTF-16 units, and the zero flag has no effect here.
QString pad(const QString &text, const Spec &spec)
{
    if (spec.width <= text.size())
        return text;
    const QString fill(spec.width - text.size(), QLatin1Char(' '));
    return spec.leftAlign ? text + fill : fill + text;
}

// Includes the unsigned types and Bool. QChar is left out because integerBits handles it before
// asking.
bool isIntegerType(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Char16:
    case QMetaType::Char32:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// A subset of isIntegerType, so callers that treat the two apart must ask this one first.
bool isUnsignedType(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Char16:
    case QMetaType::Char32:
        return true;
    default:
        return false;
    }
}

bool isFloatType(const QVariant &v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// The argument's 64 bits, as the C caller would have passed them.
bool integerBits(const QVariant &v, quint64 *bits)
{
    bool ok = false;
    if (v.typeId() == QMetaType::QChar) {
        *bits = v.value<QChar>().unicode();
        return true;
    }
    if (isUnsignedType(v)) {
        *bits = v.toULongLong(&ok);
        return ok;
    }
    // Widening keeps the sign: an Int of -1 becomes 64 one bits, which truncatedSigned and
    // truncatedUnsigned later cut to the requested length.
    if (isIntegerType(v)) {
        *bits = quint64(v.toLongLong(&ok));
        return ok;
    }
    // Fractions are cut toward zero, 3.9 to 3 and -3.9 to -3. The limits are 2^64 and -2^63;
    // converting a double outside the target's range is undefined in C++, so such values,
    // infinities and NaN are refused.
    if (isFloatType(v)) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return false;
        if (d >= 0 && d < 18446744073709551616.0) {
            *bits = quint64(d);
            return true;
        }
        if (d < 0 && d >= -9223372036854775808.0) {
            *bits = quint64(qint64(d));
            return true;
        }
        return false;
    }
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
        const QString text = v.toString().trimmed();
        // Base 0 lets the prefix decide: "0x1F" is 31 and "010" is octal 8. The signed reading
        // comes first to take negative numbers; the unsigned one then covers values above 2^63 -
        // 1.
        const qint64 s = text.toLongLong(&ok, 0);
        if (ok) {
            *bits = quint64(s);
            return true;
        }
        *bits = text.toULongLong(&ok, 0);
        return ok;
    }
    return false;
}

// Narrows the way a C argument of that length would read: 4294967295 without a modifier becomes
// -1, and 200 with "hh" becomes 200 - 256 = -56.
qint64 truncatedSigned(quint64 bits, Length length)
{
    switch (length) {
    case Length::Char:
        return qint8(quint8(bits));
    case Length::Short:
        return qint16(quint16(bits));
    case Length::None:
        return qint32(quint32(bits));
    default:
        return qint64(bits);
    }
}

// The unsigned counterpart: -1 becomes 4294967295 without a modifier, 65535 with "h" and
// 18446744073709551615 with "ll".
quint64 truncatedUnsigned(quint64 bits, Length length)
{
    switch (length) {
    case Length::Char:
        return quint8(bits);
    case Length::Short:
        return quint16(bits);
    case Length::None:
        return quint32(bits);
    default:
        return bits;
    }
}

// Stands in the output for an argument its conversion cannot use: "%d" given a map shows "<%d:
// QVariantMap>".
QString typePlaceholder(const QVariant &v, QChar conversion)
{
    return QStringLiteral("<%%1: %2>").arg(conversion, QString::fromLatin1(v.typeName()));
}

// Characters a string may hold and still be shown without quotes inside a
// list or map description.
bool isBareWord(const QString &text)
{
    // An empty string needs its quotes, or nothing would be seen in its place.
    if (text.isEmpty())
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const ushort u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
               || u == '_' || u == '$' || u == '.' || u == '/' || u == ':' || u == '-' || u == '+';
    });
}

QString quoted(const QString &text)
{
    QString out = QStringLiteral("\"");
    // Goes by UTF-16 units: U+00E9 becomes \U00e9, and a character above U+FFFF comes out as two
    // such groups, one for each surrogate.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            // Container descriptions are ASCII: anything else is \Uxxxx.
            if (c.unicode() >= 0x80)
                out += QStringLiteral("\\U%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString numberText(const QVariant &v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // Seven digits suit a float. Shown with the sixteen used for doubles, 0.1f would read
    // 0.1000000014901161.
    if (v.typeId() == QMetaType::Float)
        return cFormat("%.7g", double(v.toFloat()));
    if (isFloatType(v))
        return cFormat("%.16g", v.toDouble());
    if (isUnsignedType(v))
        return QString::number(v.toULongLong());
    return QString::number(v.toLongLong());
}

QString dataText(const QByteArray &bytes)
{
    // Groups of four bytes, as the classic data description shows them.
    QString out = QStringLiteral("<");
    const QByteArray hex = bytes.toHex();
    // Eight hex digits are four bytes, so the six bytes 01 to 06 give "<01020304 0506>". No bytes
    // at all give "<>".
    for (qsizetype i = 0; i < hex.size(); i += 8) {
        if (i > 0)
            out += QLatin1Char(' ');
        out += QString::fromLatin1(hex.mid(i, 8));
    }
    out += QLatin1Char('>');
    return out;
}

// Converted to UTC before printing, which is what makes the fixed "+0000" true. Fractions of a
// second are dropped.
QString dateText(const QDateTime &date)
{
    if (!date.isValid())
        return QStringLiteral("(null)");
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// Declared ahead because it and the two container functions call each other. depth counts the
// enclosing containers and sets the indentation; nested is true for a value inside one, where
// strings may need quotes.
QString describeAt(const QVariant &value, int depth, bool nested);

// Entries are indented by four spaces per level, the closing bracket by one level less. The
// opening bracket gets no indentation, since the caller has already written whatever precedes it
// on that line.
QString describeList(const QVariantList &list, int depth)
{
    const QString inner(4 * (depth + 1), QLatin1Char(' '));
    const QString outer(4 * depth, QLatin1Char(' '));
    QString out = QStringLiteral("(\n");
    for (qsizetype i = 0; i < list.size(); ++i) {
        out += inner + describeAt(list.at(i), depth + 1, true);
        out += i + 1 < list.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
    }
    return out + outer + QLatin1Char(')');
}

// Each entry ends with a semicolon, the last one too, unlike the commas between list entries.
// QVariantMap iterates in key order, so equal maps give equal text.
QString describeMap(const QVariantMap &map, int depth)
{
    const QString inner(4 * (depth + 1), QLatin1Char(' '));
    const QString outer(4 * depth, QLatin1Char(' '));
    QString out = QStringLiteral("{\n");
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QString key = isBareWord(it.key()) ? it.key() : quoted(it.key());
        out += inner + key + QStringLiteral(" = ") + describeAt(it.value(), depth + 1, true)
               + QStringLiteral(";\n");
    }
    return out + outer + QLatin1Char('}');
}

QString describeAt(const QVariant &value, int depth, bool nested)
{
    if (!value.isValid() || value.isNull()) {
        // A null string or byte array is still a string or data object.
        if (value.typeId() == QMetaType::QString)
            return nested ? QStringLiteral("\"\"") : QString();
        if (value.typeId() == QMetaType::QByteArray)
            return QStringLiteral("<>");
        // A list or map that counts as null goes on to the switch below and is written as an empty
        // container.
        if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QVariantMap
            && value.typeId() != QMetaType::QStringList)
            return QStringLiteral("(null)");
    }
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        // At the top level a string is its own description; inside a container it is quoted unless
        // it is a bare word.
        return nested && !isBareWord(text) ? quoted(text) : text;
    }
    case QMetaType::QByteArray:
        return dataText(value.toByteArray());
    case QMetaType::QDateTime:
        return dateText(value.toDateTime());
    case QMetaType::QUrl:
        return value.toUrl().toString();
    case QMetaType::QChar:
        return QString(value.toChar());
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return describeList(value.toList(), depth);
    case QMetaType::QVariantMap:
        return describeMap(value.toMap(), depth);
    case QMetaType::QVariantHash: {
        // Copied into a map to get sorted keys; the iteration order of a hash is arbitrary and
        // would make the text vary.
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return describeMap(map, depth);
    }
    default:
        break;
    }
    if (isIntegerType(value) || isFloatType(value))
        return numberText(value);
    // Other types are shown by their string conversion or, lacking one, by their type name in
    // angle brackets.
    if (value.canConvert<QString>())
        return value.toString();
    return QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName()));
}

// Formats one text. It holds references, so the format and the arguments must outlive it, and
// since mNext is not set back, an object serves for a single run().
class Formatter
{
public:
    Formatter(const QString &format, const QVariantList &arguments)
        : mFormat(format), mArguments(arguments)
    {
    }

    // Copies the text before each "%" and continues where convertOne says. That index lies beyond
    // the "%" in each case, so the loop comes to an end.
    QString run()
    {
        QString out;
        out.reserve(mFormat.size() + 16 * mArguments.size());
        qsizetype i = 0;
        while (i < mFormat.size()) {
            const qsizetype percent = mFormat.indexOf(QLatin1Char('%'), i);
            if (percent < 0) {
                out += QStringView(mFormat).mid(i);
                break;
            }
            out += QStringView(mFormat).mid(i, percent - i);
            i = convertOne(percent, out);
        }
        return out;
    }

private:
    // Reads digits at mFormat[*pos]; answers -1 when there are none.
    int readNumber(qsizetype *pos) const
    {
        qint64 value = -1;
        // isDigit() also accepts digits of other scripts, for which subtracting '0' would give
        // nonsense; the second test limits it to ASCII.
        while (*pos < mFormat.size() && mFormat.at(*pos).isDigit() && mFormat.at(*pos).unicode() < 0x80) {
            value = std::max<qint64>(value, 0) * 10 + (mFormat.at(*pos).unicode() - '0');
            // Caps the value at 214748364 after each digit, so neither the next step nor the
            // result can overflow: "99999999999" reads as 214748364.
            value = std::min<qint64>(value, std::numeric_limits<int>::max() / 10);
            ++*pos;
        }
        return int(value);
    }

    // An explicit position "n$" at pos, or 0.
    int readPosition(qsizetype *pos) const
    {
        // Works on a copy of the index, so digits without a "$" stay unread. In "%05d" the zero
        // can then still be taken as a flag and the 5 as the width.
        qsizetype p = *pos;
        const int n = readNumber(&p);
        if (n > 0 && p < mFormat.size() && mFormat.at(p) == QLatin1Char('$')) {
            *pos = p + 1;
            return n;
        }
        return 0;
    }

    // The argument at a 1-based position, or the next one in order.
    const QVariant *take(int position, int *index)
    {
        *index = position > 0 ? position : ++mNext;
        // An explicit position leaves mNext alone: "%2$d %d" uses argument 2, then argument 1.
        // index is set even when the argument is missing, as the placeholder names it.
        if (*index < 1 || *index > mArguments.size())
            return nullptr;
        return &mArguments.at(*index - 1);
    }

    // Reads a "*" width or precision as a C int, cutting it to 32 bits. An unsuitable argument
    // still counts as used, so the following ones keep their places.
    int takeInt(int position, bool *ok)
    {
        int index = 0;
        const QVariant *v = take(position, &index);
        quint64 bits = 0;
        *ok = v && integerBits(*v, &bits);
        return *ok ? int(qint32(quint32(bits))) : 0;
    }

    static QString missing(int index) { return QStringLiteral("<missing argument %1>").arg(index); }

    // Handles one specification beginning at the "%" in start, appends its text to out and returns
    // the index after it. The argument to print is fetched last: for "%*d" with 5 and 42, the
    // width takes the 5, and 42 is printed after three spaces.
    qsizetype convertOne(qsizetype start, QString &out)
    {
        qsizetype p = start + 1;
        Spec spec;
        const int position = readPosition(&p);

        for (; p < mFormat.size(); ++p) {
            const QChar c = mFormat.at(p);
            if (c == QLatin1Char('-'))
                spec.leftAlign = true;
            else if (c == QLatin1Char('+'))
                spec.plusSign = true;
            else if (c == QLatin1Char(' '))
                spec.spaceSign = true;
            else if (c == QLatin1Char('#'))
                spec.alternate = true;
            else if (c == QLatin1Char('0'))
                spec.zeroPad = true;
            else if (c == QLatin1Char('\''))
                spec.grouping = true;
            else
                break;
        }

        if (p < mFormat.size() && mFormat.at(p) == QLatin1Char('*')) {
            ++p;
            bool ok = false;
            const int width = takeInt(readPosition(&p), &ok);
            // As in C, a negative width means left alignment, so -6 becomes width 6 with the "-"
            // flag. The smallest int has no positive counterpart and gets the bound directly.
            if (ok && width < 0) {
                spec.leftAlign = true;
                spec.width = width == std::numeric_limits<int>::min() ? kMaxFieldWidth : -width;
            } else if (ok) {
                spec.width = width;
            }
        } else {
            spec.width = readNumber(&p);
        }
        if (spec.width > kMaxFieldWidth)
            spec.width = kMaxFieldWidth;

        if (p < mFormat.size() && mFormat.at(p) == QLatin1Char('.')) {
            ++p;
            if (p < mFormat.size() && mFormat.at(p) == QLatin1Char('*')) {
                ++p;
                bool ok = false;
                const int precision = takeInt(readPosition(&p), &ok);
                // A negative precision from an argument counts as not given, as in C.
                spec.precision = ok && precision >= 0 ? precision : -1;
            } else {
                // A dot without digits means precision 0; readNumber's -1 would wrongly stand for
                // "not given".
                spec.precision = std::max(readNumber(&p), 0);
            }
            if (spec.precision > kMaxFieldWidth)
                spec.precision = kMaxFieldWidth;
        }

        p = readLength(p, &spec.length);

        if (p >= mFormat.size()) {
            // A lone "%" or an unfinished specification at the end is text.
            out += QStringView(mFormat).mid(start);
            return mFormat.size();
        }
        spec.conversion = mFormat.at(p);
        ++p;

        const char16_t conv = spec.conversion.unicode();
        // Prints one percent sign and takes no argument for it; flags and width between the two
        // signs are ignored.
        if (conv == '%') {
            out += QLatin1Char('%');
            return p;
        }
        // An unknown conversion is copied as written and takes no argument of its own. convert()
        // needs a case for each letter listed here, or it would print nothing.
        if (!QStringView(u"diuoxXcspfFeEgGaA@CS").contains(spec.conversion)) {
            out += QStringView(mFormat).mid(start, p - start);
            return p;
        }

        int index = 0;
        const QVariant *arg = take(position, &index);
        if (!arg) {
            out += pad(missing(index), spec);
            return p;
        }
        out += convert(spec, *arg);
        return p;
    }

    // Returns the index after the modifier, or p itself when there is none, leaving the length as
    // it was.
    qsizetype readLength(qsizetype p, Length *length) const
    {
        // Answers NUL past the end, so looking at p + 1 needs no bounds check.
        auto at = [&](qsizetype i) { return i < mFormat.size() ? mFormat.at(i).unicode() : u'\0'; };
        switch (at(p)) {
        case 'h':
            if (at(p + 1) == 'h') {
                *length = Length::Char;
                return p + 2;
            }
            *length = Length::Short;
            return p + 1;
        case 'l':
            if (at(p + 1) == 'l') {
                *length = Length::LongLong;
                return p + 2;
            }
            *length = Length::Long;
            return p + 1;
        case 'q':
            *length = Length::LongLong;
            return p + 1;
        case 'j':
            *length = Length::IntMax;
            return p + 1;
        case 'z':
            *length = Length::Size;
            return p + 1;
        case 't':
            *length = Length::PtrDiff;
            return p + 1;
        case 'L':
            *length = Length::LongDouble;
            return p + 1;
        default:
            return p;
        }
    }

    // Takes the specification by value, since several cases adjust it before use.
    QString convert(Spec spec, const QVariant &arg) const
    {
        const char16_t conv = spec.conversion.unicode();
        switch (conv) {
        case 'd':
        case 'i': {
            quint64 bits = 0;
            if (!integerBits(arg, &bits))
                return pad(typePlaceholder(arg, spec.conversion), spec);
            // The value is cut to its declared length first and then printed as a long long
            // whatever the modifier was: 70000 with "%hd" gives 70000 - 65536 = 4464.
            return cFormat(cSpec(spec, "ll", 'd'), qlonglong(truncatedSigned(bits, spec.length)));
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            quint64 bits = 0;
            if (!integerBits(arg, &bits))
                return pad(typePlaceholder(arg, spec.conversion), spec);
            // The "+" and space flags have a meaning for signed conversions only, so they are
            // dropped here.
            spec.plusSign = spec.spaceSign = false;
            return cFormat(cSpec(spec, "ll", char(conv)), qulonglong(truncatedUnsigned(bits, spec.length)));
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            bool ok = false;
            const double d = arg.toDouble(&ok);
            if (!ok || !(isFloatType(arg) || isIntegerType(arg) || arg.typeId() == QMetaType::QString))
                return pad(typePlaceholder(arg, spec.conversion), spec);
            // The value passed is a plain double, so an "L" from the format must not reach
            // snprintf, which would then read a long double.
            return cFormat(cSpec(spec, "", char(conv)), d);
        }
        case 'c':
            return pad(characterText(spec, arg), spec);
        case 'C':
            spec.length = Length::Long;
            return pad(characterText(spec, arg), spec);
        case 's':
        case 'S':
            return pad(stringText(spec, arg), spec);
        case 'p': {
            quint64 bits = 0;
            // An invalid variant plays the part of a null pointer.
            if (!arg.isValid())
                return pad(QStringLiteral("0x0"), spec);
            if (!integerBits(arg, &bits))
                return pad(typePlaceholder(arg, spec.conversion), spec);
            // The prefix is added by hand, so the width must wait until it is there: 255 at width
            // 8 gives four spaces and "0xff". Leaving the "#" flag on would add a second prefix.
            Spec hex = spec;
            hex.alternate = false;
            hex.width = -1;
            hex.zeroPad = false;
            hex.leftAlign = false;
            return pad(QStringLiteral("0x") + cFormat(cSpec(hex, "ll", 'x'), qulonglong(bits)), spec);
        }
        case '@': {
            QString text = describeAt(arg, 0, false);
            // Here the precision counts UTF-16 units of the finished description.
            if (spec.precision >= 0)
                text.truncate(spec.precision);
            return pad(text, spec);
        }
        default:
            return QString();
        }
    }

    // A string gives its first UTF-16 unit, and an empty one gives nothing, which pad() then fills
    // up to the width.
    static QString characterText(const Spec &spec, const QVariant &arg)
    {
        if (arg.typeId() == QMetaType::QString) {
            const QString text = arg.toString();
            return text.isEmpty() ? QString() : QString(text.at(0));
        }
        if (arg.typeId() == QMetaType::QChar)
            return QString(arg.toChar());
        quint64 bits = 0;
        if (!integerBits(arg, &bits))
            return typePlaceholder(arg, spec.conversion);
        if (spec.length == Length::Long || spec.length == Length::LongLong) {
            // A wide character: a UTF-16 unit for %C, a code point for %lc.
            if (spec.conversion == QLatin1Char('C'))
                return QString(QChar(char16_t(bits)));
            const char32_t ucs = char32_t(bits);
            return QString::fromUcs4(&ucs, 1);
        }
        // A C character is one byte; bytes above 0x7f are taken as Latin-1,
        // which keeps four-character codes readable.
        const uchar byte = uchar(bits);
        // A zero byte adds no character to the text. Larger numbers lose their upper bits first:
        // 321 is 65 in its low byte and prints "A".
        if (byte == 0)
            return QString();
        return QString(QChar(byte));
    }

    // Byte arrays are read as UTF-8 text here, where "%@" shows their bytes in hex. Types other
    // than strings and byte arrays are described as "%@" would do it.
    static QString stringText(const Spec &spec, const QVariant &arg)
    {
        if (!arg.isValid())
            return QStringLiteral("(null)");
        if (arg.typeId() == QMetaType::QByteArray) {
            QByteArray bytes = arg.toByteArray();
            // Like a C string: it ends at its first NUL, and the precision
            // counts bytes.
            const qsizetype nul = bytes.indexOf('\0');
            if (nul >= 0)
                bytes.truncate(nul);
            if (spec.precision >= 0)
                bytes.truncate(spec.precision);
            // A precision may cut through a multi-byte character; decoding then puts replacement
            // characters for the broken rest.
            return QString::fromUtf8(bytes);
        }
        QString text;
        if (arg.typeId() == QMetaType::QString)
            text = arg.toString();
        else
            text = describeAt(arg, 0, false);
        if (spec.precision >= 0)
            text.truncate(spec.precision);
        return text;
    }

    const QString &mFormat;
    const QVariantList &mArguments;
    // How many arguments have been taken in order. It is raised before use, so the first one has
    // position 1.
    int mNext = 0;
};

} // namespace

QString formatList(const QString &format, const QVariantList &arguments)
{
    return Formatter(format, arguments).run();
}

// Starts outside any container, so a plain string comes back without quotes.
QString describe(const QVariant &value)
{
    return describeAt(value, 0, false);
}

} // namespace Kx
