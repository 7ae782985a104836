// Calendar-date helpers: the fixed strings both ways, day bounds and
// day-only forms in their zones, and calendar arithmetic on fields out of
// range.

#include "KxCalendarDateExtensions.h"
#include "TestClock.h"

#include <gtest/gtest.h>

using namespace KxCalendarDateExtensions;

namespace {

QTimeZone gmt()
{
    return QTimeZone::utc();
}

// The system and default zone for the life of the test.
class CalendarDatesTest : public ::testing::Test
{
protected:
    void useZone(const char *zone) { mClock.setTimeZone(QTimeZone(zone)); }

    Kx::TestClock mClock;
    // Must stay declared after mClock: members are built in order and destroyed in reverse, so the
    // scope starts with a finished clock and ends before it goes.
    Kx::ScopedClock mScope{mClock};
};

QDateTime at(int y, int mo, int d, int h, int mi, int s, const QTimeZone &zone)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), zone);
}

// The same eight digits give two different moments: the last second of the day in the system zone,
// and midnight in GMT. Six digits lack the day, so neither function returns a date.
TEST_F(CalendarDatesTest, vCalDayGivesLastSecondInSystemZoneAndNothingWithoutDay)
{
    // Etc names have the sign reversed, so this zone is five hours behind GMT.
    useZone("Etc/GMT+5");
    const auto day = dateWithVCalString(QStringLiteral("20080301"));
    ASSERT_TRUE(day);
    EXPECT_EQ(*day, at(2008, 3, 1, 23, 59, 59, QTimeZone("Etc/GMT+5")));
    EXPECT_EQ(day->timeZone(), QTimeZone("Etc/GMT+5"));
    const auto begin = dateBeginGMTWithVCalString(QStringLiteral("20080301"));
    ASSERT_TRUE(begin);
    EXPECT_EQ(*begin, at(2008, 3, 1, 0, 0, 0, gmt()));
    EXPECT_FALSE(dateWithVCalString(QStringLiteral("200803")));
    EXPECT_FALSE(dateBeginGMTWithVCalString(QStringLiteral("200803")));
    EXPECT_FALSE(dateWithVCalString(QString()));
}

TEST_F(CalendarDatesTest, vCalDateTimeReadsFieldsAsGmtInSystemZone)
{
    useZone("Etc/GMT+5");
    const auto date = dateTimeWithVCalString(QStringLiteral("20080301T090000"));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->timeZone(), QTimeZone("Etc/GMT+5"));
    // The string's 09:00 is taken as GMT and shown five hours earlier in the system zone.
    EXPECT_EQ(date->time(), QTime(4, 0));
    EXPECT_EQ(*date, at(2008, 3, 1, 9, 0, 0, gmt()));
    // The separator must be a capital T, and a time that stops after the hour is refused.
    EXPECT_FALSE(dateTimeWithVCalString(QStringLiteral("20080301t090000")));
    EXPECT_FALSE(dateTimeWithVCalString(QStringLiteral("20080301T09")));
}

TEST_F(CalendarDatesTest, fourteenDigitStringsRoundTripInGmt)
{
    const auto date = dateTimeWithST2String(QStringLiteral("20080301090507"));
    ASSERT_TRUE(date);
    EXPECT_EQ(*date, at(2008, 3, 1, 9, 5, 7, gmt()));
    EXPECT_EQ(st2StringWithCalDate(*date), QStringLiteral("20080301090507"));
    // An absent value passes through as absent in both directions, so callers can chain the two
    // conversions.
    EXPECT_FALSE(dateTimeWithST2String(std::nullopt));
    EXPECT_FALSE(st2StringWithCalDate(std::nullopt));
    // Trailing text is ignored, as by the C scanner.
    EXPECT_TRUE(dateTimeWithSymbianUTCCalString(QStringLiteral("20080301090507Z")));
    // Ten digits end at the hour; trailing text may be extra, but minutes and seconds may not be
    // left out.
    EXPECT_FALSE(dateTimeWithSymbianUTCCalString(QStringLiteral("2008030109")));
}

TEST_F(CalendarDatesTest, st2StringUsesGmtFieldsAndWithoutTimezoneOwnFields)
{
    useZone("Etc/GMT-2");
    // 01:00 at two hours ahead of GMT is 23:00 on 29 February in GMT, so the two strings differ
    // even in their month.
    const QDateTime date = at(2008, 3, 1, 1, 0, 0, QTimeZone("Etc/GMT-2"));
    EXPECT_EQ(KxNSDateExtensions::st2String(date), QStringLiteral("20080229230000"));
    EXPECT_EQ(KxNSDateExtensions::st2StringWithoutTimezone(date), QStringLiteral("20080301010000"));
    EXPECT_EQ(KxNSDateExtensions::utcDate(date).timeZone(), gmt());
}

TEST_F(CalendarDatesTest, fieldsOutOfRangeCarry)
{
    struct Row {
        int y, mo, d, h;
        QDate expected;
        int hour;
    };
    // Each field carries into the next larger one: hour 25 on 31 December becomes 01:00 on 1
    // January 2009, and month 0 is December of the year before.
    const Row rows[] = {
        {2008, 4, 31, 0, QDate(2008, 5, 1), 0},  // 31 April
        {2008, 2, 31, 0, QDate(2008, 3, 2), 0},  // leap year
        {2008, 3, 0, 0, QDate(2008, 2, 29), 0},  // day 0
        {2008, 13, 1, 0, QDate(2009, 1, 1), 0},  // month 13
        {2008, 0, 15, 0, QDate(2007, 12, 15), 0},
        {2008, 12, 31, 25, QDate(2009, 1, 1), 1},
    };
    for (const Row &row : rows) {
        const QDateTime date = dateWithFields(row.y, row.mo, row.d, row.h, 0, 0, gmt());
        EXPECT_EQ(date.date(), row.expected) << row.y << "-" << row.mo << "-" << row.d;
        EXPECT_EQ(date.time().hour(), row.hour);
    }
}

TEST_F(CalendarDatesTest, skippedLocalTimeIsReadInStandardTime)
{
    const QTimeZone berlin("Europe/Berlin");
    // Clocks go from 02:00 to 03:00 on 28 March 2021.
    const QDateTime skipped = dateWithFields(2021, 3, 28, 2, 30, 0, berlin);
    ASSERT_TRUE(skipped.isValid());
    // Standard time in Berlin is one hour ahead, so the missing 02:30 is 01:30 GMT. By then summer
    // time applies, and the same moment reads 03:30.
    EXPECT_EQ(skipped.toUTC(), at(2021, 3, 28, 1, 30, 0, gmt()));
    EXPECT_EQ(skipped.time(), QTime(3, 30));
    EXPECT_EQ(dateInZone(QDate(2021, 3, 28), QTime(1, 30), berlin).toUTC(), at(2021, 3, 28, 0, 30, 0, gmt()));
}

TEST_F(CalendarDatesTest, dayBoundsAndDayOnlyFormsKeepTheirZones)
{
    useZone("Etc/GMT+5");
    const QTimeZone plusTwo("Etc/GMT-2");
    // In GMT this moment is still 29 February, 23:30. The expected values below on 1 March show
    // that the day is taken from the date's own zone, before any change of zone.
    const QDateTime date = at(2008, 3, 1, 1, 30, 0, plusTwo);
    EXPECT_EQ(start(date), at(2008, 3, 1, 0, 0, 0, plusTwo));
    EXPECT_EQ(end(date), at(2008, 3, 1, 23, 59, 59, plusTwo));
    EXPECT_EQ(iCalDateIgnoringTime(date), at(2008, 3, 1, 12, 0, 0, gmt()));
    EXPECT_EQ(SyncServicesDateIgnoringTime(date), iCalDateIgnoringTime(date));
    EXPECT_EQ(stDateIgnoringTime(date), at(2008, 3, 1, 0, 0, 0, gmt()));
    // The day comes from the date's zone but its midnight is placed in the system zone, unlike the
    // GMT forms above.
    EXPECT_EQ(blackberryDateIgnoringTime(date), at(2008, 3, 1, 0, 0, 0, QTimeZone("Etc/GMT+5")));
    const QDateTime first = firstSecondOfDayLocalTimeExpressedAsGMT(date);
    EXPECT_EQ(first.timeZone(), gmt());
    // Here the moment is kept and only the zone changes: midnight at two hours ahead is 22:00 GMT
    // on the day before.
    EXPECT_EQ(first, at(2008, 2, 29, 22, 0, 0, gmt()));
    EXPECT_EQ(lastSecondOfDayLocalTimeExpressedAsGMT(date), at(2008, 3, 1, 21, 59, 59, gmt()));
    // The order is that of the first argument against the second, by day: 23:00 on the same day is
    // Same, while midnight of the next day is already Ascending.
    EXPECT_EQ(compareDateIgnoringTime(date, at(2008, 3, 1, 23, 0, 0, plusTwo)), Order::Same);
    EXPECT_EQ(compareDateIgnoringTime(date, at(2008, 3, 2, 0, 0, 0, plusTwo)), Order::Ascending);
    EXPECT_EQ(compareDateIgnoringTime(date, at(2008, 2, 28, 0, 0, 0, plusTwo)), Order::Descending);
}

TEST_F(CalendarDatesTest, rangeHoldsBothEnds)
{
    const QDateTime a = at(2008, 3, 1, 0, 0, 0, gmt());
    const QDateTime b = at(2008, 3, 31, 0, 0, 0, gmt());
    EXPECT_TRUE(isBetweenStart(a, a, b));
    EXPECT_TRUE(isBetweenStart(b, a, b));
    // One second outside either end is enough to fall out of the range.
    EXPECT_FALSE(isBetweenStart(a.addSecs(-1), a, b));
    EXPECT_FALSE(isBetweenStart(b.addSecs(1), a, b));
}

TEST_F(CalendarDatesTest, weekOfMonth)
{
    // Weeks are blocks of seven days from the 1st, whatever the weekday: (day - 1) / 7 + 1 puts
    // the 7th in week 1, the 8th in 2 and the 29th in 5. 1 March 2008 is a Saturday, so calendar
    // weeks would give other numbers.
    const std::pair<int, int> rows[] = {{1, 1}, {7, 1}, {8, 2}, {14, 2}, {15, 3}, {29, 5}, {31, 5}};
    for (const auto &[day, week] : rows)
        EXPECT_EQ(weekOfMonth(at(2008, 3, day, 12, 0, 0, gmt())), week) << day;
}

} // namespace
