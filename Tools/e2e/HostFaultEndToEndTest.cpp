// Whole HotSyncs whose Conduitor goes wrong: a conduit in the user's own
// conduit folder that crashes, calls exit() or hangs, a Conduitor killed in
// the middle of a backup, and a link dropped before Conduitor starts. The
// handheld is never left waiting: it gets EndOfSync within a few seconds,
// the Sync Log says the sync did not complete, nothing of the backup is
// lost, and the next HotSync completes.

#include "NotifiedEndToEndSync.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>

#include <sys/types.h>

namespace {

using namespace EndToEnd;

const QString kSuccess = QStringLiteral("Sync completed successfully");
const QString kNotCompleted = QStringLiteral("Sync did not complete successfully");
constexpr int kEndOfSyncWithin = 6000;

class HostFaultSync : public NotifiedEndToEndSync
{
protected:
    QProcessEnvironment environment() const override
    {
        QProcessEnvironment env = NotifiedEndToEndSync::environment();
        env.insert(QStringLiteral("HOST_FAULT_TEST_ACTION_FILE"), home(QStringLiteral("host-fault-action")));
        env.insert(QStringLiteral("CORVANE_TIMING_SCALE"), QStringLiteral("0.05"));
        // In a sanitizer build the crash is the programs' own handler's to
        // report, as in the user's build.
        const QString sanitizer = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (sanitizer.isEmpty() ? QString() : sanitizer + QLatin1Char(':')) + QStringLiteral("handle_segv=0"));
        return env;
    }

    // The conduit in the user's own conduit folder, as a user installs one.
    void installHostFaultConduit()
    {
        const QString folder = home(QStringLiteral(".local/share/Palm HotSync/Conduits"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::link(stageDir() + QStringLiteral("/lib/corvane-tests/HostFaultTestConduit.bundle"),
                                folder + QStringLiteral("/HostFaultTestConduit.bundle")));
    }

    // What the conduit does in the syncs from now on.
    void setAction(const QString &action)
    {
        mAction = action;
        QFile file(home(QStringLiteral("host-fault-action")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(action.toUtf8() + '\n');
        QFile::remove(home(QStringLiteral("host-fault-action.started")));
    }

    // Whether the handheld has received a request of that function so far.
    static bool requested(const QString &transcript, const char *function)
    {
        QFile file(transcript);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.value(QStringLiteral("direction")).toString() == QLatin1String("request") &&
                entry.value(QStringLiteral("function")).toString() == QLatin1String(function))
                return true;
        }
        return false;
    }

    // A sync that waits in `during` for `started` (true once the fault is
    // under way), then does `fault`; mFaultToEndOfSync is how long the
    // handheld then waited for EndOfSync (-1: it never came).
    Session faultySync(const QStringList &options, const std::function<bool(const QString &)> &started,
                       const std::function<void()> &fault = {})
    {
        mFaultToEndOfSync = -1;
        mResultsBeforeFault = applicationResults();
        return sync(options, [&](const QString &transcript) {
            if (!waitFor([&] { return started(transcript); }, 60000)) {
                ADD_FAILURE() << "the fault never began";
                return;
            }
            QElapsedTimer timer;
            timer.start();
            if (fault)
                fault();
            if (waitFor([&] { return requested(transcript, kEndOfSync); }, 30000))
                mFaultToEndOfSync = timer.elapsed();
        });
    }

    bool conduitStarted() const
    {
        QFile file(home(QStringLiteral("host-fault-action.started")));
        return file.open(QIODevice::ReadOnly) && file.readAll() == mAction.toUtf8();
    }

    void killConduitor()
    {
        const QList<qint64> found = ourPrograms(QStringLiteral("Conduitor"));
        ASSERT_EQ(found.size(), 1) << "Conduitors of this test: " << found.size();
        ASSERT_EQ(::kill(pid_t(found.first()), SIGKILL), 0);
    }

    // After the fault: the handheld got EndOfSync soon, and the next
    // HotSync, with a conduit that behaves, completes.
    void expectTheNextSyncCompletes(const Session &faulty)
    {
        EXPECT_TRUE(faulty.requests().contains(QLatin1String(kEndOfSync))) << mSimulatorErrors.constData();
        EXPECT_GE(mFaultToEndOfSync, 0) << "the handheld got no EndOfSync";
        EXPECT_LT(mFaultToEndOfSync, kEndOfSyncWithin);
        EXPECT_EQ(faulty.exitCode, 0) << mSimulatorErrors.constData();

        // The main application hears of a dead Conduitor a few seconds
        // after the handheld does; a HotSync that reaches it before it has
        // ended the dead one's sync is refused, so the user's next HotSync
        // here comes once the desktop has reported the failed one.
        EXPECT_TRUE(waitFor(
            [this] {
                return applicationResults() > mResultsBeforeFault ||
                       ourPrograms(QStringLiteral("Corvane for Palm OS")).isEmpty();
            },
            30000));
        setAction(QStringLiteral("none"));
        ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
        const Session next = sync();
        EXPECT_EQ(next.exitCode, 0) << mSimulatorErrors.constData();
        const QString log = latestSyncLog();
        // The debug log says where a refused sync stopped (its handheld
        // text may hold NULs).
        EXPECT_TRUE(log.contains(kSuccess)) << qPrintable(log) << "debug log:\n"
                                            << qPrintable(debugLogText().replace(QChar(0), QLatin1Char('?')).right(6000));
        EXPECT_TRUE(log.contains(QLatin1String("Host Fault Test: ran")) || !runsHostFaultConduit()) << qPrintable(log);
    }

    // How many syncs the main application has ended so far.
    qsizetype applicationResults() const { return debugLogText().count(QLatin1String("localEndSync;")); }

    bool runsHostFaultConduit() const
    {
        return QFileInfo::exists(home(QStringLiteral(".local/share/Palm HotSync/Conduits/HostFaultTestConduit.bundle")));
    }

    // The program's crash logs; the crash reporter marks the one it has
    // shown with "CV_".
    QStringList crashLogs(const QString &program) const
    {
        return QDir(home(QStringLiteral(".local/state/Logs/CrashReporter")))
            .entryList({program + QStringLiteral("_*.crash"), QStringLiteral("CV_") + program + QStringLiteral("_*.crash")},
                       QDir::Files);
    }

    QList<Kx::Test::FakeNotificationServer::Notification> notificationsTitled(const QString &summary) const
    {
        QList<Kx::Test::FakeNotificationServer::Notification> found;
        for (const auto &notification : mNotifications.notifications())
            if (notification.summary == summary)
                found.append(notification);
        return found;
    }

    QString mAction = QStringLiteral("none");
    qint64 mFaultToEndOfSync = -1;
    qsizetype mResultsBeforeFault = 0;
};

#ifndef CORVANE_E2E_SWEEP
// exit() in a conduit is its ExitToShell: the sync ends at once with the
// conduit failed, then the user is told which conduit it was.
TEST_F(HostFaultSync, aConduitCallingExitEndsTheSyncAndIsNamed)
{
    installHostFaultConduit();
    setAction(QStringLiteral("exit"));
    startMonitor();
    const Session faulty = faultySync({}, [this](const QString &) { return conduitStarted(); });
    const QString log = latestSyncLog();
    EXPECT_TRUE(log.contains(QLatin1String("Failed Host Fault Test (0x4015)"))) << qPrintable(log);
    EXPECT_FALSE(log.contains(kSuccess)) << qPrintable(log);
    ASSERT_TRUE(mNotifications.waitForNotifications(1));
    const auto alerts = notificationsTitled(QStringLiteral("Improper Call"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().body.contains(QLatin1String("\"Host Fault Test\" improperly called ExitToShell")))
        << qPrintable(alerts.first().body);
    EXPECT_EQ(alerts.first().hints.value(QStringLiteral("urgency")).toInt(), 2);
    expectTheNextSyncCompletes(faulty);
}

// A conduit that never returns holds the sync until the user ends
// Conduitor; the handheld hears of it at once.
TEST_F(HostFaultSync, aHungConduitsConduitorKilledEndsTheSession)
{
    installHostFaultConduit();
    setAction(QStringLiteral("hang"));
    startMonitor();
    const Session faulty =
        faultySync({}, [this](const QString &) { return conduitStarted(); }, [this] { killConduitor(); });
    const QString log = latestSyncLog();
    EXPECT_TRUE(log.contains(kNotCompleted)) << qPrintable(log);
    EXPECT_FALSE(log.contains(kSuccess)) << qPrintable(log);
    expectTheNextSyncCompletes(faulty);
}
#else
// Slower cases, in the sweep binary (label "sweep"): each costs a start of
// every program per sync, and what they check has faster tests of its own
// (the stack space in the hosts' tests, the partial-file clean-up in the
// backup conduit's).
// Any thread of the conduit hears 20000 bytes of stack, and the end of the
// sync lets go of the card managers.
TEST_F(HostFaultSync, aConduitHearsItsStackSpaceAndTheSyncReleasesTheManagers)
{
    installHostFaultConduit();
    setAction(QStringLiteral("stack"));
    startMonitor();
    const Session session = sync();
    EXPECT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();
    const QString log = latestSyncLog();
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("Host Fault Test: stack space 20000, 20000 on thread [1-9]\\d* \\(0\\)"))))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(kSuccess)) << qPrintable(log);
    EXPECT_TRUE(debugLogText().contains(QLatin1String("VFSManager released"))) << qPrintable(debugLogText());
}

// A conduit that crashes takes Conduitor with it: its crash log is written,
// and the monitor ends the session and says so in the Sync Log.
TEST_F(HostFaultSync, aCrashingConduitLeavesACrashLogAndTheMonitorEndsTheSession)
{
    installHostFaultConduit();
    setAction(QStringLiteral("segfault"));
    startMonitor();
    const Session faulty = faultySync({}, [this](const QString &) { return conduitStarted(); });
    EXPECT_EQ(crashLogs(QStringLiteral("Conduitor")).size(), 1)
        << qPrintable(QDir(home(QStringLiteral(".local/state/Logs/CrashReporter"))).entryList().join(", "));
    const QString log = latestSyncLog();
    EXPECT_TRUE(log.contains(kNotCompleted)) << qPrintable(log);
    EXPECT_FALSE(log.contains(kSuccess)) << qPrintable(log);
    expectTheNextSyncCompletes(faulty);
}

// Conduitor killed while the backup conduit copies a changed database: the
// earlier backup file stays as it was, and the next sync leaves no partial
// copy behind.
TEST_F(HostFaultSync, conduitorKilledDuringACopyKeepsTheBackupAndTheNextSyncCleansUp)
{
    startMonitor();
    ASSERT_EQ(sync().exitCode, 0) << mSimulatorErrors.constData();
    const QMap<QString, QByteArray> before = backupFiles();
    ASSERT_TRUE(before.contains(QStringLiteral("MemoDB.pdb"))) << qPrintable(latestSyncLog());
    changeHandheldDatabase(QStringLiteral("MemoDB.pdb"), 0);

    ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
    const auto readingRecords = [](const QString &transcript) { return requested(transcript, "0x20"); };
    const Session faulty = faultySync({QStringLiteral("--delay-function"), QStringLiteral("0x20"),
                                       QStringLiteral("--delay"), QStringLiteral("3000")},
                                      readingRecords, [this] { killConduitor(); });
    EXPECT_EQ(backupFiles().value(QStringLiteral("MemoDB.pdb")), before.value(QStringLiteral("MemoDB.pdb")));
    EXPECT_TRUE(backupFiles().contains(QStringLiteral(".MemoDB.pdb.partial"))) << "the copy was not under way";
    EXPECT_TRUE(latestSyncLog().contains(kNotCompleted)) << qPrintable(latestSyncLog());

    expectTheNextSyncCompletes(faulty);
    const QMap<QString, QByteArray> after = backupFiles();
    for (auto it = after.begin(); it != after.end(); ++it)
        EXPECT_FALSE(it.key().startsWith(QLatin1Char('.'))) << "left behind: " << qPrintable(it.key());
    EXPECT_NE(after.value(QStringLiteral("MemoDB.pdb")), before.value(QStringLiteral("MemoDB.pdb")))
        << "the changed memos were not backed up";
}

// A link that drops at the monitor's first ReadFeature, before Conduitor
// has its session: the HotSync right after it is not kept waiting.
TEST_F(HostFaultSync, aHotSyncRightAfterOneDroppedBeforeConduitorCompletes)
{
    startMonitor();
    sync({QStringLiteral("--drop-at"), QStringLiteral("0x38")});
    ASSERT_TRUE(waitFor([this] { return listeningOn(mPort); }, 30000));
    const Session next = sync();
    EXPECT_EQ(next.exitCode, 0) << mSimulatorErrors.constData();
    EXPECT_TRUE(latestSyncLog().contains(kSuccess)) << qPrintable(latestSyncLog());
    EXPECT_EQ(debugLogText().count(QLatin1String("cannot register the Conduitor name")), 0) << qPrintable(debugLogText());
}
#endif

} // namespace
