/*
 * Starts the built bridge as a child process and checks its exit status, its output and what it
 * leaves behind. One test gives it a private, empty session bus to see it fail before it touches
 * the truth. The fixture's tests need a running PIM service and are skipped without one; they
 * change the address book from the test process through PimStore, then look for the effect in the
 * truth or among the login items.
 */
#include "ISyncManager.h"
#include "LoginItems.h"
#include "PimStore.h"
#include "PimTestService.h"
#include "SyncTestFixture.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Kx::Pim;

namespace {

struct ProgramRun {
    // Stays apart from real exit statuses, so a run that crashed cannot pass for one that returned
    // 0, 1 or 2.
    int exitCode = -1;
    QByteArray out, err;
};

ProgramRun runBridge(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PIM_BRIDGE_PROGRAM), args);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(), p.readAllStandardError()};
}

// The database whose absence shows that a failed run never opened the truth.
QString truthFile()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/SyncServices/Truth.sqlite");
}

} // namespace

TEST(PimBridgeProgram, answersHelpAndRefusesUnknownArguments)
{
    const ProgramRun help = runBridge({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--list-sources"));
    const ProgramRun bad = runBridge({QStringLiteral("--sometimes")});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("unknown arguments: --sometimes")) << bad.err.constData();
}

TEST(PimBridgeProgram, withoutThePimServiceSaysSoExitsOneAndLeavesTheTruthAlone)
{
    // A session bus that offers no services at all.
    const QString dir = Kx::Test::homeDir() + QStringLiteral("/bare-bus");
    QDir().mkpath(dir);
    QFile config(dir + QStringLiteral("/bus.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The configuration names no service folders, so the bus cannot start a PIM service on demand
    // as a normal session bus could.
    config.write(("<busconfig><type>session</type><listen>unix:dir=" + dir.toUtf8() +
                  "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>"));
    config.close();
    QProcess daemon;
    // With --nofork the bus stays our direct child, so the kill() at the end reaches it.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    // unix:dir= lets the daemon pick the socket's name, so the real address is known only from the
    // line it prints.
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the child gets this address; the test process keeps its own bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

    for (const char *mode : {"--once", "--list-sources"}) {
        const ProgramRun run = runBridge({QLatin1String(mode)}, env);
        EXPECT_EQ(run.exitCode, 1) << mode;
        // Exactly one line: the registry's message, with no second complaint from the mode that
        // asked for it.
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
        EXPECT_TRUE(run.err.contains("not available")) << run.err.constData();
    }
    EXPECT_FALSE(QFile::exists(truthFile())) << "the truth was opened";
    daemon.kill();
    daemon.waitForFinished();
}

// Each test gets its own registry from the started service and keeps it until the test ends.
class PimBridgeProgramWithService : public ::testing::Test
{
protected:
    // GTEST_SKIP returns from SetUp() at once and keeps the test body from running, so the tests
    // may use mRegistry without checking it.
    void SetUp() override
    {
        QString why;
        mRegistry = Kx::Test::startPimService(&why);
        if (!mRegistry)
            GTEST_SKIP() << qPrintable(why);
        SyncTest::installBuiltInSchemas();
    }
    std::unique_ptr<PimSourceRegistry> mRegistry;
};

TEST_F(PimBridgeProgramWithService, listsTheSourcesAndSyncsOnce)
{
    const ProgramRun list = runBridge({QStringLiteral("--list-sources")});
    ASSERT_EQ(list.exitCode, 0) << list.err.constData();
    // The tabs around the UID make this a match of the whole field, not of a longer UID that
    // happens to contain it.
    EXPECT_TRUE(list.out.contains("address book\tsystem-address-book\t")) << list.out.constData();
    EXPECT_TRUE(list.out.contains("task list\tsystem-task-list\t")) << list.out.constData();

    QString error;
    auto book = PimStore::connect(*mRegistry, *mRegistry->defaultSource(PimSourceKind::AddressBook), &error);
    ASSERT_TRUE(book) << qPrintable(error);
    // The one new contact is what the "1 sent to the truth" below counts.
    ASSERT_TRUE(book->create("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Hopper;Grace;;;\r\nFN:Grace Hopper\r\nEND:VCARD\r\n", &error));
    const ProgramRun once = runBridge({QStringLiteral("--once")});
    ASSERT_EQ(once.exitCode, 0) << once.err.constData();
    EXPECT_TRUE(once.out.contains("1 sent to the truth")) << once.out.constData();
    // Read from this process, so the contact must have reached the stored truth and not just the
    // child's memory.
    const auto snapshot = ISyncManager::sharedManager()->snapshotOfRecordsInTruth({QStringLiteral("com.apple.contacts.Contact")}, nullptr);
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->records().size(), 1);
    EXPECT_EQ(snapshot->records().first().toMap().value(QStringLiteral("last name")), QStringLiteral("Hopper"));
}

TEST_F(PimBridgeProgramWithService, runsOnceALoginWithItsAutostartEntryUntilSwitchedOff)
{
    QProcess service;
    service.start(QStringLiteral(PIM_BRIDGE_PROGRAM), {});
    ASSERT_TRUE(service.waitForStarted(5000));
    const QString entry = Kx::loginItemsFolder() + QStringLiteral("/corvane-pim-bridge.desktop");
    // Waits up to 300 times 100 ms, 30 s in all. waitForFinished() serves as the pause because it
    // returns early if the program ends.
    for (int i = 0; i < 300 && !QFile::exists(entry); ++i)
        service.waitForFinished(100);
    ASSERT_TRUE(QFile::exists(entry)) << service.readAllStandardError().constData();
    EXPECT_EQ(Kx::readLoginItem(entry)->bundleIdentifier, QStringLiteral("com.kestrix.corvane.pimbridge"));

    // The service claims its name before it writes the entry, so once the entry exists this second
    // start is sure to find the name taken.
    const ProgramRun second = runBridge({});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.out.contains("already running")) << second.out.constData() << second.err.constData();

    {
        Kx::UserDefaults defaults(QStringLiteral("com.kestrix.corvane.palmos"));
        // Switched off before the contact is created, because the running service reads the
        // setting again only when a sync comes due.
        ASSERT_TRUE(defaults.setObject(false, QStringLiteral("PIMBridgeEnabled")));
    }
    // A change on the desktop wakes it; it finds itself switched off.
    QString error;
    auto book = PimStore::connect(*mRegistry, *mRegistry->defaultSource(PimSourceKind::AddressBook), &error);
    ASSERT_TRUE(book);
    // The watched address book reports this change, the service's timer runs out, and the sync
    // that follows finds the setting off and quits. The 30 s below leave room for that delay.
    ASSERT_TRUE(book->create("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Wake;;;;\r\nFN:Wake\r\nEND:VCARD\r\n", &error));
    ASSERT_TRUE(service.waitForFinished(30000)) << "the service kept running";
    EXPECT_EQ(service.exitCode(), 0) << service.readAllStandardError().constData();
    // The entry is removed before the program quits, so there is no need to wait for it here.
    EXPECT_FALSE(QFile::exists(entry));
}
