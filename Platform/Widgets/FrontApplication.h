#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

namespace Kx {

// Which application the user has in front. Under X11 it is the process
// that owns the active window (_NET_ACTIVE_WINDOW, _NET_WM_PID); on every
// other platform (offscreen, Wayland) nothing can tell, and none is.
//
// Main thread, or any thread once a test has set a stand-in.
std::optional<pid_t> frontApplicationProcess();

// The bundle identifier of the application in front; empty when there is
// none, or it runs from no bundle.
QString frontApplicationBundleIdentifier();

// Makes `identifier` the front application's bundle identifier for the life
// of the object (an empty one: no application in front); for tests.
class ScopedFrontApplication
{
public:
    explicit ScopedFrontApplication(const QString &identifier);
    ~ScopedFrontApplication();
    ScopedFrontApplication(const ScopedFrontApplication &) = delete;
    ScopedFrontApplication &operator=(const ScopedFrontApplication &) = delete;
    void setIdentifier(const QString &identifier);

private:
    std::optional<QString> mPrevious;
};

} // namespace Kx
