/*
 * Lets waiting events or other threads run, for a single pass or for a scaled delay in real time.
 */
#include "EventLoop.h"

#include "Timing.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <thread>

namespace Kx {

void processEvents()
{
    QCoreApplication::processEvents();
}

void runEventLoopFor(std::chrono::milliseconds delay)
{
    const std::chrono::milliseconds duration = Timing::scaled(delay);
    // With no time to wait, events already queued are still delivered once.
    if (duration.count() <= 0) {
        processEvents();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

void yieldThread()
{
    std::this_thread::yield();
}

} // namespace Kx
