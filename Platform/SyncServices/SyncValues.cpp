/*
 * Compares, type-checks and prints the variant values that make up record data. The three public
 * operations first settle null through one shared test, so their later branches only see real
 * values. Comparison and printing call themselves for the contents of lists and maps, while the
 * type check looks only at the outermost value. Nothing here keeps state, so calls can come in any
 * order.
 */
#include "SyncValues.h"

#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>

namespace Kx {

QVariant syncNull()
{
    return QVariant::fromValue(nullptr);
}

// Accepts an invalid variant as well as the explicit null from syncNull(), so a missing value and
// a stored null are treated alike.
bool isSyncNull(const QVariant &value)
{
    return !value.isValid() || value.isNull() || value.userType() == QMetaType::Nullptr;
}

namespace {

// Bool counts as a number, so true equals 1 in comparisons.
bool isNumber(const QVariant &v)
{
    switch (v.userType()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// Both list forms count, so a string list can equal a variant list with the same strings.
bool isList(const QVariant &v)
{
    return v.userType() == QMetaType::QVariantList || v.userType() == QMetaType::QStringList;
}

} // namespace

// Null, numeric, date and list cases come before the type mismatch check, because values held in
// different types can still be equal there.
bool syncValuesEqual(const QVariant &a, const QVariant &b, bool asSet)
{
    const bool an = isSyncNull(a), bn = isSyncNull(b);
    // Two nulls are equal whatever their form; a single null differs from everything, including 0,
    // false and an empty list.
    if (an || bn)
        return an && bn;
    if (isNumber(a) && isNumber(b)) {
        // Floating point is tested first, since converting 1.5 to an integer would lose its
        // fraction.
        if (a.userType() == QMetaType::Double || b.userType() == QMetaType::Double ||
            a.userType() == QMetaType::Float || b.userType() == QMetaType::Float)
            return a.toDouble() == b.toDouble();
        if (a.userType() == QMetaType::ULongLong || b.userType() == QMetaType::ULongLong)
            return a.toULongLong() == b.toULongLong() && a.toLongLong() == b.toLongLong();
        return a.toLongLong() == b.toLongLong();
    }
    // Compares instants, so 12:00 at +02:00 equals 10:00 UTC.
    if (a.userType() == QMetaType::QDateTime && b.userType() == QMetaType::QDateTime)
        return a.toDateTime().toMSecsSinceEpoch() == b.toDateTime().toMSecsSinceEpoch();
    if (isList(a) && isList(b)) {
        QVariantList la = a.toList(), lb = b.toList();
        // The element loop below indexes both lists by the first one's length and relies on this
        // check.
        if (la.size() != lb.size())
            return false;
        if (asSet) {
            // Elements are compared as text after sorting, so [b, a] equals [a, b].
            QStringList sa = a.toStringList(), sb = b.toStringList();
            std::sort(sa.begin(), sa.end());
            std::sort(sb.begin(), sb.end());
            sa.removeDuplicates();
            sb.removeDuplicates();
            return sa == sb;
        }
        // Order matters here, and lists nested inside are compared in order too.
        for (qsizetype i = 0; i < la.size(); ++i)
            if (!syncValuesEqual(la[i], lb[i], false))
                return false;
        return true;
    }
    if (a.userType() == QMetaType::QVariantMap && b.userType() == QMetaType::QVariantMap) {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        // Map keys come out sorted, so this compares key sets. A key holding null is therefore not
        // equal to an absent key.
        if (ma.keys() != mb.keys())
            return false;
        for (auto it = ma.begin(); it != ma.end(); ++it)
            if (!syncValuesEqual(it.value(), mb.value(it.key()), false))
                return false;
        return true;
    }
    if (a.userType() != b.userType()) {
        // A URL may equal a string with the same text; other mixed types, such as 1 and "1", are
        // unequal.
        if (a.userType() == QMetaType::QUrl || b.userType() == QMetaType::QUrl)
            return a.toString() == b.toString();
        return false;
    }
    return a == b;
}

// Type names match in any letter case. Null fits every type, and an unrecognised type name accepts
// any value.
bool syncValueFitsType(const QVariant &value, const QString &type)
{
    if (isSyncNull(value))
        return true;
    const QString t = type.toLower();
    if (t == QLatin1String("string"))
        return value.userType() == QMetaType::QString;
    if (t == QLatin1String("number"))
        return isNumber(value);
    if (t == QLatin1String("boolean"))
        return isNumber(value);
    if (t == QLatin1String("date") || t == QLatin1String("calendar date"))
        return value.userType() == QMetaType::QDateTime;
    if (t == QLatin1String("data") || t == QLatin1String("blob"))
        return value.userType() == QMetaType::QByteArray;
    if (t == QLatin1String("array"))
        return isList(value);
    if (t == QLatin1String("dictionary"))
        return value.userType() == QMetaType::QVariantMap;
    if (t == QLatin1String("url"))
        return value.userType() == QMetaType::QString || value.userType() == QMetaType::QUrl;
    return true;
}

QString syncValueText(const QVariant &value)
{
    if (isSyncNull(value))
        return QStringLiteral("null");
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QString: {
        QString s = value.toString();
        // Backslashes are doubled first; doing it after the quotes would double the backslashes
        // just added for them.
        s.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        s.replace(QLatin1Char('\n'), QLatin1String("\\n")).replace(QLatin1Char('\r'), QLatin1String("\\r"));
        return QLatin1Char('"') + s + QLatin1Char('"');
    }
    case QMetaType::QDateTime: {
        // In the zone the date holds, with its offset; UTC ends in "Z".
        const QDateTime date = value.toDateTime();
        // Converting a zero-offset date to UTC makes it print the same as a true UTC date.
        if (date.timeSpec() == Qt::UTC || date.offsetFromUtc() == 0)
            return date.toUTC().toString(Qt::ISODateWithMs);
        return date.toString(Qt::ISODateWithMs);
    }
    case QMetaType::QByteArray:
        return QStringLiteral("<") + QString::fromLatin1(value.toByteArray().toHex()) + QLatin1Char('>');
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QVariant &v : value.toList())
            parts << syncValueText(v);
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        QStringList parts;
        const QVariantMap m = value.toMap();
        // Entries follow the map's sorted keys, so insertion order does not affect the text. Keys
        // are quoted like string values: {"a" = 1, "b" = null}.
        for (auto it = m.begin(); it != m.end(); ++it)
            parts << syncValueText(it.key()) + QStringLiteral(" = ") + syncValueText(it.value());
        return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    case QMetaType::QUrl:
        return syncValueText(value.toUrl().toString());
    default:
        return value.toString();
    }
}

} // namespace Kx
