#pragma once

#include <atomic>

// Waiting on the calling thread's event loop for a worker to set a flag or a
// result, serving the loop in 0.1-second slices meanwhile.

// The condition a wait ends on.
class ThreadUtils_CheckProtocol
{
public:
    virtual ~ThreadUtils_CheckProtocol() = default;
    virtual bool check() const = 0;
};

// Holds while the flag is true.
class ThreadUtils_Bool : public ThreadUtils_CheckProtocol
{
public:
    explicit ThreadUtils_Bool(const std::atomic<bool> *flag) : mFlag(flag) {}
    bool check() const override { return mFlag->load(); }

private:
    const std::atomic<bool> *mFlag;
};

// Holds while the pointer is non-null.
class ThreadUtils_Ptr : public ThreadUtils_CheckProtocol
{
public:
    explicit ThreadUtils_Ptr(const std::atomic<void *> *pointer) : mPointer(pointer) {}
    bool check() const override { return mPointer->load() != nullptr; }

private:
    const std::atomic<void *> *mPointer;
};

// An object that may end a wait early: true from waitForThread stops it.
class ThreadUtils_Waiter
{
public:
    virtual ~ThreadUtils_Waiter() = default;
    virtual bool waitForThread(void *userInfo) = 0;
};

class KxThreadUtils
{
public:
    // True when the condition came to hold; false when the object said stop
    // or the time-out (seconds; 0 or less: none) ran out. Exceptions pass.
    static bool _whileNotCondition(const ThreadUtils_CheckProtocol &condition, ThreadUtils_Waiter *object,
                                   double timeOut, void *userInfo);
    static bool whileNotBool(const std::atomic<bool> *flag, ThreadUtils_Waiter *object, double timeOut, void *userInfo);
    static bool whileNotPtr(const std::atomic<void *> *pointer, ThreadUtils_Waiter *object, double timeOut, void *userInfo);
    static bool whileNotBool(const std::atomic<bool> *flag, double timeOut);
    static bool whileNotPtr(const std::atomic<void *> *pointer, double timeOut);
};
