#pragma once

// BlueZ on the test's private bus, for these tests and the monitor's: the
// simulator's BlueZ on the session bus.

#include "SimulatedBlueZ.h"

#include <chrono>
#include <functional>

namespace FakeBlueZ {

using Registration = HandheldSim::BlueZRegistration;

class Server : public HandheldSim::SimulatedBlueZ
{
public:
    Server() : SimulatedBlueZ(QDBusConnection::SessionBus) {}
};

// Runs the event loop until `done` or the time-out.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace FakeBlueZ
