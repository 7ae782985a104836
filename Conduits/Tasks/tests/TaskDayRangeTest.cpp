// The day-range filter: the cut-off of each setting, and the end of a
// recurring task by until, by count or never.

#include "TaskDayRange.h"

#include "TestClock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace TaskDayRange;

namespace {

// Pins the cut-off day of each setting and the verdict on single tasks, all measured from one
// fixed clock. The constructor stops the clock at 22:00 on 19 March in a zone five hours west of
// GMT, where GMT already has the 20th, so a cut-off counted from the GMT day would be one day
// late. Due dates are built back from 19 March at noon GMT.
class TaskDayRangeTest : public ::testing::Test
{
protected:
    TaskDayRangeTest()
    {
        mClock.setTimeZone(QTimeZone("Etc/GMT+5"));
        mClock.setCurrentDateTime(QDateTime(QDate(2021, 3, 20), QTime(3, 0), QTimeZone::utc()));  // 19 March here
    }
    QDateTime now() const { return Kx::currentDateTime(); }
    QVariantMap dueDaysAgo(int days) const
    {
        return {{"due date", QDateTime(QDate(2021, 3, 19).addDays(-days), QTime(12, 0), QTimeZone::utc())}};
    }

    Kx::TestClock mClock;
    Kx::ScopedClock mScope{mClock};
};

TEST_F(TaskDayRangeTest, cutOffOfEachSetting)
{
    EXPECT_EQ(cutOffDay(7, now()), QDate(2021, 3, 12));
    // The larger settings step by calendar months: 180 plain days would give 20 September, and 360
    // would give 24 March 2020.
    EXPECT_EQ(cutOffDay(180, now()), QDate(2020, 9, 19));
    EXPECT_EQ(cutOffDay(360, now()), QDate(2020, 3, 19));
    EXPECT_EQ(cutOffDay(0, now()), std::nullopt);
    EXPECT_EQ(cutOffDay(200, now()), std::nullopt);
}

TEST_F(TaskDayRangeTest, tasksAndTheirRecurrencesAgainstSevenDays)
{
    const auto daily = [](int count) { return QVariantMap{{"frequency", "daily"}, {"count", count}}; };
    // With 7 days the cut-off is 12 March, and that day itself is kept. Three daily occurrences
    // from 9 March end on the 11th and are too old, while five reach the 13th. A count without a
    // frequency does not extend the task, since four days from the 9th would reach the 12th.
    const struct {
        const char *name;
        QVariantMap task;
        std::optional<QVariantMap> recurrence;
        bool tooOld;
    } rows[] = {
        {"eightDaysAgo", dueDaysAgo(8), std::nullopt, true},
        {"sevenDaysAgo", dueDaysAgo(7), std::nullopt, false},
        {"noDueDate", {}, std::nullopt, false},
        {"dailyCountThree", dueDaysAgo(10), daily(3), true},
        {"dailyCountFive", dueDaysAgo(10), daily(5), false},
        {"forEver", dueDaysAgo(100), QVariantMap{{"frequency", "weekly"}}, false},
        {"untilBefore", dueDaysAgo(100),
         QVariantMap{{"until", QDateTime(QDate(2021, 3, 11), QTime(12, 0), QTimeZone::utc())}}, true},
        {"untilOnCutOff", dueDaysAgo(100),
         QVariantMap{{"until", QDateTime(QDate(2021, 3, 12), QTime(12, 0), QTimeZone::utc())}}, false},
        {"countWithoutFrequency", dueDaysAgo(10), QVariantMap{{"count", 4}}, true},
        // Ends a month before the second anniversary, 19 Feb 2021.
        {"yearlyTwiceFromTwoYearsAgo", dueDaysAgo(730), QVariantMap{{"frequency", "yearly"}, {"count", 2}}, true},
    };
    for (const auto &row : rows)
        EXPECT_EQ(isTooOld(row.task, row.recurrence, 7, now()), row.tooOld) << row.name;
    EXPECT_FALSE(isTooOld(dueDaysAgo(1000), std::nullopt, 0, now()));
}

} // namespace
