/*
 * Wraps a Linux process descriptor with single ownership: open() obtains it, signals and waits go
 * through it, and the destructor or a move assignment closes it. A failed open still returns a
 * handle, which carries the error and no descriptor.
 */
#include "ProcessHandle.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <utility>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

// Not every C library wraps these yet; the numbers are the same on every
// architecture that has them.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace Kx {

ProcessHandle::~ProcessHandle()
{
    close();
}

// The source is left without a descriptor, so its destructor cannot close the one now owned here.
ProcessHandle::ProcessHandle(ProcessHandle &&other) noexcept
    : mPid(std::exchange(other.mPid, 0)), mFd(std::exchange(other.mFd, -1)), mError(other.mError)
{
}

ProcessHandle &ProcessHandle::operator=(ProcessHandle &&other) noexcept
{
    if (this != &other) {
        close();
        mPid = std::exchange(other.mPid, 0);
        mFd = std::exchange(other.mFd, -1);
        mError = other.mError;
    }
    return *this;
}

ProcessHandle ProcessHandle::open(pid_t pid)
{
    ProcessHandle handle;
    handle.mPid = pid;
    if (pid <= 0) {
        // 0 and negative ids name process groups, never one process.
        handle.mError = ESRCH;
        return handle;
    }
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0)
        handle.mError = errno;
    else
        handle.mFd = int(fd);
    return handle;
}

bool ProcessHandle::sendSignal(int signal) const
{
    if (mFd < 0) {
        errno = ESRCH;
        return false;
    }
    return syscall(SYS_pidfd_send_signal, mFd, signal, nullptr, 0) == 0;
}

bool ProcessHandle::hasExited() const
{
    return waitForExit(std::chrono::milliseconds(0));
}

bool ProcessHandle::waitForExit(std::chrono::milliseconds timeout) const
{
    // Without a descriptor the process counts as ended, so callers that need to tell a failed open
    // apart must check isValid() first.
    if (mFd < 0)
        return true;
    // A fixed deadline keeps interruptions from extending the wait: if a signal arrives 200 ms
    // into a 500 ms wait, the next poll gets about 300 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{mFd, POLLIN, 0};
        // The lower bound matters because poll() takes a negative time-out as endless. With a
        // time-out of 0 it looks once and returns, which is what hasExited() relies on.
        const int ready = poll(&entry, 1, int(std::clamp<long long>(left.count(), 0, INT_MAX)));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

void ProcessHandle::close()
{
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
}

} // namespace Kx
