/*
 * Latches the first thread to ask as the main one; the compare-and-swap from null leaves it
 * unchanged afterwards.
 */
#include "KxThreads.h"

#include <QThread>

#include <atomic>

namespace {
std::atomic<QThread *> gMainThread{nullptr};
}

QThread *KxThreads::mainThread()
{
    QThread *expected = nullptr;
    gMainThread.compare_exchange_strong(expected, QThread::currentThread());
    return gMainThread.load();
}

bool KxThreads::isMainThread()
{
    return QThread::currentThread() == mainThread();
}
