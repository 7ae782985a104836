#pragma once

#include <chrono>

#include <sys/types.h>

namespace Kx {

// A process held by its pidfd: signals reach the process the handle was
// opened on even if its id is reused later, and its exit can be waited for
// or polled (the descriptor turns readable when it ends). Move-only.
class ProcessHandle
{
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle &&other) noexcept;
    ProcessHandle &operator=(ProcessHandle &&other) noexcept;
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;

    // An invalid handle when the process does not exist (error() ESRCH) or
    // cannot be opened (error() holds errno).
    static ProcessHandle open(pid_t pid);

    bool isValid() const { return mFd >= 0; }
    pid_t pid() const { return mPid; }
    int fd() const { return mFd; }
    int error() const { return mError; }

    // False, with errno set, when the signal could not be sent.
    bool sendSignal(int signal) const;

    bool hasExited() const;

    // Blocks the calling thread for up to the time-out; true once the
    // process has ended.
    bool waitForExit(std::chrono::milliseconds timeout) const;

private:
    void close();

    pid_t mPid = 0;
    int mFd = -1;
    int mError = 0;
};

} // namespace Kx
