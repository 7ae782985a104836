// The Bluetooth link in process: a fake BlueZ hands the monitor one end of a
// socket pair as the RFCOMM channel, a simulated handheld runs the serial
// stack on the other.

#include "MonitorFixture.h"

#include "PropertyList.h"
#include "SharingPreferencesWatch.h"
#include "SimulatedHandheld.h"
#include "Timing.h"

#include <QFile>

#include <atomic>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using HandheldSim::HandheldSession;
using HandheldSim::SimulatedHandheld;
using C = TransportMonitorController;

// Each test starts a monitor with startBluetoothMonitor() or startMonitor(). Those that open a
// channel pass the fake BlueZ one end of a socket pair, from a simulated handheld or from
// openRawChannel().
class BluetoothLinkTest : public MonitorFixture
{
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        // The record names channel 7, which the tests open as the monitor's own; channel 3 stands
        // for the non-compliant case.
        mSerialPortRecordPath = mDir.filePath(QStringLiteral("SerialPortSDP.plist"));
        ASSERT_TRUE(Kx::writePropertyListFile(mSerialPortRecordPath,
                                              QVariantMap{{QStringLiteral("Name"), QStringLiteral("HotSync")},
                                                          {QStringLiteral("Channel"), 7}},
                                              Kx::PropertyListFormat::Xml));
    }

    // The controller ends first, while the handheld's end is still open, and the base fixture goes
    // last. Tests that have already reset mController pass through here as well.
    void TearDown() override
    {
        if (mController)
            mController->applicationShouldTerminate();
        mController.reset();
        mSimulated.reset();
        if (mHandheldEnd >= 0)
            ::close(mHandheldEnd);
        MonitorFixture::TearDown();
    }

    // USB and network are off, so listenPorts() can be compared with kListenBluetooth alone.
    void startBluetoothMonitor(bool nonCompliant = false)
    {
        startMonitor({{QStringLiteral("Listen on Bluetooth"), true},
                      {QStringLiteral("Listen on USB"), false},
                      {QStringLiteral("Listen on Network"), false},
                      {QStringLiteral("Non compliant Bluetooth"), nonCompliant}});
    }

    // A plain socket pair as the channel; the test plays the handheld.
    void openRawChannel(quint16 channel, int type = SOCK_STREAM)
    {
        int pair[2];
        // A failed ASSERT leaves only this helper: the calling test goes on, with mHandheldEnd
        // unchanged.
        ASSERT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_TRUE(mBlueZ->openChannel(channel, pair[0]));
        ::close(pair[0]);
        // This end stays with the test; closing it is how a test plays the handheld hanging up.
        mHandheldEnd = pair[1];
    }

    std::unique_ptr<SimulatedHandheld> mSimulated;
    // -1 while no raw channel is open. A test that closes the descriptor itself must set this
    // back, or TearDown() would close the number a second time, when it may belong to something
    // else.
    int mHandheldEnd = -1;
};

// Runs a whole sync with a real Conduitor program and checks the result where it counts, in the
// database the handheld saved.
TEST_F(BluetoothLinkTest, fullSyncOverTheSerialStackOnTheChannel)
{
    useConduitorProgram(QStringLiteral(MONITOR_SYNC_PROGRAM), {QStringLiteral("Note carried over Bluetooth")});
    startBluetoothMonitor();
    ASSERT_EQ(mController->listenPorts(), C::kListenBluetooth);
    ASSERT_NE(mController->bluetoothServerHandle(), 0u);

    SimulatedHandheld::Options options;
    options.transport = HandheldSession::Transport::Serial;
    options.transcriptPath = mDir.filePath(QStringLiteral("transcript.jsonl"));
    mSimulated = std::make_unique<SimulatedHandheld>();
    ASSERT_TRUE(mSimulated->start(mHandheldDir, options)) << mSimulated->errorString().toStdString();
    // The descriptor is the test's once taken, so it is closed here after the hand-over.
    const int desktop = mSimulated->takeDesktopDescriptor();
    ASSERT_TRUE(mBlueZ->openChannel(7, desktop));
    ::close(desktop);

    ASSERT_TRUE(waitForSession()) << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(mController->currentConnectionType(), C::kConnectionBluetooth);
    EXPECT_TRUE(logContains(QStringLiteral("Bluetooth up and running")));
    // -1 means that no HotSync session is left. The limit is generous because a separate program
    // runs the sync.
    ASSERT_TRUE(waitFor([this] { return mController->pilotLinkPortID() == -1; }, std::chrono::seconds(60)))
        << "Conduitor never ended the sync";
    // wait() comes before the file is read: MemoDB holds the new memo only once the handheld has
    // finished and saved.
    EXPECT_EQ(mSimulated->wait(), HandheldSession::Outcome::Completed) << mSimulated->errorString().toStdString();
    EXPECT_TRUE(mSimulated->wasSaved());
    QFile memo(mHandheldDir + QStringLiteral("/RAM/MemoDB.pdb"));
    ASSERT_TRUE(memo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(memo.readAll().contains("Note carried over Bluetooth"));
    // The end of the session and the end of the link are separate steps, so the link is waited for
    // on its own.
    EXPECT_TRUE(waitFor([this] { return !mController->isConnected(); })) << "the channel's end was not seen";
    EXPECT_TRUE(logContains(QStringLiteral("rfcommChannelClosed")));
}

// Opens channel 3 once with the setting off and once with it on. Only the second may connect; the
// first must log the refusal.
TEST_F(BluetoothLinkTest, channelThreeFollowsTheNonCompliantSetting)
{
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        startBluetoothMonitor(allowed);
        openRawChannel(3);
        // Waits for the line that settles the case, so that isConnected() is not read before the
        // monitor has decided.
        ASSERT_TRUE(waitFor([&] {
            return logContains(allowed ? QStringLiteral("Bluetooth up and running")
                                       : QStringLiteral("This is not our channel"));
        })) << logLines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(mController->isConnected(), allowed);
        ::close(mHandheldEnd);
        mHandheldEnd = -1;
        EXPECT_TRUE(waitFor([this] { return !mController->isConnected(); }));
        mController->applicationShouldTerminate();
        mController.reset();
        // The controller is gone before the log is emptied, so no line of this round can satisfy a
        // wait of the next.
        std::lock_guard guard(mLogLock);
        mLog.clear();
    }
}

// The monitor starts with channel 3 allowed and the setting is turned off while it runs. The
// refusal shows that reloadConnectionSettings() is enough, without a restart.
TEST_F(BluetoothLinkTest, aReloadReadsTheNonCompliantSettingAgain)
{
    startBluetoothMonitor(true);
    writeSettings({{QStringLiteral("Non compliant Bluetooth"), false}});
    mController->reloadConnectionSettings();
    openRawChannel(3);
    ASSERT_TRUE(waitFor([&] { return logContains(QStringLiteral("This is not our channel")); }))
        << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(mController->isConnected());
    EXPECT_FALSE(logContains(QStringLiteral("Bluetooth up and running")));
}

// Answers as a desktop whose Sharing pane is open, and counts the alerts.
class OpenSharingPane final : public SharingPreferencesWatch
{
public:
    // The object itself is handed over through mSharingWatch, so the test keeps its own hold on
    // the counters; they are atomic because it reads them while the monitor runs.
    explicit OpenSharingPane(std::shared_ptr<std::atomic<int>> alerts, std::shared_ptr<std::atomic<int>> asked)
        : mAlerts(std::move(alerts)), mAsked(std::move(asked))
    {
    }
    QStringList runningApplicationNames() override
    {
        return {QStringLiteral("Finder"), QStringLiteral("System Preferences")};
    }
    std::optional<QString> runScript(const QString &source) override
    {
        EXPECT_TRUE(source.contains(QLatin1String("current pane")));
        ++*mAsked;
        return QStringLiteral("com.apple.preferences.Sharing");
    }
    void showAlert(const QString &title, const QString &text) override
    {
        EXPECT_EQ(title, QStringLiteral("Corvane Monitor"));
        EXPECT_TRUE(text.startsWith(QLatin1String("Corvane has detected that the Sharing Preferences Pane is open.\n\n")));
        ++*mAlerts;
    }

private:
    std::shared_ptr<std::atomic<int>> mAlerts;
    std::shared_ptr<std::atomic<int>> mAsked;
};

// The monitor may cut a transfer into pieces, so tests compare the bytes in order and not the
// packets.
QByteArray joined(const QList<QByteArray> &packets)
{
    QByteArray all;
    for (const QByteArray &p : packets)
        all += p;
    return all;
}

// Follows one sharing session from the first frame to the hang-up: pppd starts and echoes, the
// network tools run, the open pane gives one alert, and closing the channel undoes it all.
TEST_F(BluetoothLinkTest, aFirstPPPFrameSharesThroughPppdOnAPtyUntilTheChannelCloses)
{
    // Shortens the monitor's scaled delays while this object lives: at 0.1, a delay of 100 ms
    // becomes 10 ms.
    Kx::Timing::ScopedScale fast(0.1);
    // 37 is followed through the test: it is logged as the termination value, handed back to
    // natdisarm, and logged again as 0x25.
    writeNetworkTools(37);
    mBluetoothWritePieceSize = 330;
    auto alerts = std::make_shared<std::atomic<int>>(0);
    auto asked = std::make_shared<std::atomic<int>>(0);
    mSharingWatch = std::make_unique<OpenSharingPane>(alerts, asked);
    startBluetoothMonitor();

    // SOCK_SEQPACKET keeps the bounds of each write, so the size of the pieces the monitor sends
    // can be checked; a stream would run them together.
    openRawChannel(7, SOCK_SEQPACKET);
    const QByteArray lcp = QByteArray::fromHex("7eff03c021010100047e");
    ASSERT_EQ(::write(mHandheldEnd, lcp.constData(), lcp.size()), lcp.size());

    // pppd echoes: the LCP frame comes back first, then what follows.
    EXPECT_EQ(joined(receivePackets(mHandheldEnd, lcp.size())), lcp) << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(mController->currentMode(), C::kModePPP);
    EXPECT_EQ(mController->pilotLinkPortID(), -1) << "no HotSync session on a PPP link";
    QByteArray data(1000, Qt::Uninitialized);
    // 13 is odd, so any 256 indexes in a row give every byte value once, 7e and 7d among them. The
    // data must come back unchanged, whatever those bytes mean to PPP.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 13);
    ASSERT_EQ(::write(mHandheldEnd, data.constData(), data.size()), data.size());
    // With pieces of at most 330 bytes, 1000 bytes need at least four, for instance 330, 330, 330
    // and 10.
    const QList<QByteArray> echoed = receivePackets(mHandheldEnd, data.size());
    EXPECT_EQ(joined(echoed), data);
    for (const QByteArray &piece : echoed)
        EXPECT_LE(piece.size(), 330);

    const QStringList pppd = pppdRecord();
    EXPECT_TRUE(pppd.contains(QStringLiteral("args pppd 115200 call CorvanePalm"))) << pppd.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(pppd.contains(QStringLiteral("tty yes")));
    // An exact comparison: natdisarm must not have run while sharing is still on.
    EXPECT_EQ(toolRuns(), (QStringList{QStringLiteral("peerscribe 0"), QStringLiteral("natarm 0")}));
    EXPECT_TRUE(logContains(QStringLiteral("Termination: 37")));
    // The pane stays open for many checks: one alert only.
    ASSERT_TRUE(waitFor([&] { return alerts->load() > 0; }));
    // The condition is never true, so this simply lets 600 ms pass with the event loop running;
    // its result is ignored on purpose. Any further alert would show in the counts below.
    waitFor([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_EQ(alerts->load(), 1);
    EXPECT_EQ(asked->load(), 1);

    // Taken while pppd runs, because pppChild() is -1 after the end.
    const pid_t child = mController->pppChild();
    ASSERT_GT(child, 0);
    ::close(mHandheldEnd);
    mHandheldEnd = -1;
    ASSERT_TRUE(waitFor([this] { return mController->pppChild() == -1 && !mController->isConnected(); }));
    EXPECT_TRUE(logContains(QStringLiteral("Stopping PPP")));
    // The third run. value() gives an empty string if there was none, so the test fails here
    // instead of reading past the list.
    EXPECT_EQ(toolRuns().value(2), QStringLiteral("natdisarm 1 37"));
    EXPECT_TRUE(logContains(QStringLiteral("settings: 37 (0x00000025)")));
    EXPECT_TRUE(pppdRecord().contains(QStringLiteral("SIGINT")));
    // Signal 0 sends nothing and only asks whether the process exists. A child that ended but was
    // not reaped would still be found.
    EXPECT_EQ(::kill(child, 0), -1) << "pppd was not reaped";
}

TEST_F(BluetoothLinkTest, aPppdIgnoringSIGINTIsKilledAndNatarmsZeroIsNotUndone)
{
    Kx::Timing::ScopedScale fast(0.1);
    // Set before the monitor starts, so that the stub pppd can inherit it.
    qputenv("STUB_PPPD_IGNORE_SIGINT", "1");
    startBluetoothMonitor();
    openRawChannel(7, SOCK_SEQPACKET);
    // 7d 23 is the escaped form of 03 (23 xor 20), so this frame opens with the same header as 7e
    // ff 03 and must be recognised as PPP too.
    const QByteArray lcp = QByteArray::fromHex("7eff7d23c021");
    ASSERT_EQ(::write(mHandheldEnd, lcp.constData(), lcp.size()), lcp.size());
    ASSERT_EQ(joined(receivePackets(mHandheldEnd, lcp.size())), lcp) << logLines().join(QLatin1Char('\n')).toStdString();

    ::close(mHandheldEnd);
    mHandheldEnd = -1;
    ASSERT_TRUE(waitFor([this] { return mController->pppChild() == -1 && !mController->isConnected(); }));
    EXPECT_TRUE(logContains(QStringLiteral("pppd did not end after SIGINT: killed")));
    EXPECT_FALSE(pppdRecord().contains(QStringLiteral("SIGINT")));
    // Only the two runs of the start are listed: with a natarm value of 0 no natdisarm follows.
    EXPECT_EQ(toolRuns(), (QStringList{QStringLiteral("peerscribe 0"), QStringLiteral("natarm 0")}));
}

// The handheld's end stays open here, so the end of sharing comes from
// applicationShouldTerminate() alone and not from a closed channel.
TEST_F(BluetoothLinkTest, quittingWhileSharingEndsPppdAndUndoesTheNetworkChanges)
{
    Kx::Timing::ScopedScale fast(0.1);
    writeNetworkTools(27);
    startBluetoothMonitor();
    openRawChannel(7, SOCK_SEQPACKET);
    const QByteArray lcp = QByteArray::fromHex("7eff03c021010100047e");
    ASSERT_EQ(::write(mHandheldEnd, lcp.constData(), lcp.size()), lcp.size());
    ASSERT_EQ(joined(receivePackets(mHandheldEnd, lcp.size())), lcp) << logLines().join(QLatin1Char('\n')).toStdString();
    const pid_t child = mController->pppChild();
    ASSERT_GT(child, 0);

    mController->applicationShouldTerminate();
    // The controller is destroyed before the checks, so pppd and the network changes must be dealt
    // with by then; no waiting is allowed for.
    mController.reset();
    EXPECT_TRUE(logContains(QStringLiteral("PPP stopped")));
    EXPECT_EQ(toolRuns().value(2), QStringLiteral("natdisarm 1 27"));
    EXPECT_EQ(::kill(child, 0), -1) << "pppd outlived the monitor";
}

TEST_F(BluetoothLinkTest, withoutBlueZBluetoothIsOffUntilAPoweredAdapterAppears)
{
    // The fake goes before the monitor starts, which therefore finds no BlueZ at all. USB is on to
    // show that the other link is not affected.
    mBlueZ.reset();
    startMonitor({{QStringLiteral("Listen on Bluetooth"), true},
                  {QStringLiteral("Listen on USB"), true},
                  {QStringLiteral("Listen on Network"), false}});
    EXPECT_FALSE(mController->isBluetoothAvailable());
    EXPECT_EQ(mController->listenPorts(), C::kListenUSB);
    // Exactly one line: the missing service must not be logged again and again.
    EXPECT_EQ(logLines().filter(QStringLiteral("Bluetooth not available")).size(), 1);

    // The service appears while the monitor runs, and Bluetooth must join the listen ports without
    // a restart.
    mBlueZ = std::make_unique<FakeBlueZ::Server>();
    ASSERT_TRUE(waitFor([this] { return mController->isBluetoothAvailable(); }));
    EXPECT_EQ(mController->listenPorts(), C::kListenUSB | C::kListenBluetooth);
    // The service stays and only the adapter loses power; that alone must take Bluetooth out of
    // the ports again.
    mBlueZ->setPowered(false);
    EXPECT_TRUE(waitFor([this] { return !mController->isBluetoothAvailable(); }));
    EXPECT_EQ(mController->listenPorts(), C::kListenUSB);
}

} // namespace
