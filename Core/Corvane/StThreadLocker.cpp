/*
 * Waits up to the scaled time-out for the mutex in the constructor; callers must check isLocked
 * before going on.
 */
#include "StThreadLocker.h"

#include "Timing.h"

StThreadLocker::StThreadLocker(std::timed_mutex &lock, double timeoutSeconds) : mLock(lock)
{
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000.0));
    mLocked = mLock.try_lock_for(Kx::Timing::scaled(timeout));
}

StThreadLocker::~StThreadLocker()
{
    if (mLocked)
        mLock.unlock();
}
