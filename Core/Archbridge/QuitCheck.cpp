/*
 * Keeps asking, on a thread of its own, whether a host still runs, and calls the quit callback at
 * the first no. run() asks through checkTermination, where true means keep running, and sleeps
 * between rounds on mWake. mMutex guards mStop, which the destructor sets to end the thread
 * without a quit.
 */
#include "QuitCheck.h"

#include "Bundle.h"
#include "KxArchbridgeLink.h"
#include "ProcessList.h"
#include "Timing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace {

// The session bus a process was started on, as its environment says.
QByteArray sessionBusOf(pid_t pid)
{
    QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environment.open(QIODevice::ReadOnly))
        return {};
    static constexpr char kKey[] = "DBUS_SESSION_BUS_ADDRESS=";
    for (const QByteArray &variable : environment.readAll().split('\0')) {
        if (variable.startsWith(kKey))
            return variable.mid(qsizetype(sizeof kKey - 1));
    }
    return {};
}

} // namespace

bool checkTermination()
{
    // Only a host on this Archbridge's own session bus can call it: one in
    // another session of the same user must not keep it running.
    const QByteArray ownBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const Kx::ProcessInfo &process : Kx::runningProcesses()) {
        if (process.executablePath.isEmpty())
            continue;
        QString folder = QFileInfo(process.executablePath).absoluteFilePath();
        // From /opt/Name.app/Contents/Linux/run the three steps give the Linux folder, Contents
        // and then /opt/Name.app.
        for (int i = 0; i < 3; ++i)
            folder = QFileInfo(folder).absolutePath();
        if (!QFileInfo(folder).isDir())
            continue;
        const auto bundle = Kx::Bundle::open(folder);
        if (bundle && KxArchbridge::isHostIdentifier(bundle->identifier()) && sessionBusOf(process.pid) == ownBus)
            return true;
    }
    return false;
}

QuitCheckThread::QuitCheckThread(std::function<void()> quit) : mQuit(std::move(quit))
{
    mThread = std::thread([this] { run(); });
}

QuitCheckThread::~QuitCheckThread()
{
    {
        const std::lock_guard lock(mMutex);
        mStop = true;
    }
    mWake.notify_all();
    if (mThread.joinable())
        mThread.join();
}

void QuitCheckThread::run()
{
    const auto interval = Kx::Timing::scaled(std::chrono::milliseconds(3000));
    std::unique_lock lock(mMutex);
    while (!mStop) {
        // Unlocked during the scan, so the destructor can set mStop meanwhile instead of waiting
        // at the mutex.
        lock.unlock();
        const bool keepRunning = checkTermination();
        lock.lock();
        if (!keepRunning)
            break;
        if (mWake.wait_for(lock, interval, [this] { return mStop; }))
            return;
    }
    // mQuit runs with mMutex held, so it must return without waiting for a thread that may be in
    // the destructor.
    if (!mStop && mQuit)
        mQuit();
}
