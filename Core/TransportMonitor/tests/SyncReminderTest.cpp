/*
 * Checks when a reminder message is produced and how it is worded, against a fixed current time.
 * Candidates are built with a last sync some days before that time, then passed with a threshold
 * in days. The last test covers the reminder's own state: its interval and the time of its last
 * check.
 */
#include "SyncReminder.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

const QDateTime kNow(QDate(2026, 12, 16), QTime(12, 0), QTimeZone::utc());
const QString kDontRemind = QStringLiteral("\n\nClick OK & Don't Remind to disable this remind for this handheld.");

// Fractions of a day are kept: 1.5 becomes 129600 seconds before kNow. A negative daysAgo puts the
// last sync in the future.
SyncReminder::Candidate user(const char *name, double daysAgo, bool enabled = true, uint32_t id = 1)
{
    return {QString::fromUtf8(name), id, enabled, kNow.addSecs(qint64(-daysAgo * 86400))};
}

TEST(SyncReminderTest, singleHandheldTextCountsWholeDays)
{
    auto one = SyncReminder::reminderMessage({user("Ann", 1.5)}, 1, kNow);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->text, QStringLiteral("You have not synchronized the handheld \"Ann\" in 1 day.") + kDontRemind);
    EXPECT_TRUE(one->singleUser);

    // 10.2 days are cut to 10. The disabled candidate is 30 days behind but does not count, so the
    // text keeps its single-handheld form and carries user id 7.
    auto ten = SyncReminder::reminderMessage({user("Bob", 10.2, true, 7), user("Off", 30, false)}, 3, kNow);
    ASSERT_TRUE(ten);
    EXPECT_EQ(ten->text, QStringLiteral("You have not synchronized the handheld \"Bob\" in 10 days.") + kDontRemind);
    EXPECT_EQ(ten->userID, 7u);
}

TEST(SyncReminderTest, severalHandheldsAreListedInOrder)
{
    auto two = SyncReminder::reminderMessage({user("A", 5), user("B", 6)}, 3, kNow);
    ASSERT_TRUE(two);
    // With several handhelds the text gives the threshold, 3 days, not the actual 5 and 6, and has
    // no Don't Remind sentence.
    EXPECT_EQ(two->text, QStringLiteral("You have not synchronized the handhelds \"A\" and \"B\" in at least 3 days."));
    EXPECT_FALSE(two->singleUser);

    auto three = SyncReminder::reminderMessage({user("A", 5), user("B", 6), user("C", 2)}, 1, kNow);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->text,
              QStringLiteral("You have not synchronized the handhelds \"A\", \"B\", and \"C\" in at least 1 day."));
}

TEST(SyncReminderTest, nobodyOverdueGivesNoMessage)
{
    // Exactly at the threshold is not overdue; a future last sync never is.
    EXPECT_FALSE(SyncReminder::reminderMessage({user("Edge", 3)}, 3, kNow));
    EXPECT_FALSE(SyncReminder::reminderMessage({user("Future", -400)}, 0, kNow));
    EXPECT_FALSE(SyncReminder::reminderMessage({user("Off", 40, false)}, 3, kNow));
    // A null date stands for a handheld without any sync, which is not reported as overdue.
    EXPECT_FALSE(SyncReminder::reminderMessage({{QStringLiteral("Never"), 1, true, QDateTime()}}, 3, kNow));
}

TEST(SyncReminderTest, armingForgetsTheLastCheckAndZeroDisarms)
{
    SyncReminder reminder;
    reminder.setLastReminderCheck(kNow);
    // Must follow setLastReminderCheck, since setting the interval is what clears the stored
    // check.
    reminder.setReminderTime(3);
    EXPECT_TRUE(reminder.isArmed());
    EXPECT_FALSE(reminder.lastReminderCheck());
    reminder.setReminderTime(0);
    EXPECT_FALSE(reminder.isArmed());
}

} // namespace
