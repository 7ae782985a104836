/*
 * Blocks the caller until a condition holds while still running its thread's event loop. The flag
 * and pointer variants wrap their argument in a condition object and share one loop, which checks
 * the condition first, then the waiter, then the deadline.
 */
#include "KxThreadUtils.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <optional>

bool KxThreadUtils::_whileNotCondition(const ThreadUtils_CheckProtocol &condition, ThreadUtils_Waiter *object,
                                       double timeOut, void *userInfo)
{
    using namespace std::chrono;
    std::optional<QDeadlineTimer> deadline;
    // 1.5 seconds becomes 1500 ms. Fractions of a millisecond are cut off, so 0.0004 gives a
    // deadline that expires in the first round, after one check.
    if (timeOut > 0)
        deadline.emplace(duration_cast<milliseconds>(duration<double>(timeOut)));
    for (;;) {
        if (condition.check())
            return true;
        if (object && object->waitForThread(userInfo))
            return false;
        if (deadline && deadline->hasExpired())
            return false;
        // One slice of the loop: queued calls from the worker run here.
        QEventLoop loop;
        // Ends the slice after about 100 ms, so a time-out can be noticed about that much late.
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

bool KxThreadUtils::whileNotBool(const std::atomic<bool> *flag, ThreadUtils_Waiter *object, double timeOut, void *userInfo)
{
    return _whileNotCondition(ThreadUtils_Bool(flag), object, timeOut, userInfo);
}

bool KxThreadUtils::whileNotPtr(const std::atomic<void *> *pointer, ThreadUtils_Waiter *object, double timeOut,
                                void *userInfo)
{
    return _whileNotCondition(ThreadUtils_Ptr(pointer), object, timeOut, userInfo);
}

bool KxThreadUtils::whileNotBool(const std::atomic<bool> *flag, double timeOut)
{
    return whileNotBool(flag, nullptr, timeOut, nullptr);
}

bool KxThreadUtils::whileNotPtr(const std::atomic<void *> *pointer, double timeOut)
{
    return whileNotPtr(pointer, nullptr, timeOut, nullptr);
}
