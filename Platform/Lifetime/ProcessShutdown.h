#pragma once

#include <QString>

#include <functional>

namespace Kx {

// The one place a process ends its singletons. Nothing of the suite does
// work while statics are destroyed: each singleton registers how it is to
// be released when it is made, and every program's main() (and the test
// main) calls shutdownProcess() once its event loop has ended. The stages
// run in this order, so settings are written before the logs that report
// them close, and the bus goes last.
enum class ShutdownStage {
    Managers, // handheld-facing managers: release what they hold, write their changes
    Settings, // user defaults and other stores of settings
    Services, // databases and engines (Sync Services, object stores)
    Logs,     // debug and sync log files: flushed and closed
    Bus,      // session-bus connections and the servers on them
};

// Registers (or, for a name already registered, replaces) a release step.
// Steps of one stage run in the reverse order of their first registration.
void addShutdownStep(ShutdownStage stage, const QString &name, std::function<void()> step);
void removeShutdownStep(const QString &name);

// Runs every registered step once, stage by stage, and forgets them; a step
// registered while it runs (a singleton made again by a later step) runs
// too. Safe to call more than once.
void shutdownProcess();

// Declared in main() right after the application object: it ends the
// singletons after every later local (the controllers) is gone and before
// the application object and its bus machinery go, whichever way main()
// returns.
class ScopedProcessShutdown
{
public:
    ScopedProcessShutdown() = default;
    ~ScopedProcessShutdown() { shutdownProcess(); }
    ScopedProcessShutdown(const ScopedProcessShutdown &) = delete;
    ScopedProcessShutdown &operator=(const ScopedProcessShutdown &) = delete;
};

} // namespace Kx
