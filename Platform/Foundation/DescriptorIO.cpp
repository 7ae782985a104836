#include "DescriptorIO.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Kx {

namespace {

// Waits for `events` on the descriptor; answers poll's result, EINTR retried.
int waitFor(int descriptor, short events, int timeoutMs, short *revents)
{
    pollfd p{descriptor, events, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    *revents = p.revents;
    return ready;
}

} // namespace

bool writeAllToDescriptor(int descriptor, const char *bytes, size_t length, int roomTimeoutMs)
{
    size_t done = 0;
    while (done < length) {
        if (descriptor < 0)
            return false;
        ssize_t n = ::send(descriptor, bytes + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(descriptor, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short revents = 0;
            if (waitFor(descriptor, POLLOUT, roomTimeoutMs, &revents) <= 0 ||
                (revents & (POLLERR | POLLHUP | POLLNVAL)))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

ssize_t receiveFromDescriptor(int descriptor, char *into, size_t length, bool peek, int waitMs)
{
    if (descriptor < 0) {
        errno = EBADF;
        return -1;
    }
    if (length == 0)
        return 0;
    // What is there already is taken without a poll first: a datagram's body
    // follows its header at once, and large records come in many pieces.
    bool waited = false;
    for (;;) {
        const ssize_t n = ::recv(descriptor, into, length, peek ? MSG_PEEK : 0);
        if (n > 0)
            return n;
        if (n == 0) {
            errno = ECONNRESET;
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        // Readiness that held nothing: nothing came after all.
        if (waited)
            return 0;
        short revents = 0;
        const int ready = waitFor(descriptor, POLLIN, waitMs, &revents);
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;
        waited = true;
    }
}

} // namespace Kx
