#pragma once

#include <QString>

namespace Kx::Test {

// The temporary home of this test process: HOME and every XDG folder point
// inside it, so no test touches the developer's own files.
QString homeDir();

// The address of this test process's private session bus, started on first
// use and stopped at exit; DBUS_SESSION_BUS_ADDRESS points at it. Empty when
// dbus-daemon cannot be started.
QString privateSessionBus();

// A folder of the project's byte fixtures from real handhelds.
QString testDataDir();

} // namespace Kx::Test
