#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <stdexcept>

// Raised when a queue's lock cannot be had in time: a thread stopped while
// holding it, since every holder keeps it for one queue operation only.
class StSemaphoreTimeout : public std::runtime_error
{
public:
    static constexpr int kCode = -29291;
    StSemaphoreTimeout() : std::runtime_error("queue lock not acquired in time") {}
    int code() const { return kCode; }
};

// Holds a timed lock for its scope; throws StSemaphoreTimeout when the lock
// is not had within the limit.
class StSemaphore
{
public:
    StSemaphore(std::timed_mutex &lock, std::chrono::duration<double> limit) : mLock(lock)
    {
        if (!mLock.try_lock_for(limit))
            throw StSemaphoreTimeout();
    }
    ~StSemaphore() { mLock.unlock(); }
    StSemaphore(const StSemaphore &) = delete;
    StSemaphore &operator=(const StSemaphore &) = delete;

private:
    std::timed_mutex &mLock;
};

// A double-ended queue whose every operation takes the lock for its own
// duration only. front() followed by pop_front() is not atomic: sound while
// one thread alone removes entries.
template <typename T>
class ThreadSafeDeque
{
public:
    static constexpr std::chrono::duration<double> kLockLimit{10.0};

    void push_back(T value)
    {
        StSemaphore guard(mLock, kLockLimit);
        mQueue.push_back(std::move(value));
    }
    bool empty() const
    {
        StSemaphore guard(mLock, kLockLimit);
        return mQueue.empty();
    }
    void clear()
    {
        StSemaphore guard(mLock, kLockLimit);
        mQueue.clear();
    }
    void pop_front()
    {
        StSemaphore guard(mLock, kLockLimit);
        if (!mQueue.empty())
            mQueue.pop_front();
    }
    T front() const
    {
        StSemaphore guard(mLock, kLockLimit);
        return mQueue.empty() ? T() : mQueue.front();
    }
    // Replaces the first entry (a packet partly consumed).
    void replace_front(T value)
    {
        StSemaphore guard(mLock, kLockLimit);
        if (!mQueue.empty())
            mQueue.front() = std::move(value);
    }
    std::size_t size() const
    {
        StSemaphore guard(mLock, kLockLimit);
        return mQueue.size();
    }

private:
    mutable std::timed_mutex mLock;
    std::deque<T> mQueue;
};
