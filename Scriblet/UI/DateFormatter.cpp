/*
 * Formats a date in local time by the default locale; a value without a valid date gives an empty
 * string.
 */
#include "DateFormatter.h"

#include <QDateTime>
#include <QLocale>

QString DateFormatter::stringForObjectValue(const QVariant &value)
{
    const QDateTime date = value.toDateTime();
    if (!date.isValid())
        return {};
    return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat);
}
