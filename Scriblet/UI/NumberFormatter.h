#pragma once

#include <QString>
#include <QVariant>

// Whole numbers with thousands separators ("###,###,###,##0").
class NumberFormatter
{
public:
    static QString stringForObjectValue(const QVariant &value);
};
