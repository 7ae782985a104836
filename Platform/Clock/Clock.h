#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <QtGlobal>

#include <chrono>

// The process's sources of time: a monotonic tick counter (60 ticks a
// second), the wall clock and the local time zone. They all come from one
// installed Clock, the system's unless a test installs its own (TestClock,
// through ScopedClock), so no test has to sleep or depend on the machine's
// zone.
namespace Kx {

inline constexpr int kTicksPerSecond = 60;

class Clock
{
public:
    virtual ~Clock() = default;

    // Time since a fixed point in the past that never moves backwards.
    virtual std::chrono::nanoseconds monotonicTime() const = 0;
    // Wall time in UTC.
    virtual QDateTime currentDateTime() const = 0;
    virtual QTimeZone timeZone() const = 0;
    // Blocks the calling thread for the duration (a test clock only moves on).
    virtual void sleepFor(std::chrono::nanoseconds duration) const = 0;
};

// The installed clock; safe to call from any thread.
const Clock &clock();

// Ticks (1/60 s) of the monotonic clock. The count wraps at 2^32, so compare
// two counts by their unsigned difference.
quint32 tickCount();
// The tick count a monotonic time gives.
quint32 ticksFromMonotonicTime(std::chrono::nanoseconds time);

QDateTime currentDateTime();       // UTC
QDateTime currentLocalDateTime();  // in localTimeZone()
QTimeZone localTimeZone();

// Installs a clock for the life of the object, then puts the previous one
// back. The clock must outlive the object, and threads reading the clock
// must be done before it goes away.
class ScopedClock
{
public:
    explicit ScopedClock(const Clock &clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

private:
    const Clock *mPrevious;
};

} // namespace Kx
