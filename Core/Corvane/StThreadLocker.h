#pragma once

#include <chrono>
#include <mutex>

// Takes a timed lock for the life of the scope; releases it at the end only
// when it was acquired. The time-out goes through Kx::Timing, so tests can
// shrink it.
class StThreadLocker
{
public:
    StThreadLocker(std::timed_mutex &lock, double timeoutSeconds);
    ~StThreadLocker();
    StThreadLocker(const StThreadLocker &) = delete;
    StThreadLocker &operator=(const StThreadLocker &) = delete;

    bool isLocked() const { return mLocked; }

private:
    std::timed_mutex &mLock;
    bool mLocked = false;
};
