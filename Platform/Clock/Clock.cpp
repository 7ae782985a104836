/*
 * Answers every time query from one installed clock, or from the system's while none is installed.
 * The free functions look the clock up on each call, so a ScopedClock takes effect at once. Each
 * ScopedClock puts back the pointer it replaced, so nested ones must end in reverse order.
 */
#include "Clock.h"

#include "SystemTimeZone.h"

#include <atomic>
#include <thread>

#include <time.h>

namespace Kx {

namespace {

class SystemClock final : public Clock
{
public:
    std::chrono::nanoseconds monotonicTime() const override
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
    QDateTime currentDateTime() const override { return QDateTime::currentDateTimeUtc(); }
    QTimeZone timeZone() const override { return mZone.zoneAt(monotonicTime()); }
    void sleepFor(std::chrono::nanoseconds duration) const override { std::this_thread::sleep_for(duration); }

private:
    // Mutable because zoneAt updates its cache even when called from the const timeZone.
    mutable SystemTimeZone mZone;
};

const Clock &systemClock()
{
    static const SystemClock instance;
    return instance;
}

std::atomic<const Clock *> gInstalled{nullptr};

} // namespace

const Clock &clock()
{
    // Pairs with the release in ScopedClock, so a thread that sees the pointer also sees the
    // finished clock behind it.
    const Clock *installed = gInstalled.load(std::memory_order_acquire);
    return installed ? *installed : systemClock();
}

quint32 ticksFromMonotonicTime(std::chrono::nanoseconds time)
{
    // Whole seconds and the remainder apart, so the product cannot overflow
    // however long the machine has been up.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
    const auto rest = time - seconds;
    // For 5.5 s this is 5 * 60 plus 500,000,000 * 60 / 1,000,000,000, so 300 + 30 = 330.
    const qint64 ticks = seconds.count() * kTicksPerSecond
                         + rest.count() * kTicksPerSecond / std::chrono::nanoseconds(std::chrono::seconds(1)).count();
    return quint32(quint64(ticks));
}

quint32 tickCount()
{
    return ticksFromMonotonicTime(clock().monotonicTime());
}

QDateTime currentDateTime()
{
    return clock().currentDateTime();
}

QDateTime currentLocalDateTime()
{
    return clock().currentDateTime().toTimeZone(clock().timeZone());
}

QTimeZone localTimeZone()
{
    return clock().timeZone();
}

ScopedClock::ScopedClock(const Clock &clock) : mPrevious(gInstalled.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock()
{
    gInstalled.store(mPrevious, std::memory_order_release);
}

} // namespace Kx
