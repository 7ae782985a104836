// Recurrence projection: each frequency's walk, count, until and range, and
// the recurrences it cannot follow.

#include "CalendarRecurrenceProjection.h"

#include <QTimeZone>
#include <QVariantList>

#include <gtest/gtest.h>

namespace {

// The Etc names carry the POSIX sign, so Etc/GMT-1 is one hour ahead of GMT. It has no summer
// time, so 09:00 keeps one offset through a walk over months.
QTimeZone zone()
{
    return QTimeZone("Etc/GMT-1");
}

// The table's dates and range bounds all take the default hour, so an occurrence can equal a bound
// exactly: with rangeEnd at 2 March 09:00, the occurrence of that moment is kept.
QDateTime day(int y, int m, int d, int h = 9)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), zone());
}

// Wraps integers as the QVariantList that bydayfreq, bymonth and bymonthday hold.
QVariantList numbers(std::initializer_list<int> values)
{
    QVariantList out;
    for (int v : values)
        out << v;
    return out;
}

struct Case {
    const char *name;
    QVariantMap recurrence;
    QDateTime start;
    QDateTime rangeStart;
    QDateTime rangeEnd;
    QList<QDateTime> expected;
};


// Takes the map by value, so the constant base recurrences stay unchanged; insert replaces a value
// already under the key, as when count 3 becomes 1.
QVariantMap with(QVariantMap map, const QString &key, const QVariant &value)
{
    map.insert(key, value);
    return map;
}

QList<Case> cases()
{
    // The start counts as the first of the three: 1, 3 and 5 March. With interval -4 the step
    // falls back to one day, giving 1, 2 and 3 March.
    const QVariantMap kDailyTwoThree{{"frequency", "daily"}, {"interval", 2}, {"count", 3}};
    // 2 June 2008 is a Monday, so the walk gives 2, 5, 9 and 12 June; interval 2 skips a week only
    // after the Thursday, from 5 to 16 June. A start on Tuesday 3 June, or a name without a number
    // such as funday, leaves only the start.
    const QVariantMap kMondayThursday{
        {"frequency", "weekly"}, {"count", 4}, {"bydaydays", QStringList{"monday", "thursday"}}};
    // Daily dates before rangeStart use up the count but are left out, while weekly ones after the
    // start are returned: with rangeStart 10 June, 5 and 9 June still come back. A bydayfreq of -1
    // is the last such weekday, the fourth Friday on 25 January and the fifth on 29 February. One
    // month after 31 January is 31 February, which carries to 2 March in a leap year and ends the
    // walk.
    return {
        Case{"DailyIntervalTwoCountThree", kDailyTwoThree, day(2008, 3, 1), day(2008, 3, 1), day(2008, 3, 31),
             {day(2008, 3, 1), day(2008, 3, 3), day(2008, 3, 5)}},
        Case{"CountOfOneOnlyTheStart", with(kDailyTwoThree, "count", 1), day(2008, 3, 1), day(2008, 3, 1),
             day(2008, 3, 31), {day(2008, 3, 1)}},
        Case{"StartOutsideRangeNotInResult", QVariantMap{{"frequency", "daily"}, {"count", 1}}, day(2008, 2, 1),
             day(2008, 3, 1), day(2008, 3, 31), {}},
        Case{"UntilBeforeRangeEndLimits", QVariantMap{{"frequency", "daily"}, {"until", day(2008, 3, 3)}},
             day(2008, 3, 1), day(2008, 3, 1), day(2008, 3, 31), {day(2008, 3, 1), day(2008, 3, 2), day(2008, 3, 3)}},
        Case{"RangeEndBeforeUntilLimits", QVariantMap{{"frequency", "daily"}, {"until", day(2008, 3, 30)}},
             day(2008, 3, 1), day(2008, 3, 1), day(2008, 3, 2), {day(2008, 3, 1), day(2008, 3, 2)}},
        Case{"DailyBeforeRangeStartNotAdded", QVariantMap{{"frequency", "daily"}, {"count", 4}}, day(2008, 3, 1),
             day(2008, 3, 3), day(2008, 3, 31), {day(2008, 3, 3), day(2008, 3, 4)}},
        Case{"WeeklyTwoDays", kMondayThursday, day(2008, 6, 2), day(2008, 6, 2), day(2008, 12, 31),
             {day(2008, 6, 2), day(2008, 6, 5), day(2008, 6, 9), day(2008, 6, 12)}},
        Case{"WeeklyTwoDaysIntervalTwo", with(kMondayThursday, "interval", 2), day(2008, 6, 2), day(2008, 6, 2),
             day(2008, 12, 31), {day(2008, 6, 2), day(2008, 6, 5), day(2008, 6, 16), day(2008, 6, 19)}},
        Case{"WeeklyBeforeRangeStartStillAdded", with(kMondayThursday, "count", 3), day(2008, 6, 2),
             day(2008, 6, 10), day(2008, 12, 31), {day(2008, 6, 5), day(2008, 6, 9)}},
        Case{"WeeklyStartOnUnlistedDayEnds", kMondayThursday, day(2008, 6, 3), day(2008, 6, 3), day(2008, 12, 31),
             {day(2008, 6, 3)}},
        Case{"UnknownWeekdayNameEnds", with(kMondayThursday, "bydaydays", QStringList{"monday", "funday"}),
             day(2008, 6, 2), day(2008, 6, 2), day(2008, 12, 31), {day(2008, 6, 2)}},
        Case{"NegativeIntervalCountsAsOne", with(kDailyTwoThree, "interval", -4), day(2008, 3, 1), day(2008, 3, 1),
             day(2008, 3, 31), {day(2008, 3, 1), day(2008, 3, 2), day(2008, 3, 3)}},
        Case{"LastFridayFourthOrFifth",
             QVariantMap{{"frequency", "monthly"}, {"count", 3}, {"bydaydays", QStringList{"friday"}},
                         {"bydayfreq", numbers({-1})}},
             day(2008, 1, 25), day(2008, 1, 25), day(2008, 12, 31),
             {day(2008, 1, 25), day(2008, 2, 29), day(2008, 3, 28)}},
        Case{"SecondMonday",
             QVariantMap{{"frequency", "monthly"}, {"count", 3}, {"bydaydays", QStringList{"monday"}},
                         {"bydayfreq", numbers({2})}},
             day(2008, 6, 9), day(2008, 6, 9), day(2008, 12, 31),
             {day(2008, 6, 9), day(2008, 7, 14), day(2008, 8, 11)}},
        Case{"MonthlyOn31stRunsOverThenEnds", QVariantMap{{"frequency", "monthly"}}, day(2008, 1, 31),
             day(2008, 1, 31), day(2008, 12, 31), {day(2008, 1, 31), day(2008, 3, 2)}},
        Case{"MonthlyFifteenthIntervalTwelve", QVariantMap{{"frequency", "monthly"}, {"interval", 12}, {"count", 3}},
             day(2008, 3, 15), day(2008, 3, 15), day(2012, 1, 1),
             {day(2008, 3, 15), day(2009, 3, 15), day(2010, 3, 15)}},
        Case{"MonthlyFifteenthIntervalFourteen",
             QVariantMap{{"frequency", "monthly"}, {"interval", 14}, {"count", 2}}, day(2008, 11, 15),
             day(2008, 11, 15), day(2012, 1, 1), {day(2008, 11, 15), day(2010, 1, 15)}},
        Case{"YearlyTwoMonths", QVariantMap{{"frequency", "yearly"}, {"count", 3}, {"bymonth", numbers({3, 9})}},
             day(2008, 3, 15), day(2008, 3, 15), day(2012, 1, 1),
             {day(2008, 3, 15), day(2008, 9, 15), day(2009, 3, 15)}},
        Case{"MonthlyTwoMonthDays",
             QVariantMap{{"frequency", "monthly"}, {"count", 4}, {"bymonthday", numbers({1, 15})}}, day(2008, 3, 1),
             day(2008, 3, 1), day(2012, 1, 1), {day(2008, 3, 1), day(2008, 3, 15), day(2008, 4, 1), day(2008, 4, 15)}},
        Case{"UnknownFrequencyOnlyTheStart", QVariantMap{{"frequency", "hourly"}, {"count", 4}}, day(2008, 3, 1),
             day(2008, 3, 1), day(2008, 3, 31), {day(2008, 3, 1)}},
    };
}

TEST(Projection, eachFrequencyCountUntilAndRange)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        const QList<QDateTime> dates =
            projectCalendarRecurrencesInRange(c.recurrence, c.start, c.rangeStart, c.rangeEnd);
        // Leaves the test on a size mismatch, as the loop below indexes expected by the positions
        // of dates.
        ASSERT_EQ(dates.size(), c.expected.size()) << QDebug::toString(dates).toStdString();
        for (qsizetype i = 0; i < dates.size(); ++i) {
            EXPECT_EQ(dates.at(i), c.expected.at(i)) << i;
            // QDateTime equality compares moments only, so wall-clock time and zone need checks of
            // their own.
            EXPECT_EQ(dates.at(i).time(), c.start.time());
            EXPECT_EQ(dates.at(i).timeZone(), zone());
        }
    }
}

TEST(DayNumbers, namesInGivenOrderUnknownNotFound)
{
    // Sunday is 0 and Saturday 6. The match is case-sensitive, so the capital in Monday gives -1,
    // which keeps its place so that numbers still line up with names.
    EXPECT_EQ(dayNumbersFromDayNames({"saturday", "sunday", "Monday", "wednesday"}), (QList<int>{6, 0, -1, 3}));
}

// A yearly walk from ten days ago has occurrences ten days short of now and of one, two and three
// years from now, which makes four. The ten days keep the fourth clear of the range end, which
// moves with the clock.
TEST(Projection, defaultRangeEndsThreeYearsFromNow)
{
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-10).toTimeZone(zone());
    const QList<QDateTime> dates = projectCalendarRecurrences(QVariantMap{{"frequency", "yearly"}}, start);
    EXPECT_EQ(dates.size(), 4);
}

} // namespace
