// Whole HotSyncs over Bluetooth: handheld-sim plays BlueZ on a private bus
// standing for the system bus and opens an RFCOMM channel to the staged
// monitor's serial-port profile, which listens on Bluetooth only.

#include "EndToEndFixture.h"

#include "AtomicFile.h"
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>

namespace {

using namespace EndToEnd;

// Sets up each test for a sync over Bluetooth alone. A test that needs the network first has to
// clear mLinkArguments and write other settings, then restore both.
class EndToEndBluetooth : public EndToEndSync
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSystemBus().isEmpty()) << "no dbus-daemon for the system bus";
        EndToEndSync::SetUp();
        // A failed ASSERT in the base SetUp() only leaves that function, so it has to be asked
        // about here before the settings are written.
        if (HasFatalFailure())
            return;
        writeBluetoothSettings({});
        mLinkArguments = {QStringLiteral("--bluetooth")};
    }

    // Bluetooth the only link listened on.
    void writeBluetoothSettings(QVariantMap changes)
    {
        // insert() replaces a value already there, so these two win over whatever the caller
        // passed under the same keys. The map is taken by value, which leaves the caller's own as
        // it was.
        changes.insert(QStringLiteral("Listen on Network"), false);
        changes.insert(QStringLiteral("Listen on Bluetooth"), true);
        writeSettings(changes);
    }

    // The monitor looks for BlueZ once, as it starts: the simulator serves
    // it first.
    void startMonitorOnceBlueZServes()
    {
        // A named connection of the test's own. A later call in the same process gets the existing
        // one back under this name.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("e2e-system"));
        ASSERT_TRUE(bus.isConnected());
        // Must pass before the monitor starts: one started earlier would find no BlueZ and not
        // look again.
        ASSERT_TRUE(waitFor([&] { return bus.interface()->isServiceRegistered(QStringLiteral("org.bluez")).value(); },
                            30000))
            << "handheld-sim never served BlueZ";
        mMonitor.setProcessEnvironment(environment());
        mMonitor.setProcessChannelMode(QProcess::MergedChannels);
        mMonitor.start(stageDir() + QStringLiteral("/bin/corvane-monitor"), {});
        ASSERT_TRUE(mMonitor.waitForStarted(10000));
    }
};

TEST_F(EndToEndBluetooth, wholeSyncOverAnRfcommChannelWritesTheLogsAndTheBackups)
{
    // A card file larger than two Bluetooth-sized card reads.
    QByteArray cardFile(40000, Qt::Uninitialized);
    // 251 does not divide the read size, so each block starts at another value: the second, at
    // byte 16384, starts with 69. A block repeated or put in the wrong place then shows in the
    // comparison.
    for (int i = 0; i < cardFile.size(); ++i)
        cardFile[i] = char(i % 251);
    ASSERT_TRUE(Kx::writeFileAtomically(mHandheld + QStringLiteral("/Cards/1/SIMCARD/Documents/Field Notes.bin"), cardFile));

    // A first sync, over the network for speed, makes the handheld's user;
    // the one over Bluetooth copies the card too, as the user's backup
    // setting then asks.
    writeSettings({});
    // Drops the --bluetooth that SetUp() put there, so the simulator is not told to use it for
    // this pass.
    mLinkArguments.clear();
    startMonitor();
    const Session first = sync();
    ASSERT_EQ(first.exitCode, 0) << mSimulatorErrors.constData();
    stopMonitor();
    mLinkArguments = {QStringLiteral("--bluetooth")};
    QVariantList users = userList();
    ASSERT_EQ(users.size(), 1);
    QVariantMap user = users.first().toMap();
    user.insert(QStringLiteral("com.kestrix.corvane.palmos.safestowconduit - Backup card"), 1);
    // first().toMap() gave a copy, so the changed user has to go back into the list. The monitor
    // is stopped while the settings are rewritten and is started again only inside the next sync.
    users[0] = user;
    writeBluetoothSettings({{QStringLiteral("User List"), users}});
    // The network pass started the monitor before sync(). Here the start is handed in as a
    // callback, because it waits for the simulator to serve BlueZ.
    const Session session = sync({}, [this](const QString &) { startMonitorOnceBlueZServes(); });
    ASSERT_EQ(session.exitCode, 0) << mSimulatorErrors.constData() << debugLogText().right(4000).toStdString();
    EXPECT_TRUE(mSimulatorErrors.contains("opened RFCOMM channel 1")) << mSimulatorErrors.constData();

    const QString log = latestSyncLog();
    EXPECT_TRUE(log.contains(QLatin1String("Sync completed successfully at "))) << qPrintable(log);
    const QMap<QString, QByteArray> backups = backupFiles();
    for (const QString &name : ramDatabases().keys())
        EXPECT_TRUE(backups.contains(name)) << qPrintable(name) << " was not backed up";
    // The search covers all subfolders, so the test does not depend on where below "Card Backup"
    // the file lands. Exactly one copy is accepted.
    QStringList cardCopies;
    for (QDirIterator it(userFolder(QStringLiteral("Card Backup")), {QStringLiteral("Field Notes.bin")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        cardCopies << it.next();
    ASSERT_EQ(cardCopies.size(), 1) << "the card file was not backed up";
    QFile copy(cardCopies.first());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 40000 bytes twice.
    EXPECT_TRUE(copy.readAll() == cardFile);

    const QString debug = debugLogText();
    EXPECT_TRUE(debug.contains(QLatin1String("Bluetooth up and running")));
    // At 16384 bytes a read, the 40000-byte file takes two full reads and a rest of 7232. A
    // request for 32768 would mean that the smaller Bluetooth size was not applied.
    EXPECT_TRUE(debug.contains(QLatin1String("vfsRawFileRead: asking for 16384 bytes")));
    EXPECT_FALSE(debug.contains(QLatin1String("vfsRawFileRead: asking for 32768 bytes")));
}

TEST_F(EndToEndBluetooth, foreignChannelAndUnpairedDeviceAreRefused)
{
    mExpectApplicationQuits = false;
    // Each case has its own log text, so the second cannot pass on a line left by the first.
    const struct {
        QStringList options;
        const char *logged;
    } cases[] = {
        {{QStringLiteral("--bluetooth-channel"), QStringLiteral("3")}, "This is not our channel"},
        {{QStringLiteral("--unpaired")}, "Device is not authenticated"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.logged);
        const Session session = sync(c.options, [this](const QString &) { startMonitorOnceBlueZServes(); });
        EXPECT_NE(session.exitCode, 0) << "the handheld was served on a refused channel";
        EXPECT_TRUE(debugLogText().contains(QLatin1String(c.logged))) << debugLogText().right(3000).toStdString();
        EXPECT_FALSE(debugLogText().contains(QLatin1String("Bluetooth up and running")));
        // Each round needs a fresh monitor, since the next simulator serves BlueZ anew. The checks
        // above are EXPECTs, so a failed one still gets here.
        stopMonitor();
    }
}

} // namespace
