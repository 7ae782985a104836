/*
 * Turns the end of a process into one exited() signal, using a socket notifier on the process
 * descriptor, or a queued call when the process is already gone. Both routes meet in reportExit(),
 * where mWatching lets just the first call through.
 */
#include "ProcessExitWatcher.h"

#include "ProcessHandle.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

namespace Kx {

ProcessExitWatcher::ProcessExitWatcher(pid_t pid, QObject *parent)
    : QObject(parent), mPid(pid), mHandle(std::make_unique<ProcessHandle>(ProcessHandle::open(pid)))
{
    if (!mHandle->isValid()) {
        // ProcessHandle::open() also gives ESRCH for ids of 0 and below, so the pid test sends
        // those to the error branch.
        if (mHandle->error() == ESRCH && pid > 0) {
            mWatching = true;
            QMetaObject::invokeMethod(this, &ProcessExitWatcher::reportExit, Qt::QueuedConnection);
        } else {
            mErrorString = QStringLiteral("cannot watch process %1: %2")
                               .arg(pid)
                               .arg(QString::fromLocal8Bit(std::strerror(mHandle->error())));
        }
        return;
    }
    mWatching = true;
    mNotifier = new QSocketNotifier(mHandle->fd(), QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &ProcessExitWatcher::reportExit);
}

ProcessExitWatcher::~ProcessExitWatcher()
{
    // The notifier must let go of the descriptor before it is closed.
    delete mNotifier;
}

void ProcessExitWatcher::reportExit()
{
    if (!mWatching)
        return;
    mWatching = false;
    // The descriptor stays readable after the exit, so an enabled notifier would keep firing.
    if (mNotifier)
        mNotifier->setEnabled(false);
    emit exited(qint64(mPid));
}

} // namespace Kx
