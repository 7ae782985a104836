/*
 * Wraps a poll of a single descriptor; a call interrupted by a signal restarts with the full
 * timeout.
 */
#include "WaitReadable.h"

#include <cerrno>
#include <poll.h>

namespace HandheldSim {

int waitReadable(int fd, std::chrono::milliseconds timeout)
{
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, int(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready < 0 ? -1 : (ready == 0 ? 0 : 1);
}

} // namespace HandheldSim
