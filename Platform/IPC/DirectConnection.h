#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>

namespace Kx {

// The direct address the owner of `service` announces (see DirectServer);
// empty when it announces none or does not answer within `timeout`.
QString directAddress(const QString &service, std::chrono::milliseconds timeout,
                      const QDBusConnection &connection = QDBusConnection::sessionBus());

// Connects straight to a direct address under `connectionName`. The
// connection answers isConnected() false when the socket is missing or the
// server refuses; its name is then free again. Calls on a direct connection
// name no service: pass an empty one to callMember, sendOneWay and the like.
QDBusConnection connectDirect(const QString &address, const QString &connectionName);

} // namespace Kx
