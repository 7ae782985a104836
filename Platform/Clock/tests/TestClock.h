#pragma once

#include "Clock.h"

#include <mutex>

namespace Kx {

// A clock that moves only when told: tests advance it by hand, and
// sleepFor() advances it instead of blocking. It starts at tick 0, at
// 2001-01-01 00:00:00 UTC, in UTC. Safe to use from several threads.
class TestClock final : public Clock
{
public:
    TestClock();

    std::chrono::nanoseconds monotonicTime() const override;
    QDateTime currentDateTime() const override;
    QTimeZone timeZone() const override;
    void sleepFor(std::chrono::nanoseconds duration) const override;

    // Moves monotonic and wall time on together.
    void advance(std::chrono::nanoseconds duration);
    // Moves on to the start of the tick `ticks` after the current one, so
    // tickCount() grows by exactly that much.
    void advanceTicks(quint32 ticks);
    // Puts the monotonic clock at the start of a tick (to test wrapping).
    void setTickCount(quint32 ticks);
    void setCurrentDateTime(const QDateTime &dateTime);
    void setTimeZone(const QTimeZone &zone);

private:
    void advanceLocked(std::chrono::nanoseconds duration) const;

    mutable std::mutex mMutex;
    mutable std::chrono::nanoseconds mMonotonic{0};
    // Wall time is kept as a base plus the monotonic time since, so many
    // small steps add up without losing their fractions of a millisecond.
    QDateTime mWallBase;
    std::chrono::nanoseconds mWallBaseMonotonic{0};
    QTimeZone mTimeZone;
};

} // namespace Kx
