/*
 * Runs whole network syncs between a simulated handheld and the staged programs, inside a home
 * folder, session bus and TCP port of their own, and measures time and peak memory. start() builds
 * one environment step by step, and the bus, the monitor and each simulator inherit it. It has to
 * succeed before sync() is called, because sync() uses the watches made once the bus is up. One
 * monitor serves every sync() of the object, until the destructor takes everything down again.
 * Failures leave their text in mError.
 */
#include "FullStackRun.h"

#include "BusNames.h"
#include "PropertyList.h"

#include <QDBusError>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Serves both as the wait for the simulator and as the pause between memory readings, so it sets
// how closely a peak is caught.
constexpr int kSampleMilliseconds = 10;
constexpr auto kStartTimeout = 30s;
constexpr auto kSessionTimeout = 30min;
constexpr auto kQuitTimeout = 120s;

// A loopback port nobody listens on right now.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // The port stays 0 here, which makes bind() pick a free one; getsockname() then tells which.
    // The socket is closed again so that the monitor can bind that number itself. Any failure on
    // the way gives 0, which start() checks for.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

void stop(QProcess &process)
{
    // A process that was never started ends here too, so the destructor can call this however far
    // start() got. Otherwise this blocks for up to 10 s after the polite request and 5 s after the
    // kill.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The staged share folder, linked into `target`, with only the conduits
// the run measures: any other would sync databases the bench's handheld
// does not hold (failing the sync or holding the main application on its
// end-of-sync alert).
bool linkLocalData(const QString &share, const QString &target, const QStringList &conduitBundles)
{
    // "Palm HotSync/Conduits" is made as a real folder, because a link to the staged one would
    // bring in every conduit.
    const QString conduits = target + QStringLiteral("/Palm HotSync/Conduits");
    if (!QDir().mkpath(conduits))
        return false;
    // Other entries are linked whole. QFile::link does not replace an existing entry, so a target
    // left from an earlier run makes this fail.
    for (const QString &entry : QDir(share).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        if (entry != QLatin1String("Palm HotSync") && !QFile::link(share + QLatin1Char('/') + entry, target + QLatin1Char('/') + entry))
            return false;
    const QString staged = share + QStringLiteral("/Palm HotSync/Conduits");
    for (const QString &bundle : QDir(staged).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (!conduitBundles.contains(bundle))
            continue;
        if (!QFile::link(staged + QLatin1Char('/') + bundle, conduits + QLatin1Char('/') + bundle))
            return false;
    }
    return true;
}

} // namespace

FullStackRun::FullStackRun(const QString &stage, const QString &home, bool debugLog, QStringList conduits)
    : mDebugLog(debugLog), mConduits(std::move(conduits))
{
    // Only notes where things are; no process runs and no folder is made before start().
    mAccount.stage = stage;
    mAccount.home = home;
}

FullStackRun::~FullStackRun()
{
    // The monitor goes first, so that it cannot start another program while the ones below are
    // being ended.
    stop(mMonitor);
    // What the monitor started detaches from it; end only this account's.
    if (!mAccount.busAddress.isEmpty()) {
        for (const char *name : {"Conduitor", "Corvane for Palm OS"})
            for (qint64 pid : ProgramWatch::programsOf(mAccount, QString::fromLatin1(name)))
                ::kill(pid_t(pid), SIGTERM);
    }
    // The watches go before the connection they were made with, and the bus daemon last, since the
    // connection runs through it. After an early failure in start() the pointers are null and the
    // connection name is empty, and these steps do nothing.
    mConduitor.reset();
    mMainApplication.reset();
    if (!mWatchConnection.isEmpty())
        QDBusConnection::disconnectFromBus(mWatchConnection);
    stop(mBus);
}

bool FullStackRun::start(const QProcessEnvironment &extra)
{
    const QDir home(mAccount.home);
    // These are the folders the XDG variables below point to; .config/kestrix also has to exist
    // for the settings file.
    for (const char *folder : {".config/kestrix", ".local/share", ".local/state", ".cache", "Documents"}) {
        if (!home.mkpath(QString::fromLatin1(folder))) {
            mError = QStringLiteral("cannot make %1").arg(home.filePath(QString::fromLatin1(folder)));
            return false;
        }
    }
    // XDG_RUNTIME_DIR is meant to be open to its owner only. The bus puts its socket here.
    const QString runtime = home.filePath(QStringLiteral(".runtime"));
    if (!home.mkpath(QStringLiteral(".runtime")) ||
        !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        mError = QStringLiteral("cannot make %1").arg(runtime);
        return false;
    }
    mPort = freePort();
    if (mPort == 0) {
        mError = QStringLiteral("no free TCP port on 127.0.0.1");
        return false;
    }

    // Starts from the caller's environment, so that PATH and the like stay, and then redirects
    // whatever would lead to the real home.
    mEnvironment = QProcessEnvironment::systemEnvironment();
    mEnvironment.insert(QStringLiteral("HOME"), mAccount.home);
    mEnvironment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    mEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    mEnvironment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral(".local/state")));
    mEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    mEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    mEnvironment.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), home.filePath(QStringLiteral("Documents")));
    mEnvironment.insert(QStringLiteral("CORVANE_MONITOR_PORT"), QString::number(mPort));
    // The caller's values replace those set above, but not those set later: the local data folder,
    // the Qt platform and the bus address. A different port given here would not reach mPort,
    // which monitorListens() and sync() go by.
    mEnvironment.insert(extra);
    // The staged tree stands in for an installed prefix.
    const QString localData = home.filePath(QStringLiteral("local-data"));
    if (!linkLocalData(mAccount.stage + QStringLiteral("/share"), localData, mConduits)) {
        mError = QStringLiteral("cannot link the staged share folder into %1").arg(localData);
        return false;
    }
    mEnvironment.insert(QStringLiteral("CORVANE_LOCAL_DATA_DIR"), localData);
    // Lets the Qt programs run without a display.
    mEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // What a first network sync needs; no device-list host, so nothing
    // leaves the machine.
    const QVariantMap settings{
        {QStringLiteral("Listen on Network"), true},
        {QStringLiteral("Listen on USB"), false},
        {QStringLiteral("Listen on Bluetooth"), false},
        {QStringLiteral("Allow Unknown Handhelds to Network Sync"), true},
        {QStringLiteral("Logging"), mDebugLog},
        {QStringLiteral("device list host"), QString()},
    };
    const QString preferences = home.filePath(QStringLiteral(".config/kestrix/com.kestrix.corvane.palmos.plist"));
    const auto written = Kx::writePropertyListFile(preferences, settings, Kx::PropertyListFormat::Xml, 0600);
    if (!written) {
        mError = QStringLiteral("cannot write %1: %2").arg(preferences, written.message());
        return false;
    }
    // The bus has to come first, since its address must be in the environment before the monitor
    // is started with it.
    return startBus() && startMonitor();
}

bool FullStackRun::startBus()
{
    mBus.setProcessEnvironment(mEnvironment);
    mBus.setProgram(QStringLiteral("dbus-daemon"));
    // --nofork keeps the daemon as the child that mBus can stop. --print-address=1 writes the
    // address to standard output, where it is read below; with unix:dir= the daemon chooses the
    // socket's name itself, so the address is not known beforehand.
    mBus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                       QStringLiteral("--address=unix:dir=") + mEnvironment.value(QStringLiteral("XDG_RUNTIME_DIR"))});
    mBus.start();
    if (!mBus.waitForStarted(10000)) {
        mError = QStringLiteral("cannot start dbus-daemon: %1").arg(mBus.errorString());
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Waits in steps of 100 ms until the whole address line is there, for 30 s at most. After that
    // the read below finds nothing and the start fails.
    while (!mBus.canReadLine() && timer.elapsed() < std::chrono::milliseconds(kStartTimeout).count())
        mBus.waitForReadyRead(100);
    const QByteArray address = mBus.readLine().trimmed();
    if (address.isEmpty()) {
        mError = QStringLiteral("the private session bus did not start");
        return false;
    }
    // From here on the destructor also looks for programs the monitor left behind; an empty
    // address tells it that no monitor was started.
    mAccount.busAddress = address;
    mEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(address));
    // A name of this run's own: a later run in the same process has a bus
    // of its own too.
    mWatchConnection = QStringLiteral("sync-throughput-watch-%1").arg(quintptr(this), 0, 16);
    const QDBusConnection watchBus = QDBusConnection::connectToBus(QString::fromLocal8Bit(address), mWatchConnection);
    if (!watchBus.isConnected()) {
        mError = QStringLiteral("cannot reach the private session bus: %1").arg(watchBus.lastError().message());
        return false;
    }
    // Both watches exist before the monitor runs, so they are in place before it can start either
    // program.
    mConduitor = std::make_unique<ProgramWatch::OwnerWatch>(
        watchBus, Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@")));
    mMainApplication = std::make_unique<ProgramWatch::OwnerWatch>(
        watchBus, Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitstatus-%@")));
    return true;
}

bool FullStackRun::monitorListens() const
{
    // The kernel's tables give ports as four upper-case hex digits after the address: 8080 is
    // ":1F90" and 80 is ":0050".
    const QByteArray port = ":" + QByteArray::number(mPort, 16).toUpper().rightJustified(4, '0');
    // A listener on an IPv6 socket that also takes IPv4 shows up only in the second table. Reading
    // the tables, rather than trying to connect, spares the monitor a connection that is no
    // handheld.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Field 1 is the local address and field 3 the state, where 0A means listening. The
            // count check passes over the empty piece after the last newline, and the heading line
            // has no such state.
            if (fields.size() > 3 && fields[1].endsWith(port) && fields[3] == "0A")
                return true;
        }
    }
    return false;
}

bool FullStackRun::startMonitor()
{
    const QString program = mAccount.stage + QStringLiteral("/bin/corvane-monitor");
    if (!QFileInfo(program).isExecutable()) {
        mError = QStringLiteral("Corvane Monitor is not staged (%1)").arg(program);
        return false;
    }
    // The environment is copied here, so it must already hold the bus address from startBus().
    mMonitor.setProcessEnvironment(mEnvironment);
    mMonitor.setProcessChannelMode(QProcess::MergedChannels);
    // With the channels merged, errors land in this file as well, and no pipe has to be drained
    // while the monitor runs.
    mMonitor.setStandardOutputFile(QDir(mAccount.home).filePath(QStringLiteral("monitor.out")));
    mMonitor.start(program, {});
    if (!mMonitor.waitForStarted(10000)) {
        mError = QStringLiteral("cannot start Corvane Monitor: %1").arg(mMonitor.errorString());
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // A started process is not yet a listening one, and a simulator that connects too early would
    // be refused.
    while (!monitorListens()) {
        if (mMonitor.state() == QProcess::NotRunning ||
            timer.elapsed() > std::chrono::milliseconds(kStartTimeout).count()) {
            mError = QStringLiteral("Corvane Monitor does not listen on port %1 (see %2/monitor.out)")
                         .arg(mPort)
                         .arg(mAccount.home);
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

// Needs the watches from startBus(). sync() calls it throughout the session and while the programs
// quit.
void FullStackRun::sampleMemory()
{
    // VmHWM only grows, so the last reading before a program quits is its
    // peak to within one sampling interval.
    mConduitor->sample();
    mMainApplication->sample();
    // A failed reading counts as 0 and leaves the peak as it was. This peak is not reset between
    // syncs, as the monitor is one process for all of them, so it covers the whole run so far.
    mMonitorPeakKilobytes =
        std::max(mMonitorPeakKilobytes, ProgramWatch::peakResidentKilobytes(mMonitor.processId()).value_or(0));
}

std::optional<FullStackRun::Sync> FullStackRun::sync(const QString &handheld, const QString &transcriptPath)
{
    Sync result;
    // Both start over before the simulator is launched, so that the peaks returned belong to this
    // sync.
    mConduitor->startOver();
    mMainApplication->startOver();
    QProcess simulator;
    simulator.setProcessEnvironment(mEnvironment);
    // Standard output is thrown away; standard error stays on its pipe and ends up in
    // simulatorErrors.
    simulator.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    // Started before the launch, so the elapsed time includes the simulator's own start.
    clock.start();
    simulator.start(mAccount.stage + QStringLiteral("/bin/handheld-sim"),
                    {QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(mPort), QStringLiteral("--handheld"),
                     handheld, QStringLiteral("--timeout"), QStringLiteral("120"), QStringLiteral("--transcript-times"),
                     QStringLiteral("--transcript"),
                     transcriptPath});
    if (!simulator.waitForStarted(10000)) {
        mError = QStringLiteral("cannot start handheld-sim: %1").arg(simulator.errorString());
        return std::nullopt;
    }
    // Each wait doubles as the pause between two readings. It returns false on a timeout but also
    // for a process that has already ended, hence the state check inside.
    while (!simulator.waitForFinished(kSampleMilliseconds)) {
        if (simulator.state() == QProcess::NotRunning)
            break;
        sampleMemory();
        if (std::chrono::nanoseconds(clock.nsecsElapsed()) > kSessionTimeout) {
            simulator.kill();
            simulator.waitForFinished(5000);
            mError = QStringLiteral("the handheld's session did not end");
            return std::nullopt;
        }
    }
    // Read before the wait for the programs to quit, so that wait is not part of the sync's time.
    result.elapsed = std::chrono::nanoseconds(clock.nsecsElapsed());
    result.simulatorErrors = simulator.readAllStandardError();
    // An exit code means nothing after a crash, so -1 stands for one. A simulator that fails still
    // gives a result, not nullopt, and the caller has to look at the code.
    result.simulatorExitCode = simulator.exitStatus() == QProcess::NormalExit ? simulator.exitCode() : -1;

    // Conduitor ends the session before it quits, and its peak may still
    // be ahead (writing the logs); the main application follows it.
    QElapsedTimer quitting;
    // One timer covers both programs: if Conduitor takes 100 s to quit, the main application has
    // 20 s left.
    quitting.start();
    const std::pair<const char *, ProgramWatch::OwnerWatch *> programs[] = {
        {"Conduitor", mConduitor.get()}, {"Corvane for Palm OS", mMainApplication.get()}};
    for (const auto &[name, watch] : programs) {
        // A program that is not running, or never was, is passed over at once.
        while (watch->running()) {
            sampleMemory();
            if (std::chrono::nanoseconds(quitting.nsecsElapsed()) > kQuitTimeout) {
                mError = QStringLiteral("%1 was still running %2 s after the sync")
                             .arg(QLatin1String(name))
                             .arg(std::chrono::seconds(kQuitTimeout).count());
                return std::nullopt;
            }
            QThread::msleep(kSampleMilliseconds);
        }
    }
    // Takes in the monitor once more after both programs are gone, even when neither loop above
    // had to wait.
    sampleMemory();
    result.conduitorPeakKilobytes = mConduitor->peakKilobytes();
    result.mainApplicationPeakKilobytes = mMainApplication->peakKilobytes();
    return result;
}
