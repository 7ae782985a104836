/*
 * Keeps simulated time as one nanosecond counter, from which ticks and wall time are both worked
 * out. Public methods take the one mutex before touching that state; forward moves then go through
 * advanceLocked(), while setTickCount() writes the counter directly. Wall time is derived on
 * reading, so setting it only moves the base.
 */
#include "TestClock.h"

#include <thread>

namespace Kx {

namespace {

// The first nanosecond of a tick: rounding up keeps the tick count exact.
std::chrono::nanoseconds startOfTick(quint64 tick)
{
    constexpr qint64 kNanosecondsPerSecond = 1'000'000'000;
    const qint64 seconds = qint64(tick / kTicksPerSecond);
    const qint64 rest = qint64(tick % kTicksPerSecond);
    // At 60 ticks a second, say, tick 1 begins at 16,666,667 ns; one nanosecond less would still
    // count as tick 0.
    return std::chrono::seconds(seconds)
           + std::chrono::nanoseconds((rest * kNanosecondsPerSecond + kTicksPerSecond - 1) / kTicksPerSecond);
}

} // namespace

TestClock::TestClock()
    : mWallBase(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()), mTimeZone(QTimeZone::utc())
{
}

std::chrono::nanoseconds TestClock::monotonicTime() const
{
    const std::lock_guard lock(mMutex);
    return mMonotonic;
}

QDateTime TestClock::currentDateTime() const
{
    const std::lock_guard lock(mMutex);
    return mWallBase.addMSecs(
        std::chrono::duration_cast<std::chrono::milliseconds>(mMonotonic - mWallBaseMonotonic).count());
}

QTimeZone TestClock::timeZone() const
{
    const std::lock_guard lock(mMutex);
    return mTimeZone;
}

void TestClock::sleepFor(std::chrono::nanoseconds duration) const
{
    {
        const std::lock_guard lock(mMutex);
        advanceLocked(duration);
    }
    // Whoever the sleeper waits for still gets to run.
    std::this_thread::yield();
}

void TestClock::advance(std::chrono::nanoseconds duration)
{
    const std::lock_guard lock(mMutex);
    advanceLocked(duration);
}

void TestClock::advanceTicks(quint32 ticks)
{
    const std::lock_guard lock(mMutex);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(mMonotonic);
    // Rounds down to the tick in progress. With ticks at 0 the target is not ahead, and
    // advanceLocked() leaves the clock alone.
    const quint64 now = quint64(seconds.count()) * kTicksPerSecond
                        + quint64((mMonotonic - seconds).count()) * kTicksPerSecond / 1'000'000'000;
    advanceLocked(startOfTick(now + ticks) - mMonotonic);
}

void TestClock::setTickCount(quint32 ticks)
{
    const std::lock_guard lock(mMutex);
    const std::chrono::nanoseconds target = startOfTick(ticks);
    // Uses the old counter, so it must come first. From 5 s with the base at 2 s, a jump to 1 s
    // puts the base at -2 s: still 3 s elapsed.
    mWallBaseMonotonic += target - mMonotonic;  // a jump of the counter only
    mMonotonic = target;
}

void TestClock::setCurrentDateTime(const QDateTime &dateTime)
{
    const std::lock_guard lock(mMutex);
    mWallBase = dateTime.toUTC();
    mWallBaseMonotonic = mMonotonic;
}

void TestClock::setTimeZone(const QTimeZone &zone)
{
    const std::lock_guard lock(mMutex);
    mTimeZone = zone;
}

void TestClock::advanceLocked(std::chrono::nanoseconds duration) const
{
    // The caller already holds mMutex, which cannot be locked twice.
    if (duration.count() <= 0)
        return;
    mMonotonic += duration;
}

} // namespace Kx
