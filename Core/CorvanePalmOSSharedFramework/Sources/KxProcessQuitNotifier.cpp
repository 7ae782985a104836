/*
 * Builds a notifier for the exit of one process. The constructor fills in the event, openQueue
 * sets up the watching, and createThread starts the thread that hands a copy of the event to the
 * delegate; the event must therefore be complete before the thread runs.
 */
#include "KxProcessQuitNotifier.h"

KxProcessQuitNotifier::KxProcessQuitNotifier(pid_t pid, KxProcessNotifierProtocol *delegate, WatchMode mode)
    : KxProcessNotifier(pid, delegate, mode)
{
    m_kevent.ident = uint32_t(pid);
    m_kevent.filter = kKEventFilterProc;
    m_kevent.flags = kKEventAdd | kKEventClear;
    m_kevent.fflags = kKEventNoteExit;
    m_kevent.data = 0;
    m_kevent.udata = this;
}

std::unique_ptr<KxProcessQuitNotifier> KxProcessQuitNotifier::initWithProcessID(pid_t pid,
                                                                               KxProcessNotifierProtocol *delegate,
                                                                               WatchMode mode)
{
    return initWithProcessID(pid, QString(), delegate, mode);
}

std::unique_ptr<KxProcessQuitNotifier> KxProcessQuitNotifier::initWithProcessID(pid_t pid, const QString &processPath,
                                                                               KxProcessNotifierProtocol *delegate,
                                                                               WatchMode mode)
{
    std::unique_ptr<KxProcessQuitNotifier> notifier(new KxProcessQuitNotifier(pid, delegate, mode));
    if (!notifier->openQueue())
        return nullptr;
    // Set before the thread starts, since a process already gone is reported at once and the
    // delegate may read processPath() from the notifier.
    notifier->m_processPath = processPath;
    notifier->createThread();
    return notifier;
}
