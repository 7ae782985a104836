/*
 * Follows the overdue-sync alert from SyncReminder through the running monitor to a fake
 * notification server and back. The fixture leaves one user whose last sync is ten days old
 * against a limit of three, so the first check raises an alert. The tests then end it by a
 * connecting handheld, a button press or the end of monitoring, and compare what the server saw,
 * the monitor's modal state and the user's stored reminder switch. The monitor must be started
 * before the check.
 */
#include "MonitorFixture.h"

#include "FakeNotificationServer.h"
#include "StartupSteps.h"
#include "SyncReminder.h"
#include "UserManager.h"

#include <QDateTime>

namespace {

// The reminder's alert reaches the desktop through the running monitor; a
// link that comes up takes it away again.
class MonitorAlertsTest : public MonitorFixture
{
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        ASSERT_TRUE(mNotifications.start()) << mNotifications.errorString().toStdString();
        UserManager *users = UserManager::defaultManager();
        ASSERT_TRUE(users);
        // Nobody else overdue: the alert names this one handheld.
        while (users->numUsers() > 0) {
            uint32_t id = 0;
            ASSERT_EQ(users->getUserID(0, &id), 0);
            ASSERT_EQ(users->deleteUser(id), 0);
        }
        ASSERT_EQ(users->addUser(QStringLiteral("Pat Garner")), 0);
        ASSERT_EQ(users->getIDFromName(QStringLiteral("Pat Garner"), &mUserID), 0);
        // The additional minute puts the last sync clearly past ten full days, which the alert's
        // text must give as 10.
        ASSERT_EQ(users->setLastUserSyncTime(mUserID, QDateTime::currentDateTime().addDays(-10).addSecs(-60)), 0);
        mReminder.setAlertFunction(StartupSteps::reminderAlert());
        mReminder.setDaysFunction([] { return 3; });
        // The controller is created later, by startMonitor, so a missing one counts as not
        // connected.
        mReminder.setConnectedFunction([this] { return mController && mController->isConnected(); });
    }
    // Also runs when SetUp stopped at a failed ASSERT, in which case mUserID may still be 0. The
    // base class comes last and takes the monitor down.
    void TearDown() override
    {
        if (UserManager *users = UserManager::defaultManager())
            users->deleteUser(mUserID);
        mNotifications.stop();
        MonitorFixture::TearDown();
    }
    // Asks the user store and not the reminder object, so it shows what a button press has saved.
    bool reminderEnabled() const
    {
        bool enabled = false;
        EXPECT_EQ(UserManager::defaultManager()->syncReminderEnabled(mUserID, &enabled), 0);
        return enabled;
    }

    Kx::Test::FakeNotificationServer mNotifications;
    SyncReminder mReminder;
    uint32_t mUserID = 0;
};

} // namespace

TEST_F(MonitorAlertsTest, theReminderIsClosedByAHandheldConnectingAndChangesNothing)
{
    startMonitor();
    mReminder.checkForSyncReminder();
    ASSERT_EQ(mNotifications.notifications().size(), 1);
    const auto shown = mNotifications.notifications().first();
    EXPECT_EQ(shown.summary, QStringLiteral("Corvane for Palm OS"));
    EXPECT_TRUE(shown.body.startsWith(QStringLiteral("You have not synchronized the handheld \"Pat Garner\" in 10 days.")))
        << shown.body.toStdString();
    // Actions are a flat list of key and label in turn; the tests press a button by its key,
    // "default" or "1".
    EXPECT_EQ(shown.actions, QStringList({QStringLiteral("default"), QStringLiteral("OK"), QStringLiteral("1"),
                                          QStringLiteral("OK & Don't Remind")}));
    // Zero means that the notification does not expire by itself, so it stays until answered or
    // closed.
    EXPECT_EQ(shown.expireTimeout, 0);
    EXPECT_TRUE(mController->isDisplayingModalDialog());
    EXPECT_TRUE(SyncReminder::isCheckInProgress());

    startHandheld();
    ASSERT_TRUE(waitForSession());
    ASSERT_TRUE(mNotifications.waitForCloseCalls(1));
    EXPECT_EQ(mNotifications.closeCalls().first(), shown.id);
    EXPECT_FALSE(mController->isDisplayingModalDialog());
    EXPECT_FALSE(SyncReminder::isCheckInProgress());
    EXPECT_TRUE(reminderEnabled());
    // A late press of the button no longer counts.
    mNotifications.invokeAction(shown.id, QStringLiteral("1"));
    // The condition never holds: this just runs the event loop for 100 ms to give the late press
    // time to arrive, and the result is of no interest.
    waitFor([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(reminderEnabled());

    // It comes again only after the daily spacing, or when the reminder
    // time is set anew.
    mController->stopSync();
    ASSERT_TRUE(waitFor([&] { return !mController->isConnected(); }));
    mReminder.checkForSyncReminder();
    EXPECT_EQ(mNotifications.notifications().size(), 1);
    mReminder.setReminderTime(3);
    mReminder.checkForSyncReminder();
    EXPECT_EQ(mNotifications.notifications().size(), 2);
}

TEST_F(MonitorAlertsTest, okAndDontRemindTurnsTheHandheldsReminderOff)
{
    startMonitor();
    mReminder.checkForSyncReminder();
    ASSERT_EQ(mNotifications.notifications().size(), 1);
    ASSERT_TRUE(mNotifications.invokeAction(mNotifications.notifications().first().id, QStringLiteral("1")));
    // The press travels over the bus and is handled in the event loop, so its effect has to be
    // waited for.
    ASSERT_TRUE(waitFor([] { return !SyncReminder::isCheckInProgress(); }));
    EXPECT_FALSE(reminderEnabled());
    EXPECT_FALSE(mController->isDisplayingModalDialog());
}

TEST_F(MonitorAlertsTest, okLeavesTheSwitchOnAndStoppingListeningClosesTheAlert)
{
    startMonitor();
    mReminder.checkForSyncReminder();
    ASSERT_EQ(mNotifications.notifications().size(), 1);
    ASSERT_TRUE(mNotifications.invokeAction(mNotifications.notifications().first().id, QStringLiteral("default")));
    ASSERT_TRUE(waitFor([] { return !SyncReminder::isCheckInProgress(); }));
    EXPECT_TRUE(reminderEnabled());

    // The first alert was answered, so a second one is needed to stop monitoring on; setting the
    // time lifts the daily spacing.
    mReminder.setReminderTime(3);
    mReminder.checkForSyncReminder();
    ASSERT_EQ(mNotifications.notifications().size(), 2);
    mController->stopMonitoring(false);
    ASSERT_TRUE(mNotifications.waitForCloseCalls(1));
    EXPECT_FALSE(SyncReminder::isCheckInProgress());
    EXPECT_TRUE(reminderEnabled());
}
