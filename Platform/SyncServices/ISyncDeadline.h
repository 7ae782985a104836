#pragma once

#include <chrono>

// A session's "before date": a point on the installed clock's monotonic
// time (Kx::clock()), so tests can run a wait of minutes without sleeping.
using ISyncDeadline = std::chrono::nanoseconds;

// No limit.
inline constexpr ISyncDeadline distantFuture()
{
    return ISyncDeadline::max();
}

// Now plus `delay` on the installed clock.
ISyncDeadline deadlineAfter(std::chrono::milliseconds delay);
