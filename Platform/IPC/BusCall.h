#pragma once

#include "BusReply.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <limits>

namespace Kx {

// Waits as long as the callee takes: no time-out at all, neither the bus
// library's 25-second default nor any other.
inline constexpr std::chrono::milliseconds kWaitForCallee{std::numeric_limits<int>::max()};

// Calls `member` of `interface` on the object "/" of the name `service` and
// waits for the answer at most `timeout` (kWaitForCallee: without limit).
// Blocks the calling thread without running its event loop, so a call to a
// name this same thread serves waits out the time-out. Never starts a
// service that is not running. On a direct connection (DirectConnection.h)
// `service` is empty.
[[nodiscard]] BusReply callMember(const QString &service, const QString &interface, const QString &member,
                                  const QVariantList &arguments, std::chrono::milliseconds timeout,
                                  const QDBusConnection &connection = QDBusConnection::sessionBus());

// Sends a one-way call: the callee is told not to answer and nothing waits
// for it. Returns once the bus daemon has the message, so the call survives
// the caller exiting straight after. False when it could not be sent (no
// bus, invalid name or arguments); a callee that is missing or fails is not
// reported.
[[nodiscard]] bool callOneWay(const QString &service, const QString &interface, const QString &member,
                              const QVariantList &arguments,
                              const QDBusConnection &connection = QDBusConnection::sessionBus());

// As callOneWay, but returns as soon as the message is queued: a caller
// sending many calls flushes once (flushBus) after the last of them.
[[nodiscard]] bool sendOneWay(const QString &service, const QString &interface, const QString &member,
                              const QVariantList &arguments,
                              const QDBusConnection &connection = QDBusConnection::sessionBus());

// The unique name owning `service` now; empty when nobody owns it.
QString nameOwner(const QString &service, const QDBusConnection &connection = QDBusConnection::sessionBus());

// Waits until every message sent so far on `connection` has reached the bus
// daemon (one round trip to it, at most `timeout`). False without a bus.
bool flushBus(const QDBusConnection &connection, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// True when the name is owned and its serving thread answers within
// `timeout`. A name served without BusServer counts as answering when its
// owner replies at all, even with an error.
[[nodiscard]] bool nameAnswers(const QString &service, std::chrono::milliseconds timeout,
                               const QDBusConnection &connection = QDBusConnection::sessionBus());

// Waits at most `timeout` for the name to have an owner, asking the bus
// daemon every 10 ms; true once it has one. Runs no event loop.
bool waitForName(const QString &service, std::chrono::milliseconds timeout,
                 const QDBusConnection &connection = QDBusConnection::sessionBus());

} // namespace Kx
