// The Bluetooth link in process: a fake BlueZ hands the monitor one end of a
// socket pair as the RFCOMM channel, a simulated handheld runs the serial
// stack on the other.

#include "MonitorFixture.h"

#include "PropertyList.h"
#include "SimulatedHandheld.h"

#include <QFile>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using HandheldSim::HandheldSession;
using HandheldSim::SimulatedHandheld;
using C = TransportMonitorController;

class BluetoothLinkTest : public MonitorFixture
{
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        mSerialPortRecordPath = mDir.filePath(QStringLiteral("SerialPortSDP.plist"));
        ASSERT_TRUE(Kx::writePropertyListFile(mSerialPortRecordPath,
                                              QVariantMap{{QStringLiteral("Name"), QStringLiteral("HotSync")},
                                                          {QStringLiteral("Channel"), 7}},
                                              Kx::PropertyListFormat::Xml));
    }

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

    void startBluetoothMonitor(bool nonCompliant = false)
    {
        startMonitor({{QStringLiteral("Listen on Bluetooth"), true},
                      {QStringLiteral("Listen on USB"), false},
                      {QStringLiteral("Listen on Network"), false},
                      {QStringLiteral("Non compliant Bluetooth"), nonCompliant}});
    }

    // A plain socket pair as the channel; the test plays the handheld.
    void openRawChannel(quint16 channel)
    {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_TRUE(mBlueZ->openChannel(channel, pair[0]));
        ::close(pair[0]);
        mHandheldEnd = pair[1];
    }

    std::unique_ptr<SimulatedHandheld> mSimulated;
    int mHandheldEnd = -1;
};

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
    const int desktop = mSimulated->takeDesktopDescriptor();
    ASSERT_TRUE(mBlueZ->openChannel(7, desktop));
    ::close(desktop);

    ASSERT_TRUE(waitForSession()) << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(mController->currentConnectionType(), C::kConnectionBluetooth);
    EXPECT_TRUE(logContains(QStringLiteral("Bluetooth up and running")));
    ASSERT_TRUE(waitFor([this] { return mController->pilotLinkPortID() == -1; }, std::chrono::seconds(60)))
        << "Conduitor never ended the sync";
    EXPECT_EQ(mSimulated->wait(), HandheldSession::Outcome::Completed) << mSimulated->errorString().toStdString();
    EXPECT_TRUE(mSimulated->wasSaved());
    QFile memo(mHandheldDir + QStringLiteral("/RAM/MemoDB.pdb"));
    ASSERT_TRUE(memo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(memo.readAll().contains("Note carried over Bluetooth"));
    EXPECT_TRUE(waitFor([this] { return !mController->isConnected(); })) << "the channel's end was not seen";
    EXPECT_TRUE(logContains(QStringLiteral("rfcommChannelClosed")));
}

TEST_F(BluetoothLinkTest, channelThreeFollowsTheNonCompliantSetting)
{
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        startBluetoothMonitor(allowed);
        openRawChannel(3);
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
        std::lock_guard guard(mLogLock);
        mLog.clear();
    }
}

TEST_F(BluetoothLinkTest, aFirstPPPFrameStartsSharingAndTheCloseStopsIt)
{
    startBluetoothMonitor();
    openRawChannel(7);
    const QByteArray lcp = QByteArray::fromHex("7eff03c021010100047e");
    ASSERT_EQ(::write(mHandheldEnd, lcp.constData(), lcp.size()), lcp.size());
    ASSERT_TRUE(waitFor([this] { return logContains(QStringLiteral("Starting PPP")); }))
        << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(mController->currentMode(), C::kModePPP);
    EXPECT_EQ(mController->pilotLinkPortID(), -1) << "no HotSync session on a PPP link";
    ::close(mHandheldEnd);
    mHandheldEnd = -1;
    EXPECT_TRUE(waitFor([this] { return logContains(QStringLiteral("PPP stopped")) && !mController->isConnected(); }));
}

TEST_F(BluetoothLinkTest, withoutBlueZBluetoothIsOffUntilAPoweredAdapterAppears)
{
    mBlueZ.reset();
    startMonitor({{QStringLiteral("Listen on Bluetooth"), true},
                  {QStringLiteral("Listen on USB"), true},
                  {QStringLiteral("Listen on Network"), false}});
    EXPECT_FALSE(mController->isBluetoothAvailable());
    EXPECT_EQ(mController->listenPorts(), C::kListenUSB);
    EXPECT_EQ(logLines().filter(QStringLiteral("Bluetooth not available")).size(), 1);

    mBlueZ = std::make_unique<FakeBlueZ::Server>();
    ASSERT_TRUE(waitFor([this] { return mController->isBluetoothAvailable(); }));
    EXPECT_EQ(mController->listenPorts(), C::kListenUSB | C::kListenBluetooth);
    mBlueZ->setPowered(false);
    EXPECT_TRUE(waitFor([this] { return !mController->isBluetoothAvailable(); }));
    EXPECT_EQ(mController->listenPorts(), C::kListenUSB);
}

} // namespace
