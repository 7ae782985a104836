#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include <sys/types.h>

class QSocketNotifier;

namespace Kx {

class ProcessHandle;

// Emits exited() once when the watched process ends. Watching starts in the
// constructor, so an exit right after it is not missed; a process that is
// already gone is reported from the event loop as soon as it runs, so a
// connection made just after construction still hears of it.
//
// Lives in the thread that makes it, which must run an event loop; the
// signal is emitted there.
class ProcessExitWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ProcessExitWatcher(pid_t pid, QObject *parent = nullptr);
    ~ProcessExitWatcher() override;

    pid_t pid() const { return mPid; }

    // True until the exit has been reported, or false from the start when
    // the process could not be watched (errorString() says why).
    bool isWatching() const { return mWatching; }
    QString errorString() const { return mErrorString; }

signals:
    void exited(qint64 pid);

private:
    void reportExit();

    pid_t mPid;
    std::unique_ptr<ProcessHandle> mHandle;
    QSocketNotifier *mNotifier = nullptr;
    bool mWatching = false;
    QString mErrorString;
};

} // namespace Kx
