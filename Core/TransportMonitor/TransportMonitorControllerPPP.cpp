// PPP sharing: pppd on a pseudo-terminal, the network tools around it, the
// copying between the link and pppd, and the warning about the Sharing pane.

#include "TransportMonitorController.h"

#include "Bundle.h"
#include "DeviceLayer.h"
#include "MonitorLog.h"
#include "PacketDump.h"
#include "SharingPreferencesWatch.h"
#include "SharingSessionFile.h"
#include "ThreadSafeDeque.h"
#include "Timing.h"
#include "USBPipes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kSharingCheckInterval{1500};
// pppd's start and natarm's changes take a moment to settle.
constexpr std::chrono::milliseconds kPPPSettleDelay{1000};
// How long pppd has to end after SIGINT before it is killed.
constexpr std::chrono::milliseconds kPPPdStopWait{5000};
constexpr std::chrono::milliseconds kPPPdStopPoll{20};
// A tool that hangs must not hold the monitor for ever.
constexpr int kToolTimeoutMs = 60000;
// The pty is watched in slices this long, so that the end of sharing can
// end the copying.
constexpr int kPtyPollSliceMs = 100;

const QString kSharingPaneScript =
    QStringLiteral("tell application \"System Preferences\" to get name of current pane as text");

QString sharingPaneAlertText()
{
    return QStringLiteral("Corvane has detected that the Sharing Preferences Pane is open.") + QStringLiteral("\n\n")
           + QStringLiteral("Changing any settings while your handheld device is sharing your Internet connection may lead "
                            "to problems. It is recommended that you disconnect your handheld device before changing any "
                            "of the Sharing settings.");
}

// How long a write to pppd waits for room. The handheld's bytes reach pppd
// on the thread that also carries pppd's answers to a Bluetooth handheld:
// an unbounded wait there could hold both directions for good.
constexpr int kPtyWriteWaitMs = 5000;

bool writeAll(int descriptor, const unsigned char *bytes, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(descriptor, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd room{descriptor, POLLOUT, 0};
            const int polled = ::poll(&room, 1, kPtyWriteWaitMs);
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0 || (room.revents & (POLLERR | POLLHUP | POLLNVAL)))
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

// Runs a tool with its arguments (no shell) and waits for it: its exit
// status, or -1 when it could not run or did not end normally.
int runNetworkTool(const QString &path, const QStringList &arguments)
{
    QProcess tool;
    tool.setProgram(path);
    tool.setArguments(arguments);
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start();
    if (!tool.waitForStarted(kToolTimeoutMs)) {
        MonitorLog::log(QStringLiteral("cannot run %1: %2").arg(path, tool.errorString()));
        return -1;
    }
    if (!tool.waitForFinished(kToolTimeoutMs)) {
        MonitorLog::log(QStringLiteral("%1 did not end: killed").arg(path));
        tool.kill();
        tool.waitForFinished(kToolTimeoutMs);
        return -1;
    }
    if (tool.exitStatus() != QProcess::NormalExit)
        return -1;
    return tool.exitCode();
}

} // namespace

void TransportMonitorController::setPPPDaemonPath(const QString &path)
{
    mPPPDaemonPath = path;
}

void TransportMonitorController::setNetworkToolsFolder(const QString &folder)
{
    mNetworkToolsFolder = folder;
}

void TransportMonitorController::setSharingPreferencesWatch(std::unique_ptr<SharingPreferencesWatch> watch)
{
    mSharingWatch = std::move(watch);
}

QString TransportMonitorController::networkToolPath(const QString &name) const
{
    const QString folder =
        mNetworkToolsFolder.isEmpty() ? Kx::Bundle::mainBundle().sharedSupportPath() : mNetworkToolsFolder;
    return QDir(folder).filePath(name);
}

void TransportMonitorController::launchPeerscribe()
{
    runNetworkTool(networkToolPath(QStringLiteral("peerscribe")), {});
}

int TransportMonitorController::launchNatarm()
{
    const int status = runNetworkTool(networkToolPath(QStringLiteral("natarm")), {});
    MonitorLog::log(QStringLiteral("Termination: %1").arg(status));
    // Without a status nothing is known to have changed, and natdisarm must
    // not be asked to undo it.
    return status < 0 ? 0 : status;
}

void TransportMonitorController::launchNatdisarm(int status)
{
    MonitorLog::log(QStringLiteral("settings: %1 (0x%2)").arg(status).arg(uint32_t(status), 8, 16, QLatin1Char('0')));
    runNetworkTool(networkToolPath(QStringLiteral("natdisarm")), {QString::number(status)});
}

void TransportMonitorController::startPPP()
{
    MonitorLog::log(QStringLiteral("Starting PPP"));
    if (mPPPchild.load() > 0)
        return;
    const bool overUSB = mCurrentConnection == kConnectionUSB;
    // The link may have gone between detection and now.
    if (!mConnected || mCurrentMode != kModePPP) {
        MonitorLog::log(QStringLiteral("PPP link is gone"));
        return;
    }
    if (overUSB && (!mInterface || !mPipes || !mPipes->input() || !mPipes->output())) {
        // Bulk transfers here are synchronous: the pipes held stand for
        // the asynchronous source.
        MonitorLog::log(QStringLiteral("Couldn't setup async source"));
        return;
    }
    mPPPStopping = false;

    // The network tools serve a user whose monitor shares, for as long as it does.
    if (!SharingSessionFile::write())
        MonitorLog::log(QStringLiteral("cannot write %1").arg(SharingSessionFile::path()));
    launchPeerscribe();

    delete mCheckForSharingTimer;
    mCheckForSharingTimer = new QTimer(this);
    mCheckForSharingTimer->setInterval(Kx::Timing::scaled(kSharingCheckInterval));
    connect(mCheckForSharingTimer, &QTimer::timeout, this, &TransportMonitorController::checkForSharingPreferences);
    mCheckForSharingTimer->start();

    // Everything the child needs is made before the fork: it may only make
    // async-signal-safe calls.
    const QByteArray program = QFile::encodeName(mPPPDaemonPath);
    char *const arguments[] = {const_cast<char *>("pppd"), const_cast<char *>("115200"), const_cast<char *>("call"),
                               const_cast<char *>("CorvanePalm"), nullptr};
    // Raw from the start: bytes written before pppd sets its own modes must
    // not be echoed, edited or taken for signals (0x03 is in every LCP frame).
    termios raw{};
    cfmakeraw(&raw);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    const int keptStandardError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, &raw, nullptr);
    if (child < 0) {
        const int error = errno;
        MonitorLog::log(QStringLiteral("Error forking: %1").arg(error));
        if (keptStandardError >= 0)
            ::close(keptStandardError);
        std::lock_guard guard(mPPPWriteLock);
        mPPPHandedOver = true; // nothing takes the link's bytes now
        return;
    }
    if (child == 0) {
        if (keptStandardError >= 0) {
            ::dup2(keptStandardError, STDERR_FILENO);
            ::close(keptStandardError);
        }
        // Only the pty and standard error go with pppd: a link's descriptor
        // kept open here would outlive the link.
        ::closefrom(STDERR_FILENO + 1);
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        ::execv(program.constData(), arguments);
        ::_exit(1);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    mPPPpty = master;
    mPPPchild = child;
    MonitorLog::log(QStringLiteral("forked pppd with pid: %1").arg(child));
    if (keptStandardError >= 0)
        ::close(keptStandardError);

    Kx::Timing::sleep(kPPPSettleDelay);
    mFirewallSettings = launchNatarm();
    mPPPCopying = true;
    mPPPdThread = std::thread([this] { handlePPPdConnection(); });
    Kx::Timing::sleep(kPPPSettleDelay);

    if (overUSB) {
        mPPPUSBThread = std::thread([this] { handlePPPdConnectionFromUSB(); });
        return;
    }
    // Bluetooth: what came while pppd started, the detected LCP frame first,
    // goes to pppd before anything the channel brings from now on.
    std::lock_guard guard(mPPPWriteLock);
    while (gInputQueue && !gInputQueue->empty()) {
        const QByteArray packet = gInputQueue->front();
        gInputQueue->pop_front();
        writeToPPPLocked(reinterpret_cast<const unsigned char *>(packet.constData()), size_t(packet.size()));
    }
    mPPPHandedOver = true;
}

int TransportMonitorController::writeToPPP(const unsigned char *bytes, size_t length)
{
    std::lock_guard guard(mPPPWriteLock);
    return writeToPPPLocked(bytes, length);
}

int TransportMonitorController::writeToPPPLocked(const unsigned char *bytes, size_t length)
{
    MonitorLog::log(QStringLiteral("Writing to PPP"));
    MonitorLog::dump(QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(length)));
    const int pty = mPPPpty.load();
    if (pty < 0)
        return -1;
    if (!writeAll(pty, bytes, length)) {
        MonitorLog::log(QStringLiteral("Error writing to pty"));
        return -1;
    }
    return 0;
}

void TransportMonitorController::bluetoothBytesForPPP(const QByteArray &bytes)
{
    std::lock_guard guard(mPPPWriteLock);
    if (!mPPPHandedOver) {
        // pppd is still starting: the bytes wait behind the first packet.
        if (gInputQueue)
            gInputQueue->push_back(bytes);
        return;
    }
    writeToPPPLocked(reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()));
}

void TransportMonitorController::handlePPPdConnection()
{
    const int connection = mCurrentConnection.load();
    if (connection != kConnectionUSB && connection != kConnectionBluetooth)
        return;
    const int pty = mPPPpty.load();
    while (!mPPPStopping) {
        if (connection == kConnectionUSB ? !(mInterface && mPipes && mPipes->output()) : !bluetoothChannelHeld())
            break;
        pollfd ready{pty, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kPtyPollSliceMs);
        if (polled == 0 || (polled < 0 && errno == EINTR))
            continue;
        const ssize_t n = polled > 0 ? ::read(pty, mOutputBuffer.data(), mOutputBuffer.size()) : -1;
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (connection == kConnectionBluetooth && !bluetoothChannelHeld())
            break;
        if (n <= 0) {
            MonitorLog::log(QStringLiteral("Error reading from pty (0 bytes)"));
            break;
        }
        if (connection == kConnectionUSB) {
            if (writeToUSB(mOutputBuffer.data(), size_t(n)) != 0)
                break;
            continue;
        }
        if (writeToBluetooth(mOutputBuffer.data(), size_t(n)) != 0) {
            if (bluetoothChannelHeld())
                MonitorLog::log(QStringLiteral("handlePPPdConnection-write err"));
            break;
        }
        if (MonitorLog::isVerboseLoggingEnabled())
            MonitorLog::log(QStringLiteral("Wrote: %1 bytes").arg(n));
    }
}

void TransportMonitorController::handlePPPdConnectionFromUSB()
{
    while (!mPPPStopping && mInterface && mPipes && mPipes->output()) {
        const int n = readDataForSync(mInputBuffer.data(), mInputBuffer.size(), false);
        if (mPPPStopping)
            break;
        if (n < 0) {
            // A quiet handheld is no error on a network link: only a
            // failing pipe ends the copying.
            if (errno == ETIMEDOUT)
                continue;
            MonitorLog::log(QStringLiteral("Error reading from USB: %1").arg(errno));
            break;
        }
        if (n == 0) {
            MonitorLog::log(QStringLiteral("Error reading from USB (0 bytes)"));
            break;
        }
        writeToPPP(mInputBuffer.data(), size_t(n));
    }
}

void TransportMonitorController::checkForSharingPreferences()
{
    if (!mSharingWatch)
        mSharingWatch = SharingPreferencesWatch::system();
    for (const QString &application : mSharingWatch->runningApplicationNames()) {
        if (application != QLatin1String("System Preferences"))
            continue;
        const std::optional<QString> pane = mSharingWatch->runScript(kSharingPaneScript);
        if (!pane || pane->compare(QLatin1String("com.apple.preferences.sharing"), Qt::CaseInsensitive) != 0)
            continue;
        // Once a sharing session.
        delete mCheckForSharingTimer;
        mCheckForSharingTimer = nullptr;
        mSharingWatch->showAlert(QStringLiteral("Corvane Monitor"), sharingPaneAlertText());
        return;
    }
}

void TransportMonitorController::endSharingThreads()
{
    if (!mPPPdThread.joinable() && !mPPPUSBThread.joinable())
        return;
    mPPPStopping = true;
    if (mPPPUSBThread.joinable())
        mPPPUSBThread.join();
    if (mPPPdThread.joinable())
        mPPPdThread.join();
    mPPPCopying = false;
}

void TransportMonitorController::stopPPP()
{
    // closeInterface, called from here, stops sharing in its turn.
    if (mStoppingPPP)
        return;
    mStoppingPPP = true;
    delete mCheckForSharingTimer;
    mCheckForSharingTimer = nullptr;
    MonitorLog::log(QStringLiteral("Stopping PPP"));
    endSharingThreads();
    if (mInterface)
        closeInterface();
    if (mFirewallSettings != 0) {
        launchNatdisarm(mFirewallSettings);
        mFirewallSettings = 0;
    }
    SharingSessionFile::remove();
    if (const pid_t child = mPPPchild.load(); child >= 1) {
        ::kill(child, SIGINT);
        // Bounded: a pppd that will not end must not freeze every link.
        QElapsedTimer clock;
        clock.start();
        const qint64 limit = Kx::Timing::scaled(kPPPdStopWait).count();
        pid_t ended = 0;
        while ((ended = ::waitpid(child, nullptr, WNOHANG)) == 0 && clock.elapsed() < limit)
            Kx::Timing::sleep(kPPPdStopPoll);
        if (ended == 0) {
            MonitorLog::log(QStringLiteral("pppd did not end after SIGINT: killed"));
            ::kill(child, SIGKILL);
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        mPPPchild = -1;
    }
    {
        std::lock_guard guard(mPPPWriteLock);
        if (const int pty = mPPPpty.exchange(-1); pty >= 0)
            ::close(pty);
        mPPPHandedOver = false;
    }
    emptyInputBuffer();
    mStoppingPPP = false;
}
