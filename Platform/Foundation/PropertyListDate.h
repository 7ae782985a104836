#pragma once

#include <QDateTime>
#include <QTimeZone>

namespace Kx {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
inline QDateTime propertyListReferenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

// Milliseconds a date holds as seconds in a double and back exactly: far
// wider than any calendar a handheld or a desktop keeps (about 35,000 years).
constexpr qint64 kPropertyListDateLimitMSecs = qint64(1) << 50;

inline qint64 propertyListMSecs(const QDateTime &date)
{
    return propertyListReferenceDate().msecsTo(date);
}

inline QDateTime propertyListDate(qint64 msecs)
{
    return propertyListReferenceDate().addMSecs(msecs);
}

} // namespace Kx
