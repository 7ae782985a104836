#pragma once

#include <chrono>

// Every fixed delay and time-out of the suite goes through here, so tests
// can shrink them all at once: in-process with ScopedScale, or for a whole
// process (the programs an end-to-end test starts) with the environment
// variable CORVANE_TIMING_SCALE, a factor such as 0.01, read on first use.
// How long another program may take to answer a call is not one of them:
// the factor does not make that program any faster, so a shortened limit
// only makes a live program look gone.
namespace Kx::Timing {

// The factor, 1 unless a test sets another.
double scale();

// The delay times the factor. A positive delay never becomes zero (zero
// means "no wait" or "no time-out" to many callers); zero and negative
// values (often "wait forever") pass unchanged.
std::chrono::milliseconds scaled(std::chrono::milliseconds delay);

// Blocks the calling thread for the scaled delay, through the installed
// clock (a test clock moves on instead of blocking).
void sleep(std::chrono::milliseconds delay);

// Sets the factor for the life of the object, then puts the previous one back.
class ScopedScale
{
public:
    explicit ScopedScale(double factor);
    ~ScopedScale();
    ScopedScale(const ScopedScale &) = delete;
    ScopedScale &operator=(const ScopedScale &) = delete;

private:
    double mPrevious;
};

} // namespace Kx::Timing
