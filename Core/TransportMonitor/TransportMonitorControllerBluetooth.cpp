// The Bluetooth link: the Bluetooth thread and its acceptance questions,
// the channel's bytes, and the adapter's power.

#include "TransportMonitorController.h"

#include "BluetoothPowerWatcher.h"
#include "BluetoothThread.h"
#include "Bundle.h"
#include "ConsoleUser.h"
#include "DeviceLayer.h"
#include "MonitorLog.h"
#include "PacketDump.h"

#include <QTimer>

namespace {
const QString kBluetoothName = QStringLiteral("com.kestrix.corvane.monitor.bluetooth-%@");
} // namespace

// Call this before watchBluetoothPower or startBluetoothThread. Both take their copy of the bus
// when they run and fall back to the system bus if none was set.
void TransportMonitorController::setBluetoothBus(const QDBusConnection &bus)
{
    mBluetoothBus = bus;
}

// The path is read once, in startBluetoothThread. An empty path selects the SerialPortSDP plist
// from the main bundle.
void TransportMonitorController::setSerialPortRecordPath(const QString &path)
{
    mSerialPortRecordPath = path;
}

void TransportMonitorController::setBluetoothWritePieceSize(int size)
{
    mBluetoothWritePieceSize = size;
}

// Returns 0 while there is no Bluetooth thread.
uint32_t TransportMonitorController::bluetoothServerHandle() const
{
    return mBluetoothThread ? mBluetoothThread->serverHandle() : 0;
}

void TransportMonitorController::watchBluetoothPower()
{
    if (!mBluetoothBus)
        mBluetoothBus = QDBusConnection::systemBus();
    // The watcher is asked once for the state at start, and changes after that arrive through the
    // poweredChanged signal connected below.
    mBluetoothPower = std::make_unique<Kx::BluetoothPowerWatcher>(*mBluetoothBus);
    if (!mBluetoothPower->isPowered()) {
        mBluetoothAvailable = false;
        MonitorLog::log(mBluetoothPower->isBlueZRunning()
                            ? QStringLiteral("Bluetooth not available: no powered adapter")
                            : QStringLiteral("Bluetooth not available: BlueZ is not running"));
    }
    connect(mBluetoothPower.get(), &Kx::BluetoothPowerWatcher::poweredChanged, this,
            &TransportMonitorController::updateBluetoothStatus);
}

void TransportMonitorController::startBluetoothThread()
{
    // One thread for the monitor's life: it outlives sleep and reloads.
    if (mBluetoothThread)
        return;
    if (!mBluetoothBus)
        mBluetoothBus = QDBusConnection::systemBus();
    Kx::BluetoothThread::Options options;
    options.bus = *mBluetoothBus;
    options.recordPath = mSerialPortRecordPath.isEmpty()
                             ? Kx::Bundle::mainBundle().pathForResource(QStringLiteral("SerialPortSDP"),
                                                                        QStringLiteral("plist"))
                             : mSerialPortRecordPath;
    options.controller = this;
    options.logging.line = [](const QString &line) { MonitorLog::log(line); };
    options.logging.verbose = [] { return MonitorLog::isVerboseLoggingEnabled(); };
    // Bytes pass through maskedForLog before they reach the log, so the thread's dumps hold the
    // masked form.
    options.logging.dump = [](const QByteArray &bytes) { MonitorLog::dump(maskedForLog(bytes)); };
    options.serviceNameFormat = kBluetoothName;
    options.writePieceSize = mBluetoothWritePieceSize;
    mBluetoothThread = std::make_unique<Kx::BluetoothThread>(options);
    mBluetoothThread->start();
}

void TransportMonitorController::stopBluetoothThread()
{
    if (!mBluetoothThread)
        return;
    // Stop comes before reset, so the thread object is destroyed only after it was told to end. A
    // later startBluetoothThread then finds the pointer empty and builds a new one.
    mBluetoothThread->stop();
    mBluetoothThread.reset();
}

bool TransportMonitorController::isListeningOnBluetooth() const
{
    return (mListenPorts.load() & kListenBluetooth) != 0;
}

bool TransportMonitorController::allowsNonCompliantBluetooth() const
{
    return mAllowNonCompliantBluetooth.load();
}

bool TransportMonitorController::isConsoleUser() const
{
    // Without an mConsoleUser function the process's own name is compared with itself, so the
    // answer is true.
    const QString consoleUser = mConsoleUser ? mConsoleUser() : processUsername();
    return consoleUser == processUsername();
}

// Sets up the state that incoming bytes depend on at once, then queues the dialog, status and PPP
// work to this object's own thread. The queue is emptied here so that bytes from an earlier
// connection cannot be taken for the start of this one.
void TransportMonitorController::bluetoothChannelAccepted()
{
    mConnected = true;
    // HotSync until the first packet says otherwise: bytes read before the
    // main thread looks at them must be queued, not handed to pppd.
    mCurrentMode = kModeHotSync;
    if (gInputQueue)
        gInputQueue->clear();
    gStartingConnection = true;
    MonitorLog::log(QStringLiteral("Bluetooth up and running"));
    mCurrentConnection = kConnectionBluetooth;
    QMetaObject::invokeMethod(
        this,
        [this] {
            killModalDialog();
            setConnected(true);
            bluetoothCheckForPPP();
        },
        Qt::QueuedConnection);
}

// The mode decides where bytes go: HotSync queues them, PPP passes them on directly, and in other
// modes they are dropped.
void TransportMonitorController::bluetoothDataReceived(const QByteArray &bytes)
{
    switch (mCurrentMode.load()) {
    case kModeHotSync:
        if (gInputQueue)
            gInputQueue->push_back(bytes);
        break;
    case kModePPP:
        bluetoothBytesForPPP(bytes);
        break;
    default:
        break;
    }
}

void TransportMonitorController::bluetoothChannelClosed()
{
    MonitorLog::log(QStringLiteral("rfcommChannelClosed"));
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The test runs when the queued call is delivered, not when the channel closed. By
            // then another link may be the current one, and its session must not be stopped.
            if (mCurrentConnection != kConnectionBluetooth)
                return;
            setConnected(false);
            if (mCurrentMode == kModePPP)
                stopPPP();
            else if (mCurrentMode == kModeHotSync)
                stopSync();
        },
        Qt::QueuedConnection);
}

// The mode is HotSync while checkForPPP runs, so bytes that arrive meanwhile land in gInputQueue.
// The result then fixes the mode, and the zero timer starts the sync or PPP from the event loop,
// after this call has returned.
void TransportMonitorController::bluetoothCheckForPPP()
{
    mCurrentMode = kModeHotSync;
    const bool ppp = checkForPPP();
    if (!ppp) {
        setCurrentMode(kModeHotSync);
        QTimer::singleShot(0, this, &TransportMonitorController::startSync);
    } else {
        setCurrentMode(kModePPP);
        QTimer::singleShot(0, this, &TransportMonitorController::startPPP);
    }
}

// Returns 0 when the write was accepted and 1 when there is no Bluetooth object or it refused. The
// QByteArray holds its own copy, so the caller's buffer need not outlive the call.
int TransportMonitorController::writeToBluetooth(const unsigned char *bytes, size_t length)
{
    Kx::BluetoothObject *object = mBluetoothThread ? mBluetoothThread->object() : nullptr;
    if (!object)
        return 1;
    const QByteArray data(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(length));
    return object->writeFromAnyThread(data) ? 0 : 1;
}

bool TransportMonitorController::bluetoothChannelHeld() const
{
    Kx::BluetoothObject *object = mBluetoothThread ? mBluetoothThread->object() : nullptr;
    return object && object->hasBluetoothChannel();
}
