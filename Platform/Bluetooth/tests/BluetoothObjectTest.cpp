// The Bluetooth thread against a fake BlueZ on the test's private bus: the
// profile registrations, which channels are taken, the channel's bytes and
// its end, and the adapter's power.

#include "BluetoothObject.h"
#include "BluetoothPowerWatcher.h"
#include "BluetoothThread.h"
#include "BusCall.h"
#include "BusNames.h"
#include "FakeBlueZ.h"
#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Plays the monitor's controller: the flags are the answers it gives, the counters and bytes
// record what it was told. Flags and counters are atomic and the bytes sit under a lock, so the
// test body can use them while calls arrive from another thread.
class TestController : public Kx::BluetoothObject::Delegate
{
public:
    std::atomic<bool> listening{true};
    std::atomic<bool> nonCompliant{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> consoleUser{true};
    std::atomic<int> accepted{0};
    std::atomic<int> closes{0};
    mutable QMutex lock;
    QByteArray received;

    bool isListeningOnBluetooth() const override { return listening; }
    bool allowsNonCompliantBluetooth() const override { return nonCompliant; }
    bool isConnected() const override { return connected; }
    bool isConsoleUser() const override { return consoleUser; }
    void bluetoothChannelAccepted() override
    {
        // Set before the count goes up, so a test that sees the new count also finds `connected`
        // true.
        connected = true;
        ++accepted;
    }
    void bluetoothDataReceived(const QByteArray &bytes) override
    {
        QMutexLocker guard(&lock);
        received += bytes;
    }
    void bluetoothChannelClosed() override
    {
        connected = false;
        ++closes;
    }
    QByteArray bytes() const
    {
        QMutexLocker guard(&lock);
        // The copy is made under the lock; a later append does not change what the caller holds.
        return received;
    }
};

// Gives each test its own record file, controller and log. The thread made by startThread() points
// back at these members, so it must be gone before the fixture is; the tests keep it in a local
// variable, which ensures that.
class BluetoothTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty());
        ASSERT_TRUE(folder.isValid());
        recordPath = folder.filePath(QStringLiteral("SerialPortSDP.plist"));
        // The record has no UUID, so the registrations show the default service class. Channel 7
        // keeps it apart from the extra registration on channel 3.
        ASSERT_TRUE(Kx::writePropertyListFile(
            recordPath, QVariantMap{{QStringLiteral("Name"), QStringLiteral("HotSync")}, {QStringLiteral("Channel"), 7}},
            Kx::PropertyListFormat::Xml));
    }

    std::unique_ptr<Kx::BluetoothThread> startThread(int pieceSize = 127)
    {
        Kx::BluetoothThread::Options options;
        options.bus = QDBusConnection::sessionBus();
        options.recordPath = recordPath;
        options.controller = &controller;
        // Lines can come from the Bluetooth thread while a test reads the list, hence the lock
        // here and in each reader.
        options.logging.line = [this](const QString &line) {
            QMutexLocker guard(&logLock);
            logLines.append(line);
        };
        options.serviceNameFormat = QStringLiteral("com.kestrix.corvane.monitor.bluetooth-%@");
        options.writePieceSize = pieceSize;
        auto thread = std::make_unique<Kx::BluetoothThread>(options);
        // Tests look at the server handle and the log right after this without waiting, so start()
        // must not return before registration has been tried.
        thread->start();
        return thread;
    }

    bool logged(const QString &line) const
    {
        QMutexLocker guard(&logLock);
        // Matches a whole line, not a part of one.
        return logLines.contains(line);
    }
    bool waitForLog(const QString &line) const
    {
        // The lock is taken afresh for each look, so the monitor can go on logging between two of
        // them.
        return FakeBlueZ::waitFor([&] { return logged(line); });
    }
    void clearLog()
    {
        QMutexLocker guard(&logLock);
        logLines.clear();
    }

    // Opens a channel as a handheld would; answers the handheld's end.
    int openChannel(FakeBlueZ::Server &bluez, quint16 channel, int type = SOCK_STREAM)
    {
        // pair[0] travels to the monitor through the fake; pair[1] stays with the test as the
        // handheld.
        int pair[2];
        if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair) != 0)
            return -1;
        // Sending passes on a duplicate of the descriptor, so the test's own pair[0] is closed
        // whether or not this worked. Left open, it would keep the handheld from ever seeing the
        // end of the stream.
        const bool sent = bluez.openChannel(channel, pair[0]);
        ::close(pair[0]);
        if (!sent) {
            ::close(pair[1]);
            return -1;
        }
        // The caller owns this descriptor and closes it.
        return pair[1];
    }

    // True once the monitor has let every copy of the channel go.
    static bool closedByMonitor(int handheld)
    {
        return FakeBlueZ::waitFor([&] {
            pollfd probe{handheld, POLLIN, 0};
            char byte;
            // A recv() of 0 is the end of the stream, which comes only when no copy of the other
            // end is open. MSG_PEEK leaves waiting data in place, and the zero poll time-out lets
            // waitFor() keep the event loop running.
            return poll(&probe, 1, 0) == 1 && recv(handheld, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
        });
    }

    QTemporaryDir folder;
    QString recordPath;
    TestController controller;
    mutable QMutex logLock;
    QStringList logLines;
};

// Reads what the fake was asked to register on both channels, then checks that stopping the thread
// takes it back.
TEST_F(BluetoothTest, registersTheRecordAndChannelThreeAsAuthenticatedServers)
{
    FakeBlueZ::Server bluez;
    ASSERT_TRUE(bluez.isServing());
    auto thread = startThread();
    ASSERT_NE(thread->serverHandle(), 0u);
    EXPECT_EQ(thread->object()->serverChannelID(), 7);
    EXPECT_TRUE(logged(QStringLiteral("Bluetooth services added")));
    EXPECT_TRUE(logged(QStringLiteral("setServerChannelID: 7")));
    EXPECT_TRUE(logged(QStringLiteral("bluetoothIncomingChannelNotification setup")));

    for (const quint16 channel : {quint16(7), quint16(3)}) {
        SCOPED_TRACE(channel);
        const std::optional<FakeBlueZ::Registration> r = bluez.registrationOn(channel);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->uuid, QStringLiteral("00001101-0000-1000-8000-00805f9b34fb"));
        EXPECT_EQ(r->options.value(QStringLiteral("Role")).toString(), QStringLiteral("server"));
        // The type counts as well as the value: BlueZ expects this option as an unsigned 16-bit
        // number.
        EXPECT_EQ(r->options.value(QStringLiteral("Channel")).typeId(), QMetaType::UShort);
        EXPECT_TRUE(r->options.value(QStringLiteral("RequireAuthentication")).toBool());
        EXPECT_EQ(r->options.value(QStringLiteral("Name")).toString(), QStringLiteral("HotSync"));
    }
    EXPECT_TRUE(Kx::nameAnswers(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor.bluetooth-%@")), 5s));

    // The checks below do not wait, so stop() has to return only after the last log line and the
    // withdrawals.
    thread->stop();
    EXPECT_TRUE(logged(QStringLiteral("end of bluetooth thread")));
    EXPECT_TRUE(bluez.registrations().isEmpty()) << "both registrations are withdrawn at the end";
}

TEST_F(BluetoothTest, aRefusedChannelThreeRegistrationIsLoggedAndTheRecordStillServes)
{
    FakeBlueZ::Server bluez;
    // Has to come before the thread starts, because registration happens during start-up.
    bluez.refuseChannel(3);
    auto thread = startThread();
    EXPECT_NE(thread->serverHandle(), 0u);
    EXPECT_TRUE(bluez.registrationOn(7));
    EXPECT_FALSE(bluez.registrationOn(3));
    // Declared after `thread`, so the lock is released before the thread is destroyed; the other
    // way round, a line logged on the way out would wait for it forever.
    QMutexLocker guard(&logLock);
    // filter() finds the text anywhere in a line, so whatever follows "refused" does not matter.
    EXPECT_TRUE(logLines.filter(QStringLiteral("RegisterProfile on channel 3 refused")).size() == 1) << logLines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(BluetoothTest, takesOnlyOurChannelOrChannelThreeWhenAllowed)
{
    FakeBlueZ::Server bluez;
    auto thread = startThread();
    struct Case {
        quint16 channel;
        bool nonCompliant;
        bool taken;
        const char *line;
    };
    // Channel 3 depends on the setting, while channel 7 is taken with the setting off.
    const Case cases[] = {
        {3, false, false, "This is not our channel"},
        {3, true, true, "This is an acceptable channel"},
        {7, false, true, "This is an acceptable channel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << " non-compliant " << c.nonCompliant);
        // The last two cases expect the same line, so an old one must not satisfy the new wait.
        clearLog();
        controller.nonCompliant = c.nonCompliant;
        // The count runs on through the cases: channel 3 brings it to 1, so the channel 7 case
        // starts from 1 and waits for 2.
        const int before = controller.accepted;
        const int handheld = openChannel(bluez, c.channel);
        ASSERT_GE(handheld, 0);
        EXPECT_TRUE(waitForLog(QStringLiteral("new incoming RF channel: %1").arg(c.channel)));
        EXPECT_TRUE(waitForLog(QString::fromLatin1(c.line)));
        if (c.taken) {
            EXPECT_TRUE(FakeBlueZ::waitFor([&] { return controller.accepted == before + 1; }));
            EXPECT_TRUE(thread->object()->hasBluetoothChannel());
        } else {
            EXPECT_TRUE(closedByMonitor(handheld));
            EXPECT_EQ(controller.accepted, before);
        }
        ::close(handheld);
        // The next case needs the monitor free, since a channel that arrives while another is held
        // is dropped.
        EXPECT_TRUE(FakeBlueZ::waitFor([&] { return !thread->object()->hasBluetoothChannel(); }));
    }
}

// Sets up one obstacle at a time and removes it before the next, so each refusal can have only the
// one cause.
TEST_F(BluetoothTest, refusesWhileNotListeningBusyOrUnpaired)
{
    FakeBlueZ::Server bluez;
    auto thread = startThread();

    controller.listening = false;
    int handheld = openChannel(bluez, 7);
    EXPECT_TRUE(waitForLog(QStringLiteral("new incoming RF channel, but we're not listening on Bluetooth.")));
    EXPECT_TRUE(closedByMonitor(handheld));
    ::close(handheld);
    controller.listening = true;

    controller.consoleUser = false;
    handheld = openChannel(bluez, 7);
    EXPECT_TRUE(waitForLog(QStringLiteral("Sync started when user is not logged in")));
    EXPECT_TRUE(closedByMonitor(handheld));
    ::close(handheld);
    controller.consoleUser = true;

    // The channel number is right here; what fails is the pairing of the device that opens it.
    bluez.setPaired(false);
    handheld = openChannel(bluez, 7);
    EXPECT_TRUE(waitForLog(QStringLiteral("Device is not authenticated")));
    EXPECT_TRUE(closedByMonitor(handheld));
    ::close(handheld);
    bluez.setPaired(true);

    // A second channel while one is held is dropped without a word.
    const int first = openChannel(bluez, 7);
    // Without this wait the second channel could arrive before the first one is held.
    ASSERT_TRUE(FakeBlueZ::waitFor([&] { return controller.accepted == 1; }));
    clearLog();
    const int second = openChannel(bluez, 7);
    // Waiting for the close first means the monitor has dealt with the channel, so the log can
    // then be counted.
    EXPECT_TRUE(closedByMonitor(second));
    EXPECT_TRUE(logged(QStringLiteral("This is an acceptable channel")));
    {
        QMutexLocker guard(&logLock);
        // Two lines, the acceptable one among them, leave no room for a third that would explain
        // the drop.
        EXPECT_EQ(logLines.size(), 2) << logLines.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(controller.accepted, 1);
    ::close(second);
    ::close(first);
    EXPECT_EQ(controller.accepted, 1);
    // Refusing channels leaves the registrations on 7 and 3 in place.
    EXPECT_EQ(bluez.registrations().size(), 2);
}

// Calls the registered profile object directly, with the right path and a working descriptor, so
// that only the sender is wrong.
TEST_F(BluetoothTest, refusesAChannelHandedOverByAnyoneButBlueZ)
{
    FakeBlueZ::Server bluez;
    auto thread = startThread();
    const std::optional<FakeBlueZ::Registration> r = bluez.registrationOn(7);
    ASSERT_TRUE(r);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // A separate connection has its own unique name on the bus, which is how the call differs from
    // one made by the fake.
    QDBusConnection intruder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("intruder"));
    {
        // The message holds a copy of the descriptor while it lives.
        QDBusMessage call = QDBusMessage::createMethodCall(r->sender, r->path, QStringLiteral("org.bluez.Profile1"),
                                                           QStringLiteral("NewConnection"));
        call << QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(FakeBlueZ::Server::kDevicePath)))
             << QVariant::fromValue(QDBusUnixFileDescriptor(pair[0])) << QVariantMap();
        ::close(pair[0]);
        // Once start-up has settled, the refusal needs nothing of the main
        // thread, which a blocking call holds.
        FakeBlueZ::waitFor([] { return false; }, std::chrono::milliseconds(200));
        const QDBusMessage reply = intruder.call(call, QDBus::Block, 5000);
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.bluez.Error.Rejected"));
    }
    EXPECT_EQ(controller.accepted, 0);
    // Checked outside the block above, because the message's copy of the descriptor would hold the
    // socket open.
    EXPECT_TRUE(closedByMonitor(pair[1]));
    ::close(pair[1]);
    // Qt keeps a named connection until it is removed, and a later connect under this name would
    // get the old one back.
    QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
}

TEST_F(BluetoothTest, carriesBytesBothWaysInWritePiecesAndReportsTheClose)
{
    FakeBlueZ::Server bluez;
    auto thread = startThread(330);
    // SOCK_SEQPACKET keeps the borders between writes, so one recv() below returns one piece; a
    // stream could join them.
    const int handheld = openChannel(bluez, 7, SOCK_SEQPACKET);
    ASSERT_TRUE(FakeBlueZ::waitFor([&] { return controller.accepted == 1; }));

    ASSERT_EQ(::write(handheld, "\xbe\xef\xed", 3), 3);
    EXPECT_TRUE(FakeBlueZ::waitFor([&] { return controller.bytes() == QByteArray("\xbe\xef\xed"); }));

    ASSERT_TRUE(thread->object()->writeFromAnyThread(QByteArray(1000, 'p')));
    std::vector<int> pieces;
    char buffer[2048];
    // Ends after four pieces or five seconds of silence, so a missing piece fails the comparison
    // instead of hanging the test.
    while (pieces.size() < 4) {
        pollfd probe{handheld, POLLIN, 0};
        if (poll(&probe, 1, 5000) != 1)
            break;
        // The buffer is larger than the whole message, so an unsplit write would show up as 1000
        // and not be cut to fit.
        pieces.push_back(int(recv(handheld, buffer, sizeof buffer, 0)));
    }
    // 1000 bytes at 330 a piece make three full pieces, 990 bytes, and a last one of 10.
    EXPECT_EQ(pieces, (std::vector<int>{330, 330, 330, 10}));
    EXPECT_TRUE(logged(QStringLiteral("all data sent to BT")));

    ::close(handheld);
    EXPECT_TRUE(FakeBlueZ::waitFor([&] { return controller.closes == 1; }));
    // Not waited for: the channel must already be let go when the close is reported.
    EXPECT_FALSE(thread->object()->hasBluetoothChannel());
    EXPECT_FALSE(thread->object()->writeFromAnyThread("late")) << "no channel, no write";
}

// No fake is created here, so the thread starts on a bus where BlueZ does not answer.
TEST_F(BluetoothTest, withoutBlueZNothingIsPublishedAndEveryChannelIsRefused)
{
    auto thread = startThread();
    EXPECT_EQ(thread->serverHandle(), 0u);
    EXPECT_EQ(thread->object()->serverChannelID(), 0);
    EXPECT_FALSE(logged(QStringLiteral("Bluetooth services added")));
    // With nobody there to deliver a channel, the handler is called directly.
    EXPECT_FALSE(thread->object()->newRFCOMMChannelOpened(QStringLiteral(":1.1"), QString(), -1, 7));
}

TEST_F(BluetoothTest, followsTheAdapterPower)
{
    {
        // This watcher lives only in the block, before the fake appears, to show the answers
        // without BlueZ.
        Kx::BluetoothPowerWatcher none(QDBusConnection::sessionBus());
        EXPECT_FALSE(none.isBlueZRunning());
        EXPECT_FALSE(none.isPowered());
    }
    FakeBlueZ::Server bluez;
    Kx::BluetoothPowerWatcher watcher(QDBusConnection::sessionBus());
    EXPECT_TRUE(watcher.isBlueZRunning());
    EXPECT_TRUE(watcher.isPowered());
    std::vector<bool> changes;
    QObject::connect(&watcher, &Kx::BluetoothPowerWatcher::poweredChanged, [&](bool on) { changes.push_back(on); });
    bluez.setPowered(false);
    EXPECT_TRUE(FakeBlueZ::waitFor([&] { return changes.size() == 1; }));
    // Power goes back on before BlueZ leaves, so that its leaving is a change from on to off.
    bluez.setPowered(true);
    EXPECT_TRUE(FakeBlueZ::waitFor([&] { return changes.size() == 2; }));
    bluez.vanish();
    EXPECT_TRUE(FakeBlueZ::waitFor([&] { return changes.size() == 3; }));
    // The last false comes from BlueZ vanishing, not from a power setting.
    EXPECT_EQ(changes, (std::vector<bool>{false, true, false}));
}

} // namespace
