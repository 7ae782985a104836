#pragma once

#include "KxProcessNotifier.h"

#include <memory>

// Tells its delegate once when the watched process exits (filter flags
// kKEventNoteExit, user data the notifier). Watching has begun when the
// factory returns, so an exit right after is not missed.
class KxProcessQuitNotifier : public KxProcessNotifier
{
public:
    // Nothing without a delegate or when the process cannot be watched.
    static std::unique_ptr<KxProcessQuitNotifier> initWithProcessID(pid_t pid, KxProcessNotifierProtocol *delegate,
                                                                   WatchMode mode = WatchMode::Descriptor);
    static std::unique_ptr<KxProcessQuitNotifier> initWithProcessID(pid_t pid, const QString &processPath,
                                                                   KxProcessNotifierProtocol *delegate,
                                                                   WatchMode mode = WatchMode::Descriptor);

private:
    KxProcessQuitNotifier(pid_t pid, KxProcessNotifierProtocol *delegate, WatchMode mode);
};
