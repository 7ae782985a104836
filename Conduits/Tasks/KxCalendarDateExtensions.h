#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

// Day bounds, day-only forms and fixed date strings of calendar dates. A
// calendar date is a QDateTime read as year, month, day, hour, minute and
// second in its own time zone; every answer is a new value.
//
// Four zones are kept apart: the date's own, the system zone, the process's
// default zone (both Kx::localTimeZone() here) and GMT.
namespace KxCalendarDateExtensions {

enum class Order { Ascending = -1, Same = 0, Descending = 1 };

QTimeZone systemTimeZone();
QTimeZone defaultTimeZone();
QTimeZone gmtTimeZone();

// The date of the fields in `zone`, by calendar arithmetic: fields out of
// their range carry into the next larger one (31 April is 1 May, day 0 the
// last day of the month before, month 13 January of the next year).
QDateTime dateWithFields(int year, int month, int day, int hour, int minute, int second, const QTimeZone &zone);
// The date at the time in `zone`; a time the clocks skip is read in
// standard time (02:30 on the day they go from 02:00 to 03:00 is 03:30).
QDateTime dateInZone(const QDate &date, const QTime &time, const QTimeZone &zone);
// The same with the day's time of day taken from `timeOf` (its own zone's
// fields).
QDateTime dateWithDay(int year, int month, int day, const QDateTime &timeOf, const QTimeZone &zone);

// The same instant and zone, to the whole second (the text form keeps no
// fractions).
QDateTime dateWithDate(const QDateTime &date);

// "yyyymmdd...": nothing when the leading digits of the format are missing.
std::optional<QDateTime> dateWithVCalString(const QString &text);          // 23:59:59, system zone
std::optional<QDateTime> dateBeginGMTWithVCalString(const QString &text);  // 00:00:00 GMT
// "yyyymmddThhmmss", the fields read as GMT, answered in the system zone.
std::optional<QDateTime> dateTimeWithVCalString(const QString &text);
// "yyyymmddhhmmss" read in GMT.
std::optional<QDateTime> dateTimeWithSymbianUTCCalString(const QString &text);
std::optional<QDateTime> dateTimeWithST2String(const std::optional<QString> &text);
// The 14-digit string of the date's fields in its own zone.
std::optional<QString> st2StringWithCalDate(const std::optional<QDateTime> &date);

QDateTime start(const QDateTime &date);  // 00:00:00, own zone
QDateTime end(const QDateTime &date);    // 23:59:59, own zone
Order compareDateIgnoringTime(const QDateTime &date, const QDateTime &other);
// Both ends belong to the range.
bool isBetweenStart(const QDateTime &date, const QDateTime &rangeStart, const QDateTime &rangeEnd);
QDateTime iCalDateIgnoringTime(const QDateTime &date);          // 12:00:00 GMT of its day
QDateTime SyncServicesDateIgnoringTime(const QDateTime &date);  // the same
QDateTime blackberryDateIgnoringTime(const QDateTime &date);    // 00:00:00, default zone
QDateTime stDateIgnoringTime(const QDateTime &date);            // 00:00:00 GMT
// The day's first or last second in its own zone, the same instant in GMT.
QDateTime firstSecondOfDayLocalTimeExpressedAsGMT(const QDateTime &date);
QDateTime lastSecondOfDayLocalTimeExpressedAsGMT(const QDateTime &date);
QString st2StringWithoutTimezone(const QDateTime &date);
// 1 for days 1-7, 2 for 8-14, ... 5 for 29-31.
int weekOfMonth(const QDateTime &date);

// The weekday of the date in its own zone, 0 Sunday to 6 Saturday.
int weekday(const QDateTime &date);

} // namespace KxCalendarDateExtensions

// The same operations on plain instants.
namespace KxNSDateExtensions {
// The 14-digit string of the instant's fields in its own zone.
QString st2StringWithoutTimezone(const QDateTime &date);
// The 14-digit string of the instant's GMT fields.
QString st2String(const QDateTime &date);
QDateTime utcDate(const QDateTime &date);
} // namespace KxNSDateExtensions
