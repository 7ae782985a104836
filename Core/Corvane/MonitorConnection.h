#pragma once

#include "BusReply.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <memory>

// The managers' link to the transport monitor: a connection of its own to
// the monitor that owned `com.kestrix.corvane.monitor-%@` when it was looked
// up, straight to the monitor's socket where it announces one and the
// session can be claimed there, else through the session bus. Messages go
// to that very process, so a monitor that quit or restarted shows as a
// failed message, as a broken connection should. Usable from any thread.
class MonitorConnection
{
public:
    ~MonitorConnection();
    MonitorConnection(const MonitorConnection &) = delete;
    MonitorConnection &operator=(const MonitorConnection &) = delete;

    // Nothing when there is no session bus or no monitor registered.
    static std::unique_ptr<MonitorConnection> lookUp();

    // Whether the calls go straight to the monitor's socket.
    bool isDirect() const;

    // Sends the operation of `selector` and waits as long as the monitor
    // takes. Throws KxMonitorConnectionError when the message fails or the
    // answer has fewer than `replyCount` values.
    Kx::BusReply call(const char *selector, const QVariantList &arguments, qsizetype replyCount) const;
    // As call, but a refusal by the monitor (an error answer) comes back as
    // the failed reply instead of an exception; a message that does not get
    // through, or a short answer, still throws.
    Kx::BusReply callAllowingRefusal(const char *selector, const QVariantList &arguments, qsizetype replyCount) const;
    // One-way: nothing is awaited, nothing reported.
    void send(const char *selector, const QVariantList &arguments) const;

private:
    MonitorConnection(QString connectionName, QString destination, bool direct = false);
    static std::unique_ptr<MonitorConnection> lookUpDirect(const QString &owner, const QDBusConnection &bus,
                                                           int number);
    Kx::BusReply exchange(const char *selector, const QVariantList &arguments, qsizetype replyCount,
                          bool allowRefusal) const;

    QString mConnectionName;
    QString mDestination; // empty on a direct connection, which names no service
    bool mDirect = false;
};

// Joins `connection` to the monitor's open session, with the identity this
// process was started with (CORVANE_SYNC_SESSION): 0, or 0x400A when there is
// none or it is not the open session's. `destination` is the monitor's name
// or its owner, empty on a direct connection.
uint32_t claimMonitorSession(const QString &destination,
                             const QDBusConnection &connection = QDBusConnection::sessionBus());
