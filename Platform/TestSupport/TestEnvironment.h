#pragma once

#include <QString>

namespace Kx::Test {

// The temporary home of this test process: HOME and every XDG folder point
// inside it, so no test touches the developer's own files.
QString homeDir();

// The address of this test process's private session bus, started on first
// use and stopped at exit; DBUS_SESSION_BUS_ADDRESS points at it, also for
// child processes. Empty when dbus-daemon cannot be started. Call it from
// the main thread before anything touches the session bus (the daemon ends
// with the thread that started it, and Qt keeps the first session
// connection it makes).
QString privateSessionBus();

// The same for a second daemon standing for the system bus:
// DBUS_SYSTEM_BUS_ADDRESS points at it (also for child processes), so a
// test can play BlueZ or logind there and never meet the machine's own.
QString privateSystemBus();

// Ends the process's singletons in their fixed order, stops the private
// bus and removes the temporary home. The test main calls it after the
// tests ran.
void finishEnvironment();

// A folder of the project's byte fixtures from real handhelds.
QString testDataDir();

} // namespace Kx::Test
