/*
 * Drives the monitor's USB path without hardware: a fake watcher announces in-memory devices, and
 * behind most of them a simulated handheld answers over a descriptor. A test starts the monitor,
 * plugs a device in, and then checks the session, the connection mode, the log and what the device
 * saw. Plugging runs the monitor's arrival handling before it returns, so many checks follow at
 * once, while sync ends and PPP starts are waited for. The tests cover full syncs, PPP sharing,
 * refused or unusable devices, sleep, and a device leaving in mid-session.
 */
#include "MonitorFixture.h"

#include "ConnectionInfo.h"
#include "DeviceList.h"
#include "InMemoryUSBDevice.h"
#include "PropertyList.h"
#include "SimulatedHandheld.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "USBDeviceWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using Kx::ConnectionInfo;
using Kx::InMemoryUSBDevice;
using HandheldSim::HandheldSession;
using HandheldSim::SimulatedHandheld;

// Stands in for the hot-plug events: the test plugs devices in and out.
class FakeUSBWatcher final : public USBDeviceWatcher
{
public:
    // The filter is ignored, so plugged devices of unlisted vendors are announced too and the
    // monitor's own choice is put to the test.
    bool start(Filter) override { return true; }
    std::unique_ptr<Kx::USBDevice> open(Device device) override
    {
        // Counted before the look-up, so an attempt that fails is counted as well.
        ++opens[device];
        auto found = attached.find(device);
        if (found == attached.end())
            return nullptr;
        // Ownership passes to the caller and the entry goes away; a second open of the same id
        // returns null unless the device is plugged in again.
        std::unique_ptr<Kx::USBDevice> opened = std::move(found->second);
        attached.erase(found);
        return opened;
    }

    // The device stays the test's to look at while the monitor holds it.
    InMemoryUSBDevice *plug(Device device, std::unique_ptr<InMemoryUSBDevice> usb)
    {
        // The raw pointer and both ids are read before the move below, which leaves usb empty. The
        // pointer is good only as long as the map or the monitor keeps the device, so tests look
        // at it before unplugging.
        InMemoryUSBDevice *seen = usb.get();
        const uint16_t vendor = usb->vendorID();
        const uint16_t product = usb->productID();
        attached[device] = std::move(usb);
        emit deviceArrived(device, vendor, product);
        return seen;
    }
    void unplug(Device device)
    {
        // Destroys the device only if nobody opened it; an opened one has already left the map and
        // belongs to the monitor, which has to let it go on the signal.
        attached.erase(device);
        emit deviceLeft(device);
    }

    std::map<Device, std::unique_ptr<Kx::USBDevice>> attached;
    // Reading with [] adds an entry of 0, so a check that nothing was opened must use empty() or
    // count() before such a read.
    std::map<Device, int> opens;
};

// Takes int so that character literals and values above 0x7F can stand in one list without
// narrowing errors.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// kPalm and kHandspring are used as vendor ids, the other three as product ids. The device list
// keys them in decimal, so 0x0830 is found there as 2096.
constexpr uint16_t kPalm = 0x0830;
constexpr uint16_t kZire72 = 0x0061;
constexpr uint16_t kTungsten = 0x0060;
constexpr uint16_t kHandspring = 0x082D;
constexpr uint16_t kVisor = 0x0100;

// A handheld of two bulk pairs whose extended reply lists only 'sync', on
// in 2 / out 2.
std::unique_ptr<InMemoryUSBDevice> palmDevice(uint16_t product = kZire72)
{
    // An address with the top bit set is an input endpoint, so 0x81 and 0x01 form pair 1, and 0x82
    // and 0x02 pair 2. The second field marks a bulk endpoint.
    auto device = std::make_unique<InMemoryUSBDevice>(
        kPalm, product,
        QList<Kx::USBDevice::Endpoint>{{0x81, true, 64}, {0x01, true, 64}, {0x82, true, 64}, {0x02, true, 64}});
    // The four characters of the port type go in last first: 'sync' is written c, n, y, s.
    device->setVendorReply(ConnectionInfo::kGetExtConnectionInfo,
                           bytes({1, 1, 0, 0, 'c', 'n', 'y', 's', 2, 0x22, 0, 0}));
    return device;
}

// Puts a fake watcher under the monitor and a simulated handheld behind the devices. The
// controller does not exist until startUSBMonitor() runs, so settings, environment and the
// Conduitor program are prepared before that call.
class USBLinkTest : public MonitorFixture
{
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        // Has to be in place before the monitor starts. The raw pointer is kept because the
        // watcher itself is handed to the caller; a second call would replace mWatcher, which the
        // sleep test relies on to notice a new watcher.
        mUSBWatcherFactory = [this] {
            auto watcher = std::make_unique<FakeUSBWatcher>();
            mWatcher = watcher.get();
            return watcher;
        };
    }

    void startUSBMonitor()
    {
        // Comes before the list is loaded, so the built-in list replaces whatever the start of the
        // monitor put there.
        startMonitor({{QStringLiteral("Listen on USB"), true}});
        // The program loads the list from its bundle, which a test has not.
        DeviceList::shared().loadDeviceList(QStringLiteral(BUILT_IN_DEVICE_LIST), mDir.filePath(QStringLiteral("none")));
        // ASSERT_TRUE returns from this helper only, which is why the helper must return void.
        ASSERT_TRUE(mWatcher) << "USB listening armed no watcher";
    }

    // A simulated handheld behind a fake Palm device, plugged in.
    enum class Before { Nothing, PPPFrame, StalledRead };
    // Starts a new simulator, joins it to a fake Palm device and plugs that in. Returns null when
    // the simulator cannot start, so callers assert on the result before using it. By the time it
    // returns, the monitor has handled the arrival, and the session is open if the handshake
    // worked.
    InMemoryUSBDevice *plugSimulatedHandheld(HandheldSession::DatagramWrites writes, USBDeviceWatcher::Device id = 1,
                                             Before before = Before::Nothing)
    {
        SimulatedHandheld::Options options;
        options.link = SimulatedHandheld::Link::Packets;
        options.datagramWrites = writes;
        // The frame goes out ahead of the hello, so it is the first packet the monitor reads when
        // it tests for PPP.
        options.sendsPppFrameFirst = before == Before::PPPFrame;
        options.transcriptPath = mDir.filePath(QStringLiteral("transcript.jsonl"));
        // Replaces any earlier simulator, so a test that plugs in twice first waits for the
        // previous one to finish.
        mSimulated = std::make_unique<SimulatedHandheld>();
        if (!mSimulated->start(mHandheldDir, options)) {
            // ASSERT macros cannot be used in a function that returns a value, hence the recorded
            // failure and the null.
            ADD_FAILURE() << mSimulated->errorString().toStdString();
            return nullptr;
        }
        auto device = palmDevice();
        device->carryOver(mSimulated->takeDesktopDescriptor());
        if (before == Before::StalledRead)
            device->stallInput();
        return mWatcher->plug(id, std::move(device));
    }

    static bool wroteEndOfSync(const InMemoryUSBDevice &device)
    {
        // EndOfSync, one argument of 2 bytes: status 0 (normal).
        for (const QByteArray &packet : device.written()) {
            // Only the end of the packet is compared, so any header bytes in front do not matter.
            // A status other than 0 would change the last four digits and not match.
            if (packet.toHex().endsWith("2f0120020000"))
                return true;
        }
        return false;
    }

    void TearDown() override
    {
        // The session thread ends once the monitor lets the device go.
        if (mController)
            mController->applicationShouldTerminate();
        // The controller goes before the simulator: destroying it releases a device that is still
        // held, and with it the link the simulator's thread is reading from.
        mController.reset();
        mSimulated.reset();
        MonitorFixture::TearDown();
    }

    // Not owned. It is set by the factory when the monitor arms USB listening and must not be used
    // once the controller is gone.
    FakeUSBWatcher *mWatcher = nullptr;
    std::unique_ptr<SimulatedHandheld> mSimulated;
};

TEST_F(USBLinkTest, fullSyncWithTheSimulatorBehindTheDeviceCompletes)
{
    // The note text is handed to the sync program as an argument and looked for in the handheld's
    // memo file at the end, which proves the data crossed the link.
    useConduitorProgram(QStringLiteral(MONITOR_SYNC_PROGRAM), {QStringLiteral("Note carried over USB")});
    startUSBMonitor();
    InMemoryUSBDevice *device = plugSimulatedHandheld(HandheldSession::DatagramWrites::HeaderApart);
    ASSERT_TRUE(device);
    // Checked without waiting, because the session is opened while the arrival is being handled.
    ASSERT_NE(mController->pilotLinkPortID(), -1) << "no session opened over the pipes";
    EXPECT_EQ(mController->currentConnectionType(), TransportMonitorController::kConnectionUSB);
    EXPECT_TRUE(mController->isConnected());
    // The first request must be the one for the port list, since its reply tells the monitor which
    // pipes to use. value(0) gives 0 rather than failing when no request was made.
    EXPECT_EQ(device->requestsSeen().value(0), ConnectionInfo::kGetExtConnectionInfo);

    // The port id falls back to -1 when the session ends, so this waits for Conduitor to finish
    // the whole sync.
    ASSERT_TRUE(waitFor([this] { return mController->pilotLinkPortID() == -1; }, std::chrono::seconds(60)))
        << "Conduitor never ended the sync";
    EXPECT_EQ(mSimulated->wait(), HandheldSession::Outcome::Completed) << mSimulated->errorString().toStdString();
    EXPECT_TRUE(mSimulated->wasSaved());
    // Has to be read before the unplug below, after which the monitor may have destroyed the
    // device.
    EXPECT_TRUE(wroteEndOfSync(*device));

    QFile output(mDir.filePath(QStringLiteral("conduitor.out")));
    // The output may arrive later than the end of the session, so the test waits until the file
    // has content.
    ASSERT_TRUE(waitFor([&] { return output.exists() && output.size() > 0; }));
    output.open(QIODevice::ReadOnly);
    const QByteArray steps = output.readAll();
    EXPECT_TRUE(steps.contains("ok SyncReadUserID")) << steps.constData();
    EXPECT_TRUE(steps.contains("ok stopSync")) << steps.constData();
    EXPECT_FALSE(steps.contains("FAILED")) << steps.constData();
    QFile memo(mHandheldDir + QStringLiteral("/RAM/MemoDB.pdb"));
    ASSERT_TRUE(memo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(memo.readAll().contains("Note carried over USB"));

    // The handheld leaves the bus after the end of the sync.
    mWatcher->unplug(1);
    EXPECT_FALSE(mController->isConnected());
    EXPECT_TRUE(logContains(QStringLiteral("Removed device")));
}

TEST_F(USBLinkTest, stagedConduitorRunsTheWholeSyncOverUSB)
{
    const QString stage = QStringLiteral(CORVANE_STAGE_DIR);
    const QString sharedSupport = stage + QStringLiteral("/lib/corvane/Corvane for Palm OS.app/Contents/SharedSupport");
    // The test needs the installed program tree; a build without it skips rather than fails.
    if (!QFile::exists(sharedSupport + QStringLiteral("/Conduitor.app/Contents/Linux/Conduitor")))
        GTEST_SKIP() << "Conduitor is not staged in this build";
    // What the programs Conduitor starts need here: the staged backup and
    // install conduits, no display, no device-list host. The other staged
    // conduits would warn about databases this handheld lacks, and the main
    // application would then stay open with its end-of-sync alert.
    const QString share = stage + QStringLiteral("/share");
    const QString localData = Kx::Test::homeDir() + QStringLiteral("/usb-local-data");
    const QString conduits = localData + QStringLiteral("/Palm HotSync/Conduits");
    ASSERT_TRUE(QDir().mkpath(conduits));
    // Links everything from the staged share except the folder that holds the conduits. That
    // folder is made anew above, so that only the two chosen bundles are found in it.
    for (const QString &entry : QDir(share).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry != QLatin1String("Palm HotSync")) {
            ASSERT_TRUE(QFile::link(share + QLatin1Char('/') + entry, localData + QLatin1Char('/') + entry));
        }
    }
    for (const char *bundle : {"Safestow Conduit.plugin", "Handover Conduit.plugin"}) {
        const QString staged = share + QStringLiteral("/Palm HotSync/Conduits/") + QLatin1String(bundle);
        // A bundle that was not staged is left out without failing the test.
        if (QFileInfo(staged).isDir()) {
            ASSERT_TRUE(QFile::link(staged, conduits + QLatin1Char('/') + QLatin1String(bundle)));
        }
    }
    // Both variables are set before the monitor starts, since child processes inherit the
    // environment as it is when they are launched.
    qputenv("CORVANE_LOCAL_DATA_DIR", localData.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    mConduitorFolder = sharedSupport;
    writeSettings({{QStringLiteral("Logging"), true}, {QStringLiteral("device list host"), QString()}});
    startUSBMonitor();
    InMemoryUSBDevice *device = plugSimulatedHandheld(HandheldSession::DatagramWrites::HeaderApart);
    ASSERT_TRUE(device);
    ASSERT_NE(mController->pilotLinkPortID(), -1);
    ASSERT_TRUE(waitFor([this] { return mController->pilotLinkPortID() == -1; }, std::chrono::seconds(120)))
        << "Conduitor never ended the sync";
    EXPECT_EQ(mSimulated->wait(), HandheldSession::Outcome::Completed) << mSimulated->errorString().toStdString();
    EXPECT_TRUE(wroteEndOfSync(*device));
    mWatcher->unplug(1);

    // The sync log of the handheld's user says how it went.
    QString log;
    const QString users = QDir::home().filePath(QStringLiteral("Documents/Palm/Users"));
    // The result of the wait is not used: the expectations after it fail with the log text, which
    // says more than a time-out. The log is read afresh on each try because it may still be
    // growing.
    waitFor([&] {
        for (const QString &user : QDir(users).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile file(users + QLatin1Char('/') + user + QStringLiteral("/Sync Log"));
            if (file.open(QIODevice::ReadOnly)) {
                QByteArray bytes = file.readAll();
                // The log is UTF-16 with a byte order mark. The two mark bytes are dropped, and
                // the rest is halved to get code units: 10 bytes give 5.
                if (bytes.startsWith("\xFF\xFE"))
                    bytes.remove(0, 2);
                log = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
            }
        }
        return log.contains(QLatin1String("Sync completed successfully"));
    }, std::chrono::seconds(30));
    EXPECT_TRUE(log.contains(QLatin1String("Sync completed successfully"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QLatin1String(" on USB "))) << qPrintable(log);
}

TEST_F(USBLinkTest, firstPacketSurvivesTheConnectWhateverItsShape)
{
    // A hello sent whole, or with its header as a packet of its own: the
    // packet read to test for PPP is the one the session starts from.
    for (const auto writes : {HandheldSession::DatagramWrites::Whole, HandheldSession::DatagramWrites::HeaderApart}) {
        SCOPED_TRACE(writes == HandheldSession::DatagramWrites::Whole ? "whole hello" : "header apart");
        // The controller is made on the first pass only, so the second pass also shows that a
        // monitor serves a new handheld after the last one left.
        if (!mController)
            startUSBMonitor();
        InMemoryUSBDevice *device = plugSimulatedHandheld(writes);
        ASSERT_TRUE(device);
        EXPECT_TRUE(logContains(QStringLiteral("PPP packet not found")));
        // If the packet read for the PPP test were not handed on, the session would wait for a
        // hello that was already consumed, and no port would open.
        ASSERT_NE(mController->pilotLinkPortID(), -1) << "the handshake lost the first packet";
        mController->stopSync();
        EXPECT_EQ(mSimulated->wait(), HandheldSession::Outcome::Completed);
        // Frees id 1 and ends the connection, so that the next pass can plug in under the same id.
        mWatcher->unplug(1);
        EXPECT_FALSE(mController->isConnected());
    }
}

TEST_F(USBLinkTest, stalledFirstReadIsClearedAndReadAgain)
{
    startUSBMonitor();
    InMemoryUSBDevice *device =
        plugSimulatedHandheld(HandheldSession::DatagramWrites::HeaderApart, 1, Before::StalledRead);
    ASSERT_TRUE(device);
    // Exactly one halt is cleared: the first read stalls, the retry gets the hello, and the
    // session opens as usual.
    EXPECT_EQ(device->haltsCleared(), 1);
    ASSERT_NE(mController->pilotLinkPortID(), -1);
    mController->stopSync();
    EXPECT_EQ(mSimulated->wait(), HandheldSession::Outcome::Completed);
}

// The device lists only a 'sync' port, yet a PPP frame as the first packet puts the monitor in PPP
// mode. The link counts as connected although it has no session port and Conduitor is not started.
TEST_F(USBLinkTest, pppFrameFirstIsTakenForSharingAndStartsNoSession)
{
    startUSBMonitor();
    ASSERT_TRUE(plugSimulatedHandheld(HandheldSession::DatagramWrites::HeaderApart, 1, Before::PPPFrame));
    EXPECT_EQ(mController->pilotLinkPortID(), -1);
    EXPECT_TRUE(mController->isConnected());
    EXPECT_EQ(mController->currentMode(), TransportMonitorController::kModePPP);
    EXPECT_FALSE(conduitorStarted());
    // Detection only schedules the start of sharing, so the log line needs a wait here while the
    // mode above does not.
    ASSERT_TRUE(waitFor([this] { return logContains(QStringLiteral("Starting PPP")); }, std::chrono::seconds(5)));
    mWatcher->unplug(1);
    EXPECT_FALSE(mController->isConnected());
    EXPECT_TRUE(logContains(QStringLiteral("Stopping PPP")));
}

TEST_F(USBLinkTest, pppPortSharesThroughPppdBothWaysUntilTheDeviceLeaves)
{
    // Scaled: the start 0.1 s after detection, and the 25-second USB
    // read time-out, which a quiet handheld outlasts below.
    Kx::Timing::ScopedScale fast(0.02);
    // The number 27 must come back as the last argument of natdisarm in the tool runs checked at
    // the end.
    writeNetworkTools(27);
    startUSBMonitor();
    int pair[2];
    // A sequenced-packet socket keeps the bounds of each send, as a USB transfer does, so one send
    // is one packet to the reader. The device gets pair[0]; the test keeps and closes pair[1].
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const int handheld = pair[1];
    auto device = palmDevice();
    // Only 'ppp_', on in 2 / out 2.
    device->setVendorReply(ConnectionInfo::kGetExtConnectionInfo, bytes({1, 1, 0, 0, '_', 'p', 'p', 'p', 2, 0x22, 0, 0}));
    device->carryOver(pair[0]);
    const QByteArray lcp = QByteArray::fromHex("7eff03c021010100047e");
    // Sent before the device is plugged in, because the monitor reads the first packet while it
    // handles the arrival.
    ASSERT_EQ(::send(handheld, lcp.constData(), size_t(lcp.size()), 0), lcp.size());
    mWatcher->plug(1, std::move(device));
    EXPECT_EQ(mController->currentMode(), TransportMonitorController::kModePPP);
    EXPECT_FALSE(logContains(QStringLiteral("Starting PPP"))) << "sharing starts from the run loop, not at once";

    // The echo may come back cut into other pieces than were sent, so only the joined bytes are
    // compared.
    const auto joined = [](const QList<QByteArray> &packets) {
        QByteArray all;
        for (const QByteArray &p : packets)
            all += p;
        return all;
    };
    // The frame that was read to detect PPP must reach pppd too. Its echo shows that it was passed
    // on and not swallowed by the detection.
    EXPECT_EQ(joined(receivePackets(handheld, lcp.size())), lcp) << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logContains(QStringLiteral("Starting PPP")));
    const QByteArray first("first bytes from the handheld");
    ASSERT_EQ(::send(handheld, first.constData(), size_t(first.size()), 0), first.size());
    EXPECT_EQ(joined(receivePackets(handheld, first.size())), first);
    // Keeps the link quiet for a second. At a scale of 0.02 the 25-second read time-out lasts 0.5
    // s, so it expires during this pause and must not end the copying.
    waitFor([] { return false; }, std::chrono::seconds(1));
    const QByteArray later("after a quiet while");
    ASSERT_EQ(::send(handheld, later.constData(), size_t(later.size()), 0), later.size());
    EXPECT_EQ(joined(receivePackets(handheld, later.size())), later) << "a quiet handheld ended the copying";
    EXPECT_TRUE(pppdRecord().contains(QStringLiteral("args pppd 115200 call CorvanePalm")));

    mWatcher->unplug(1);
    EXPECT_FALSE(mController->isConnected());
    EXPECT_TRUE(logContains(QStringLiteral("Stopping PPP")));
    EXPECT_EQ(mController->pppChild(), -1);
    // The order matters: the peer file and the address translation are set up before sharing, and
    // the latter is undone when the device leaves.
    EXPECT_EQ(toolRuns(), (QStringList{QStringLiteral("peerscribe 0"), QStringLiteral("natarm 0"),
                                       QStringLiteral("natdisarm 1 27")}));
    ::close(handheld);
}

TEST_F(USBLinkTest, aFirstPacketOfFiveBytesWithTheControlByteEscapedIsSharing)
{
    startUSBMonitor();
    auto device = palmDevice();
    device->setVendorReply(ConnectionInfo::kGetExtConnectionInfo, bytes({1, 1, 0, 0, '_', 'p', 'p', 'p', 2, 0x22, 0, 0}));
    // In PPP framing 7d escapes the next byte, which is then XORed with 20: 23 becomes 03. The
    // packet therefore reads 7e ff 03 c0, and its five raw bytes are enough to be recognised.
    device->queueInput(QByteArray::fromHex("7eff7d23c0"));
    mWatcher->plug(1, std::move(device));
    EXPECT_FALSE(logContains(QStringLiteral("PPP packet not found")));
    EXPECT_EQ(mController->currentMode(), TransportMonitorController::kModePPP);
    // The child appears only after the delayed start, so it is waited for before the unplug that
    // must end it.
    ASSERT_TRUE(waitFor([this] { return mController->pppChild() > 0; }));
    mWatcher->unplug(1);
    EXPECT_FALSE(mController->isConnected());
    EXPECT_EQ(mController->pppChild(), -1);
}

TEST_F(USBLinkTest, secondHandheldDuringASessionLeavesTheFirstAlone)
{
    startUSBMonitor();
    // Handhelds of other flags: one opened as a whole device, one by its
    // interface, the short-write pause on for both.
    const QString list = mDir.filePath(QStringLiteral("DeviceList.plist"));
    const auto product = [](int flags) { return QVariantMap{{QStringLiteral("Flags"), flags}}; };
    // Keys are decimal strings: vendor 2096 has product 97 with flags 4 and product 96 with flags
    // 6, and vendor 2093 has product 256 with flags 2. Each handheld has other flags, so a leak
    // into the running link would show.
    ASSERT_TRUE(Kx::writePropertyListFile(
        list,
        QVariantMap{{QStringLiteral("Version"), QStringLiteral("12/16/2026")},
                    {QStringLiteral("PalmOSDevices"),
                     QVariantMap{{QString::number(kPalm), QVariantMap{{QString::number(kZire72), product(4)},
                                                                       {QString::number(kTungsten), product(6)}}},
                                 {QString::number(kHandspring), QVariantMap{{QString::number(kVisor), product(2)}}}}}},
        Kx::PropertyListFormat::Xml));
    // Must come after startUSBMonitor(), which loads the built-in list, and before the first plug,
    // which looks up the flags.
    DeviceList::shared().loadDeviceList(list, mDir.filePath(QStringLiteral("custom/DeviceList.plist")));

    InMemoryUSBDevice *first = plugSimulatedHandheld(HandheldSession::DatagramWrites::HeaderApart);
    ASSERT_TRUE(first);
    const int session = mController->pilotLinkPortID();
    ASSERT_NE(session, -1);
    ASSERT_EQ(mController->usbFlags(), 4u);

    // Flags 6 contain the 4 and flags 2 do not, so the two arrivals are refused at different
    // points, each with its own log line.
    const struct {
        USBDeviceWatcher::Device id;
        uint16_t vendor;
        uint16_t product;
        const char *refusal;
    } seconds[] = {{2, kPalm, kTungsten, "We already have mInterface; don't open device"},
                   {3, kHandspring, kVisor, "Interface already connected"}};
    for (const auto &second : seconds) {
        SCOPED_TRACE(second.refusal);
        // Made only to borrow its endpoint list; the device that is plugged in is built anew with
        // the vendor of this case.
        auto device = palmDevice(second.product);
        device = std::make_unique<InMemoryUSBDevice>(second.vendor, second.product, device->endpoints());
        InMemoryUSBDevice *seen = mWatcher->plug(second.id, std::move(device));
        EXPECT_TRUE(logContains(QString::fromLatin1(second.refusal)));
        EXPECT_EQ(mWatcher->opens[second.id], 0) << "the second handheld was opened";
        // As nobody opened it, the device still sits in the watcher's map and can be read. The
        // unplug below destroys it.
        EXPECT_TRUE(seen->requestsSeen().isEmpty());
        EXPECT_EQ(mController->usbFlags(), 4u) << "the second handheld's flags reached the running link";
        mWatcher->unplug(second.id);
        EXPECT_TRUE(mController->isConnected());
        EXPECT_EQ(mController->pilotLinkPortID(), session);
    }

    QByteArray user;
    // An unchanged port id alone would not prove that the link works, so a real request goes to
    // the first handheld; 0 means success.
    EXPECT_EQ(mController->readUserID({}, user), 0u) << "the first session no longer answers";
    mController->stopSync();
    EXPECT_EQ(mSimulated->wait(), HandheldSession::Outcome::Completed);
}

TEST_F(USBLinkTest, handheldLeavingMidSessionEndsTheSession)
{
    startUSBMonitor();
    ASSERT_TRUE(plugSimulatedHandheld(HandheldSession::DatagramWrites::HeaderApart));
    ASSERT_NE(mController->pilotLinkPortID(), -1);
    mWatcher->unplug(1);
    EXPECT_EQ(mController->pilotLinkPortID(), -1);
    EXPECT_FALSE(mController->isConnected());
    // The simulator must see a broken link, not a proper end of sync, and its thread must finish
    // rather than hang.
    EXPECT_EQ(mSimulated->wait(), HandheldSession::Outcome::LinkLost);
    uint32_t value = 0;
    // With the session gone, a request has to return an error at once instead of using the closed
    // link.
    EXPECT_NE(mController->readFeature(0x70737973, 11, value), 0u);
}

TEST_F(USBLinkTest, sleepTakesNoNewHandheldButKeepsTheOneHeld)
{
    startUSBMonitor();
    ASSERT_TRUE(plugSimulatedHandheld(HandheldSession::DatagramWrites::HeaderApart));
    FakeUSBWatcher *watcher = mWatcher;
    mController->powerMessageReceived(TransportMonitorController::PowerMessage::SystemWillSleep);
    EXPECT_TRUE(mController->isConnected());
    mWatcher->plug(2, palmDevice(kTungsten));
    // count() is used because [] would add an entry.
    EXPECT_EQ(mWatcher->opens.count(2), 0u);

    mController->powerMessageReceived(TransportMonitorController::PowerMessage::SystemHasPoweredOn);
    // The factory sets mWatcher each time it runs, so an equal pointer shows that waking kept the
    // watcher. A new one would leave the held handheld's departure unreported.
    EXPECT_EQ(mWatcher, watcher) << "waking replaced the watcher of the handheld held";
    mWatcher->unplug(1);
    EXPECT_FALSE(mController->isConnected());
    EXPECT_TRUE(logContains(QStringLiteral("Removed device")));
}

TEST_F(USBLinkTest, arrivalsTheMonitorDoesNotServeAreIgnored)
{
    startUSBMonitor();
    ASSERT_TRUE(mController->isWatchingUSB());
    // Unknown vendor; listed vendor with an unknown product.
    mWatcher->plug(1, std::make_unique<InMemoryUSBDevice>(0x1234, 0x5678, QList<Kx::USBDevice::Endpoint>{}));
    mWatcher->plug(2, std::make_unique<InMemoryUSBDevice>(kPalm, 0x9999, QList<Kx::USBDevice::Endpoint>{}));
    // A listed handheld while someone else is at the console.
    mController->setConsoleUserFunction([] { return QStringLiteral("someone-else"); });
    mWatcher->plug(3, palmDevice());
    // Covers all three arrivals above, and has to come before opens[4] is read below, which adds
    // an entry.
    EXPECT_TRUE(mWatcher->opens.empty());
    EXPECT_FALSE(mController->isConnected());
    EXPECT_FALSE(logContains(QStringLiteral("Found device")));

    // A listed handheld that cannot be opened leaves nothing connected.
    mController->setConsoleUserFunction({});
    // Announces a device that was never put in the map, so open() counts the attempt and returns
    // null.
    mWatcher->emit deviceArrived(4, kPalm, kZire72);
    EXPECT_EQ(mWatcher->opens[4], 1);
    EXPECT_TRUE(logContains(QStringLiteral("Unable to open USB device")));
    EXPECT_FALSE(mController->isConnected());

    mController->stopMonitoring(false);
    EXPECT_FALSE(mController->isWatchingUSB());
}

TEST_F(USBLinkTest, handheldWithoutAnyPipesIsLetGo)
{
    startUSBMonitor();
    // No bulk endpoint at all: neither pass finds a pair.
    auto device = std::make_unique<InMemoryUSBDevice>(kPalm, kZire72, QList<Kx::USBDevice::Endpoint>{{0x84, false, 8}});
    mWatcher->plug(1, std::move(device));
    // The endpoints are known only once the device is open, so this handheld is opened and then
    // released, unlike the ignored arrivals.
    EXPECT_EQ(mWatcher->opens[1], 1);
    EXPECT_TRUE(logContains(QStringLiteral("openPipes: Can't find pipes")));
    EXPECT_FALSE(mController->isConnected());
    EXPECT_EQ(mController->pilotLinkPortID(), -1);
    // The next handheld is served again.
    EXPECT_TRUE(plugSimulatedHandheld(HandheldSession::DatagramWrites::Whole, 2));
    // Device 1 was never unplugged, so this shows that the failed open itself cleared the
    // monitor's state.
    EXPECT_NE(mController->pilotLinkPortID(), -1);
    mController->stopSync();
    EXPECT_EQ(mSimulated->wait(), HandheldSession::Outcome::Completed);
}

} // namespace
