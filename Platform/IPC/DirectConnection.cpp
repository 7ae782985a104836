/*
 * Asks a service on the bus for its direct address, then opens a peer connection to that address
 * without the bus daemon in between. Failure in the first step gives an empty string, which the
 * second turns into a disconnected connection, so the two can be chained unchecked.
 */
#include "DirectConnection.h"

#include "BusCall.h"
#include "DirectServer.h"

#include <QDBusMessage>

namespace Kx {

QString directAddress(const QString &service, std::chrono::milliseconds timeout, const QDBusConnection &connection)
{
    if (!connection.isConnected() || service.isEmpty())
        return {};
    QDBusMessage call = QDBusMessage::createMethodCall(service, QLatin1String(kDirectPath),
                                                       QLatin1String(kDirectInterface),
                                                       QLatin1String(kDirectAddressMember));
    call.setAutoStartService(false);
    // The limit keeps the count within an int: 3,600,000,000 ms would not fit and becomes
    // 1,073,741,824.
    const QDBusMessage reply = connection.call(call, QDBus::Block, int(std::min<qint64>(timeout.count(), 1 << 30)));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().toString();
}

QDBusConnection connectDirect(const QString &address, const QString &connectionName)
{
    if (address.isEmpty())
        return QDBusConnection(QString());
    QDBusConnection connection = QDBusConnection::connectToPeer(address, connectionName);
    if (!connection.isConnected())
        QDBusConnection::disconnectFromPeer(connectionName);
    return connection;
}

} // namespace Kx
