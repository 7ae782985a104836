// The event alarm and repeat-day rules: advances by size, an alarm after
// the start, the 255-unit limit, and the repeat-on values of weekly and
// monthly-by-day recurrences.

#include "EventConversion.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace EventConversion;

TEST(EventConversion, alarmOffsetsBecomeHandheldAdvances)
{
    // Offsets are seconds from the start, negative before it. Units are 0 for minutes, 1 for hours
    // and 2 for days. Whole hours become hours, so -120 minutes is 2 hours, while 90 minutes stay
    // minutes. Part days are cut: 36 hours give 1 day and 300 hours give 12.
    const struct {
        qint64 offset;
        uint8_t advance;
        uint8_t unit;
        bool moved;
    } cases[] = {
        {-10 * 60, 10, 0, false},
        {-90 * 60, 90, 0, false},
        {-2 * 3600, 2, 1, false},
        {-36 * 3600, 1, 2, false},
        {-300LL * 86400, 255, 2, false}, // held as the farthest the byte reaches
        {-300 * 3600, 12, 2, false},
        {5 * 60, 15, 0, true},
        {0, 0, 0, false},
    };
    for (const auto &c : cases) {
        const DeviceAlarm alarm = deviceAlarmFromOffset(c.offset, true);
        EXPECT_EQ(alarm.advance, c.advance) << c.offset;
        EXPECT_EQ(alarm.unit, c.unit) << c.offset;
        EXPECT_EQ(alarm.movedBefore, c.moved) << c.offset;
    }
    // With false as the second argument the offset of three days is not used, and the result is 15
    // minutes.
    EXPECT_EQ(deviceAlarmFromOffset(-3 * 86400, false).advance, 15);
    EXPECT_EQ(deviceAlarmFromOffset(-3 * 86400, false).unit, 0);
}

TEST(EventConversion, alarmOffsetFromDurationOrDate)
{
    const QDateTime start(QDate(2021, 3, 2), QTime(9, 0), QTimeZone::utc());
    EXPECT_EQ(alarmOffset({{QStringLiteral("triggerduration"), -600.0}}, start), -600);
    EXPECT_EQ(alarmOffset({{QStringLiteral("triggerdate"), start.addSecs(-86400)}}, start), -86400);
    // A trigger date needs a valid start to be measured from; without one the offset is 0.
    EXPECT_EQ(alarmOffset({{QStringLiteral("triggerdate"), start.addSecs(-86400)}}, QDateTime()), 0);
    EXPECT_EQ(alarmOffset({}, start), 0);
    EXPECT_EQ(syncAlarmTriggerDuration(10, 0), -600);
    EXPECT_EQ(syncAlarmTriggerDuration(2, 1), -7200);
    EXPECT_EQ(syncAlarmTriggerDuration(1, 2), -86400);
    // An unknown unit gives 0.
    EXPECT_EQ(syncAlarmTriggerDuration(1, 7), 0);
}

TEST(EventConversion, repeatOnOfWeeklyAndMonthlyByDay)
{
    // One bit for each weekday from Sunday at bit 0: Monday 2 plus Wednesday 8 is 10. Case does
    // not matter, and unknown names add nothing.
    EXPECT_EQ(weeklyRepeatOn({QStringLiteral("monday"), QStringLiteral("wednesday")}), 10);
    EXPECT_EQ(weeklyRepeatOn({QStringLiteral("Saturday"), QStringLiteral("someday")}), 0x40);
    // The value is week times 7 plus weekday, with weeks from 0 and the last as 4: 4 * 7 + 5 = 33.
    EXPECT_EQ(monthlyByDayRepeatOn(5, -1), 33); // last Friday
    EXPECT_EQ(monthlyByDayRepeatOn(5, 5), 33);
    EXPECT_EQ(monthlyByDayRepeatOn(1, 2), 8); // second Monday
    EXPECT_EQ(monthlyByDayRepeatOn(0, 1), 0);
    EXPECT_EQ(monthlyByDayRepeatOn(1, 0), 0);
}
