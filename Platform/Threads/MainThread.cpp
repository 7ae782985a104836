/*
 * Tells whether the caller is on the application object's thread, and runs work there while the
 * caller waits.
 */
#include "MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace Kx {

bool isMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

namespace Detail {

void runOnMainThreadAndWait(const std::function<void()> &work)
{
    QCoreApplication *application = QCoreApplication::instance();
    // A blocking queued call from the main thread to itself would deadlock, so the work runs
    // directly here.
    if (!application || QThread::currentThread() == application->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(application, work, Qt::BlockingQueuedConnection);
}

} // namespace Detail

} // namespace Kx
