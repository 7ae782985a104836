/*
 * Polls a condition while the Qt event loop keeps running, so queued signals and D-Bus traffic
 * still get through during the wait.
 */
#include "FakeBlueZ.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace FakeBlueZ {

bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace FakeBlueZ
