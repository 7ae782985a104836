#include "KxProcessNotifier.h"

#include "ProcessHandle.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kWaitMilliseconds = 1000;

} // namespace

KxProcessNotifier::KxProcessNotifier(pid_t pid, KxProcessNotifierProtocol *delegate, WatchMode mode)
    : m_delegate(delegate), m_pidToWatch(pid), mWatchMode(mode)
{
}

KxProcessNotifier::~KxProcessNotifier()
{
    if (mThread.joinable()) {
        quitThread();
        mThread.join();
    }
    if (m_kq >= 0)
        ::close(m_kq);
}

bool KxProcessNotifier::openQueue()
{
    if (!m_delegate || m_pidToWatch <= 0)
        return false;
    m_kq = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_kq < 0)
        return false;
    if (mWatchMode == WatchMode::Poll)
        return true;
    auto handle = std::make_unique<Kx::ProcessHandle>(Kx::ProcessHandle::open(m_pidToWatch));
    if (handle->isValid()) {
        mHandle = std::move(handle);
        return true;
    }
    switch (handle->error()) {
    case ESRCH:
        // Ended and reaped before watching began: it has exited all the same.
        mGoneAtStart = true;
        return true;
    case EPERM:
    case ENOSYS:
        // Sandboxes that refuse process descriptors still allow a poll.
        mWatchMode = WatchMode::Poll;
        return true;
    default:
        return false;
    }
}

void KxProcessNotifier::createThread()
{
    // The thread marks the event installed before it first waits, and this
    // returns only then, as callers rely on.
    mThread = std::thread([this] { runThread(); });
    while (!m_installed)
        std::this_thread::yield();
}

void KxProcessNotifier::quitThread()
{
    m_quitThread = true;
    if (m_kq >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_kq, &one, sizeof one);
    }
}

bool KxProcessNotifier::processHasExited() const
{
    if (mGoneAtStart)
        return true;
    if (mHandle)
        return mHandle->hasExited();
    // Our own child lingers as a zombie that answers signals, so ask the
    // kernel for its exit first without reaping it.
    siginfo_t info{};
    if (waitid(P_PID, id_t(m_pidToWatch), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
        return info.si_pid == m_pidToWatch;
    return ::kill(m_pidToWatch, 0) != 0 && errno == ESRCH;
}

void KxProcessNotifier::waitForQuitOrExit()
{
    pollfd entries[2] = {{m_kq, POLLIN, 0}, {mHandle ? mHandle->fd() : -1, POLLIN, 0}};
    (void)poll(entries, mHandle ? 2 : 1, kWaitMilliseconds);
}

void KxProcessNotifier::runThread()
{
    m_threadRunning = true;
    m_installed = true;
    bool reported = false;
    while (!m_quitThread) {
        if (!reported && processHasExited()) {
            reported = true;
            KxKEvent event = m_kevent;
            event.udata = this;
            m_delegate->handleProcessNotifierEvent(event);
            continue;
        }
        if (reported) {
            pollfd quit{m_kq, POLLIN, 0};
            (void)poll(&quit, 1, kWaitMilliseconds);
        } else {
            waitForQuitOrExit();
        }
    }
    m_threadRunning = false;
}
