#pragma once

#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

// The rules that turn an event's one handheld alarm and repeat day into the
// calendars schema's records and back, apart from identifiers and the
// session. The events engine calls them.
namespace EventConversion {

// The handheld's alarm: an advance before the start in minutes (0), hours
// (1) or days (2).
struct DeviceAlarm {
    uint8_t advance = 0;
    uint8_t unit = 0;
    // The desktop's alarm lay after the start: the handheld rings 15
    // minutes before, and the desktop's alarm is accepted as that.
    bool movedBefore = false;
};

// The offset in seconds from the event's start of a desktop alarm: its
// "triggerduration", else its "triggerdate" less the start (0 without a
// start); 0 without either.
qint64 alarmOffset(const QVariantMap &alarm, const QDateTime &start);
// The handheld alarm of an offset: minutes below 6000 seconds, hours below
// a day, else days; an advance past 255 units is held as 255. Without a
// start, any offset but 0 is 15 minutes.
DeviceAlarm deviceAlarmFromOffset(qint64 offset, bool hasStart);
// The trigger duration in seconds (negative: before the start) of the
// handheld's alarm; 0 for a unit it does not know.
qint64 syncAlarmTriggerDuration(uint8_t advance, uint8_t unit);

// Weekday names of the recurrence records, Sunday (0) first.
QStringList weekdayNames();
// The weekly repeat-on mask of the names (bit 0 Sunday); unknown names add
// nothing.
uint8_t weeklyRepeatOn(const QStringList &days);
// The monthly-by-day repeat-on of a weekday (0 Sunday) and its ordinal in
// the month: 7 (w - 1) + d for w 1 to 4, 28 + d for 5 or -1 (the last), 0
// for any other.
uint8_t monthlyByDayRepeatOn(int weekday, int ordinal);

} // namespace EventConversion
