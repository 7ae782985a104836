/*
 * Reduces phone numbers to bare digits so that differently written ones can be compared.
 */
#include "ViewerNumbers.h"

namespace ViewerNumbers {

QString numberForCompare(const QString &number, bool dropStarCode)
{
    QString source = number;
    // "*6712125550123" becomes "12125550123" here, and "2125550123" once the leading 1 goes.
    if (dropStarCode && source.size() > 3 && source.startsWith(QLatin1Char('*')))
        source = source.mid(3);
    QString digits;
    for (const QChar c : source)
        if (c.isDigit())
            digits.append(c);
    if (digits.startsWith(QLatin1Char('1')))
        digits = digits.size() == 1 ? QString(QLatin1String("")) : digits.mid(1);
    return digits;
}

bool phoneMatches(const QString &key, const QString &phoneValue, bool dropStarCode)
{
    if (key.isEmpty())
        return false;
    QString phone = phoneValue;
    const qsizetype x = phone.indexOf(QLatin1Char('x'), 0, Qt::CaseInsensitive);
    if (x >= 0)
        phone.truncate(x);
    QString normalized = numberForCompare(phone, dropStarCode);
    // A value without usable digits is compared as text instead.
    if (normalized.isEmpty())
        normalized = phone;
    // Seven digits lack an area code, so "5550123" also matches "2125550123".
    if (key.size() == 7 && normalized.contains(key, Qt::CaseInsensitive))
        return true;
    return normalized.compare(key, Qt::CaseInsensitive) == 0;
}

} // namespace ViewerNumbers
