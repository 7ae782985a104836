#pragma once

#include <QString>
#include <QVariant>

// Dates in the locale's short date and short time.
class DateFormatter
{
public:
    static QString stringForObjectValue(const QVariant &value);
};
