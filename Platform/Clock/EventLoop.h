#pragma once

#include <chrono>

// Letting other work run while a thread waits.
namespace Kx {

// One pass of the calling thread's event loop: handles the events waiting
// now and returns. Does nothing on a thread without an event dispatcher.
void processEvents();

// Runs the calling thread's event loop for the delay, scaled through
// Kx::Timing, then returns. The wait is in real time, whichever clock is
// installed: tests shrink it with Timing::ScopedScale.
void runEventLoopFor(std::chrono::milliseconds delay);

// Gives the processor to another ready thread.
void yieldThread();

} // namespace Kx
