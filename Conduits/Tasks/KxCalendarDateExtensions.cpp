/*
 * Builds, parses, formats and compares dates for calendar records, with the time zone given
 * explicitly where a date is made. Parsed strings pass through scanFields into dateWithFields,
 * which carries out-of-range fields over instead of rejecting them, and dateInZone then settles
 * times that a clock change skips. The day helpers take the calendar day as the given date shows
 * it in its own zone, and some then place that day in another zone without converting the moment.
 * No state is kept between calls.
 */
#include "KxCalendarDateExtensions.h"

#include "Clock.h"

#include <QByteArray>

#include <array>

namespace KxCalendarDateExtensions {

namespace {

constexpr int kSecondsPerDay = 86400;

// Rounds down instead of towards zero, so for a positive divisor the remainder lies between 0 and
// divisor - 1. For example, -1 by 12 gives quotient -1 and remainder 11, which is what makes
// borrowing from the previous year or day work.
int floorDivide(qint64 value, qint64 divisor, qint64 *remainder)
{
    qint64 quotient = value / divisor;
    qint64 rest = value % divisor;
    if (rest < 0) {
        rest += divisor;
        --quotient;
    }
    *remainder = rest;
    return int(quotient);
}

// Reads `widths.size()` decimal fields, each of at most its width of digits,
// with `separators[i]` required before field i (0 for none). The number of
// fields read, like the C scanner the strings were written for; what follows
// the last field is ignored.
template <size_t N>
size_t scanFields(const QString &text, const std::array<int, N> &widths, const std::array<char, N> &separators,
                  std::array<int, N> &fields)
{
    const QByteArray bytes = text.toUtf8();
    qsizetype at = 0;
    for (size_t i = 0; i < N; ++i) {
        if (separators[i]) {
            if (at >= bytes.size() || bytes.at(at) != separators[i])
                return i;
            ++at;
        }
        int value = 0;
        int digits = 0;
        // The width limit is what splits an unbroken run of digits: with widths 4, 2, 2,
        // "20240131" gives 2024, 1 and 31. A shorter field also counts, so "2024013" gives day 3.
        while (digits < widths[i] && at < bytes.size() && bytes.at(at) >= '0' && bytes.at(at) <= '9') {
            value = value * 10 + (bytes.at(at) - '0');
            ++digits;
            ++at;
        }
        if (digits == 0)
            return i;
        fields[i] = value;
    }
    return N;
}

std::optional<std::array<int, 3>> scanDay(const QString &text)
{
    std::array<int, 3> fields{};
    // Only the presence of the fields is checked, not their range. "20241345" passes as month 13,
    // day 45, and dateWithFields turns it into 14 February 2025.
    if (scanFields<3>(text, {4, 2, 2}, {0, 0, 0}, fields) < 3)
        return std::nullopt;
    return fields;
}

QString fourteenDigits(const QDateTime &date)
{
    const QDate day = date.date();
    const QTime time = date.time();
    return QString::asprintf("%04d%02d%02d%02d%02d%02d", day.year(), day.month(), day.day(), time.hour(),
                             time.minute(), time.second());
}

// Keeps the day and changes the zone without converting: 23:00 on 5 March in New York, asked for
// as noon UTC, stays on 5 March, although the moment itself is already 6 March in UTC.
QDateTime atTime(const QDateTime &date, int hour, int minute, int second, const QTimeZone &zone)
{
    const QDate day = date.date();
    return dateWithFields(day.year(), day.month(), day.day(), hour, minute, second, zone);
}

} // namespace

QTimeZone systemTimeZone()
{
    return Kx::localTimeZone();
}

QTimeZone defaultTimeZone()
{
    return Kx::localTimeZone();
}

QTimeZone gmtTimeZone()
{
    return QTimeZone::utc();
}

// Fields may lie outside their usual ranges: month 14 of 2023 becomes February 2024, day 0 the
// last day of the month before, and hour 24 midnight of the next day.
QDateTime dateWithFields(int year, int month, int day, int hour, int minute, int second, const QTimeZone &zone)
{
    qint64 monthRest = 0;
    const int yearCarry = floorDivide(qint64(month) - 1, 12, &monthRest);
    qint64 timeOfDay = 0;
    const int dayCarry =
        floorDivide(qint64(hour) * 3600 + qint64(minute) * 60 + qint64(second), kSecondsPerDay, &timeOfDay);
    // Starting from the first of the month keeps the date valid whatever the day, which is then
    // added as an offset. QDate has no year 0, so that year yields an invalid result.
    const QDate first(year + yearCarry, int(monthRest) + 1, 1);
    const QDate date = first.addDays(qint64(day) - 1 + dayCarry);
    return dateInZone(date, QTime::fromMSecsSinceStartOfDay(int(timeOfDay * 1000)), zone);
}

QDateTime dateInZone(const QDate &date, const QTime &time, const QTimeZone &zone)
{
    QDateTime local(date, time, zone);
    if (local.isValid() || !date.isValid() || !time.isValid() || !zone.isValid())
        return local;
    // A time the clocks skip when daylight saving starts: read in standard
    // time, it is the same moment after the change.
    const QDateTime asUtc(date, time, QTimeZone::utc());
    // In New York on 10 March 2024, 02:30 does not exist; with the standard offset of -5 hours it
    // becomes 07:30 UTC, which is shown as 03:30 daylight time.
    return asUtc.addSecs(-zone.standardTimeOffset(asUtc)).toTimeZone(zone);
}

QDateTime dateWithDay(int year, int month, int day, const QDateTime &timeOf, const QTimeZone &zone)
{
    const QTime time = timeOf.time();
    return dateWithFields(year, month, day, time.hour(), time.minute(), time.second(), zone);
}

QDateTime dateWithDate(const QDateTime &date)
{
    QDateTime copy = date;
    // Drops the milliseconds, which would otherwise count when two dates are compared.
    copy.setTime(QTime(date.time().hour(), date.time().minute(), date.time().second()));
    return copy;
}

std::optional<QDateTime> dateWithVCalString(const QString &text)
{
    const auto day = scanDay(text);
    if (!day)
        return std::nullopt;
    // The last second of the local day, whereas dateBeginGMTWithVCalString takes the first second
    // of the day in UTC.
    return dateWithFields((*day)[0], (*day)[1], (*day)[2], 23, 59, 59, systemTimeZone());
}

std::optional<QDateTime> dateBeginGMTWithVCalString(const QString &text)
{
    const auto day = scanDay(text);
    if (!day)
        return std::nullopt;
    return dateWithFields((*day)[0], (*day)[1], (*day)[2], 0, 0, 0, gmtTimeZone());
}

std::optional<QDateTime> dateTimeWithVCalString(const QString &text)
{
    std::array<int, 6> f{};
    if (scanFields<6>(text, {4, 2, 2, 2, 2, 2}, {0, 0, 0, 'T', 0, 0}, f) < 6)
        return std::nullopt;
    const QTimeZone zone = systemTimeZone();
    const QDateTime local = dateWithFields(f[0], f[1], f[2], f[3], f[4], f[5], zone);
    // The fields are UTC but were read as local time, so the offset is added back. In a zone one
    // hour ahead, 09:30 is first read as 09:30 local and moves to 10:30 local, which is 09:30 UTC.
    return local.addSecs(zone.offsetFromUtc(local));
}

std::optional<QDateTime> dateTimeWithSymbianUTCCalString(const QString &text)
{
    std::array<int, 6> f{};
    if (scanFields<6>(text, {4, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0}, f) < 6)
        return std::nullopt;
    return dateWithFields(f[0], f[1], f[2], f[3], f[4], f[5], gmtTimeZone());
}

std::optional<QDateTime> dateTimeWithST2String(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return dateTimeWithSymbianUTCCalString(*text);
}

std::optional<QString> st2StringWithCalDate(const std::optional<QDateTime> &date)
{
    if (!date)
        return std::nullopt;
    // The digits are the date's own clock time and carry no zone. dateTimeWithST2String reads them
    // as UTC, so only a UTC date comes back as the same moment.
    return fourteenDigits(*date);
}

QDateTime start(const QDateTime &date)
{
    return atTime(date, 0, 0, 0, date.timeZone());
}

QDateTime end(const QDateTime &date)
{
    return atTime(date, 23, 59, 59, date.timeZone());
}

Order compareDateIgnoringTime(const QDateTime &date, const QDateTime &other)
{
    // Each midnight is taken in its date's own zone and compared as a moment, so the same calendar
    // day in zones with different offsets does not compare as Same.
    const QDateTime a = start(date);
    const QDateTime b = start(other);
    if (a < b)
        return Order::Ascending;
    return a == b ? Order::Same : Order::Descending;
}

bool isBetweenStart(const QDateTime &date, const QDateTime &rangeStart, const QDateTime &rangeEnd)
{
    if (date < rangeStart)
        return false;
    return !(date > rangeEnd);
}

QDateTime iCalDateIgnoringTime(const QDateTime &date)
{
    // Noon UTC falls on the same calendar day in zones from twelve hours behind to just under
    // twelve hours ahead.
    return atTime(date, 12, 0, 0, gmtTimeZone());
}

QDateTime SyncServicesDateIgnoringTime(const QDateTime &date)
{
    return iCalDateIgnoringTime(date);
}

QDateTime blackberryDateIgnoringTime(const QDateTime &date)
{
    return atTime(date, 0, 0, 0, defaultTimeZone());
}

QDateTime stDateIgnoringTime(const QDateTime &date)
{
    return atTime(date, 0, 0, 0, gmtTimeZone());
}

QDateTime firstSecondOfDayLocalTimeExpressedAsGMT(const QDateTime &date)
{
    return start(date).toTimeZone(gmtTimeZone());
}

QDateTime lastSecondOfDayLocalTimeExpressedAsGMT(const QDateTime &date)
{
    return end(date).toTimeZone(gmtTimeZone());
}

QString st2StringWithoutTimezone(const QDateTime &date)
{
    return fourteenDigits(date);
}

int weekOfMonth(const QDateTime &date)
{
    // Counts blocks of seven days from the first, not calendar rows: days 1 to 7 give 1, day 8
    // gives 2 and day 31 gives 5.
    return (date.date().day() + 6) / 7;
}

int weekday(const QDateTime &date)
{
    // Qt numbers Monday 1 to Sunday 7; the remainder makes Sunday 0 and leaves Saturday 6.
    return date.date().dayOfWeek() % 7;
}

} // namespace KxCalendarDateExtensions

namespace KxNSDateExtensions {

QString st2StringWithoutTimezone(const QDateTime &date)
{
    return KxCalendarDateExtensions::st2StringWithoutTimezone(KxCalendarDateExtensions::dateWithDate(date));
}

QString st2String(const QDateTime &date)
{
    // Converts to UTC before formatting, while st2StringWithoutTimezone writes the clock time of
    // the date's own zone.
    return KxCalendarDateExtensions::st2StringWithoutTimezone(utcDate(date));
}

QDateTime utcDate(const QDateTime &date)
{
    return KxCalendarDateExtensions::dateWithDate(date).toTimeZone(KxCalendarDateExtensions::gmtTimeZone());
}

} // namespace KxNSDateExtensions
