/*
 * Starts, questions, stops and restarts Corvane Monitor, and starts or ends the menu bar program.
 * The monitor counts as running while its name is registered on the session bus;
 * getTransportMonitorProxy tests this and the other monitor methods build on it. A restart takes
 * two steps: notifyTransportMonitorForConnections sets up a watcher and then asks the monitor to
 * quit, and handleProcessNotifierEvent launches the new one once the old has exited. The watcher,
 * the timer and the shared-support path live in a settings state that is made on first use.
 */
#include "KxDovErudController.h"
#include "KxDovErudControllerSettingsState_p.h"

#include "BusCall.h"
#include "BusNames.h"
#include "Bundle.h"
#include "LogFunctions.h"
#include "ProcessList.h"
#include "Timing.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString kMonitorCancelName = QStringLiteral("com.kestrix.corvane.monitor.cancel-%@");
const QString kMonitorBundleName = QStringLiteral("Corvane Monitor.app");
const QString kMenuBarBundleName = QStringLiteral("Corvane Menu Bar.app");
// What the bus library waits for an answer unless told otherwise.
constexpr auto kDefaultBusTimeout = 25s;
constexpr auto kMonitorCheckInterval = 4s;
constexpr auto kLaunchRetryPause = 5ms;
constexpr int kLaunchTries = 10;

// Each way of listening has a hexadecimal digit of its own, so the logged mask can be read
// directly: 101 means USB and Bluetooth without the network.
constexpr int kListenUSB = 0x1;
constexpr int kListenNetwork = 0x10;
constexpr int kListenBluetooth = 0x100;

Kx::UserDefaults &defaults()
{
    return Kx::UserDefaults::standardUserDefaults();
}

QString monitorInterface()
{
    return Kx::interfaceForProtocol(QStringLiteral("TransportMonitorProtocol"));
}

QString member(const char *selector)
{
    return Kx::memberForSelector(QLatin1String(selector));
}

// The executable of a bundle in the shared-support folder, or an empty
// string.
QString bundleExecutable(const QString &bundlePath)
{
    const Kx::Result<Kx::Bundle> bundle = Kx::Bundle::open(bundlePath);
    return bundle ? bundle.value().executablePath() : QString();
}

// The program starts in its own folder, not in the caller's. An empty path, which bundleExecutable
// returns for a missing bundle, counts as a failed start.
bool startDetached(const QString &executable)
{
    return !executable.isEmpty() && QProcess::startDetached(executable, {}, QFileInfo(executable).path());
}

} // namespace

KxDovErudController::SettingsState &KxDovErudController::settingsState() const
{
    // Made on first use, even from const methods, hence the const_cast for the back pointer. The
    // deleter is a function defined here, where the type is complete, so code that sees only its
    // declaration can still destroy the controller.
    if (!mSettingsState) {
        mSettingsState = std::unique_ptr<SettingsState, void (*)(SettingsState *)>(
            new SettingsState(const_cast<KxDovErudController *>(this)), [](SettingsState *state) { delete state; });
    }
    return *mSettingsState;
}

QString KxDovErudController::sharedSupportPath() const
{
    const QString &path = settingsState().sharedSupportPath;
    // A path set by hand wins; setting an empty one goes back to the bundle's own folder.
    return path.isEmpty() ? Kx::Bundle::mainBundle().sharedSupportPath() : path;
}

void KxDovErudController::setSharedSupportPath(const QString &path)
{
    settingsState().sharedSupportPath = path;
}

std::optional<KxDovErudController::TransportMonitorProxy> KxDovErudController::getTransportMonitorProxy() const
{
    const QString name = Kx::busNameFor(kMonitorCancelName);
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // No session bus and a failed query both end as "not running", since an invalid reply yields
    // false.
    if (!bus || !bus->isServiceRegistered(name).value())
        return std::nullopt;
    return TransportMonitorProxy{name, monitorInterface()};
}

// Returns the monitor's mode, or 0 when it is not running or leaves either question unanswered.
// The calls wait for their answers, each up to 25 seconds, so a hung monitor can hold the caller
// for about 50.
int KxDovErudController::isMonitorRunning(bool *connected) const
{
    if (connected)
        *connected = false;
    const std::optional<TransportMonitorProxy> proxy = getTransportMonitorProxy();
    if (!proxy)
        return 0;
    const Kx::BusReply mode = Kx::callMember(proxy->service, proxy->interface, member("currentMode"), {},
                                             kDefaultBusTimeout);
    if (!mode)
        return 0;
    const Kx::BusReply link = Kx::callMember(proxy->service, proxy->interface, member("isConnected"), {},
                                             kDefaultBusTimeout);
    if (!link)
        return 0;
    // Set only after both answers are in, so a failure leaves the false from the start and never a
    // half-filled result.
    if (connected)
        *connected = link.value<bool>(0);
    return mode.value<int>(0);
}

void KxDovErudController::launchTransportMonitor()
{
    // The name on the bus is the guard against a second monitor, so this may be called at any
    // time.
    if (getTransportMonitorProxy())
        return;
    const QString executable = bundleExecutable(sharedSupportPath() + QLatin1Char('/') + kMonitorBundleName);
    if (executable.isEmpty()) {
        Log("no Corvane Monitor in %s", qUtf8Printable(sharedSupportPath()));
        return;
    }
    for (int attempt = 0; attempt < kLaunchTries; ++attempt) {
        // Success means that the process was started, not that its name is on the bus yet. A
        // failed start is tried ten times in all, with a short pause after each.
        if (startDetached(executable))
            return;
        Kx::Timing::sleep(kLaunchRetryPause);
    }
    Log("Corvane Monitor could not be started");
}

void KxDovErudController::terminateTransportMonitor()
{
    // Sent one way, without waiting: the monitor may still be running when this returns. Whoever
    // needs it gone has to watch the process, as the restart does.
    if (const std::optional<TransportMonitorProxy> proxy = getTransportMonitorProxy())
        (void)Kx::callOneWay(proxy->service, proxy->interface, member("quit"), {});
}

void KxDovErudController::notifyTransportMonitorForConnections(bool restart)
{
    // The mask is logged and tested for zero but not passed on to the monitor. Its value here
    // decides only whether a monitor should run at all.
    int mask = 0;
    if (defaults().boolForKey(QStringLiteral("Listen on USB")))
        mask |= kListenUSB;
    if (defaults().boolForKey(QStringLiteral("Listen on Network")))
        mask |= kListenNetwork;
    if (defaults().boolForKey(QStringLiteral("Listen on Bluetooth")))
        mask |= kListenBluetooth;
    Log("listenPorts: %x", mask);

    if (mask == 0) {
        if (getTransportMonitorProxy())
            terminateTransportMonitor();
        return;
    }
    const std::optional<TransportMonitorProxy> proxy = getTransportMonitorProxy();
    // Without a restart, a running monitor is left alone, because launchTransportMonitor returns
    // when the name is taken. With a restart but no monitor, a plain launch is all that is needed.
    if (!restart || !proxy) {
        launchTransportMonitor();
        return;
    }
    SettingsState &state = settingsState();
    if (state.monitorQuitNotifier) {
        // A restart is under way: the monitor it starts reads the settings
        // as they are now.
        return;
    }
    // The process that owns the cancel name, not one found by name: the
    // process list shows every user's monitors, and another user's never
    // exits on our quit.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QDBusReply<uint> owner = bus ? bus->servicePid(proxy->service) : QDBusReply<uint>();
    if (!owner.isValid())
        return;
    const auto pid = static_cast<pid_t>(owner.value());
    const std::optional<Kx::ProcessInfo> process = Kx::processInfo(pid);
    // Both paths are made canonical so that an installation reached through a symbolic link still
    // matches. The result is empty if the executable does not exist, which must not count as a
    // match.
    const QString staged =
        QFileInfo(bundleExecutable(sharedSupportPath() + QLatin1Char('/') + kMonitorBundleName)).canonicalFilePath();
    if (!process || process->uid != ::getuid() || staged.isEmpty()
        || QFileInfo(process->executablePath).canonicalFilePath() != staged) {
        Log("the monitor's name is held by pid %d, which is not this installation's Corvane Monitor", int(pid));
        return;
    }
    // The watcher has to exist before the quit is sent. In the other order the monitor could exit
    // unseen, and nothing would start the new one.
    state.monitorQuitNotifier =
        KxProcessQuitNotifier::initWithProcessID(pid, process->executablePath, &state.quitDelegate);
    // Without a watcher the old monitor is left running, since after a quit nobody would launch
    // its successor.
    if (!state.monitorQuitNotifier)
        return;
    Log("Telling TransportMonitor (pid=%d) to quit.", int(pid));
    terminateTransportMonitor();
}

void KxDovErudController::handleProcessNotifierEvent(KxKEvent event)
{
    // The event carries the notifier that sent it, and its thread is told to end before the main
    // thread comes to join it.
    if (auto *notifier = static_cast<KxProcessNotifier *>(event.udata))
        notifier->quitThread();
    // The watcher's thread only hands over: starting programs and dropping
    // the notifier (which joins that thread) belong to the main thread.
    QMetaObject::invokeMethod(
        this,
        [this] {
            Log("Launching TransportMonitor.");
            // Dropped before the launch, which ends the waiting state. While the notifier is set,
            // notifyTransportMonitorForConnections turns further restarts away.
            settingsState().monitorQuitNotifier.reset();
            launchTransportMonitor();
        },
        Qt::QueuedConnection);
}

bool KxDovErudController::isWaitingForMonitorExit() const
{
    // True from the moment the watcher is set up until the main thread has handled the exit, so it
    // can still be true shortly after the process is gone.
    return settingsState().monitorQuitNotifier != nullptr;
}

void KxDovErudController::checkForTransportMonitorRunning()
{
    SettingsState &state = settingsState();
    // The first call makes the timer and connects it to this same method; later calls, the timer's
    // own included, find it and go straight to the check. The controller is its parent and deletes
    // it.
    if (!state.checkForTransportTimer) {
        state.checkForTransportTimer = new QTimer(this);
        state.checkForTransportTimer->setInterval(Kx::Timing::scaled(kMonitorCheckInterval));
        connect(state.checkForTransportTimer, &QTimer::timeout, this,
                &KxDovErudController::checkForTransportMonitorRunning);
        state.checkForTransportTimer->start();
    }
    // A sync shows its own icon, which the answer could not change; asking
    // would only hold up the main thread the sync's messages need.
    if (mDoingSync)
        return;
    bool connected = false;
    const int mode = isMonitorRunning(&connected);
    // The icon shows the mode only while there is a connection. A monitor that runs but is not
    // connected gets 0, the same as none at all.
    changeIcon(mode != 0 && connected ? mode : 0);
}

void KxDovErudController::setShowMenubarStatus(bool show)
{
    // The login entry follows the wish first, and the rest brings the running program into line
    // with it, so the change holds both now and at the next login.
    setLoginItem(show, false);
    const QString executable = bundleExecutable(sharedSupportPath() + QLatin1Char('/') + kMenuBarBundleName);
    if (executable.isEmpty())
        return;
    const QList<Kx::ProcessInfo> running = Kx::processesWithExecutable(executable);
    if (show) {
        // Started only when no instance is running, so showing it twice does not give two menu bar
        // programs.
        if (running.isEmpty() && !startDetached(executable))
            Log("Corvane Menu Bar could not be started");
        return;
    }
    // Hiding ends each instance found, not just the first, in case several were started.
    for (const Kx::ProcessInfo &process : running)
        (void)Kx::terminateProcess(process, Kx::Timing::scaled(2s));
}
