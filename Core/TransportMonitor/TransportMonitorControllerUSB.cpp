// The USB link of the controller: matching arrived handhelds, opening them,
// choosing the pipe pair, the USB branches of the packet path and the end
// of the link.

#include "TransportMonitorController.h"

#include "ConnectionInfo.h"
#include "ConsoleUser.h"
#include "DeviceLayer.h"
#include "DeviceList.h"
#include "LibUSBDeviceWatcher.h"
#include "MonitorLog.h"
#include "PacketDump.h"
#include "PPPFrame.h"
#include "Timing.h"
#include "USBDevice.h"
#include "USBPipes.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cerrno>
#include <climits>

namespace {

// Set in a device list entry, this bit sends the arrival through openDevice() and the removal
// through closeDevice(); clear, they go through openInterface() and closeInterface().
constexpr uint32_t kWholeDevice = 0x0004;
// With this bit openPipes() skips a pass whose creator the handheld did not list; without it the
// pass still asks USBPipes for a pair.
constexpr uint32_t kSkipMissingCreator = Kx::USBPipes::kSkipMissingCreator;
// No data for this long fails the read, and with it the Desktop Link request.
constexpr std::chrono::milliseconds kUSBReadTimeout{25000};
// openPipes() has already returned 0 when startPPP() runs: the call waits this long on the event
// loop.
constexpr std::chrono::milliseconds kStartPPPDelay{100};
// While sharing runs, a USB read waits in slices this long, so that the
// end of sharing can end it.
constexpr std::chrono::milliseconds kSharingReadSlice{100};

// Pads to four upper-case digits but does not cut longer values: 0x82d gives "082D", 0x12345 stays
// five digits. That is why usbDeviceAdded() masks the device handle with 0xFFFF first.
QString hex4(uint32_t value)
{
    return QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

QString hex8(uint32_t value)
{
    return QString::number(value, 16).rightJustified(8, QLatin1Char('0'));
}

} // namespace

// Takes effect when armUSB() next builds a watcher; one already running stays.
void TransportMonitorController::setUSBWatcherFactory(USBWatcherFactory factory)
{
    mUSBWatcherFactory = std::move(factory);
}

void TransportMonitorController::armUSB()
{
    // Set before the watcher starts, because usbDeviceAdded() drops arrivals while it is false.
    mUSBMatching = true;
    // A watcher kept over a sleep for the handheld held goes on; otherwise a
    // new one reports the devices already attached, as arming does.
    if (mUSBWatcher && mInterface)
        return;
    mUSBWatcher.reset();
    std::unique_ptr<USBDeviceWatcher> watcher =
        mUSBWatcherFactory ? mUSBWatcherFactory() : std::make_unique<LibUSBDeviceWatcher>();
    if (!watcher)
        return;
    // Both signals are connected before start(), or the arrivals of devices already attached could
    // be missed.
    connect(watcher.get(), &USBDeviceWatcher::deviceArrived, this,
            [this](USBDeviceWatcher::Device device, quint16 vendorID, quint16 productID) {
                usbDeviceAdded(device, vendorID, productID);
            });
    connect(watcher.get(), &USBDeviceWatcher::deviceLeft, this,
            [this](USBDeviceWatcher::Device device) { usbDeviceRemoved(device); });
    // The watcher's own thread filters on a copy of the list: only devices
    // it names are reported at all.
    const DeviceList list = DeviceList::shared();
    // Stored before start() too: usbDeviceAdded() ignores arrivals while mUSBWatcher is null, and
    // takeUSBDevice() opens the device through it.
    mUSBWatcher = std::move(watcher);
    if (!mUSBWatcher->start([list](uint16_t vendorID, uint16_t productID) {
            return list.flagsFor(vendorID, productID).has_value();
        })) {
        // Without USB access the other links still serve.
        MonitorLog::log(QStringLiteral("Could not create notification port"));
        mUSBWatcher.reset();
    }
}

void TransportMonitorController::usbDeviceAdded(USBDeviceWatcher::Device device, uint16_t vendorID, uint16_t productID)
{
    if (!mUSBMatching || !mUSBWatcher)
        return;
    // The signal carries only the ids, so the flags are looked up here, and a device the list does
    // not name now is dropped.
    const std::optional<uint32_t> flags = DeviceList::shared().flagsFor(vendorID, productID);
    if (!flags)
        return;
    // Without an mConsoleUser hook both sides of the comparison are processUsername(), so the
    // arrival passes.
    const QString consoleUser = mConsoleUser ? mConsoleUser() : processUsername();
    if (consoleUser != processUsername())
        return;
    const QString found = QStringLiteral("Found device 0x%1, VID = 0x%2, PID = 0x%3 - Flags: 0x%4")
                              .arg(hex4(uint32_t(device & 0xFFFF)), hex4(vendorID), hex4(productID), hex4(*flags));
    // The whole-device branch refuses a second handheld here by mInterface; the interface branch
    // leaves that to the mConnected test in openInterface().
    if (*flags & kWholeDevice) {
        MonitorLog::log(QStringLiteral("(DeviceAdded - our device) ") + found);
        if (mInterface) {
            MonitorLog::log(QStringLiteral("We already have mInterface; don't open device"));
            return;
        }
        openDevice(device, *flags);
    } else {
        MonitorLog::log(QStringLiteral("(InterfaceAdded) ") + found);
        openInterface(device, *flags);
    }
}

// mDevice is 0 while nothing is held, so a handle of 0 is turned away first; it would otherwise
// match the idle state and close a link that is not there.
void TransportMonitorController::usbDeviceRemoved(USBDeviceWatcher::Device device)
{
    // Only the handheld held ends the link: a refused second one leaving
    // must not take the running session with it.
    if (device == 0 || device != mDevice)
        return;
    if (mHoldsWholeDevice) {
        closeDevice();
        MonitorLog::log(QStringLiteral("Removed device"));
    } else {
        closeInterface();
        MonitorLog::log(QStringLiteral("Removed interface"));
    }
}

// A refusal returns -1 before anything has changed. After that the result is takeUSBDevice()'s: 0
// when a session is started or scheduled, -1 when the device did not open, 1 when no pipes served.
int TransportMonitorController::openDevice(USBDeviceWatcher::Device device, uint32_t flags)
{
    const QString consoleUser = mConsoleUser ? mConsoleUser() : processUsername();
    if (consoleUser != processUsername() && !mAllowNonConsoleUser) {
        MonitorLog::log(QStringLiteral("Sync started when user is not logged in"));
        return -1;
    }
    // This must come before takeUSBDevice(), which overwrites the flags, the device and the
    // interface of the link in use.
    if (mConnected) {
        MonitorLog::log(QStringLiteral("Device already connected"));
        return -1;
    }
    MonitorLog::log(QStringLiteral("Opening device"));
    const int result = takeUSBDevice(device, flags);
    if (result != 0) {
        MonitorLog::log(QStringLiteral("openDevice: Error opening device"));
        return result;
    }
    // Set only after success, because takeUSBDevice() clears it; openInterface() leaves it false,
    // and usbDeviceRemoved() picks the close by it.
    mHoldsWholeDevice = true;
    MonitorLog::log(QStringLiteral("openDevice: successfully opened"));
    return 0;
}

int TransportMonitorController::openInterface(USBDeviceWatcher::Device device, uint32_t flags)
{
    const QString consoleUser = mConsoleUser ? mConsoleUser() : processUsername();
    if (consoleUser != processUsername() && !mAllowNonConsoleUser) {
        MonitorLog::log(QStringLiteral("Sync started when user is not logged in"));
        return -1;
    }
    if (mConnected) {
        MonitorLog::log(QStringLiteral("Interface already connected"));
        return -1;
    }
    return takeUSBDevice(device, flags);
}

// Marks the link connected, opens the device through the watcher and lets openPipes() start the
// session. Each failure takes the flags and the connected state back, so the next arrival finds
// the controller free. Callers must have checked mConnected.
int TransportMonitorController::takeUSBDevice(USBDeviceWatcher::Device device, uint32_t flags)
{
    // The link comes up: an alert must not hold up its session.
    killModalDialog();
    // The flags are the held handheld's: taken only once the device is, so
    // a refused arrival cannot change how the running session writes.
    mUSBFlags = flags;
    mHoldsWholeDevice = false;
    setConnected(true);
    std::unique_ptr<Kx::USBDevice> opened = mUSBWatcher ? mUSBWatcher->open(device) : nullptr;
    if (!opened) {
        MonitorLog::log(QStringLiteral("Unable to open USB device"));
        mUSBFlags = 0;
        setConnected(false);
        return -1;
    }
    const QList<Kx::USBDevice::Endpoint> endpoints = opened->endpoints();
    MonitorLog::log(QStringLiteral("dealWithInterface: found %1 pipes").arg(endpoints.size()));
    // Both are set before openPipes(), which dereferences mInterface; mDevice is what
    // usbDeviceRemoved() compares with.
    mDevice = device;
    mInterface = std::move(opened);
    const int result = openPipes();
    if (result != 0) {
        MonitorLog::log(QStringLiteral("Error opening interface: %1").arg(result));
        // A failed openPipes() has started neither a sync nor PPP, so the device is released
        // directly, without the stopSync() or stopPPP() of the close methods.
        releaseUSBDevice();
        mUSBFlags = 0;
        setConnected(false);
    }
    return result;
}

// The pipes were made from *mInterface, so they go before it. The flags, the connected state and
// the current mode are left to the caller.
void TransportMonitorController::releaseUSBDevice()
{
    mPipes.reset();
    mInterface.reset();
    mDevice = 0;
    mHoldsWholeDevice = false;
    mInPacketSize = 0;
    mOutPacketSize = 0;
}

// Tries the sharing creator first and the HotSync creator second, and returns 0 as soon as one
// pass has a session started or scheduled, 1 when neither has. It may block for a whole read
// time-out while checkForPPP() waits for the first packet.
int TransportMonitorController::openPipes()
{
    // May come back empty. Then neither creator counts as listed: with kSkipMissingCreator both
    // passes are skipped and the result is 1, without it choose() has to do without the
    // information.
    const std::optional<Kx::ConnectionInfo> info =
        Kx::USBPipes::requestConnectionInfo(*mInterface, [](const QString &line) { MonitorLog::log(line); });
    if (info) {
        for (int i = 0; i < info->ports.size(); ++i) {
            const Kx::ConnectionInfo::Port &port = info->ports.at(i);
            MonitorLog::log(QStringLiteral("creatorID: 0x%1 (%2) IN: %3 OUT: %4")
                                .arg(hex8(port.function))
                                .arg(i)
                                .arg(port.inEndpoint)
                                .arg(port.outEndpoint));
        }
    }
    // The first packet may be read now (to test it for PPP): it must survive
    // the flush the library makes while it connects.
    if (gInputQueue)
        gInputQueue->clear();
    gStartingConnection = true;

    mPipes = std::make_unique<Kx::USBPipes>(*mInterface, mUSBFlags);
    // Sharing can go first because checkForPPP() only looks at the front of gInputQueue: a packet
    // that is not PPP stays queued for the HotSync pass.
    for (const bool sharingPass : {true, false}) {
        mCurrentMode = sharingPass ? kModePPP : kModeHotSync;
        const uint32_t creator = sharingPass ? Kx::ConnectionInfo::kPPP : Kx::ConnectionInfo::kSync;
        MonitorLog::log(QStringLiteral("checking for creatorID: 0x%1").arg(hex8(creator)));
        const bool listed = info && info->find(creator);
        // For example, with the bit set and only kSync listed, the first pass ends here and the
        // second goes on to choose(). With the bit clear both passes reach choose().
        if (!listed && (mUSBFlags & kSkipMissingCreator)) {
            MonitorLog::log(QStringLiteral("Don't want this creator ID"));
            continue;
        }
        if (!listed && !sharingPass)
            MonitorLog::log(QStringLiteral("haveConnectionInfo == NO"));
        if (!mPipes->choose(info, creator, !sharingPass)) {
            MonitorLog::log(QStringLiteral("openPipes: Can't find pipes"));
            continue;
        }
        mInPacketSize = mPipes->input()->maxPacketSize;
        mOutPacketSize = mPipes->output()->maxPacketSize;
        // The low four bits of an endpoint address are its number and the top bit its direction,
        // so 0x82 is logged as 2.
        MonitorLog::log(QStringLiteral("Connection made IN: %1 OUT:%2")
                            .arg(mPipes->input()->address & 0x0F)
                            .arg(mPipes->output()->address & 0x0F));
        MonitorLog::log(QStringLiteral("Pipes open"));
        mCurrentConnection = kConnectionUSB;
        if (sharingPass) {
            if (checkForPPP()) {
                setCurrentMode(kModePPP);
                QTimer::singleShot(Kx::Timing::scaled(kStartPPPDelay), this, &TransportMonitorController::startPPP);
                return 0;
            }
            MonitorLog::log(QStringLiteral("PPP packet not found"));
            continue;
        }
        setCurrentMode(kModeHotSync);
        startSync();
        return 0;
    }
    // Only the pipes are dropped here; takeUSBDevice() releases the interface when it sees the 1.
    mPipes.reset();
    return 1;
}

// Reads one packet and tests it without taking it off the queue. A failed read counts as "not
// PPP", so openPipes() goes on to the HotSync pass.
bool TransportMonitorController::checkForPPP()
{
    MonitorLog::log(QStringLiteral("checking for PPP"));
    if (readRawPacketForSync() != 0) {
        MonitorLog::log(QStringLiteral("couldn't read rawPacket"));
        return false;
    }
    MonitorLog::log(QStringLiteral("readRawPacketForSync"));
    if (!gInputQueue || gInputQueue->empty())
        return false;
    MonitorLog::log(QStringLiteral("Checking for PPP packet"));
    if (!isPPPFrame(gInputQueue->front()))
        return false;
    // openPipes() sets kModePPP again through setCurrentMode() as soon as this returns true.
    mCurrentMode = kModeHotSync;
    return true;
}

// Appends one packet to gInputQueue and returns 0, or an errno value with the queue untouched:
// ENODEV without pipes or device, ECANCELED at the end of sharing, ETIMEDOUT when nothing came,
// EIO for other failures.
int TransportMonitorController::readUSBPacket()
{
    if (!mPipes || !mPipes->input())
        return ENODEV;
    const int timeout = int(Kx::Timing::scaled(kUSBReadTimeout).count());
    // Limited before the cast, since read() takes an int: a request of 3 GiB becomes INT_MAX
    // instead of a negative length.
    const int wanted = int(std::min<size_t>(gUSBBytesToRead.load(), size_t(INT_MAX)));
    QByteArray bytes;
    const auto readOnce = [&]() -> int {
        if (!mPPPCopying)
            return mPipes->read(wanted, timeout, &bytes);
        // The same time-out, in slices: the end of sharing must not wait
        // for a handheld that sends nothing.
        QElapsedTimer clock;
        clock.start();
        const int slice = int(kSharingReadSlice.count());
        for (;;) {
            // Returns with no bytes; the mPPPStopping test after the reads turns this into
            // ECANCELED, not a time-out.
            if (mPPPStopping)
                return 0;
            // The last slice is shortened to what is left: with the unscaled 25000 ms and 24950 ms
            // gone, it waits 50 ms instead of 100.
            const int left = timeout - int(clock.elapsed());
            if (left <= 0)
                return 0;
            const int status = mPipes->read(wanted, std::min(slice, left), &bytes);
            // A status that is not negative, with no bytes, is a slice that ran out, and the loop
            // goes on.
            if (status < 0 || !bytes.isEmpty())
                return status;
        }
    };
    int result = readOnce();
    // A stall is cleared and the read repeated once, with a fresh time-out; a second stall is not
    // cleared again.
    if (result == Kx::USBDevice::kPipeStalled) {
        if (MonitorLog::isVerboseLoggingEnabled())
            MonitorLog::log(QStringLiteral("USB pipe stall"));
        mPipes->clearInputStall();
        result = readOnce();
    }
    // Tested before the result, so the end of sharing wins over an error and even over bytes just
    // read, which are dropped.
    if (mPPPStopping && mPPPCopying)
        return ECANCELED;
    if (result < 0)
        return result == Kx::USBDevice::kNoDevice ? ENODEV : EIO;
    // Success without bytes is reported as a time-out, so an empty packet is not queued from here.
    if (bytes.isEmpty())
        return ETIMEDOUT;
    gInputQueue->push_back(bytes);
    return 0;
}

// Returns 0 or -1. The failure status of the pipes is not passed on, and the log line prints the
// -1 as ffffffff.
int TransportMonitorController::writeToUSB(const unsigned char *bytes, size_t length)
{
    if (!mInterface || !mPipes || !mPipes->output())
        return -1;
    const QByteArray data(reinterpret_cast<const char *>(bytes), qsizetype(length));
    if (mPipes->write(data) != 0) {
        MonitorLog::log(QStringLiteral("USBDevice:Write error $%1").arg(QString::number(uint32_t(-1), 16)));
        return -1;
    }
    if (MonitorLog::isVerboseLoggingEnabled()) {
        MonitorLog::log(QStringLiteral("USBDevice:Write %1 bytes").arg(length));
        MonitorLog::dump(maskedForLog(data));
    }
    return 0;
}

// Ends the link in a fixed order: copy threads, pipes and interface, connected state, then the
// session. releaseUSBDevice() leaves mCurrentMode alone, so it still tells which session to stop.
// Calling it with no interface held skips only the log line.
int TransportMonitorController::closeInterface()
{
    // The copy threads use the pipes: they end before the device goes.
    endSharingThreads();
    if (mInterface)
        MonitorLog::log(QStringLiteral("Closing interface"));
    releaseUSBDevice();
    mUSBFlags = 0;
    setConnected(false);
    if (mCurrentMode == kModePPP) {
        stopPPP();
    } else {
        mCurrentMode = kModeHotSync;
        stopSync();
    }
    return 0;
}

// Same order as closeInterface(), but the mode is not changed: in a mode other than HotSync or PPP
// no session is stopped, where closeInterface() would fall back to HotSync.
int TransportMonitorController::closeDevice()
{
    endSharingThreads();
    if (mInterface)
        MonitorLog::log(QStringLiteral("Closing device"));
    releaseUSBDevice();
    mUSBFlags = 0;
    setConnected(false);
    if (mCurrentMode == kModeHotSync)
        stopSync();
    else if (mCurrentMode == kModePPP)
        stopPPP();
    return 0;
}
