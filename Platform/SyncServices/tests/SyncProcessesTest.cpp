/*
 * Checks what holds between processes that share one truth: entity locks, recovery after a process
 * is killed, and the notifications that follow commits and the switching off of syncing. A helper
 * program started through Peer holds an entity and exchanges text lines with the test, which
 * itself acts as clients A and B. A test has to read the peer's "locked" line before it relies on
 * the lock. Alerts and notifications arrive while the event loop runs, so the tests that expect
 * them poll with waitUntil.
 */
#include "SyncTestFixture.h"

#include "Clock.h"
#include "DistributedNotificationCenter.h"
#include "ISyncConstants.h"
#include "MainThread.h"
#include "SyncTruthDump.h"
#include "SyncTruthStore.h"
#include "TestClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <signal.h>

using namespace SyncTest;

namespace {

// Turns the event loop between checks, since a plain sleep would hold up the callbacks that `done`
// depends on. The condition is tested before the time, so one that is already true succeeds
// whatever the limit.
bool waitUntil(const std::function<bool()> &done, int milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Runs the helper under its own client identifier. Its standard error passes through to the test's
// output, which keeps standard output for the lines waitFor reads. The constructor only launches
// it, so wait for a line before counting on anything the peer does.
class Peer
{
public:
    explicit Peer(const QString &entity, const QString &client = QStringLiteral("com.kestrix.test.Peer"))
    {
        mProcess.setProgram(QStringLiteral(SYNC_TEST_PEER));
        mProcess.setArguments({client, entity});
        mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mProcess.start();
    }
    ~Peer()
    {
        // A failed assertion leaves the test early; a peer still running is then killed here
        // instead of going on holding its entity.
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished(5000);
        }
    }
    // Lines that don't match are read and dropped, so expected lines must be awaited in the order
    // the peer prints them. The 10 seconds limit each wait for new output, not the whole call.
    bool waitFor(const QByteArray &line)
    {
        // waitForReadyRead also returns false once the process has ended; canReadLine then still
        // gets at the lines left in the buffer.
        while (mProcess.waitForReadyRead(10000) || mProcess.canReadLine()) {
            while (mProcess.canReadLine())
                if (mProcess.readLine().trimmed() == line)
                    return true;
        }
        return false;
    }
    void send(const QByteArray &line)
    {
        mProcess.write(line + '\n');
        mProcess.waitForBytesWritten(5000);
    }
    QProcess &process() { return mProcess; }

private:
    QProcess mProcess;
};

using SyncProcesses = Fixture;

TEST_F(SyncProcesses, peerHoldingAnEntityBlocksItUntilItFinishes)
{
    Peer peer(kGroup);
    ASSERT_TRUE(peer.waitFor("locked"));
    {
        Kx::TestClock clock;
        Kx::ScopedClock installed(clock);
        // Both readings come from the installed clock, so the one second is counted in its time.
        // The clock goes out of scope before the 30-second wait below.
        const auto started = clock.monotonicTime();
        EXPECT_EQ(ISyncSession::begin(b(), {kGroup}, deadlineAfter(std::chrono::seconds(1))), nullptr);
        EXPECT_GE(clock.monotonicTime() - started, std::chrono::seconds(1)) << "gave up before the deadline";
        auto disjoint = ISyncSession::begin(b(), {kParent, kChild}, deadlineAfter(std::chrono::milliseconds(1)));
        EXPECT_NE(disjoint, nullptr) << "disjoint entities begin at once";
    }
    peer.send("commit");
    auto later = ISyncSession::begin(b(), {kGroup}, deadlineAfter(std::chrono::seconds(30)));
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(peer.waitFor("done"));
    const auto changes = pullAll(*later, {kGroup});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].record->value("title").toString(), "peer");
    later->cancelSyncing();
}

TEST_F(SyncProcesses, killedPeerFreesItsLocksAndLosesItsStaging)
{
    const QByteArray before = dump();
    {
        Peer peer(kGroup);
        ASSERT_TRUE(peer.waitFor("locked"));
        EXPECT_NE(dump(), before) << "the peer's push is staged";
        ::kill(pid_t(peer.process().processId()), SIGKILL);
        peer.process().waitForFinished(5000);
    }
    // SIGKILL gives the peer no chance to clean up, so its lock and staged push must be undone
    // from outside it. The dump is compared after B has begun on the same entity.
    auto s = begin(b(), {kGroup});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dump(), before);
    ISyncClient *peerClient = manager().clientWithIdentifier("com.kestrix.test.Peer");
    ASSERT_NE(peerClient, nullptr);
    EXPECT_EQ(peerClient->lastSyncStatus(kGroup), ISyncStatusFailed);
    s->cancelSyncing();
}

TEST_F(SyncProcesses, alertsFollowCommitsOnTheMainThreadAndNotNoOps)
{
    if (!Kx::DistributedNotificationCenter::defaultCenter()->isAvailable())
        GTEST_SKIP() << "no session bus";
    int alerts = 0;
    bool onMainThread = false;
    QStringList alerted;
    b().setSyncAlertHandler([&](ISyncClient &client, const QStringList &entities) {
        ++alerts;
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        alerted = entities;
        EXPECT_EQ(&client, &b());
    });
    QList<Kx::DistributedNotification> truthChanged;
    QObject context;
    Kx::DistributedNotificationCenter::defaultCenter()->addObserver(
        &context, ISyncTruthChangedNotification, QString(),
        [&](const Kx::DistributedNotification &n) { truthChanged << n; });

    sync(a(), {{"p1", parent("Ann")}});
    ASSERT_TRUE(waitUntil([&] { return alerts == 1 && truthChanged.size() == 1; }));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(alerted, QStringList{kParent});
    EXPECT_EQ(truthChanged[0].object, a().identifier());
    EXPECT_EQ(truthChanged[0].userInfo.value("entityNames").toStringList(), QStringList{kParent});

    sync(a(), {{"p1", parent("Ann")}}); // an echo: nothing to say
    // An alert that must not come can't be waited for. A marker posted after the sync is awaited
    // instead: once it is seen, both counts must still be 1.
    QObject marker;
    bool markerSeen = false;
    Kx::DistributedNotificationCenter::defaultCenter()->addObserver(&marker, "com.kestrix.test.Marker", QString(),
                                                                     [&](const auto &) { markerSeen = true; });
    Kx::DistributedNotificationCenter::defaultCenter()->postNotification("com.kestrix.test.Marker");
    ASSERT_TRUE(waitUntil([&] { return markerSeen; }));
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(truthChanged.size(), 1);

    // B no longer follows applications' commits.
    b().setShouldSynchronize(false, ISyncClientType::App);
    // The new count makes this a real commit, so truthChanged goes from 1 to 2 while alerts stays
    // at 1.
    sync(a(), {{"p1", parent("Ann", {{"count", 2}})}});
    ASSERT_TRUE(waitUntil([&] { return truthChanged.size() == 2; }));
    markerSeen = false;
    Kx::DistributedNotificationCenter::defaultCenter()->postNotification("com.kestrix.test.Marker");
    ASSERT_TRUE(waitUntil([&] { return markerSeen; }));
    EXPECT_EQ(alerts, 1);
}

TEST_F(SyncProcesses, switchingOffAnnouncesNoAndBeginFailsAtOnce)
{
    if (!Kx::DistributedNotificationCenter::defaultCenter()->isAvailable())
        GTEST_SKIP() << "no session bus";
    QStringList seen;
    QObject context;
    Kx::DistributedNotificationCenter::defaultCenter()->addObserver(
        &context, ISyncAvailabilityChangedNotification, QString(),
        [&](const Kx::DistributedNotification &n) { seen << n.object; });
    manager().setEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return seen == QStringList{"NO"}; }));
    EXPECT_FALSE(manager().isEnabled());
    // With a deadline in the distant future, a begin() that waited would hang here; it has to
    // return null at once. Clients and snapshots stay readable meanwhile.
    EXPECT_EQ(ISyncSession::begin(b(), kAll, distantFuture()), nullptr);
    EXPECT_NE(manager().clientWithIdentifier(b().identifier()), nullptr);
    EXPECT_TRUE(manager().snapshotOfRecordsInTruth(kAll, nullptr).has_value());
    manager().setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return seen == QStringList({"NO", "YES"}); }));
    EXPECT_NE(begin(b()), nullptr);
}

} // namespace
