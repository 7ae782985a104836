/*
 * Carries signals from a handler, where hardly any Qt call is allowed, to the event loop through a
 * socket pair. The handler writes the signal number as one byte, the notifier wakes the owner's
 * thread, and readPending() emits it. The descriptors and old dispositions are process-wide, so
 * one instance at a time owns them.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Kx {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// Written only by the handler's owner; the handler reads the write end.
std::atomic<int> gWriteEnd{-1};
int gReadEnd = -1;
std::array<struct sigaction, kSignals.size()> gPrevious{};

extern "C" void forwardSignal(int signalNumber)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const int fd = gWriteEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    if (gWriteEnd.load() >= 0)
        return;
    int fds[2];
    // Non-blocking ends keep the handler from hanging on a full socket and let readPending() stop
    // once it is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    gReadEnd = fds[0];
    gWriteEnd.store(fds[1]);
    for (size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction action{};
        action.sa_handler = forwardSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        (void)::sigaction(kSignals[i], &action, &gPrevious[i]);
    }
    mNotifier = new QSocketNotifier(gReadEnd, QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
}

TerminationSignals::~TerminationSignals()
{
    if (!mNotifier)
        return;
    // The old dispositions return first, so signals arriving after that no longer reach for
    // descriptors about to be closed.
    for (size_t i = 0; i < kSignals.size(); ++i)
        (void)::sigaction(kSignals[i], &gPrevious[i], nullptr);
    const int writeEnd = gWriteEnd.exchange(-1);
    ::close(writeEnd);
    ::close(gReadEnd);
    gReadEnd = -1;
}

void TerminationSignals::readPending()
{
    unsigned char bytes[16];
    for (;;) {
        const ssize_t count = ::read(gReadEnd, bytes, sizeof bytes);
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
            emit terminationRequested(bytes[i]);
    }
}

} // namespace Kx
