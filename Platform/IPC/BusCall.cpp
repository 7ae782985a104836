#include "BusCall.h"

#include "BusNames.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QThread>

namespace Kx {

namespace {

int busTimeout(std::chrono::milliseconds timeout)
{
    // libdbus reads INT_MAX as "never"; -1 would mean its 25-second default.
    if (timeout.count() >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return timeout.count() < 1 ? 1 : int(timeout.count());
}

// A well-known name, or a unique one (":1.42").
bool isAddressableName(const QString &service)
{
    return isValidBusName(service) || service.startsWith(QLatin1Char(':'));
}

// A connection straight to a peer (DirectServer), with no bus daemon and
// no names: its calls name no service.
bool isDirect(const QDBusConnection &connection)
{
    return connection.isConnected() && !connection.interface();
}

// The bus daemon to ask about `service`; null without a bus or with a name
// no one can own.
QDBusConnectionInterface *daemonFor(const QString &service, const QDBusConnection &connection)
{
    if (!connection.isConnected() || !isAddressableName(service))
        return nullptr;
    return connection.interface();
}

std::optional<BusReply> checkCall(const QString &service, const QString &interface, const QString &member,
                                  const QDBusConnection &connection)
{
    if (!connection.isConnected())
        return BusReply::failure(BusCallError::NoBus, QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                 connection.lastError().message());
    if (!isAddressableName(service) && !(service.isEmpty() && isDirect(connection)))
        return BusReply::failure(BusCallError::InvalidCall, {}, QStringLiteral("invalid bus name \"%1\"").arg(service));
    if (interface.isEmpty() || member.isEmpty())
        return BusReply::failure(BusCallError::InvalidCall, {}, QStringLiteral("missing interface or member"));
    return std::nullopt;
}

QDBusMessage makeCall(const QString &service, const QString &path, const QString &interface, const QString &member,
                      const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, member);
    call.setArguments(arguments);
    call.setAutoStartService(false);
    return call;
}

} // namespace

BusReply callMember(const QString &service, const QString &interface, const QString &member,
                    const QVariantList &arguments, std::chrono::milliseconds timeout, const QDBusConnection &connection)
{
    registerBusTypes();
    if (auto refused = checkCall(service, interface, member, connection))
        return *refused;
    const QDBusMessage call = makeCall(service, QLatin1String(kObjectPath), interface, member, arguments);
    return BusReply::fromMessage(connection.call(call, QDBus::Block, busTimeout(timeout)));
}

bool sendOneWay(const QString &service, const QString &interface, const QString &member,
                const QVariantList &arguments, const QDBusConnection &connection)
{
    registerBusTypes();
    if (checkCall(service, interface, member, connection))
        return false;
    // send() marks a method call "no reply expected", so the callee skips
    // its answer.
    return connection.send(makeCall(service, QLatin1String(kObjectPath), interface, member, arguments));
}

bool callOneWay(const QString &service, const QString &interface, const QString &member,
                const QVariantList &arguments, const QDBusConnection &connection)
{
    if (!sendOneWay(service, interface, member, arguments, connection))
        return false;
    flushBus(connection);
    return true;
}

QString nameOwner(const QString &service, const QDBusConnection &connection)
{
    QDBusConnectionInterface *daemon = daemonFor(service, connection);
    if (!daemon)
        return {};
    const QDBusReply<QString> owner = daemon->serviceOwner(service);
    return owner.isValid() ? owner.value() : QString();
}

bool flushBus(const QDBusConnection &connection, std::chrono::milliseconds timeout)
{
    if (!connection.isConnected())
        return false;
    // Outgoing messages leave in order, so the daemon's answer to this comes
    // after it has read everything sent before. Without the wait, a message
    // still queued when the process exits is dropped.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        isDirect(connection) ? QString() : QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    return connection.call(ping, QDBus::Block, busTimeout(timeout)).type() == QDBusMessage::ReplyMessage;
}

bool nameAnswers(const QString &service, std::chrono::milliseconds timeout, const QDBusConnection &connection)
{
    const QString interface = QLatin1String(kLivenessInterface);
    const QString member = QLatin1String(kLivenessMember);
    if (checkCall(service, interface, member, connection))
        return false;
    const QDBusMessage call = makeCall(service, QLatin1String(kLivenessPath), interface, member, {});
    const BusReply reply = BusReply::fromMessage(connection.call(call, QDBus::Block, busTimeout(timeout)));
    return reply.isOk() || reply.error() == BusCallError::RemoteError;
}

bool waitForName(const QString &service, std::chrono::milliseconds timeout, const QDBusConnection &connection)
{
    QDBusConnectionInterface *daemon = daemonFor(service, connection);
    if (!daemon)
        return false;
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        if (daemon->isServiceRegistered(service).value())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

} // namespace Kx
