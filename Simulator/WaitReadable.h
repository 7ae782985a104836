#pragma once

#include <chrono>

namespace HandheldSim {

// Waits up to `timeout` for `fd` to have something to read (or its end),
// riding out signals: 1 when it has, 0 when the time ran out, -1 on an error.
int waitReadable(int fd, std::chrono::milliseconds timeout);

} // namespace HandheldSim
