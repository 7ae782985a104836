#include "FrontApplication.h"

#include "ProcessList.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef KX_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace Kx {

namespace {

// Guards gStandIn. There, nullopt means ask the display, while a value, even an empty string, is
// the answer itself.
std::mutex gStandInMutex;
std::optional<QString> gStandIn;

#ifdef KX_HAVE_XCB
// Waits for the server's reply. The 1 asks for existing atoms only, so a name nobody has interned
// gives XCB_ATOM_NONE instead of being created.
xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t answer = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return answer;
}

// Reads the first 32-bit value of a property. A missing property or one of another type comes back
// without data, which the format and length checks turn into nullopt.
std::optional<uint32_t> cardinalProperty(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property,
                                         xcb_atom_t type)
{
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, type, 0, 1);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    std::optional<uint32_t> value;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}
#endif

} // namespace

std::optional<pid_t> frontApplicationProcess()
{
#ifdef KX_HAVE_XCB
    // Null when there is no application object or Qt runs on a platform other than X11.
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem)
        return std::nullopt;
    const xcb_atom_t activeWindow = atom(connection, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t windowPid = atom(connection, "_NET_WM_PID");
    if (activeWindow == XCB_ATOM_NONE || windowPid == XCB_ATOM_NONE)
        return std::nullopt;
    // Only the first screen's root is asked. Window 0 means that no window is active.
    const auto window = cardinalProperty(connection, screens.data->root, activeWindow, XCB_ATOM_WINDOW);
    if (!window || *window == 0)
        return std::nullopt;
    const auto pid = cardinalProperty(connection, *window, windowPid, XCB_ATOM_CARDINAL);
    if (!pid || *pid == 0)
        return std::nullopt;
    return pid_t(*pid);
#else
    return std::nullopt;
#endif
}

QString frontApplicationBundleIdentifier()
{
    {
        // The lock ends with this block, so it is not held during the round trips to the X server.
        const std::lock_guard lock(gStandInMutex);
        if (gStandIn)
            return *gStandIn;
    }
    const auto pid = frontApplicationProcess();
    if (!pid)
        return {};
    const auto process = processInfo(*pid);
    return process ? process->bundleIdentifier : QString();
}

ScopedFrontApplication::ScopedFrontApplication(const QString &identifier)
{
    const std::lock_guard lock(gStandInMutex);
    // Remembering the earlier value lets scopes nest: with "a" outside and "b" inside, leaving the
    // inner one brings back "a". They must end in reverse order.
    mPrevious = gStandIn;
    gStandIn = identifier;
}

ScopedFrontApplication::~ScopedFrontApplication()
{
    const std::lock_guard lock(gStandInMutex);
    gStandIn = mPrevious;
}

void ScopedFrontApplication::setIdentifier(const QString &identifier)
{
    const std::lock_guard lock(gStandInMutex);
    gStandIn = identifier;
}

} // namespace Kx
