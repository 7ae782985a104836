/*
 * Runs the sync session between a handheld and a separately launched program, over USB, network or
 * Bluetooth, and serves bus and socket clients meanwhile. startMonitoring() turns the saved
 * settings into a set of links; an accepted network connection becomes the current link, sets the
 * connected flag and enters startSync(), which opens a pilot-link descriptor and launches the
 * program. Device traffic then passes through readDataForSync() and writeToDevice(), which branch
 * on the current link type. A session is open while mPilotLinkPortID is not -1, and each path that
 * closes the descriptor sets it back. awakeFromNib() has to run before
 * applicationDidFinishLaunching(), because it creates the input queue and sets the time-out that
 * reads depend on.
 */
#include "TransportMonitorController.h"

#include "BluetoothPowerWatcher.h"
#include "BluetoothThread.h"
#include "BusNames.h"
#include "BusServer.h"
#include "Bundle.h"
#include "ConsoleUser.h"
#include "DescriptorIO.h"
#include "DeviceLayer.h"
#include "DesktopAlert.h"
#include "DeviceList.h"
#include "DirectServer.h"
#include "DistributedNotificationCenter.h"
#include "MonitorLog.h"
#include "MonitorProtocolServer.h"
#include "PacketDump.h"
#include "SharingPreferencesWatch.h"
#include "SleepWatcher.h"
#include "StartupSteps.h"
#include "SyncErrorCodes.h"
#include "Timing.h"
#include "USBDevice.h"
#include "USBPipes.h"
#include "UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace {

const QString kSettingsDomain = QStringLiteral("com.kestrix.corvane.palmos");
// A pattern, not a finished bus name: it has to pass through Kx::busNameFor() before it is used.
// Log lines print the raw pattern.
const QString kMainName = QStringLiteral("com.kestrix.corvane.monitor-%@");
const QString kCancelName = QStringLiteral("com.kestrix.corvane.monitor.cancel-%@");
const QString kUpdateNotification = QStringLiteral("com.kestrix.corvane.monitor.updateNotification");
const QString kNoIPAddress = QStringLiteral("No IP Address");
constexpr std::chrono::milliseconds kQuitDelay{100};
// Longest single wait inside the network read loop, before scaling. A smaller step notices a
// closed socket sooner but wakes the thread more often.
constexpr std::chrono::milliseconds kNetworkPollStep{50};
// The Bluetooth read loop looks at the queue only between sleeps of this length, so a packet or a
// lost channel can be noticed about one step late.
constexpr std::chrono::milliseconds kBluetoothPollStep{100};

// All updates share one notification name, so receivers tell them apart by the keys in userInfo,
// such as "Connected", "Current Mode" or "Listen Error".
void postUpdate(const QVariantMap &userInfo)
{
    Kx::DistributedNotificationCenter::defaultCenter()->postNotification(kUpdateNotification,
                                                                         Kx::busNameFor(kMainName), userInfo);
}

// A missing key yields an invalid QVariant, whose toBool() is false, so a flag counts as off until
// it is set.
bool boolSetting(const QVariantMap &settings, const char *key)
{
    const QVariant value = settings.value(QLatin1String(key));
    // Text needs its own rule because QVariant::toBool() takes only empty text, "0" and "false" as
    // false and would read "NO" as true. Here "yes", "TRUE" and "1" give true, while "NO", "0" and
    // unparsable text give false, since toInt() returns 0 for what it cannot read.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        return text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0 ||
               text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text.toInt() != 0;
    }
    return value.toBool();
}

} // namespace

TransportMonitorController::TransportMonitorController(QObject *parent)
    : QObject(parent), mConsoleUser(currentConsoleUsername), mProtocolServer(std::make_unique<MonitorProtocolServer>(*this))
{
    const QString bundlePath = Kx::Bundle::mainBundle().path();
    // The program to launch is looked for beside this bundle, not inside it: a bundle at
    // /opt/x/Monitor.app gives /opt/x.
    if (!bundlePath.isEmpty())
        mConduitorFolder = QFileInfo(bundlePath).absolutePath();
}

TransportMonitorController::~TransportMonitorController()
{
    // The copy threads write through the Bluetooth thread, which asks this
    // object its questions: they end first, then it.
    if (mPPPdThread.joinable() || mPPPUSBThread.joinable() || mPPPchild.load() > 0)
        stopPPP();
    stopBluetoothThread();
    // Closes a session still open when the object is destroyed without an orderly shutdown; after
    // applicationShouldTerminate() there is normally nothing left to do here.
    if (mPilotLinkPortID != -1) {
        pi_close(mPilotLinkPortID);
        mPilotLinkPortID = -1;
        mSessionAnswers.clear();
    }
    // The handlers inside these servers reach mProtocolServer through this object, and the cancel
    // server runs on a thread of its own. All three therefore go while the members still exist.
    mCheckForCancelConnection.reset();
    mDirectConnection.reset();
    serverConnection.reset();
    TransportMonitorController *self = this;
    // Clears the global only if it still points here, so another controller that has taken it over
    // stays registered. A failed exchange writes the found pointer into its first argument, which
    // is why a local copy is passed and not this.
    gTransportController.compare_exchange_strong(self, nullptr);
    // The queue is global, so it goes only when no controller is registered any more.
    if (gInputQueue && !gTransportController.load()) {
        delete gInputQueue;
        gInputQueue = nullptr;
    }
}

void TransportMonitorController::setConduitorFolder(const QString &folder)
{
    mConduitorFolder = folder;
}

QString TransportMonitorController::conduitorFolder() const
{
    return mConduitorFolder;
}

// An open listener keeps its old port. The new one counts from the next makeNetworkListener() that
// finds no listener, for example after reloadConnectionSettings().
void TransportMonitorController::setNetworkPort(uint16_t port)
{
    mNetworkPort = port;
}

// With an empty function, acceptConnection() falls back to the user of this process and so
// compares that name with itself.
void TransportMonitorController::setConsoleUserFunction(std::function<QString()> consoleUser)
{
    mConsoleUser = std::move(consoleUser);
}

// ---- start-up and shutdown -------------------------------------------------

bool TransportMonitorController::awakeFromNib()
{
    // The crash hooks are set up and ended by main() around the two
    // start-up stages and the shutdown, so a test process that drives a
    // controller keeps its own crash handling.
    if (!StartupSteps::isCoreFrameworkPresent())
        return true;
    // Created once and kept: readDataForSync() fails outright without a queue, and
    // acceptConnection() empties it between sessions.
    if (!gInputQueue)
        gInputQueue = new ThreadSafeDeque<QByteArray>;

    if (!StartupSteps::checkPrivsOnSetupSharing(Kx::Bundle::mainBundle().sharedSupportPath())) {
        MonitorLog::log(QStringLiteral("Corvane has detected that your installation of the software is corrupt. "
                                       "Run the Corvane application to repair the installation."));
        showInstallationCorruptAlert();
        return false;
    }

    createMainConnection();
    StartupSteps::detectOtherTransportMonitor();

    // This value stays in force when there are no settings or they hold no usable time-out.
    mTimeoutSeconds = 15.0f;
    if (const std::optional<QVariantMap> settings = readUIPrefs()) {
        // A switched-off reminder passes 0, whatever number of days is still stored.
        StartupSteps::setReminderTime(boolSetting(*settings, "remind to sync")
                                          ? settings->value(QStringLiteral("days to remind to sync")).toInt()
                                          : 0);
        const QVariant timeout = settings->value(QStringLiteral("seconds for timeout"));
        if (timeout.isValid() && timeout.canConvert<double>())
            mTimeoutSeconds = timeout.toFloat();
    }
    MonitorLog::log(QStringLiteral("Network timeout: %1").arg(double(mTimeoutSeconds), 0, 'f', 6));
    StartupSteps::checkForSyncToolAndFix();
    StartupSteps::removeOtherMonitorLoginItems();
    return true;
}

void TransportMonitorController::applicationDidFinishLaunching()
{
    // The same test as in awakeFromNib(): without the framework that method created no queue and
    // no bus server, so nothing may start here either.
    if (!StartupSteps::isCoreFrameworkPresent())
        return;
    MonitorLog::log(QStringLiteral("applicationDidFinishLaunching"));
    gTransportController = this;
    mPilotLinkPortID = -1;
    registerDeviceLayer();
    StartupSteps::downloadDeviceListIfNeeded();
    DeviceList::shared().loadDeviceList();
    watchBluetoothPower();
    startMonitoring(false);

    mSleepWatcher = std::make_unique<SleepWatcher>();
    connect(mSleepWatcher.get(), &SleepWatcher::systemWillSleep, this,
            [this] { powerMessageReceived(PowerMessage::SystemWillSleep); });
    connect(mSleepWatcher.get(), &SleepWatcher::systemHasPoweredOn, this,
            [this] { powerMessageReceived(PowerMessage::SystemHasPoweredOn); });
    // setConnected() drives this signal, and the signal drives the sleep inhibition. Code that
    // wrote mConnected directly would leave the watcher out of step with the session.
    connect(this, &TransportMonitorController::connectedChanged, mSleepWatcher.get(),
            &SleepWatcher::setSleepInhibited);
}

void TransportMonitorController::applicationShouldTerminate()
{
    if (!StartupSteps::isCoreFrameworkPresent())
        return;
    // The links and the Bluetooth thread end first, since they can still use the queue and the
    // servers that are taken down further on.
    stopMonitoring(false);
    stopBluetoothThread();
    mBluetoothPower.reset();
    mRunning = false;
    mProtocolServer->finishForwardedCalls();
    mCheckForCancelConnection.reset();

    MonitorLog::log(QStringLiteral("about to unregiser connection"));
    mDirectConnection.reset();
    serverConnection.reset();
    MonitorLog::log(QStringLiteral("Connection unregistered"));

    // The queue is deleted only after the links, the Bluetooth thread and the servers are gone.
    // With both globals null, the destructor later finds nothing of this to repeat.
    gTransportController = nullptr;
    delete gInputQueue;
    gInputQueue = nullptr;
    MonitorLog::log(QStringLiteral("Input queue deleted"));
    mSleepWatcher.reset();
    MonitorLog::log(QStringLiteral("de-registered for sleep notification"));

    // Mode 0 is also what currentMode() reports while no handheld is connected, so clients see an
    // idle monitor.
    postUpdate({{QStringLiteral("Current Mode"), 0}});
    MonitorLog::log(QStringLiteral("Quitting"));
}

// synchronize() comes before the read so that a reload works with what the settings hold now. An
// empty optional means there is no such settings domain at all, a case that startMonitoring()
// handles apart from a domain with missing keys.
std::optional<QVariantMap> TransportMonitorController::readUIPrefs() const
{
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    defaults.synchronize();
    return defaults.persistentDomainForName(kSettingsDomain);
}

bool TransportMonitorController::createMainConnection()
{
    serverConnection = std::make_unique<Kx::BusServer>(Kx::busNameFor(kMainName));
    // In a received QDBusMessage, service() is the sender's bus name, which tells the callers
    // apart. A peer on the direct socket has no such name, so startDirectConnection() hands on the
    // peer string its server supplies.
    const bool serving = serverConnection->serveOnCurrentThread(
        [this](const QDBusMessage &call) { return mProtocolServer->handleCall(call, call.service()); });
    if (!serving) {
        MonitorLog::log(QStringLiteral("cannot register %1: %2").arg(kMainName, serverConnection->errorString()));
        serverConnection.reset();
        return false;
    }
    startDirectConnection();
    MonitorLog::log(QStringLiteral("multiple threads: %1").arg(1));
    return true;
}

void TransportMonitorController::startDirectConnection()
{
    // Only the owner of the main name gets here, so a socket of that name
    // left in the runtime folder is an ended run's. Without the socket the
    // clients stay on the bus.
    mDirectConnection = std::make_unique<Kx::DirectServer>(serverConnection->busName());
    const bool listening = mDirectConnection->listen(
        [this](const QDBusMessage &call, const QString &peer) { return mProtocolServer->handleCall(call, peer); });
    // announceOn() is tried only once the socket listens. If either step fails the socket is
    // dropped whole, so no client is left with a half-prepared one.
    if (!listening || !mDirectConnection->announceOn(serverConnection->connection())) {
        MonitorLog::log(QStringLiteral("no direct connection for %1: %2")
                            .arg(kMainName, mDirectConnection->errorString()));
        mDirectConnection.reset();
    }
}

// Calls on the cancel name are taken on a separate thread because a blocking device read can hold
// the main thread for as long as the time-out lasts. The main connection could not receive a call
// during that time.
void TransportMonitorController::startCancelThread()
{
    checkForCancelThreadRunning = true;
    MonitorLog::log(QStringLiteral("begin check for cancel thread"));
    mCheckForCancelConnection = std::make_unique<Kx::BusServer>(Kx::busNameFor(kCancelName));
    const bool serving = mCheckForCancelConnection->serveOnOwnThread(
        [this](const QDBusMessage &call) { return mProtocolServer->handleCancelThreadCall(call); });
    if (!serving) {
        MonitorLog::log(QStringLiteral("cannot register %1: %2")
                            .arg(kCancelName, mCheckForCancelConnection->errorString()));
        mCheckForCancelConnection.reset();
        return;
    }
    mRunning = true;
}

// ---- listening ---------------------------------------------------------------

void TransportMonitorController::startMonitoring(bool afterWake)
{
    const QString version = Kx::Bundle::mainBundle().infoValue(QStringLiteral("CFBundleShortVersionString")).toString();
    MonitorLog::log(QStringLiteral("Transport Monitor - version: %1 (Start Monitoring)")
                        .arg(version.isEmpty() ? QStringLiteral("unknown") : version));
    // Reloads and wake-ups pass through here again; the flag keeps the cancel server that was
    // started earlier.
    if (!checkForCancelThreadRunning)
        startCancelThread();

    // Reset on each start, so PPP mode lasts only as long as the settings ask for it.
    mCurrentMode = kModeHotSync;
    uint16_t ports = 0;
    MonitorLog::log(QStringLiteral("mBluetoothAvailable: %1").arg(mBluetoothAvailable ? 1 : 0));

    const std::optional<QVariantMap> settings = readUIPrefs();
    if (!settings) {
        MonitorLog::log(QStringLiteral("No preferences"));
        // Without a settings domain the network stays off: it is opened only by an explicit
        // setting.
        ports = kListenUSB | (mBluetoothAvailable ? kListenBluetooth : 0);
    } else {
        const QVariantMap &s = *settings;
        mAllowNonConsoleUser = boolSetting(s, "AllowNonConsoleUser");
        if (s.value(QStringLiteral("Connection Mode")).toString() == QLatin1String("PPP"))
            mCurrentMode = kModePPP;
        // Whether a link was ever chosen; the presence of a key counts, not its value. A domain
        // with none of the three keys gets USB, plus Bluetooth if available. A domain that holds
        // only "Listen on USB" set to false makes anyKey true, so no default applies, ports stays
        // 0 and termination is requested below.
        const bool anyKey = s.contains(QStringLiteral("Listen on USB")) ||
                            s.contains(QStringLiteral("Listen on Bluetooth")) ||
                            s.contains(QStringLiteral("Listen on Network"));
        // For USB this flag holds back only the default, and an explicit "Listen on USB" still
        // wins. For Bluetooth it overrides an explicit choice as well.
        const bool noListen = boolSetting(s, "No Listen Connections");
        if (boolSetting(s, "Listen on USB") || (!anyKey && !noListen)) {
            MonitorLog::log(QStringLiteral("Listen on USB"));
            ports |= kListenUSB;
        }
        if (boolSetting(s, "Listen on Network")) {
            MonitorLog::log(QStringLiteral("Listen on Network"));
            ports |= kListenNetwork;
        }
        if ((boolSetting(s, "Listen on Bluetooth") || !anyKey) && !noListen && mBluetoothAvailable) {
            ports |= kListenBluetooth;
            mAllowNonCompliantBluetooth = boolSetting(s, "Non compliant Bluetooth");
            MonitorLog::log(QStringLiteral("Listen on Bluetooth - allow non-compliant devices: %1")
                                .arg(mAllowNonCompliantBluetooth ? 1 : 0));
        }
    }
    // Kept so that stopMonitoring() undoes what was started here, even if the stored settings have
    // changed since.
    mListenPorts = ports;

    // USB is armed after a wake too, because stopMonitoring(true) switched its matching off. The
    // network listener and the Bluetooth thread were left running through the sleep, so the two
    // blocks below skip them.
    if (ports & kListenUSB) {
        MonitorLog::log(QStringLiteral("Monitoring on USB"));
        armUSB();
    }
    if ((ports & kListenNetwork) && !afterWake) {
        MonitorLog::log(QStringLiteral("Monitoring on Network"));
        makeNetworkListener();
    }
    if ((ports & kListenBluetooth) && !afterWake) {
        MonitorLog::log(QStringLiteral("Monitoring on Bluetooth"));
        startBluetoothThread();
    }

    MonitorLog::log(QStringLiteral("start Monitoring"));
    // Also reached when Bluetooth is the only chosen link and it is not available.
    if (ports == 0) {
        MonitorLog::log(QStringLiteral("stop monitoring because we're not listening on any ports"));
        emit terminateRequested();
    }
}

void TransportMonitorController::makeNetworkListener()
{
    if (mCommSocket)
        return; // a listener from before a sleep still serves
    auto *listener = new QTcpServer(this);
    if (!listener->listen(QHostAddress::Any, mNetworkPort)) {
        // Another program owns the port: the other links go on, and the
        // user hears why no network HotSync can come, once per failure.
        const QString error = listener->errorString();
        delete listener;
        bool isNew = false;
        {
            // Despite its name, this mutex guards mListenError and mLastLinkError as well as
            // mPeerAddress. It is held only to compare and store, not while the notification and
            // the alert go out.
            const std::lock_guard lock(mPeerAddressLock);
            // A reload that fails with the same text is logged again but raises no second alert.
            // Once listening succeeds the text is cleared, so a later failure counts as new.
            isNew = mListenError != error;
            mListenError = error;
        }
        MonitorLog::logAlways(QStringLiteral("cannot listen on TCP port %1: %2").arg(mNetworkPort).arg(error));
        if (isNew) {
            postUpdate({{QStringLiteral("Listen Error"), error}});
            auto *alert = new Kx::DesktopAlert(
                tr("Not listening for network HotSyncs"),
                tr("TCP port %1: %2. No network HotSync until it is free.").arg(mNetworkPort).arg(error),
                {tr("OK")}, this);
            alert->setIconName(QStringLiteral("dialog-warning"));
            // The alert outlives this call and frees itself once answered; its parent frees it if
            // no answer ever comes.
            connect(alert, &Kx::DesktopAlert::answered, alert, &QObject::deleteLater);
            alert->show();
            emit listenFailed(int(mNetworkPort), error);
        }
        return;
    }
    connect(listener, &QTcpServer::newConnection, this, &TransportMonitorController::acceptConnection);
    mCommSocket = listener;
    bool hadError = false;
    {
        const std::lock_guard lock(mPeerAddressLock);
        hadError = !mListenError.isEmpty();
        mListenError.clear();
    }
    // Empty text tells receivers that the earlier failure is over. It is sent only if there was
    // one to withdraw.
    if (hadError)
        postUpdate({{QStringLiteral("Listen Error"), QString()}});
}

QString TransportMonitorController::listenError() const
{
    const std::lock_guard lock(mPeerAddressLock);
    return mListenError;
}

QString TransportMonitorController::lastLinkError() const
{
    const std::lock_guard lock(mPeerAddressLock);
    return mLastLinkError;
}

// The first cause wins: after "no reply within 15 s", the errors that follow from it while the
// session collapses do not replace the text. startSync() clears it for the next session.
void TransportMonitorController::noteLinkError(const QString &text)
{
    const std::lock_guard lock(mPeerAddressLock);
    if (mLastLinkError.isEmpty())
        mLastLinkError = text;
}

QString TransportMonitorController::linkErrorText(int error)
{
    switch (error) {
    case ECONNRESET:
        return tr("connection reset by the handheld");
    case ENOTCONN:
    case EPIPE:
        return tr("connection closed by the handheld");
    case ENODEV:
        return tr("the handheld was disconnected");
    default:
        // strerror() returns bytes in the locale's encoding, hence fromLocal8Bit() and not a UTF-8
        // conversion.
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

bool TransportMonitorController::isListeningOnNetwork() const
{
    return mCommSocket && mCommSocket->isListening();
}

// forSleep keeps the USB interface, the network listener and its socket, and the Bluetooth thread.
// The pilot-link descriptor is closed either way, so a running session does not survive a sleep.
void TransportMonitorController::stopMonitoring(bool forSleep)
{
    killModalDialog();
    if (mCurrentMode == kModePPP) {
        stopPPP();
        MonitorLog::log(QStringLiteral("PPP stopped"));
    }
    if (mPilotLinkPortID != -1) {
        pi_close(mPilotLinkPortID);
        mPilotLinkPortID = -1;
        // Cleared together with the descriptor, so nothing kept from one session carries over into
        // the next.
        mSessionAnswers.clear();
    }
    const uint16_t ports = mListenPorts;
    if (ports & kListenUSB) {
        MonitorLog::log(QStringLiteral("Stop monitoring on USB"));
        // Sleep stops matching but leaves the handheld held alone; anything
        // else lets the link go.
        mUSBMatching = false;
        if (!forSleep) {
            if (mInterface)
                closeInterface();
            mUSBWatcher.reset();
        }
    }
    if ((ports & kListenNetwork) && !forSleep) {
        MonitorLog::log(QStringLiteral("Stop monitoring on Network"));
        if (mCurrentCommSocket) {
            // abort() emits disconnected(). Cutting the connection first keeps it from queuing
            // networkDisconnected() for a link that is being taken down here already.
            mCurrentCommSocket->disconnect(this);
            mCurrentCommSocket->abort();
            mCurrentCommSocket->deleteLater();
            mCurrentCommSocket = nullptr;
            {
                std::lock_guard guard(mPeerAddressLock);
                mPeerAddress.clear();
            }
            // The link is gone with the socket: a connected flag left set
            // would refuse every later handheld.
            if (mConnected)
                setConnected(false);
        }
        // Accepted sockets were given to the controller as children, so deleting the listener does
        // not take them along. The pointer is null when listening failed, which delete accepts.
        delete mCommSocket;
        mCommSocket = nullptr;
    }
    if ((ports & kListenBluetooth) && !forSleep)
        MonitorLog::log(QStringLiteral("Stop monitoring on Bluetooth"));
    // A second stopMonitoring() now skips the link sections, and startMonitoring() works the set
    // out afresh.
    mListenPorts = 0;
    MonitorLog::log(QStringLiteral("stopped monitoring"));
}

// The flag changes before the two announcements, so a receiver that asks back at once gets the new
// state.
void TransportMonitorController::setConnected(bool connected)
{
    mConnected = connected;
    postUpdate({{QStringLiteral("Connected"), connected}});
    emit connectedChanged(connected);
}

void TransportMonitorController::setCurrentMode(int mode)
{
    if (mode != mCurrentMode) {
        mCurrentMode = mode;
        MonitorLog::log(QStringLiteral("Setting mode: %1")
                            .arg(mode == kModePPP ? QStringLiteral("PPP Mode") : QStringLiteral("HotSync Mode")));
    } else {
        MonitorLog::log(QStringLiteral("mode not changed"));
    }
    // Posted even when the mode has not changed, so clients hear the current mode at each new
    // connection.
    postUpdate({{QStringLiteral("Current Mode"), mCurrentMode.load()}});
}

// The stored mode can be PPP long before a handheld arrives; until then callers get 0.
int TransportMonitorController::currentMode() const
{
    return mConnected ? mCurrentMode.load() : 0;
}

// Callers get a fixed text instead of an empty string when there is no network session or no known
// address, USB and Bluetooth sessions included.
QString TransportMonitorController::incomingIPAddressString() const
{
    std::lock_guard guard(mPeerAddressLock);
    if (mConnected && mCurrentConnection == kConnectionNetwork && !mPeerAddress.isEmpty())
        return mPeerAddress;
    return kNoIPAddress;
}

// Raises a flag and closes nothing itself. startSync() lowers it again, so a cancel made between
// sessions does not end the next one.
void TransportMonitorController::cancelSync()
{
    MonitorLog::log(QStringLiteral("Cancel requested"));
    mCancel = true;
}

// Both halves run with false, so the network listener is rebuilt as well and a changed port takes
// effect.
void TransportMonitorController::reloadConnectionSettings()
{
    stopMonitoring(false);
    startMonitoring(false);
}

// Returns before anything ends. The timer is created inside the queued call because a QTimer needs
// the event loop of the thread it starts on, which the calling thread may not have.
void TransportMonitorController::quit()
{
    // Wherever the call arrived, the termination runs on the main thread.
    QMetaObject::invokeMethod(
        this, [this] { QTimer::singleShot(Kx::Timing::scaled(kQuitDelay), this, &TransportMonitorController::terminateRequested); },
        Qt::QueuedConnection);
}

// Only CanSystemSleep can be answered with false, and that while a handheld is connected. The
// other two messages report what is happening and return true.
bool TransportMonitorController::powerMessageReceived(PowerMessage message)
{
    switch (message) {
    case PowerMessage::CanSystemSleep:
        return !mConnected;
    case PowerMessage::SystemWillSleep:
        MonitorLog::log(QStringLiteral("system will sleep"));
        stopMonitoring(true);
        return true;
    case PowerMessage::SystemHasPoweredOn:
        MonitorLog::log(QStringLiteral("system did wake from sleep"));
        startMonitoring(true);
        return true;
    }
    return true;
}

void TransportMonitorController::updateBluetoothStatus(bool controllerAvailable)
{
    MonitorLog::log(QStringLiteral("Bluetooth changed - new value: %1").arg(controllerAvailable ? 1 : 0));
    // Only a real change reloads: a reload stops a running session.
    if (controllerAvailable == mBluetoothAvailable)
        return;
    // Stored before the reload, because startMonitoring() reads it to decide about the Bluetooth
    // link.
    mBluetoothAvailable = controllerAvailable;
    MonitorLog::log(QStringLiteral("reloading settings"));
    reloadConnectionSettings();
}

// ---- the network link ----------------------------------------------------------

void TransportMonitorController::acceptConnection()
{
    // Takes all waiting connections in one go. The listener is looked up again in each round
    // because the signals sent while a session starts can reach code that stops monitoring.
    while (QTcpSocket *socket = mCommSocket ? mCommSocket->nextPendingConnection() : nullptr) {
        // Ours, not the listener's: the link may outlive the listener.
        socket->setParent(this);
        const QString consoleUser = mConsoleUser ? mConsoleUser() : processUsername();
        if (consoleUser != processUsername()) {
            MonitorLog::log(QStringLiteral("Sync started when user is not logged in"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The socket test finds a running network session; mConnected also covers a session on
        // another link, which has no socket here.
        if (mCurrentCommSocket || mConnected) {
            MonitorLog::log(QStringLiteral("refusing a second handheld (from %1) during a session")
                                .arg(socket->peerAddress().toString()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        killModalDialog();
        setCurrentMode(kModeHotSync);
        // Packets left from an earlier session would otherwise be read as the beginning of this
        // one.
        if (gInputQueue)
            gInputQueue->clear();
        gStartingConnection = true;
        {
            std::lock_guard guard(mPeerAddressLock);
            QHostAddress peer = socket->peerAddress();
            bool isV4 = false;
            // A listener on QHostAddress::Any can report an IPv4 peer in its IPv6-mapped form. The
            // conversion yields the plain dotted form for those, while a real IPv6 address is
            // shown unchanged.
            const quint32 v4 = peer.toIPv4Address(&isV4);
            mPeerAddress = isV4 ? QHostAddress(v4).toString() : peer.toString();
        }
        // A request and its reply are small writes each waiting on the
        // other's answer: batching them only adds the peer's delayed
        // acknowledgement to every exchange.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Socket and link type come before setConnected(true) and startSync(): receivers may ask
        // for the peer's address at once, and the first reads and writes choose their path by the
        // link type.
        mCurrentCommSocket = socket;
        mCurrentConnection = kConnectionNetwork;
        setConnected(true);
        // Queued: the socket may notice the close inside a blocking read, and
        // the session must not end underneath the call that is reading.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { networkDisconnected(socket); },
                Qt::QueuedConnection);
        // Blocks while it asks the handheld, so the handler for a closed socket is connected
        // before it.
        startSync();
    }
}

void TransportMonitorController::networkDisconnected(QTcpSocket *socket)
{
    MonitorLog::log(QStringLiteral("socket disconnected"));
    // A queued call can arrive after stopMonitoring() has let this socket go or a new one has
    // taken its place. The pointer is only compared until it proves to be the current socket.
    if (socket != mCurrentCommSocket || !mConnected)
        return;
    MonitorLog::log(QStringLiteral("socket disconnected - our socket & not connected"));
    cancelSync();
    // Runs while mCurrentCommSocket is still set. The closing message finds a socket that is no
    // longer connected, so its write fails at once and does not wait out the time-out.
    stopSync();
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    mCurrentCommSocket = nullptr;
    {
        std::lock_guard guard(mPeerAddressLock);
        mPeerAddress.clear();
    }
    MonitorLog::log(QStringLiteral("socket done"));
    // Comes last, so receivers of the change find neither a socket nor an address any more.
    setConnected(false);
}

// ---- session -----------------------------------------------------------------------

void TransportMonitorController::startSync()
{
    MonitorLog::log(QStringLiteral("in startSync"));
    mCancel = false;
    {
        const std::lock_guard lock(mPeerAddressLock);
        mLastLinkError.clear();
    }
    // An earlier session may still hold its descriptor; it is closed here so that only one is open
    // at a time.
    if (mPilotLinkPortID != -1) {
        pi_close(mPilotLinkPortID);
        mPilotLinkPortID = -1;
        mSessionAnswers.clear();
    }
    const int sd = PLConnect();
    if (sd < 0) {
        MonitorLog::log(QStringLiteral("Can't open the device. Hotsync cancelled."));
        // Receivers can get this without a sessionStarted() before it.
        emit sessionEnded();
        return;
    }
    mPilotLinkPortID = sd;
    mSessionAnswers.clear();
    // Fresh for each session. The launched program gets it through its environment and must
    // present it to claimSession(), so a program left over from an earlier session no longer
    // matches.
    mSessionIdentity = QUuid::createUuid().toString(QUuid::WithoutBraces);
    mSessionCallers.clear();
    mSessionUserID = 0;
    if (mCurrentConnection != kConnectionUSB) {
        // Flipping the lowest bit gives the neighbouring descriptor: 4 leads to 5, and 5 to 4.
        // Both get the options. Zero turns off the separate header write and the chunking in
        // pilot-link's network layer, so a packet comes down in one piece.
        for (int descriptor : {sd, sd ^ 1}) {
            int zero = 0;
            size_t length = sizeof zero;
            pi_setsockopt(descriptor, PI_LEVEL_NET, PI_NET_SPLIT_WRITES, &zero, &length);
            // The length is passed by pointer and the first call may have changed it.
            length = sizeof zero;
            pi_setsockopt(descriptor, PI_LEVEL_NET, PI_NET_WRITE_CHUNKSIZE, &zero, &length);
        }
    }
    const uint32_t chunk = mCurrentConnection == kConnectionBluetooth ? 16384 : 32768;
    gVFSReadBufferSize = chunk;
    gVFSWriteBufferSize = chunk;
    emit sessionStarted();
    // Exchanges requests with the handheld, so it can block, and the link can be lost during it.
    setupEncoding();
    // The link may have gone while the encoding was asked for: a Conduitor
    // started now would wait for a session that has ended. Only the three
    // links can be asked; a session opened on the device layer alone has no
    // link of its own to lose.
    const int link = mCurrentConnection.load();
    const bool linkCanBeAsked = link == kConnectionNetwork || link == kConnectionUSB || link == kConnectionBluetooth;
    if (linkCanBeAsked && !sessionLinkIsUp()) {
        MonitorLog::log(QStringLiteral("the link went before Conduitor could start; no Conduitor launched"));
        stopSync(kEndOfSyncOther);
        return;
    }
    launchConduitor();
}

// The second feature wins over the first, and Palm Latin is the fallback. If the first read fails
// and the second yields 5, the result is 5; if both fail, it is 3.
void TransportMonitorController::setupEncoding()
{
    MonitorLog::log(QStringLiteral("setupEncoding"));
    uint32_t encoding = 0;
    constexpr uint32_t kPsys = 0x70737973; // 'psys'
    constexpr uint32_t kDCJK = 0x64434A4B; // 'dCJK'
    constexpr uint32_t kPalmLatin = 3;
    if (readFeature(kPsys, 11, encoding) != 0)
        encoding = kPalmLatin;
    // Read into a variable of its own, so a failed read leaves the encoding found above untouched.
    uint32_t override = 0;
    if (readFeature(kDCJK, 2003, override) == 0)
        encoding = override;
    // The card operations hand it to the shared encoding utilities, which
    // convert the card's path names with it.
    mDeviceEncoding = encoding;
}

bool TransportMonitorController::launchConduitor()
{
    const QString bundlePath = QDir(mConduitorFolder).filePath(QStringLiteral("Conduitor.app"));
    QString executable;
    if (const Kx::Result<Kx::Bundle> bundle = Kx::Bundle::open(bundlePath))
        executable = bundle.value().executablePath();
    // Used when the bundle cannot be opened or names no executable.
    if (executable.isEmpty())
        executable = QDir(bundlePath).filePath(QStringLiteral("Contents/Linux/Conduitor"));
    QProcess conduitor;
    conduitor.setProgram(executable);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kSessionEnvironment), mSessionIdentity);
    conduitor.setProcessEnvironment(environment);
    qint64 pid = 0;
    // Started detached, the program outlives the local QProcess object. The process ID is the only
    // handle left, and watchConduitor() gets it together with the identity of the session it was
    // started for.
    if (!QFileInfo(executable).isExecutable() || !conduitor.startDetached(&pid)) {
        MonitorLog::log(QStringLiteral("cannot launch Conduitor at %1").arg(executable));
        return false;
    }
    watchConduitor(pid, mSessionIdentity);
    return true;
}

uint32_t TransportMonitorController::claimSession(const QString &identity, const QString &caller)
{
    // The test for an empty identity matters after stopSync() has cleared it: an empty claim would
    // otherwise equal it.
    if (mPilotLinkPortID == -1 || mSessionIdentity.isEmpty() || identity != mSessionIdentity) {
        MonitorLog::log(QStringLiteral("refusing a claim on the session by %1").arg(caller));
        return kSyncErrNoConnection;
    }
    // Repeated claims leave a single entry. An empty caller succeeds without being recorded,
    // because callerHoldsSession() does not look one up.
    if (!caller.isEmpty() && !mSessionCallers.contains(caller))
        mSessionCallers << caller;
    return kSyncErrNone;
}

// An empty current caller passes. Any other has to have claimed the present session, since
// startSync() and stopSync() both clear the list.
bool TransportMonitorController::callerHoldsSession() const
{
    return mCurrentCaller.isEmpty() || (!mSessionIdentity.isEmpty() && mSessionCallers.contains(mCurrentCaller));
}

// True only if a session was open and the end-of-sync call succeeded. Calling it again does no
// harm: with the descriptor at -1 it sends nothing and emits no second sessionEnded(), but still
// empties the input.
bool TransportMonitorController::stopSync(int endCode)
{
    MonitorLog::log(QStringLiteral("Stopping sync"));
    mSessionIdentity.clear();
    mSessionCallers.clear();
    bool ended = false;
    if (mPilotLinkPortID != -1) {
        ended = dlp_EndOfSync(mPilotLinkPortID, endCode) >= 0;
        pi_close(mPilotLinkPortID);
        mPilotLinkPortID = -1;
        mSessionAnswers.clear();
        emit sessionEnded();
    }
    emptyInputBuffer();
    return ended;
}

// ---- packet path ---------------------------------------------------------------------

int TransportMonitorController::readDataForSync(unsigned char *destination, size_t length, bool peek)
{
    // The result is -1 for a failure, 0 when nothing came in time, and otherwise the number of
    // bytes, which can be less than length.
    if (!gInputQueue)
        return -1;
    if (mCurrentConnection == kConnectionNetwork)
        return readNetworkForSync(destination, length, peek);
    if (mCurrentConnection == kConnectionUSB && (!mInterface || !mPipes || !mPipes->input()))
        return -1;
    if (gInputQueue->empty()) {
        MonitorLog::logLazily([length] { return QStringLiteral("Queue is empty - readDataForSync: %1").arg(length); });
        gUSBBytesToRead = length;
        const int error = readRawPacketForSync();
        if (error != 0)
            return failedRawRead(error);
    } else {
        MonitorLog::log(QStringLiteral("Queue is not empty"));
    }
    // No error and still no packet means that the wait ran out.
    if (gInputQueue->empty())
        return 0;
    const QByteArray packet = gInputQueue->front();
    const size_t n = std::min<size_t>(static_cast<size_t>(packet.size()), length);
    std::memcpy(destination, packet.constData(), n);
    logDeviceRead(destination, n, peek);
    if (peek)
        return static_cast<int>(n);
    // A packet longer than the request is used up in steps: reading 10 bytes of a 100-byte packet
    // puts the other 90 back at the front, where the next read continues. A peek has returned
    // before this point and leaves the packet whole.
    if (length < static_cast<size_t>(packet.size()))
        gInputQueue->replace_front(packet.mid(static_cast<qsizetype>(length)));
    else
        gInputQueue->pop_front();
    return static_cast<int>(n);
}

// Discards what Qt has buffered for the network socket. The other links keep their input in
// gInputQueue, so nothing is done for them here.
void TransportMonitorController::dropBufferedNetworkInput()
{
    if (mCurrentConnection != kConnectionNetwork || !mCurrentCommSocket)
        return;
    const qint64 buffered = mCurrentCommSocket->bytesAvailable();
    if (buffered > 0)
        mCurrentCommSocket->skip(buffered);
}

int TransportMonitorController::readNetworkForSync(unsigned char *destination, size_t length, bool peek)
{
    // Straight from the socket into the library's buffer: through the queue
    // every datagram was copied three times more, and its header read split
    // the rest into a new packet. Qt's own buffer is read first, for what its
    // read notification took in while no call ran.
    QElapsedTimer clock;
    clock.start();
    // Seconds to milliseconds: 15.0 becomes 15000.
    const qint64 limit = static_cast<qint64>(double(mTimeoutSeconds) * 1000.0);
    const int step = static_cast<int>(Kx::Timing::scaled(kNetworkPollStep).count());
    const auto wanted = static_cast<qint64>(length);
    char *into = reinterpret_cast<char *>(destination);
    for (;;) {
        // Fetched anew in each round, so a link that has been dropped is reported as ENOTCONN.
        QTcpSocket *socket = mCurrentCommSocket;
        if (!socket)
            return failedRawRead(ENOTCONN);
        if (socket->bytesAvailable() > 0) {
            const qint64 n = peek ? socket->peek(into, wanted) : socket->read(into, wanted);
            if (n < 0)
                return failedRawRead(ECONNRESET);
            logDeviceRead(destination, static_cast<size_t>(n), peek);
            return static_cast<int>(n);
        }
        // A closed peer fails the read at once: waiting out the time-out
        // would hold the main thread while nothing can come any more.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return failedRawRead(ECONNRESET);
        // Waits at most one step. A negative result is treated as a lost link, and 0 means nothing
        // has come yet, so the loop goes on to check the clock.
        const ssize_t n = Kx::receiveFromDescriptor(static_cast<int>(socket->socketDescriptor()), into, length,
                                                    peek, step);
        if (n < 0)
            return failedRawRead(ECONNRESET);
        if (n > 0) {
            logDeviceRead(destination, static_cast<size_t>(n), peek);
            return static_cast<int>(n);
        }
        // Tested after the wait, so even a time-out of zero allows one attempt. Running out of
        // time returns 0, not -1: the link still stands, but the cause is noted.
        if (clock.elapsed() >= limit) {
            noteLinkError(tr("no reply within %1 s").arg(qRound(mTimeoutSeconds)));
            return 0;
        }
    }
}

// Common exit for failed reads: it records a readable cause, puts the code in errno and returns
// -1. The log shows the code in hexadecimal, so 104 appears as $68.
int TransportMonitorController::failedRawRead(int error)
{
    noteLinkError(linkErrorText(error));
    errno = error;
    MonitorLog::log(QStringLiteral("Error from readRawPacketForSync $%1").arg(error, 0, 16));
    return -1;
}

void TransportMonitorController::logDeviceRead(const unsigned char *bytes, size_t length, bool peek)
{
    // Checked first, so ordinary runs do not copy and mask each packet just to throw the text
    // away.
    if (!MonitorLog::isVerboseLoggingEnabled())
        return;
    MonitorLog::log(QStringLiteral("%1: (%2 bytes)").arg(peek ? QStringLiteral("Peek") : QStringLiteral("Read")).arg(length));
    MonitorLog::dump(maskedForLog(QByteArray(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(length))));
}

// Returns an errno value or 0, never a byte count; the data itself arrives in gInputQueue. A
// time-out also gives 0, and readDataForSync() recognises it by the queue still being empty.
int TransportMonitorController::readRawPacketForSync()
{
    switch (mCurrentConnection.load()) {
    case kConnectionUSB:
        return readUSBPacket();
    case kConnectionBluetooth: {
        QElapsedTimer clock;
        clock.start();
        const qint64 limit = static_cast<qint64>(double(mTimeoutSeconds) * 1000.0);
        // Packets are queued from elsewhere while this loop sleeps, so the queue is tested again
        // before the channel and the clock.
        while (gInputQueue->empty() && clock.elapsed() < limit) {
            // A closed channel fails the read at once, as a closed socket does.
            if (!bluetoothChannelHeld())
                return ECONNRESET;
            Kx::Timing::sleep(kBluetoothPollStep);
        }
        if (gInputQueue->empty())
            noteLinkError(tr("no reply within %1 s").arg(qRound(mTimeoutSeconds)));
        return 0;
    }
    default:
        return 0;
    }
}

// Returns 0 for success and 1 for failure on the network path, unlike the reads, which return byte
// counts.
int TransportMonitorController::writeToDevice(const unsigned char *bytes, size_t length)
{
    if (mCurrentConnection == kConnectionUSB)
        return writeToUSB(bytes, length);
    if (mCurrentConnection == kConnectionBluetooth)
        return writeToBluetooth(bytes, length);
    if (mCurrentConnection != kConnectionNetwork)
        return 0;
    QTcpSocket *socket = mCurrentCommSocket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return 1;
    // The limit applies to each wait and each piece, not to the whole write, so a long transfer
    // may take longer in total.
    const int timeoutMs = static_cast<int>(double(mTimeoutSeconds) * 1000.0);
    // Whatever Qt still holds goes first, so the bytes keep their order.
    while (socket->bytesToWrite() > 0) {
        if (!socket->waitForBytesWritten(timeoutMs))
            return 1;
    }
    // The lower bound of 1 keeps a size of zero from making an endless loop. With the network size
    // of 32768 set in startSync(), 80000 bytes go out as 32768, 32768 and 14464.
    const size_t piece = std::max<uint32_t>(1, gVFSReadBufferSize.load());
    for (size_t offset = 0; offset < length; offset += piece) {
        const size_t n = std::min(piece, length - offset);
        const char *chunk = reinterpret_cast<const char *>(bytes + offset);
        if (MonitorLog::isVerboseLoggingEnabled()) {
            MonitorLog::log(QStringLiteral("Network:Write %1 bytes").arg(n));
            MonitorLog::dump(QByteArray::fromRawData(chunk, static_cast<qsizetype>(n)));
        }
        // Past Qt's write buffer, which would queue the bytes and post their
        // flush to the event loop that this call is holding up.
        if (!Kx::writeAllToDescriptor(static_cast<int>(socket->socketDescriptor()), chunk, n, timeoutMs))
            return 1;
    }
    return 0;
}
