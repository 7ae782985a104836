// The progress sheet and the one worker thread behind it.
#include "KxViewerController.h"

#include "EventLoop.h"
#include "MainThread.h"

#include <QDebug>

#include <exception>
#include <thread>

using namespace std::chrono_literals;

void KxViewerController::startProgress(const QString &text)
{
    mProgress.startProgress(text, mWindow);
}

void KxViewerController::stopProgress()
{
    mProgress.stopProgress();
}

void KxViewerController::setProgressIndicatorValue(int value)
{
    Kx::runOnMainThread([&] { mProgress.setValue(value); });
}

void KxViewerController::setProgressIndicatorMinMaxValue(int minimum, int maximum)
{
    Kx::runOnMainThread([&] { mProgress.setMinMaxValue(minimum, maximum); });
}

void KxViewerController::runWorker(const std::function<void()> &work)
{
    // Counted before the wait, so isOccupied() also holds in the gap between two workers and no
    // scheduled sync or export slips in.
    ++mOperationDepth;
    while (mBusy)
        Kx::runEventLoopFor(250ms);
    mBusy = true;
    std::thread worker([this, &work] {
        // An exception that left the thread's function would end the program. It is logged only;
        // the caller is not told.
        try {
            work();
        } catch (const std::exception &e) {
            qWarning().noquote() << QString::fromLocal8Bit(e.what());
        }
        mBusy = false;
    });
    // Joining at once would deadlock when the worker waits for something on the main thread.
    while (mBusy)
        Kx::runEventLoopFor(250ms);
    worker.join();
    --mOperationDepth;
}
