/*
 * Checks runOnMainThread() from a worker thread and from the main thread itself: where the work
 * runs, and how values, references and exceptions come back. The worker cases go through
 * runOnWorker(), which keeps an event loop turning on the main thread, since queued work would
 * otherwise never run.
 */
#include "MainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace Kx;

namespace {

// Runs `body` on a worker QThread while the main thread keeps its event loop
// going, as the main thread of a program does; gives up after 10 seconds.
template <typename Body>
bool runOnWorker(Body body)
{
    std::unique_ptr<QThread> worker(QThread::create(body));
    QEventLoop loop;
    bool finished = false;
    // With the loop as context the lambda is queued to the main thread, so `finished` is touched
    // by that thread alone and a worker that ends before exec() is still noticed.
    QObject::connect(worker.get(), &QThread::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    // The signal comes before the thread has fully ended, so it is joined before the QThread is
    // deleted.
    if (finished)
        worker->wait();
    return finished;
}

} // namespace

TEST(MainThread, workerGetsTheResultComputedOnTheMainThread)
{
    QThread *const mainThread = QThread::currentThread();
    QThread *ranOn = nullptr;
    bool workerSawMainThread = true;
    std::unique_ptr<QString> result;
    ASSERT_TRUE(runOnWorker([&] {
        workerSawMainThread = isMainThread();
        result = std::make_unique<QString>(runOnMainThread([&] {
            ranOn = QThread::currentThread();
            return QStringLiteral("on main, main=%1").arg(isMainThread());
        }));
    }));
    EXPECT_FALSE(workerSawMainThread);
    EXPECT_EQ(ranOn, mainThread);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, QStringLiteral("on main, main=1"));
}

TEST(MainThread, voidWorkAndReferencesAndExceptionsCrossBack)
{
    int counter = 0;
    bool caught = false;
    int *referenced = nullptr;
    ASSERT_TRUE(runOnWorker([&] {
        runOnMainThread([&] { ++counter; });
        // The address is kept to show that the caller gets the very same int, not a copy.
        referenced = &runOnMainThread([&]() -> int & { return counter; });
        try {
            runOnMainThread([]() -> int { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error &e) {
            caught = std::string(e.what()) == "refused";
        }
    }));
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(referenced, &counter);
    EXPECT_TRUE(caught);
}

TEST(MainThread, onTheMainThreadWorkRunsAtOnceWithoutTheEventLoop)
{
    ASSERT_TRUE(isMainThread());
    bool ran = false;
    // No event loop runs here: a queued call would never return.
    EXPECT_EQ(runOnMainThread([&] {
                  ran = true;
                  return 42;
              }),
              42);
    EXPECT_TRUE(ran);
}
