/*
 * Stretches or shrinks delays by one process-wide factor, taken from the environment on first use
 * and replaceable through ScopedScale. The sleep function scales its delay first and then leaves
 * the waiting to the installed clock.
 */
#include "Timing.h"

#include "Clock.h"

#include <QByteArray>
#include <QDebug>

#include <atomic>
#include <cmath>

namespace Kx::Timing {

namespace {

double scaleFromEnvironment()
{
    const QByteArray text = qgetenv("CORVANE_TIMING_SCALE");
    if (text.isEmpty())
        return 1.0;
    bool ok = false;
    const double factor = text.toDouble(&ok);
    if (!ok || !std::isfinite(factor) || factor <= 0.0) {
        qWarning("CORVANE_TIMING_SCALE=\"%s\" is not a positive number; delays stay as they are", text.constData());
        return 1.0;
    }
    return factor;
}

std::atomic<double> &factor()
{
    static std::atomic<double> value{scaleFromEnvironment()};
    return value;
}

} // namespace

double scale()
{
    return factor().load(std::memory_order_relaxed);
}

std::chrono::milliseconds scaled(std::chrono::milliseconds delay)
{
    if (delay.count() <= 0)
        return delay;
    // With a factor of 0.01, 5000 ms becomes 50 ms, while 10 ms rounds to 0 and is lifted to 1 ms
    // below.
    const double product = std::round(double(delay.count()) * scale());
    if (product < 1.0)
        return std::chrono::milliseconds(1);
    // As a double the maximum rounds up to 2^63, which no longer fits the integer, so equality
    // must be caught too.
    if (product >= double(std::chrono::milliseconds::max().count()))
        return std::chrono::milliseconds::max();
    return std::chrono::milliseconds(qint64(product));
}

void sleep(std::chrono::milliseconds delay)
{
    const std::chrono::milliseconds duration = scaled(delay);
    if (duration.count() > 0)
        clock().sleepFor(duration);
}

ScopedScale::ScopedScale(double newFactor) : mPrevious(factor().exchange(newFactor)) {}

ScopedScale::~ScopedScale()
{
    factor().store(mPrevious);
}

} // namespace Kx::Timing
