#pragma once

#include "KxProcessNotifierProtocol.h"

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/types.h>

namespace Kx {
class ProcessHandle;
}

// Watches another process on a thread of its own and tells a delegate when
// the watched event happens, at most once. The process is held by its
// descriptor where the kernel allows; where that is refused (EPERM, ENOSYS
// under some sandboxes) it is polled once a second. A process that is gone
// before watching starts is reported at once. Destroying the notifier ends
// and joins its thread. The delegate is not owned and must outlive it.
class KxProcessNotifier
{
public:
    // How the process is watched; Poll is the fallback, chosen by hand in
    // tests.
    enum class WatchMode { Descriptor, Poll };

    virtual ~KxProcessNotifier();
    KxProcessNotifier(const KxProcessNotifier &) = delete;
    KxProcessNotifier &operator=(const KxProcessNotifier &) = delete;

    pid_t pid() const { return m_pidToWatch; }
    QString processPath() const { return m_processPath; }
    bool isThreadRunning() const { return m_threadRunning; }
    WatchMode watchMode() const { return mWatchMode; }

    // Asks the watcher thread to end; it does so within a second.
    void quitThread();

protected:
    KxProcessNotifier(pid_t pid, KxProcessNotifierProtocol *delegate, WatchMode mode);
    // False when the process cannot be watched at all.
    bool openQueue();
    // Starts the watcher thread and returns once the event is registered.
    void createThread();

    KxKEvent m_kevent;
    QString m_processPath;

private:
    void runThread();
    bool processHasExited() const;
    void waitForQuitOrExit();

    int m_kq = -1; // wakes the watcher when it is to quit
    KxProcessNotifierProtocol *m_delegate;
    pid_t m_pidToWatch;
    std::atomic<bool> m_quitThread{false};
    std::atomic<bool> m_threadRunning{false};
    std::atomic<bool> m_installed{false};
    WatchMode mWatchMode;
    bool mGoneAtStart = false;
    std::unique_ptr<Kx::ProcessHandle> mHandle;
    std::thread mThread;
};
