/*
 * Writes numeric values in the default locale without their fraction, others unchanged.
 */
#include "NumberFormatter.h"

#include <Predicate.h>

#include <QLocale>

QString NumberFormatter::stringForObjectValue(const QVariant &value)
{
    if (!Kx::isNumericValue(value))
        return value.toString();
    return QLocale().toString(qlonglong(value.toDouble()));
}
