/*
 * Converts between the calendars schema's alarm and repeat values and the single bytes a handheld
 * record has for them. The functions work from their arguments alone and share no state. For an
 * alarm, alarmOffset() gives the seconds from the start, deviceAlarmFromOffset() turns them into
 * advance and unit, and syncAlarmTriggerDuration() goes back. Units round down on the way, so the
 * way back may give a shorter advance.
 */
#include "EventConversion.h"

#include <QTimeZone>

#include <cstdlib>

namespace EventConversion {

namespace {

constexpr qint64 kMinutesBelow = 6000;
constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kMovedBefore = 15 * 60;
constexpr qint64 kMaxAdvance = 255;

uint8_t clamped(qint64 units)
{
    // The handheld's byte cannot hold more: the farthest it can ring, not
    // a wrapped-around few days.
    return uint8_t(std::min(units, kMaxAdvance));
}

} // namespace

qint64 alarmOffset(const QVariantMap &alarm, const QDateTime &start)
{
    const QVariant duration = alarm.value(QStringLiteral("triggerduration"));
    // A duration wins over a date; fractions of a second are cut off.
    if (duration.isValid())
        return qint64(duration.toDouble());
    const QDateTime date = alarm.value(QStringLiteral("triggerdate")).toDateTime();
    if (date.isValid())
        return start.isValid() ? start.secsTo(date) : 0;
    return 0;
}

DeviceAlarm deviceAlarmFromOffset(qint64 offset, bool hasStart)
{
    DeviceAlarm alarm;
    if (offset == 0)
        return alarm;
    qint64 advance = -offset;
    if (offset > 0 || !hasStart) {
        advance = kMovedBefore;
        alarm.movedBefore = offset > 0;
    }
    // An offset of -5400 stays 90 minutes, -7200 gives 2 hours, and -9000 (150 minutes) also gives
    // 2 hours.
    if (advance < kMinutesBelow) {
        alarm.advance = clamped(advance / 60);
        alarm.unit = 0;
    } else if (advance < kSecondsPerDay) {
        alarm.advance = clamped(advance / kSecondsPerHour);
        alarm.unit = 1;
    } else {
        alarm.advance = clamped(advance / kSecondsPerDay);
        alarm.unit = 2;
    }
    return alarm;
}

qint64 syncAlarmTriggerDuration(uint8_t advance, uint8_t unit)
{
    switch (unit) {
    case 0:
        return -qint64(advance) * 60;
    case 1:
        return -qint64(advance) * kSecondsPerHour;
    case 2:
        return -qint64(advance) * kSecondsPerDay;
    default:
        return 0;
    }
}

QStringList weekdayNames()
{
    return {QStringLiteral("sunday"),   QStringLiteral("monday"), QStringLiteral("tuesday"),
            QStringLiteral("wednesday"), QStringLiteral("thursday"), QStringLiteral("friday"),
            QStringLiteral("saturday")};
}

// Case does not matter and a repeated name sets the same bit again: Monday and Wednesday give 2 |
// 8 = 10.
uint8_t weeklyRepeatOn(const QStringList &days)
{
    const QStringList names = weekdayNames();
    uint8_t mask = 0;
    for (const QString &day : days) {
        const qsizetype bit = names.indexOf(day.toLower());
        if (bit >= 0)
            mask |= uint8_t(1 << bit);
    }
    return mask;
}

uint8_t monthlyByDayRepeatOn(int weekday, int ordinal)
{
    if (weekday < 0 || weekday > 6)
        return 0;
    // The third Tuesday gives 7 * 2 + 2 = 16, the last Friday 28 + 5 = 33.
    if (ordinal >= 1 && ordinal <= 4)
        return uint8_t(7 * (ordinal - 1) + weekday);
    if (ordinal == 5 || ordinal == -1)
        return uint8_t(28 + weekday);
    return 0;
}

} // namespace EventConversion
