// Start-up, the liaison with the main application and the end of a sync.

#include "ConduitorFixture.h"

#include "BusCall.h"
#include "BusNames.h"
#include "MonitorLink.h"
#include "PropertyList.h"
#include "StorageFailure.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <ostream>

namespace {

using namespace std::chrono_literals;

// Sends a one-way message over the real session bus, as the main application would. The flush
// matters when the caller then blocks without running events, since the message could otherwise
// stay in the queue. A failed assertion here leaves only this function, not the calling test.
void sendToConduitor(const char *selector)
{
    ASSERT_TRUE(Kx::callOneWay(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@")),
                               Kx::interfaceForProtocol(QStringLiteral("ConduitorProtocol")),
                               Kx::memberForSelector(QLatin1String(selector)), {}));
    ASSERT_TRUE(Kx::flushBus(QDBusConnection::sessionBus()));
}

// Prepares one conduit, A, and leaves the main application off. Each test decides whether it is
// running, absent or busy, as that choice is what the start of a sync depends on.
class ConduitServerTest : public ConduitorTest
{
protected:
    void SetUp() override
    {
        ConduitorTest::SetUp();
        addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A"), .priority = 2});
    }
};

// A busy main application is asked for nothing: it gets neither startSync nor stopModalDialogs,
// and the session ends before A is reached.
TEST_F(ConduitServerTest, busyMainApplicationStopsTheSessionWithoutAConduit)
{
    ASSERT_TRUE(mainApp.start());
    mainApp.busy = true;
    runSync();

    EXPECT_TRUE(runs->isEmpty());
    EXPECT_EQ(link->stopSyncCalls, 2) << "terminateSync and the end of the sync both tell the monitor";
    EXPECT_EQ(mainApp.count(QStringLiteral("startSync")), 0);
    EXPECT_EQ(mainApp.count(QStringLiteral("stopModalDialogs")), 0);
    EXPECT_TRUE(log->hasDebugLine(QStringLiteral("terminating sync")));
}

TEST_F(ConduitServerTest, absentMainApplicationIsStartedAndTheSyncWaitsForItsAnnouncement)
{
    QString opened;
    // The opener reports success but starts nothing, which holds the server in its waiting state.
    // The sync must not have begun by the time startServer returns.
    openApplication = [&](const QString &path) {
        opened = path;
        return true;
    };
    startServer();
    EXPECT_EQ(opened, ConduitServer::mainApplicationPath(bundlePath));
    EXPECT_FALSE(server->syncStarted());
    EXPECT_FALSE(server->uiAppRunningOnStartup());

    // The main application is on the bus before the announcement goes out, because the server
    // looks for its status object when it is announced. The wait then runs the event loop until
    // the sync has ended and quit was called.
    ASSERT_TRUE(mainApp.start());
    sendToConduitor("uiAvailable");
    ASSERT_TRUE(waitFor([this] { return bool(quitCalled); }));

    EXPECT_TRUE(server->syncStarted());
    EXPECT_EQ(runOrder(), QStringList{"A"});
    EXPECT_EQ(mainApp.count(QStringLiteral("terminateUI")), 1) << "a main application Conduitor started is asked to quit";
}

// A main application goes on with its start-up after it announced itself,
// on the thread that serves its status object; the announcement stands
// while that thread catches up, whatever the timing factor.
TEST_F(ConduitServerTest, announcementOfAMainApplicationStillStartingUpStartsTheSync)
{
    openApplication = [](const QString &) { return true; };
    startServer();

    ASSERT_TRUE(mainApp.start());
    // Blocks the thread that would answer for the status object for 700 ms before the announcement
    // is sent, so the first question about it meets a silent application. The server has to wait
    // that out rather than take the silence for absence.
    mainApp.holdStatusThread(700ms);
    sendToConduitor("uiAvailable");
    ASSERT_TRUE(waitFor([this] { return bool(quitCalled); }));

    EXPECT_TRUE(server->syncStarted()) << "the announcement was dropped";
    EXPECT_EQ(runOrder(), QStringList{"A"});
    EXPECT_FALSE(log->hasDebugLine(QStringLiteral("the announced status object does not answer")));
}

// Only the sync ends the monitor's session: a link question the monitor
// leaves unanswered says nothing about the link.
TEST_F(ConduitServerTest, unansweredLinkQuestionLeavesTheMonitorsSessionAlone)
{
    // Uses the real bus link against the fixture's monitor instead of the test link. No answer
    // gives nullopt, which callers must keep apart from false, since false would mean a lost link.
    BusMonitorLink monitorLink;
    EXPECT_EQ(monitorLink.isConnected(), std::nullopt);
    EXPECT_EQ(monitor.count("stopSync"), 0);
}

// Opening the main application ahead of time must not count as finding it running. In the first
// round it comes up and the sync waits for its word; in the second it cannot start, and the server
// quits without trying to open it again.
TEST_F(ConduitServerTest, mainApplicationStartedAheadIsOpenedOnceAndTheSyncWaitsForItsAnnouncement)
{
    struct Case {
        const char *name;
        bool starts;
    };
    for (const Case &c : {Case{"started", true}, Case{"cannot start", false}}) {
        SCOPED_TRACE(c.name);
        int opens = 0;
        openApplication = [&](const QString &) {
            ++opens;
            // In the second round the false on the left keeps mainApp.start() from being called,
            // so nothing appears on the bus and the opener reports failure.
            return c.starts && mainApp.start();
        };
        launchUIAppAhead = true;
        startServer();

        EXPECT_EQ(opens, 1);
        EXPECT_FALSE(server->uiAppRunningOnStartup()) << "Conduitor started it, however far it has come";
        if (c.starts) {
            EXPECT_FALSE(server->syncStarted()) << "its status object answering is not its announcement";
            sendToConduitor("uiAvailable");
            ASSERT_TRUE(waitFor([this] { return bool(quitCalled); }));
            EXPECT_EQ(runOrder(), QStringList{"A"});
            EXPECT_EQ(mainApp.count(QStringLiteral("startSync")), 1);
            EXPECT_EQ(mainApp.count(QStringLiteral("terminateUI")), 1) << "Conduitor started it, so asks it to quit";
        } else {
            ASSERT_TRUE(waitFor([this] { return bool(quitCalled); }));
            EXPECT_TRUE(runs->isEmpty());
            EXPECT_TRUE(log->hasDebugLine(QStringLiteral("cannot launch the main application at %1")
                                              .arg(ConduitServer::mainApplicationPath(bundlePath))));
        }
        // Clears the first round away before the next one. The server goes before the shared
        // managers it works with. A quit flag left set would end the next wait at once, and the
        // old run of A would break the check for no runs.
        server.reset();
        SyncManager::releaseManager();
        UserManager::releaseManager();
        mainApp.stop();
        quitCalled = false;
        runs->clear();
    }
}

TEST_F(ConduitServerTest, runningMainApplicationIsNotStartedAhead)
{
    ASSERT_TRUE(mainApp.start());
    int opens = 0;
    // The comma counts the call and then answers true, so an unwanted start would look successful
    // and show up only in the count.
    openApplication = [&](const QString &) { return ++opens, true; };
    launchUIAppAhead = true;
    runSync();

    EXPECT_EQ(opens, 0);
    EXPECT_TRUE(server->uiAppRunningOnStartup());
    EXPECT_EQ(runOrder(), QStringList{"A"});
    EXPECT_EQ(mainApp.count(QStringLiteral("terminateUI")), 0) << "the user's own copy stays";
}

// When the main application cannot be opened there is nobody to wait for. The handheld's session
// still has to be ended, or the handheld would be left in it.
TEST_F(ConduitServerTest, missingMainApplicationEndsTheSession)
{
    openApplication = [](const QString &) { return false; };
    runSync();

    EXPECT_TRUE(runs->isEmpty());
    EXPECT_GE(link->stopSyncCalls, 1);
}

TEST_F(ConduitServerTest, secondAnnouncementEndsTheSessionAndQuits)
{
    ASSERT_TRUE(mainApp.start());
    // Removes the conduit that SetUp added, because this test needs an A with a callback. Without
    // this A would be in the list twice.
    conduits.clear();
    addConduit({.creator = fourCharCode("aaaa"),
                .name = QStringLiteral("A"),
                .priority = 2,
                .whileRunning = [this] {
                    // The second announcement arrives while A is running. The callback waits for
                    // the debug line, so the server has handled the message before A returns and B
                    // would be next.
                    sendToConduitor("uiAvailable");
                    // A conduit that yields to the event loop lets the announcement in.
                    EXPECT_TRUE(waitFor(
                        [this] { return log->hasDebugLine(QStringLiteral("Attempted to start sync twice")); }));
                }});
    addConduit({.creator = fourCharCode("bbbb"), .name = QStringLiteral("B"), .priority = 1});
    runSync();

    EXPECT_EQ(runOrder(), QStringList{"A"}) << "no conduit starts once Conduitor is quitting";
    EXPECT_FALSE(log->syncLog().last().startsWith(QLatin1String("Sync completed successfully")));
}

TEST_F(ConduitServerTest, mainApplicationKilledMidSyncCancelsIt)
{
    ASSERT_TRUE(mainApp.start());
    conduits.clear();
    addConduit({.creator = fourCharCode("aaaa"),
                .name = QStringLiteral("A"),
                .priority = 2,
                .whileRunning = [this] {
                    // Takes the main application off the bus in the middle of A. The server has to
                    // notice this by itself, so the callback gives it up to six seconds before A
                    // returns.
                    mainApp.stop();
                    EXPECT_TRUE(waitFor([this] { return server->isCancelled(); }, 6000));
                }});
    addConduit({.creator = fourCharCode("bbbb"), .name = QStringLiteral("B"), .priority = 1});
    runSync();

    EXPECT_EQ(runOrder(), QStringList{"A"});
    EXPECT_TRUE(log->hasDebugLine(QStringLiteral("UI app is no longer alive - either crashed or force quit")));
    // The monitor is told once, as with a cancel by the user, and the sync log closes the same
    // way. B is not started.
    EXPECT_EQ(link->cancelSyncCalls, 1);
    EXPECT_TRUE(log->syncLog().last().startsWith(QLatin1String("Sync cancelled at ")));
    EXPECT_FALSE(forceQuitCalled) << "a Conduitor that ended by itself is not killed";
}

TEST_F(ConduitServerTest, cancelWithoutTheMonitorsCancelNameQuits)
{
    ASSERT_TRUE(mainApp.start());
    // The monitor does not take the cancel on its cancel name. The server tries once, and when
    // that fails it quits, because nothing else would free a conduit that waits for the handheld.
    link->cancelNameAnswers = false;
    conduits.clear();
    addConduit({.creator = fourCharCode("aaaa"),
                .name = QStringLiteral("A"),
                .whileRunning = [this] {
                    sendToConduitor("cancelSync");
                    EXPECT_TRUE(waitFor([this] { return log->hasDebugLine(QStringLiteral("quitting")); }));
                }});
    // The sync still counts as cancelled although the monitor never took the cancel. The debug log
    // must not claim that the monitor was told.
    runSync();

    EXPECT_TRUE(server->isCancelled());
    EXPECT_EQ(link->cancelSyncCalls, 1);
    EXPECT_TRUE(log->hasDebugLine(QStringLiteral("quitting")));
    EXPECT_FALSE(log->hasDebugLine(QStringLiteral("telling TM to cancel sync")));
}

TEST_F(ConduitServerTest, cancelReachesTheMonitorWhileTheConduitStillRuns)
{
    ASSERT_TRUE(mainApp.start());
    conduits.clear();
    bool toldInTime = false;
    addConduit({.creator = fourCharCode("aaaa"),
                .name = QStringLiteral("A"),
                .priority = 2,
                .whileRunning = [&] {
                    sendToConduitor("cancelSync");
                    // A conduit blocked in handheld calls runs no events: the
                    // monitor must hear of the cancel all the same.
                    QElapsedTimer timer;
                    timer.start();
                    // Sleeps without running the event loop, so a cancel that needed this thread
                    // would never get through and the loop would end at ten seconds. The count can
                    // rise here only if another thread receives the message and tells the monitor.
                    while (link->cancelSyncCalls == 0 && timer.elapsed() < 10000)
                        QThread::msleep(5);
                    toldInTime = link->cancelSyncCalls == 1;
                }});
    addConduit({.creator = fourCharCode("bbbb"), .name = QStringLiteral("B"), .priority = 1});
    runSync();

    EXPECT_TRUE(toldInTime) << "the monitor was told only after the conduit returned";
    // Checked again after the sync: the normal cancel path on the main thread, which runs once A
    // has returned, must not tell the monitor a second time.
    EXPECT_EQ(link->cancelSyncCalls, 1);
    EXPECT_TRUE(log->hasDebugLine(QStringLiteral("telling TM to cancel sync")));
    EXPECT_EQ(runOrder(), QStringList{"A"});
    EXPECT_TRUE(log->syncLog().last().startsWith(QLatin1String("Sync cancelled at ")));
}

// One state of the link at the end of a sync: what the monitor says about it, the error the
// handheld gives when its log is written (0 for none), and whether the sync may count as
// completed.
struct LinkCase {
    const char *name;
    int monitorSaysConnected; // 1, 0, or -1 when the monitor does not say
    uint32_t handheldLogAnswer;
    bool completes;
};

void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.name;
}

class LinkAtTheEndTest : public ConduitServerTest, public ::testing::WithParamInterface<LinkCase>
{
};

// Conduits may answer 0 although the handheld went away under them; only a
// link still there at the end makes the sync a success.
TEST_P(LinkAtTheEndTest, decidesWhetherTheSyncCompleted)
{
    const LinkCase &c = GetParam();
    ASSERT_TRUE(mainApp.start());
    link->linkConnected = c.monitorSaysConnected;
    // Makes the handheld's own log call fail. This is the other way to learn of a lost link, as
    // the call itself comes back with an error.
    if (c.handheldLogAnswer != 0)
        monitor.failWith("addLogEntry:", c.handheldLogAnswer);
    runSync();

    // No conduit starts once the monitor says the link is gone.
    ASSERT_EQ(runOrder(), c.monitorSaysConnected == 0 ? QStringList{} : QStringList{"A"});
    const QString closing = log->syncLog().last();
    if (c.completes) {
        EXPECT_TRUE(closing.startsWith(QLatin1String("Sync completed successfully at "))) << qPrintable(closing);
        EXPECT_GE(monitor.count("writeUserID:"), 1);
        EXPECT_EQ(mainApp.lastEndSync(), std::make_pair(false, false));
    } else {
        EXPECT_TRUE(closing.startsWith(QLatin1String("Sync did not complete successfully "))) << qPrintable(closing);
        // The user record on the handheld must stay untouched after a loss, since writing it would
        // mark the sync as done there.
        EXPECT_EQ(monitor.count("writeUserID:"), 0) << "a lost sync wrote the user record";
        EXPECT_EQ(mainApp.lastEndSync(), std::make_pair(true, false)) << "a lost USB sync is reported as an error";
        EXPECT_TRUE(log->hasDebugLine(QStringLiteral("the handheld's link was lost during the sync")));
    }
    EXPECT_GE(link->stopSyncCalls, 1);
}

// Error 0x400A means that there is no session any more and outweighs a monitor that still says
// connected. Error 0x4003 is an ordinary failure and leaves the sync complete. A monitor that does
// not say is not taken as a loss either.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, LinkAtTheEndTest,
    ::testing::Values(LinkCase{"linkStillThere", 1, 0, true},
                      LinkCase{"monitorSaysTheLinkIsGone", 0, 0, false},
                      LinkCase{"monitorDoesNotSay", -1, 0, true},
                      LinkCase{"handheldCallFoundNoSession", 1, 0x400A, false},
                      LinkCase{"otherHandheldErrorIsNoLoss", 1, 0x4003, true}),
    [](const ::testing::TestParamInfo<LinkCase> &info) { return std::string(info.param.name); });

// What the sync's end says of conduits that failed, a link lost between two
// conduits, and a cancel the handheld gave a conduit.
TEST_F(ConduitServerTest, aLostLinkStopsTheConduitsAndFailuresAreNoSuccess)
{
    ASSERT_TRUE(mainApp.start());
    conduits.clear();
    // The link goes down while A runs, and A still returns 0. The question to the monitor before B
    // is what stops the run, and it also keeps the sync from being called a success.
    addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A"), .priority = 2,
                .whileRunning = [&] { link->linkConnected = 0; }});
    addConduit({.creator = fourCharCode("bbbb"), .name = QStringLiteral("B"), .priority = 1});
    runSync();
    EXPECT_EQ(runOrder(), QStringList{"A"}) << "a conduit started after the link was lost";
    EXPECT_TRUE(log->syncLog().last().startsWith(QLatin1String("Sync did not complete successfully ")));
}

TEST_F(ConduitServerTest, aFailedConduitLeavesTheSyncIncomplete)
{
    ASSERT_TRUE(mainApp.start());
    conduits.clear();
    // A failure stops only its own conduit. B still runs and succeeds, but one failed result is
    // enough to keep the whole sync from completing.
    addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A"), .priority = 2, .result = 0x4003});
    addConduit({.creator = fourCharCode("bbbb"), .name = QStringLiteral("B"), .priority = 1});
    runSync();
    EXPECT_EQ(runOrder(), (QStringList{"A", "B"}));
    EXPECT_TRUE(log->syncLog().contains(QStringLiteral("Failed A (0x4003)"))) << qPrintable(log->syncLog().join('\n'));
    EXPECT_TRUE(log->syncLog().last().startsWith(QLatin1String("Sync did not complete successfully ")));
}

TEST_F(ConduitServerTest, theHandheldsCancelEndsTheSyncAsCancelled)
{
    ASSERT_TRUE(mainApp.start());
    conduits.clear();
    // Sets a status bit in the sync manager, as happens when the handheld cancels during a
    // conduit's calls. A itself returns 0, so the bit alone has to end the sync as cancelled.
    addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A"), .priority = 2,
                .whileRunning = [] { SyncManager::manager()->setStatusBits(1); }});
    addConduit({.creator = fourCharCode("bbbb"), .name = QStringLiteral("B"), .priority = 1});
    runSync();
    EXPECT_EQ(runOrder(), QStringList{"A"});
    EXPECT_TRUE(log->syncLog().last().startsWith(QLatin1String("Sync cancelled at ")));
}

TEST_F(ConduitServerTest, networkSyncReportsItsErrorToTheMainApplication)
{
    ASSERT_TRUE(mainApp.start());
    UserManager *users = UserManager::defaultManager();
    users->addUser(QStringLiteral("Ada Lovelace"));
    users->setuserID(QStringLiteral("Ada Lovelace"), 4242);
    // A network sync is allowed per user, and without this permission the conduit would not be
    // reached. Type 16 on the next line makes it a network connection.
    users->setAllowNetworkConnect(4242, true);
    link->connectionType = 16;
    conduits.clear();
    addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A"), .result = 5});
    runSync();

    // The result 5 is written with four hexadecimal digits, as 0x0005, and the same line goes to
    // the main application as the cause of the failure.
    EXPECT_TRUE(log->syncLog().contains(QStringLiteral("Failed A (0x0005)")));
    EXPECT_EQ(mainApp.lastEndSync(), std::make_pair(true, false)) << "a failed network sync was reported as none";
    ASSERT_EQ(mainApp.outcomes().size(), 1);
    EXPECT_EQ(mainApp.outcomes().first(), std::make_pair(uint32_t(SyncOutcome::Failed), QStringLiteral("Failed A (0x0005)")));
}

// One expected ending: the outcome sent to the main application, the text before the closing line
// where it is fixed, how the closing line starts, and the error and message flags of the last
// call.
struct OutcomeCase {
    const char *name;
    SyncOutcome outcome;
    // The sync log's line before the closing one, when the outcome adds one.
    const char *causeLine;
    const char *closingStart;
    std::pair<bool, bool> flags;
};

void PrintTo(const OutcomeCase &c, std::ostream *os)
{
    *os << c.name;
}

class SyncOutcomeTest : public ConduitServerTest, public ::testing::WithParamInterface<OutcomeCase>
{
protected:
    void TearDown() override
    {
        // Noted storage failures belong to the whole process. One left behind would make the next
        // test's sync fail as well.
        Kx::StorageFailure::reset();
        ConduitServerTest::TearDown();
    }
};

// One outcome per sync, sent before the end, and told the same way in the
// sync log: a cause line before "did not complete", none otherwise.
TEST_P(SyncOutcomeTest, isDecidedOnceAndToldBeforeTheEnd)
{
    const OutcomeCase &c = GetParam();
    ASSERT_TRUE(mainApp.start());
    conduits.clear();
    // The case name selects what A does, and the names compared below must match those in the
    // table. "completed" matches none of them, so A runs plainly. "cancelledWithMessages" matches
    // two and gets both a warning and a cancel.
    FixtureConduit::Script script{.creator = fourCharCode("aaaa"), .name = QStringLiteral("A"), .priority = 2};
    const std::string name = c.name;
    if (name == "messages" || name == "cancelledWithMessages")
        script.warnings = 1;
    if (name == "cancelledWithMessages")
        script.whileRunning = [] { SyncManager::manager()->setStatusBits(1); };
    if (name == "linkLost") {
        // The monitor's own words for the loss appear in brackets in the cause line that the table
        // expects.
        link->linkError = QStringLiteral("connection reset by the handheld");
        script.whileRunning = [&] { link->linkConnected = 0; };
    }
    if (name == "failedConduit")
        script.result = 0x4003;
    // Notes a write that failed for lack of space while A still returns 0. The sync has to fail
    // because of the note, not because of the conduit's result.
    if (name == "storageFailure")
        script.whileRunning = [] { Kx::StorageFailure::note(QStringLiteral("/nonexistent/Contacts/store.db"), ENOSPC); };
    addConduit(script);
    runSync();

    const QStringList syncLog = log->syncLog();
    ASSERT_GE(syncLog.size(), 2);
    EXPECT_TRUE(syncLog.last().startsWith(QLatin1String(c.closingStart))) << qPrintable(syncLog.join('\n'));
    // A cause line stands directly before the closing line, so it is the last but one. Rows
    // without a fixed text skip this check.
    if (c.causeLine) {
        EXPECT_EQ(syncLog.at(syncLog.size() - 2), QString::fromUtf8(c.causeLine)) << qPrintable(syncLog.join('\n'));
    }
    ASSERT_EQ(mainApp.outcomes().size(), 1);
    EXPECT_EQ(mainApp.outcomes().first().first, uint32_t(c.outcome));
    // The closing line or the cause line is what the main application shows.
    const QString cause = mainApp.outcomes().first().second;
    // The expected cause has three sources. A lost link uses the table's text. A storage failure
    // has no fixed text, as its line holds the free space, so the last but one line is taken from
    // the log. A completed or cancelled sync uses its closing line.
    const QString expected = c.causeLine                        ? QString::fromUtf8(c.causeLine)
                             : c.outcome == SyncOutcome::Failed ? syncLog.at(syncLog.size() - 2)
                                                                : syncLog.last();
    EXPECT_EQ(cause, expected);
    EXPECT_EQ(mainApp.lastEndSync(), c.flags);
    const QStringList calls = mainApp.calls();
    // A missing call would give index -1 and could pass as the earlier one. The check above for
    // exactly one outcome makes sure that setSyncOutcome: is in the list.
    EXPECT_LT(calls.indexOf(Kx::memberForSelector(QStringLiteral("setSyncOutcome:"))),
              calls.indexOf(Kx::memberForSelector(QStringLiteral("endSync:conduitMessage:"))));
    if (name == "storageFailure") {
        EXPECT_EQ(monitor.count("writeUserID:"), 0) << "a sync whose data was not all written moved the handheld on";
    }
}

// A warning does not make a sync incomplete: "messages" closes as a success with only the second
// flag set. A cancel outweighs messages in the outcome but keeps that flag. The lost link and both
// failures set the error flag.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SyncOutcomeTest,
    ::testing::Values(
        OutcomeCase{"completed", SyncOutcome::Completed, nullptr, "Sync completed successfully at ", {false, false}},
        OutcomeCase{"messages", SyncOutcome::CompletedWithMessages, nullptr, "Sync completed successfully at ",
                    {false, true}},
        OutcomeCase{"cancelledWithMessages", SyncOutcome::Cancelled, nullptr, "Sync cancelled at ", {false, true}},
        OutcomeCase{"linkLost", SyncOutcome::LinkLost,
                    "The connection to the handheld was lost (connection reset by the handheld).",
                    "Sync did not complete successfully ", {true, false}},
        OutcomeCase{"failedConduit", SyncOutcome::Failed, "Failed A (0x4003)", "Sync did not complete successfully ",
                    {true, false}},
        OutcomeCase{"storageFailure", SyncOutcome::Failed, nullptr, "Sync did not complete successfully ",
                    {true, false}}),
    [](const ::testing::TestParamInfo<OutcomeCase> &info) { return std::string(info.param.name); });

TEST_F(ConduitServerTest, aStorageFailureIsNamedWithItsPathAndFreeSpaceOnce)
{
    ASSERT_TRUE(mainApp.start());
    // The path contains characters that mean something in markup. The sync log is expected to show
    // them unchanged.
    const QString path = QDir::tempPath() + QStringLiteral("/outcome-test/<b>&/store.db");
    conduits.clear();
    addConduit({.creator = fourCharCode("aaaa"), .name = QStringLiteral("A"), .priority = 2,
                .whileRunning = [path] {
                    // Two failures are noted and only the first is reported, with its path, the
                    // system's error text and the free space. The second must not add a line or
                    // replace the first.
                    Kx::StorageFailure::note(path, ENOSPC);
                    Kx::StorageFailure::note(QStringLiteral("/elsewhere"), EIO);
                }});
    runSync();
    Kx::StorageFailure::reset();

    const QStringList syncLog = log->syncLog();
    const QString prefix = QLatin1Char('"') + path + QStringLiteral("\" could not be written: ");
    const QStringList named = syncLog.filter(QStringLiteral("could not be written"));
    ASSERT_EQ(named.size(), 1) << qPrintable(syncLog.join('\n'));
    EXPECT_TRUE(named.first().startsWith(prefix)) << qPrintable(named.first());
    EXPECT_TRUE(named.first().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))));
    EXPECT_TRUE(named.first().endsWith(QLatin1String(" free)."))) << qPrintable(named.first());
    EXPECT_EQ(syncLog.at(syncLog.size() - 2), named.first()) << "the line is not the one before the closing line";
    ASSERT_EQ(mainApp.outcomes().size(), 1);
    EXPECT_EQ(mainApp.outcomes().first().second, named.first());
}

// Over the network a handheld with a password syncs only with the bytes
// stored at its last sync, or once the user at the desktop confirms it;
// over USB it syncs as before, unasked.
class HandheldPasswordTest : public ConduitServerTest
{
protected:
    // Sets up an owner with one password stored on the desktop and a handheld that reports
    // another, with the user at the desktop set to refuse. Tests change the one part they are
    // about. The settings are written to disk because later checks read them from there.
    void SetUp() override
    {
        ConduitServerTest::SetUp();
        ASSERT_TRUE(mainApp.start());
        UserManager *users = UserManager::defaultManager();
        users->addUser(QStringLiteral("Ada Lovelace"));
        users->setuserID(QStringLiteral("Ada Lovelace"), 4242);
        users->setAllowNetworkConnect(4242, true);
        users->setUserPassword(4242, kStored);
        users->writePreferences();
        monitor.setUserPassword(kReported);
        mainApp.verifyPasswordAnswer = false;
    }
    // Reads the settings from disk before answering, so a password changed only in memory does not
    // count as stored.
    QByteArray storedAfterwards() const
    {
        UserManager::defaultManager()->readPreferences();
        return UserManager::defaultManager()->userPasswordData(4242);
    }
    // How often the main application was asked to have the password confirmed.
    int questions() const { return mainApp.count(QStringLiteral("verifyPassword:osVersion:")); }

    // Two values that differ in each byte, so a check can tell which of them was kept.
    const QByteArray kReported = QByteArray::fromHex("0156d6dfddd44cb66065d89a7e246919");
    const QByteArray kStored = QByteArray::fromHex("ffeeddccbbaa99887766554433221100");
};

TEST_F(HandheldPasswordTest, overTheNetworkOtherBytesWithoutAConfirmationAreRefused)
{
    link->connectionType = 16;
    runSync();
    EXPECT_TRUE(runs->isEmpty()) << "a conduit ran for an unconfirmed handheld";
    // The user is asked once and says no. The refusal is final for this sync, and the bytes the
    // handheld reported do not replace the stored ones.
    EXPECT_EQ(questions(), 1);
    EXPECT_TRUE(log->syncLog().contains(
        QStringLiteral("The handheld's password was not confirmed; nothing was synchronized.")));
    EXPECT_TRUE(log->syncLog().last().startsWith(QLatin1String("Sync did not complete successfully ")));
    EXPECT_EQ(monitor.count("writeUserID:"), 0);
    EXPECT_EQ(storedAfterwards(), kStored);
}

TEST_F(HandheldPasswordTest, overTheNetworkAConfirmedPasswordSyncs)
{
    link->connectionType = 16;
    // The user confirms, so the sync goes on and the reported bytes become the stored ones. The
    // next network sync with the same bytes then needs no question.
    mainApp.verifyPasswordAnswer = true;
    runSync();
    EXPECT_EQ(runOrder(), QStringList{"A"});
    EXPECT_EQ(questions(), 1);
    EXPECT_EQ(storedAfterwards(), kReported) << "the bytes of this sync are kept";
}

TEST_F(HandheldPasswordTest, theStoredBytesOrALocalLinkNeedNoQuestion)
{
    // Stores the same bytes that the handheld reports, so they match and nobody is asked. The
    // fixture would still answer no, which makes a needless question show up as a refused sync as
    // well.
    UserManager::defaultManager()->setUserPassword(4242, kReported);
    UserManager::defaultManager()->writePreferences();
    link->connectionType = 16;
    runSync();
    EXPECT_EQ(runOrder(), QStringList{"A"});
    EXPECT_EQ(questions(), 0);
}

TEST_F(HandheldPasswordTest, overUSBNothingIsAsked)
{
    // The two passwords still differ here. Over USB that neither stops the sync nor brings up a
    // question.
    link->connectionType = 1;
    runSync();
    EXPECT_EQ(runOrder(), QStringList{"A"});
    EXPECT_EQ(questions(), 0);
}

// Another handheld over the network naming the owner by ID, by name or by
// both syncs only with the owner's password; until then the owner's users,
// settings and stored password stay as they were and nothing is written
// to the handheld.
struct StrangerCase {
    // One handheld that claims to be the owner: the name and ID it gives, its password compared
    // with the stored one, the connection, and whether it may sync and how often the user is
    // asked.
    const char *name;
    const char *handheldName;
    uint32_t handheldID;
    enum Password { None, Wrong, Right } password;
    int32_t connection;
    bool syncs;
    int questions;
};

void PrintTo(const StrangerCase &c, std::ostream *out)
{
    *out << c.name;
}

class StrangerPasswordTest : public HandheldPasswordTest, public ::testing::WithParamInterface<StrangerCase>
{
protected:
    // Lists the stored users as name and ID, such as "name#4242", so that a renamed, renumbered,
    // added or removed user changes the list when it is compared before and after a sync.
    static QStringList userList()
    {
        UserManager *users = UserManager::defaultManager();
        users->readPreferences();
        QStringList list;
        for (uint16_t i = 0; i < users->numUsers(); ++i) {
            QString name;
            uint32_t id = 0;
            users->getUserName(i, &name);
            users->getUserID(i, &id);
            list << name + QLatin1Char('#') + QString::number(id);
        }
        return list;
    }
    // The users' settings as stored (the note of a settings file set aside
    // is the machine's, not a user's).
    static QVariantMap storedSettings()
    {
        // A file that cannot be read gives an empty map. Two such maps would compare as equal, so
        // the test first makes sure that the settings before the sync are not empty.
        const QString domain = QString::fromLatin1(UserManager::kDomain);
        QVariantMap settings =
            Kx::readPropertyListFile(Kx::UserDefaults{domain}.pathForDomain(domain)).valueOr(QVariant()).toMap();
        settings.remove(QStringLiteral("Reported Unreadable Settings"));
        return settings;
    }
};

TEST_P(StrangerPasswordTest, syncsOnlyWithTheOwnersPassword)
{
    const StrangerCase &c = GetParam();
    // Gives the owner a setting besides the password, so that the comparison at the end also
    // covers a change to the owner's pending work. It must be on disk before the settings are
    // recorded below.
    UserManager::defaultManager()->setUserInstall(4242, true);
    UserManager::defaultManager()->writePreferences();
    monitor.setUserName(c.handheldName, c.handheldID);
    // None reports an empty password, Wrong the fixture's other bytes, and Right the bytes stored
    // for the owner.
    monitor.setUserPassword(c.password == StrangerCase::None    ? QByteArray()
                            : c.password == StrangerCase::Wrong ? kReported
                                                                : kStored);
    link->connectionType = c.connection;
    const QStringList usersBefore = userList();
    const QVariantMap settingsBefore = storedSettings();
    ASSERT_FALSE(settingsBefore.isEmpty());

    runSync();

    EXPECT_EQ(questions(), c.questions);
    if (c.syncs) {
        EXPECT_EQ(runOrder(), QStringList{"A"});
        EXPECT_TRUE(log->syncLog().last().startsWith(QLatin1String("Sync completed successfully at ")));
        if (c.connection == 16) {
            // The owner's user, under the handheld's ID now.
            uint32_t owner = 0;
            // The owner is looked up by name because the ID may have changed: a handheld with the
            // owner's name, the right password and ID 777 moves the user away from 4242. The
            // stored password must come along.
            ASSERT_EQ(UserManager::defaultManager()->getIDFromName(QStringLiteral("Ada Lovelace"), &owner), 0);
            EXPECT_EQ(UserManager::defaultManager()->userPasswordData(owner), kStored);
        }
        return;
    }
    EXPECT_TRUE(runs->isEmpty()) << "a conduit ran for a refused handheld";
    EXPECT_TRUE(log->syncLog().contains(
        QStringLiteral("The handheld's password was not confirmed; nothing was synchronized.")));
    EXPECT_TRUE(log->syncLog().last().startsWith(QLatin1String("Sync did not complete successfully ")));
    EXPECT_EQ(monitor.count("writeUserID:"), 0) << "the handheld's user record was written";
    // The refusal has to come before anything is adopted from the handheld. The users, the
    // password and the whole settings map are compared with their state before the sync.
    EXPECT_EQ(userList(), usersBefore);
    EXPECT_EQ(storedAfterwards(), kStored);
    EXPECT_EQ(storedSettings(), settingsBefore) << "the refused sync changed the settings";
}

// Without a password the handheld is refused at once, with no question, as there is nothing to
// confirm. A wrong one brings one question, answered no here. The right one passes unasked,
// whether ID, name or both match, and the name matches in other case too. The last row shows that
// USB needs no password.
INSTANTIATE_TEST_SUITE_P(
    Table, StrangerPasswordTest,
    ::testing::Values(
        StrangerCase{"sameIDNoPassword", "Mallory", 4242, StrangerCase::None, 16, false, 0},
        StrangerCase{"sameIDWrongPassword", "Mallory", 4242, StrangerCase::Wrong, 16, false, 1},
        StrangerCase{"sameIDRightPassword", "Mallory", 4242, StrangerCase::Right, 16, true, 0},
        StrangerCase{"sameNameNoPassword", "Ada Lovelace", 777, StrangerCase::None, 16, false, 0},
        StrangerCase{"sameNameOtherCaseNoPassword", "ADA LOVELACE", 777, StrangerCase::None, 16, false, 0},
        StrangerCase{"sameNameWrongPassword", "Ada Lovelace", 777, StrangerCase::Wrong, 16, false, 1},
        StrangerCase{"sameNameRightPassword", "Ada Lovelace", 777, StrangerCase::Right, 16, true, 0},
        StrangerCase{"bothNoPassword", "Ada Lovelace", 4242, StrangerCase::None, 16, false, 0},
        StrangerCase{"bothWrongPassword", "Ada Lovelace", 4242, StrangerCase::Wrong, 16, false, 1},
        StrangerCase{"bothRightPassword", "Ada Lovelace", 4242, StrangerCase::Right, 16, true, 0},
        StrangerCase{"usbNoPassword", "Ada Lovelace", 4242, StrangerCase::None, 1, true, 0}),
    [](const ::testing::TestParamInfo<StrangerCase> &info) { return std::string(info.param.name); });

// A user without a password, and a handheld no desktop user knows, are not
// asked for one they never had.
TEST_F(ConduitServerTest, overTheNetworkAUserWithoutAPasswordSyncsUnasked)
{
    // No password is stored for this user and the test sets none on the handheld, so there is
    // nothing to compare and the sync runs without a question.
    ASSERT_TRUE(mainApp.start());
    UserManager *users = UserManager::defaultManager();
    users->addUser(QStringLiteral("Ada Lovelace"));
    users->setuserID(QStringLiteral("Ada Lovelace"), 4242);
    users->setAllowNetworkConnect(4242, true);
    users->writePreferences();
    link->connectionType = 16;
    runSync();
    EXPECT_EQ(runOrder(), QStringList{"A"});
    EXPECT_EQ(mainApp.count(QStringLiteral("verifyPassword:osVersion:")), 0);
}

TEST_F(ConduitServerTest, anUnknownHandheldWithAPasswordIsRefusedOverTheNetworkUnasked)
{
    ASSERT_TRUE(mainApp.start());
    // The desktop has no user at all, so there are no stored bytes this password could match and
    // no owner who could confirm it. The handheld is refused and no user is created for it.
    monitor.setUserPassword(QByteArray::fromHex("0156d6dfddd44cb66065d89a7e246919"));
    link->connectionType = 16;
    runSync();
    EXPECT_TRUE(runs->isEmpty());
    EXPECT_EQ(mainApp.count(QStringLiteral("verifyPassword:osVersion:")), 0);
    EXPECT_EQ(UserManager::defaultManager()->numUsers(), 0);
}

// A settings file set aside as unreadable shows in the Sync Log once, not
// only on standard error.
TEST_F(ConduitServerTest, aSettingsFileSetAsideIsReportedInTheSyncLog)
{
    const QString domain = QString::fromLatin1(UserManager::kDomain);
    // Puts a file where an unreadable settings file would have been set aside by an earlier start.
    // The folder may not exist yet, so it is created first. The sync log must then name this path
    // in a single report.
    const QString aside = Kx::UserDefaults{domain}.pathForDomain(domain) + QStringLiteral(".unreadable");
    QDir().mkpath(QFileInfo(aside).path());
    QFile file(aside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<plist><dict><key>broken");
    file.close();
    ASSERT_TRUE(mainApp.start());
    runSync();
    EXPECT_EQ(log->syncLog().filter(QStringLiteral("The settings file could not be read")).size(), 1)
        << qPrintable(log->syncLog().join(QLatin1Char('\n')));
    EXPECT_TRUE(log->syncLog().join(QLatin1Char('\n')).contains(aside));
}

TEST_F(ConduitServerTest, unreadableUserRecordEndsTheSyncWithAnAlert)
{
    ASSERT_TRUE(mainApp.start());
    // The handheld's user cannot be read, so nobody knows whose data this is. No conduit may run;
    // the main application shows one alert, the session is ended and the sync log still gets its
    // closing line.
    monitor.failWith("readUserID:", 0x4003);
    runSync();

    EXPECT_TRUE(runs->isEmpty());
    EXPECT_EQ(mainApp.count(QStringLiteral("displayErrorAlert:")), 1);
    EXPECT_GE(link->stopSyncCalls, 1);
    ASSERT_FALSE(log->syncLog().isEmpty());
    EXPECT_TRUE(log->syncLog().last().startsWith(QLatin1String("Sync did not complete successfully ")));
}

TEST_F(ConduitServerTest, databaseQuestionOutsideASyncAnswersWriteFailed)
{
    ConduitServer::Environment environment;
    // This second server is given only a monitor link and is never started. With no sync in
    // progress it answers the question with an error and leaves the caller's data empty.
    environment.monitor = std::make_unique<TestMonitorLink>(link);
    ConduitServer idle(std::move(environment));
    QByteArray data;
    EXPECT_EQ(idle.dbInfo(QStringLiteral("MemoDB"), &data), kSyncErrWriteFailed);
    EXPECT_TRUE(data.isEmpty());
}

// A place where Conduitor may be installed, and the main application's bundle that belongs to it.
struct PathCase {
    const char *name;
    const char *conduitor;
    const char *mainApplication;
};

// Names the case in test listings, not its bytes.
void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.name;
}


class MainApplicationPathTest : public ::testing::TestWithParam<PathCase>
{
};

// The path is worked out from the text alone: the bundles in the table need not exist on the
// machine that runs the test.
TEST_P(MainApplicationPathTest, followsTheBundleLayout)
{
    EXPECT_EQ(ConduitServer::mainApplicationPath(QLatin1String(GetParam().conduitor)),
              QLatin1String(GetParam().mainApplication));
}

// Inside the main application the path loses its last three parts, Contents, SharedSupport and
// Conduitor.app, and what remains is the main application. Otherwise only the last part is
// replaced, which gives the bundle of that name in the same folder.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MainApplicationPathTest,
    ::testing::Values(PathCase{"insideSharedSupport",
                               "/usr/lib/corvane/Corvane for Palm OS.app/Contents/SharedSupport/Conduitor.app",
                               "/usr/lib/corvane/Corvane for Palm OS.app"},
                      PathCase{"besideIt", "/usr/lib/corvane/Conduitor.app",
                               "/usr/lib/corvane/Corvane for Palm OS.app"}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

} // namespace
