#pragma once

#include "BusReply.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <memory>

// The managers' link to the transport monitor: a bus connection of its own
// and the monitor that owned `com.kestrix.corvane.monitor-%@` when it was
// looked up. Messages go to that very process, so a monitor that quit or
// restarted shows as a failed message, as a broken connection should.
// Usable from any thread.
class MonitorConnection
{
public:
    ~MonitorConnection();
    MonitorConnection(const MonitorConnection &) = delete;
    MonitorConnection &operator=(const MonitorConnection &) = delete;

    // Nothing when there is no session bus or no monitor registered.
    static std::unique_ptr<MonitorConnection> lookUp();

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
    MonitorConnection(QString connectionName, QString destination);
    Kx::BusReply exchange(const char *selector, const QVariantList &arguments, qsizetype replyCount,
                          bool allowRefusal) const;

    QString mConnectionName;
    QString mDestination;
};

// Joins `connection` to the monitor's open session, with the identity this
// process was started with (CORVANE_SYNC_SESSION): 0, or 0x400A when there is
// none or it is not the open session's. `destination` is the monitor's name
// or its owner.
uint32_t claimMonitorSession(const QString &destination,
                             const QDBusConnection &connection = QDBusConnection::sessionBus());
