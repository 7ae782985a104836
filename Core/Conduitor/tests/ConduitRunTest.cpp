// The conduit list and the run of each conduit.

#include "ConduitorFixture.h"

#include "BusNames.h"
#include "DistributedNotificationCenter.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QDateTime>

#include <ostream>

namespace {

// The desktop user's ID. The actions, profiles and sync dates below are stored and read under it.
constexpr uint32_t kHandheldID = 4242;

// Runs syncs with the main application already up and one desktop user known by ID, so a test only
// has to add its conduits, call runSync and look at the logs, the calls and the user's settings.
class ConduitRunTest : public ConduitorTest
{
protected:
    void SetUp() override
    {
        ConduitorTest::SetUp();
        ASSERT_TRUE(mainApp.start());
        UserManager *users = UserManager::defaultManager();
        ASSERT_EQ(users->addUser(QStringLiteral("Ada Lovelace")), 0);
        ASSERT_EQ(users->setuserID(QStringLiteral("Ada Lovelace"), kHandheldID), 0);
    }

    // Answers 0xFFFF when the user manager writes nothing, which cannot be mistaken for one of the
    // actions 0 to 3 used here.
    static uint16_t temporaryAction(uint32_t creator)
    {
        uint16_t action = 0xFFFF;
        UserManager::defaultManager()->getUserTempSyncPreferences(kHandheldID, creator, &action);
        return action;
    }
};

// Between the two runs of creator 0 the higher priority goes first: A with 3, then B with 1.
// Creator 0xFFFFFFFF comes last although its priority 9 is the highest, so the creator outweighs
// the priority at both ends of the list.
TEST_F(ConduitRunTest, creatorZeroRunsFirstAndLastAndTheLastCreatorAfterIt)
{
    addConduit({.creator = 0xFFFFFFFF, .name = QStringLiteral("C"), .priority = 9, .result = 0x1234});
    addConduit({.creator = fourCharCode("bbbb"), .name = QStringLiteral("B"), .priority = 1, .warnings = 1});
    addConduit({.creator = 0, .name = QStringLiteral("Zero"), .priority = 0});
    addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A"), .priority = 3});
    runSync();

    EXPECT_EQ(runOrder(), (QStringList{"Zero", "A", "B", "Zero", "C"}));
    const QStringList syncLog = log->syncLog();
    EXPECT_TRUE(syncLog.contains(QStringLiteral("OK A"))) << qPrintable(syncLog.join('\n'));
    EXPECT_TRUE(syncLog.contains(QStringLiteral("OK B with 1 message(s)")));
    EXPECT_TRUE(syncLog.contains(QStringLiteral("Failed C (0x1234)")));
    // The handheld's own log is shorter than the desktop's: B appears without its message count,
    // and the failed C gets no "OK" line.
    const QList<QByteArray> handheldLog = monitor.logEntries();
    EXPECT_TRUE(handheldLog.contains("OK A\n"));
    EXPECT_TRUE(handheldLog.contains("OK B\n"));
    EXPECT_FALSE(handheldLog.contains("OK C\n"));
    // The first flag says that the sync had an error, here from C, and the second that a conduit
    // left messages, here the one warning of B.
    EXPECT_EQ(mainApp.lastEndSync(), std::make_pair(true, true)) << "a failed conduit over USB reports the error";
    // Only a conduit that returned 0 gets its last sync date.
    EXPECT_TRUE(mainApp.lastSyncDates().contains(std::optional<uint32_t>(fourCharCode("aaaa"))));
    EXPECT_FALSE(mainApp.lastSyncDates().contains(std::optional<uint32_t>(0xFFFFFFFF)));
}

// One row of the action table: the action set for the next sync, whether the conduit has its own
// window, and what the conduit and the sync log then see.
struct ActionCase {
    const char *name;
    bool wantsUI;
    uint16_t temporaryAction;
    uint8_t syncTypeSeen;      // the handheld last synced elsewhere: fast becomes slow
    uint16_t temporaryAfter;   // the permanent action 0 replaces it after success
    const char *syncLogLine;
};

// Names the case in test listings, not its bytes.
void PrintTo(const ActionCase &c, std::ostream *os)
{
    *os << c.name;
}


class ConduitActionTest : public ConduitRunTest, public ::testing::WithParamInterface<ActionCase>
{
};

TEST_P(ConduitActionTest, actionBecomesSyncTypeAndResultLine)
{
    const ActionCase &c = GetParam();
    const uint32_t creator = fourCharCode("dddd");
    // The permanent action is 0 and the one-time action comes from the row, so finding 0
    // afterwards shows that the permanent one was copied over it. In the synchronize row both are
    // 0 and the copy cannot be seen.
    UserManager::defaultManager()->setUserPermSyncPreferences(kHandheldID, creator, 0);
    UserManager::defaultManager()->setUserTempSyncPreferences(kHandheldID, creator, c.temporaryAction);
    addConduit({.creator = creator, .name = QStringLiteral("D"), .wantsUI = c.wantsUI});
    runSync();

    ASSERT_EQ(runs->size(), 1);
    EXPECT_EQ(runs->first().syncType, c.syncTypeSeen);
    EXPECT_TRUE(log->syncLog().contains(QLatin1String(c.syncLogLine))) << qPrintable(log->syncLog().join('\n'));
    EXPECT_EQ(temporaryAction(creator), c.temporaryAfter);
}

// Action 0 reaches the conduit as sync type 1, 1 as 3 and 2 as 2. Action 3 becomes type 6 only for
// a conduit with its own window; without one it is treated as a normal synchronization, type 1,
// and logged as "OK".
INSTANTIATE_TEST_SUITE_P(
    Actions, ConduitActionTest,
    ::testing::Values(ActionCase{"doNothingWithOwnWindow", true, 3, 6, 0, "D did nothing"},
                      ActionCase{"doNothingWithoutWindowSynchronizes", false, 3, 1, 0, "OK D"},
                      ActionCase{"synchronizeAfterOtherComputerIsSlow", true, 0, 1, 0, "OK D"},
                      ActionCase{"desktopOverwrites", true, 1, 3, 0, "OK D"},
                      ActionCase{"handheldOverwrites", true, 2, 2, 0, "OK D"}),
    [](const ::testing::TestParamInfo<ActionCase> &info) { return std::string(info.param.name); });

TEST_F(ConduitRunTest, successCopiesThePermanentActionAndCreatorZeroOnlyOnItsSecondRun)
{
    UserManager *users = UserManager::defaultManager();
    const uint32_t a = fourCharCode("aaaa");
    const uint32_t failing = fourCharCode("ffff");
    // Permanent 1 and one-time 2 differ, so the value read later tells whether the copy has taken
    // place.
    for (uint32_t creator : {0u, a, failing}) {
        users->setUserPermSyncPreferences(kHandheldID, creator, 1);
        users->setUserTempSyncPreferences(kHandheldID, creator, 2);
    }
    uint16_t zeroAfterFirstRun = 0xFFFF;
    addConduit({.creator = 0, .name = QStringLiteral("Zero"), .priority = 5});
    // A runs between the two runs of creator 0, which makes its callback the one moment to see
    // that conduit's action after the first run and before the second.
    addConduit({.creator = a,
                .name = QStringLiteral("A"),
                .priority = 4,
                .whileRunning = [&] { zeroAfterFirstRun = temporaryAction(0); }});
    addConduit({.creator = failing, .name = QStringLiteral("F"), .priority = 3, .result = 7});
    runSync();

    EXPECT_EQ(runOrder(), (QStringList{"Zero", "A", "F", "Zero"}));
    EXPECT_EQ(zeroAfterFirstRun, 2) << "the creator-0 conduit keeps its one-time action after its first run";
    EXPECT_EQ(temporaryAction(0), 1);
    EXPECT_EQ(temporaryAction(a), 1);
    EXPECT_EQ(temporaryAction(failing), 2) << "a failed conduit keeps its one-time action";
}

// X throws with a database still open. The exception must not leave the run loop: it becomes a
// sync-log entry with activity 22 and a debug line, the database is closed for the conduit, and Y
// with the lower priority still runs.
TEST_F(ConduitRunTest, throwingConduitIsLoggedItsDatabasesClosedAndTheSyncGoesOn)
{
    addConduit({.creator = fourCharCode("xxxx"),
                .name = QStringLiteral("X"),
                .priority = 2,
                .throws = true,
                .leavesOpen = "MemoDB"});
    addConduit({.creator = fourCharCode("yyyy"), .name = QStringLiteral("Y"), .priority = 1});
    runSync();

    EXPECT_EQ(runOrder(), (QStringList{"X", "Y"}));
    bool found = false;
    for (const LogEntry &entry : log->entries)
        if (entry.text == QLatin1String("(X) std::runtime_error fixture conduit failed") && entry.activity == 22)
            found = true;
    EXPECT_TRUE(found) << qPrintable(log->syncLog().join('\n'));
    EXPECT_TRUE(log->hasDebugLine(
        QStringLiteral("Exception caught while handling conduit. - std::runtime_error fixture conduit failed")));
    EXPECT_GE(monitor.count("closeDB:"), 1) << "the database the conduit left open was not closed";
    EXPECT_TRUE(log->syncLog().contains(QStringLiteral("OK Y")));
}

TEST_F(ConduitRunTest, remoteDatabasesMatchWholeNamesIgnoringCaseOrAreAllWhenNoneAreNamed)
{
    // The empty name in the list matches nothing and is removed before the conduit sees its names.
    // "memodb" finds "MemoDB" because case is ignored, and the conduit receives the handheld's
    // spelling of the database.
    addConduit({.creator = fourCharCode("memo"),
                .name = QStringLiteral("Memos"),
                .priority = 2,
                .remoteNames = QStringList{"memodb", ""}});
    addConduit({.creator = fourCharCode("back"), .name = QStringLiteral("Backup"), .priority = 1});
    runSync();

    ASSERT_EQ(runs->size(), 2);
    EXPECT_EQ(runs->at(0).remoteDatabases, QStringList{"MemoDB"});
    EXPECT_EQ(runs->at(0).remoteNames, QStringList{"memodb"});
    // The second conduit names no databases and so receives all three that the handheld has.
    EXPECT_EQ(runs->at(1).remoteDatabases.size(), 3);
    EXPECT_EQ(runs->at(1).userName, QStringLiteral("Ada Lovelace"));
    EXPECT_TRUE(runs->at(1).pathName.endsWith(QLatin1String("/Ada Lovelace/"))) << qPrintable(runs->at(1).pathName);
}

// The user has A and B enabled and C disabled, while the profile lists A and C. During the sync
// the profile wins, so C runs and B does not. Afterwards the user's own set must be back, or one
// USB sync would change it for good.
TEST_F(ConduitRunTest, profileIsAppliedForTheSyncAndTheEarlierSetRestored)
{
    UserManager *users = UserManager::defaultManager();
    users->setUSBProfile(kHandheldID, QStringLiteral("Travel"));
    users->disableConduit(kHandheldID, QStringLiteral("C.plugin"));
    {
        Kx::UserDefaults shared(QString::fromLatin1(UserManager::kDomain));
        shared.setObject(true, QStringLiteral("Use connection based profiles"));
        // The profile is stored as "travel" and the user's setting says "Travel", so the lookup
        // has to ignore case. The log line shows the spelling of the user's setting.
        shared.setObject(QVariantList{QVariantMap{{"conduitProfileName", "travel"},
                                                  {"conduitProfileConduits", QStringList{"A.plugin", "C.plugin"}}}},
                         QStringLiteral("conduitProfiles"));
    }
    addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A"), .priority = 3});
    addConduit({.creator = fourCharCode("bbbb"), .name = QStringLiteral("B"), .priority = 2});
    addConduit({.creator = fourCharCode("cccc"), .name = QStringLiteral("C"), .priority = 1});
    runSync();

    EXPECT_EQ(runOrder(), (QStringList{"A", "C"}));
    EXPECT_TRUE(log->syncLog().contains(QStringLiteral("Using profile named: Travel")));
    EXPECT_TRUE(users->isConduitEnabled(kHandheldID, QStringLiteral("A.plugin")));
    EXPECT_TRUE(users->isConduitEnabled(kHandheldID, QStringLiteral("B.plugin")));
    EXPECT_FALSE(users->isConduitEnabled(kHandheldID, QStringLiteral("C.plugin")));
}

// With no profile chosen the user's own set decides, so the disabled B is left out. The log still
// has a profile line, with <None> as the name.
TEST_F(ConduitRunTest, withoutProfileTheLogSaysNoneAndDisabledConduitsStayOut)
{
    UserManager::defaultManager()->disableConduit(kHandheldID, QStringLiteral("B.plugin"));
    addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A"), .priority = 3});
    addConduit({.creator = fourCharCode("bbbb"), .name = QStringLiteral("B"), .priority = 2});
    runSync();

    EXPECT_EQ(runOrder(), QStringList{"A"});
    EXPECT_TRUE(log->syncLog().contains(QStringLiteral("Using profile named: <None>")));
}

TEST_F(ConduitRunTest, startAndStopOfEachConduitAreNotifiedOnTheBus)
{
    QList<Kx::DistributedNotification> seen;
    auto *center = Kx::DistributedNotificationCenter::defaultCenter();
    // The callback writes to the local list, so the observer is removed before the test ends. The
    // notifications come over the bus and may arrive after runSync has returned, hence the wait
    // for two of them.
    const int id = center->addObserver(nullptr, QStringLiteral("com.kestrix.corvane.syncmanager.notification"), {},
                                       [&](const Kx::DistributedNotification &n) { seen << n; });
    addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A")});
    runSync();
    ASSERT_TRUE(waitFor([&] { return seen.size() >= 2; }, 5000));
    center->removeObserver(id);

    EXPECT_EQ(seen.at(0).object, Kx::busNameFor(QStringLiteral("com.kestrix.corvane.syncmanager.syncstart-%@")));
    EXPECT_EQ(seen.at(1).object, Kx::busNameFor(QStringLiteral("com.kestrix.corvane.syncmanager.syncstop-%@")));
    EXPECT_EQ(seen.at(0).userInfo.value(QStringLiteral("Conduit name")).toString(), QStringLiteral("A"));
    EXPECT_EQ(seen.at(0).userInfo.value(QStringLiteral("Conduit Creator ID")).toUInt(), fourCharCode("aaaa"));
}

// A conduit that returns the cancel code cancels the whole sync: B is not started, the monitor is
// told once, and the main application hears of neither an error nor messages.
TEST_F(ConduitRunTest, cancelResultStopsBeforeTheNextConduit)
{
    addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A"), .priority = 2, .result = kSyncErrCancelled});
    addConduit({.creator = fourCharCode("bbbb"), .name = QStringLiteral("B"), .priority = 1});
    runSync();

    EXPECT_EQ(runOrder(), QStringList{"A"});
    EXPECT_EQ(link->cancelSyncCalls, 1);
    EXPECT_TRUE(log->syncLog().last().startsWith(QLatin1String("Sync cancelled at ")));
    EXPECT_EQ(mainApp.lastEndSync(), std::make_pair(false, false));
    EXPECT_EQ(monitor.count("writeUserID:"), 0) << "a cancelled sync writes no user record";
}

TEST_F(ConduitRunTest, conflictingConduitsNeverRunAndTheTextIsLogged)
{
    conflictText = QStringLiteral("K and L both synchronise MemoDB.");
    // K is kept out of the run because of the conflict, and although A returns 0 the main
    // application is told of an error. The conflict text in the sync log tells the user why.
    addConduit({.creator = fourCharCode("kkkk"), .name = QStringLiteral("K"), .fileName = "K-conflict"});
    addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A")});
    runSync();

    EXPECT_EQ(runOrder(), QStringList{"A"});
    EXPECT_TRUE(log->syncLog().contains(conflictText));
    EXPECT_EQ(mainApp.lastEndSync().first, true);
}

// The main application's copy of the user list may be written before this
// process writes its own again; the dates must be in the stored list
// whatever the main application did with them (this one stores nothing).
TEST_F(ConduitRunTest, lastSyncDatesAreStoredForConduitsThatReturnedZero)
{
    const uint32_t synced = fourCharCode("aaaa");
    const uint32_t notDue = fourCharCode("nnnn");
    const uint32_t failing = fourCharCode("ffff");
    addConduit({.creator = synced, .name = QStringLiteral("A"), .priority = 3});
    // Result 30000 marks a conduit that was not due. It did not synchronize anything, so it must
    // not get a new date, just like F with its failure code 7.
    addConduit({.creator = notDue, .name = QStringLiteral("N"), .priority = 2, .result = 30000});
    addConduit({.creator = failing, .name = QStringLiteral("F"), .priority = 1, .result = 7});
    runSync();

    UserManager *users = UserManager::defaultManager();
    // Reads the stored list again, so that dates held only in this process's memory cannot make
    // the checks pass.
    users->readPreferences();
    QDateTime date;
    EXPECT_EQ(users->getLastSyncTime(kHandheldID, synced, &date), 0);
    EXPECT_TRUE(date.isValid());
    EXPECT_NE(users->getLastSyncTime(kHandheldID, notDue, &date), 0) << "a conduit that was not due keeps its date";
    EXPECT_NE(users->getLastSyncTime(kHandheldID, failing, &date), 0);
    EXPECT_NE(users->getLastUserSyncTime(kHandheldID, &date), 0) << "a sync with a failed conduit did not complete";

}

TEST_F(ConduitRunTest, completedSyncWritesTheClosingLineAndTheUserRecord)
{
    addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A")});
    runSync();

    EXPECT_TRUE(log->syncLog().last().startsWith(QLatin1String("Sync completed successfully at ")));
    EXPECT_GE(monitor.count("writeUserID:"), 1);
    // An entry without a creator stands for the handheld itself. It comes after the conduits'
    // dates, once the sync is known to have completed, and the stored user list has that time as
    // well.
    ASSERT_FALSE(mainApp.lastSyncDates().isEmpty());
    EXPECT_EQ(mainApp.lastSyncDates().last(), std::nullopt) << "the handheld's own last sync time comes last";
    UserManager::defaultManager()->readPreferences();
    QDateTime stored;
    EXPECT_EQ(UserManager::defaultManager()->getLastUserSyncTime(kHandheldID, &stored), 0);
    EXPECT_EQ(mainApp.count(QStringLiteral("terminateUI")), 0) << "a main application that was running stays";
    EXPECT_GE(link->stopSyncCalls, 1);
}

} // namespace
