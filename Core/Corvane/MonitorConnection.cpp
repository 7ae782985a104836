/*
 * Finds the running transport monitor and carries calls to it over D-Bus. lookUp opens a
 * session-bus connection of its own, finds the monitor's owner and tries the monitor's own socket
 * first, falling back to the bus. Both routes try to claim the sync session named in the
 * environment before the link is handed out. From then on each message looks the connection up by
 * its stored name, which the link's destructor gives up.
 */
#include "MonitorConnection.h"

#include "BusCall.h"
#include "BusNames.h"
#include "DirectConnection.h"
#include "KxMonitorConnectionError.h"
#include "SyncErrorCodes.h"

#include <QDBusConnectionInterface>
#include <QHash>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

// The monitor answers where its socket is at once, from its main thread;
// a monitor too busy to say within this keeps its clients on the bus.
constexpr std::chrono::seconds kDirectLookUpTimeout{5};

const QString &monitorInterface()
{
    static const QString interface = Kx::interfaceForProtocol(QStringLiteral("TransportMonitorProtocol"));
    return interface;
}

// Each selector is turned into its member once, not on every record read.
QString memberFor(const char *selector)
{
    static std::mutex mutex;
    static QHash<QByteArray, QString> members;
    // The key borrows the caller's bytes for the lookup; an entry that stays in the table gets its
    // own copy below, since `selector` need not outlive the call.
    const QByteArray key = QByteArray::fromRawData(selector, qstrlen(selector));
    std::lock_guard guard(mutex);
    auto it = members.constFind(key);
    if (it == members.constEnd())
        it = members.insert(QByteArray(key.constData(), key.size()), Kx::memberForSelector(QLatin1String(selector)));
    // The string is copied out while the lock is still held, so a later insert that moves the
    // table's entries cannot affect the caller.
    return *it;
}

} // namespace

// Answers the monitor's own result code, or kSyncErrNoConnection when the environment names no
// session, the call fails or the reply holds no value.
uint32_t claimMonitorSession(const QString &destination, const QDBusConnection &connection)
{
    const QString identity = qEnvironmentVariable("CORVANE_SYNC_SESSION");
    if (identity.isEmpty())
        return kSyncErrNoConnection;
    const Kx::BusReply reply = Kx::callMember(destination, monitorInterface(), memberFor("claimSession:"),
                                              {identity}, Kx::kWaitForCallee, connection);
    return reply && reply.count() >= 1 ? reply.value<uint>(0) : kSyncErrNoConnection;
}

MonitorConnection::MonitorConnection(QString connectionName, QString destination, bool direct)
    : mConnectionName(std::move(connectionName)), mDestination(std::move(destination)), mDirect(direct)
{
}

// Qt keeps named connections in a process-wide table, so the name is released here, with the call
// that matches how it was opened.
MonitorConnection::~MonitorConnection()
{
    if (mDirect)
        QDBusConnection::disconnectFromPeer(mConnectionName);
    else
        QDBusConnection::disconnectFromBus(mConnectionName);
}

bool MonitorConnection::isDirect() const
{
    return mDirect;
}

std::unique_ptr<MonitorConnection> MonitorConnection::lookUp()
{
    // Connecting under a name already in use would return the existing connection, and closing one
    // link would then cut the other, so each lookup takes a new number.
    static std::atomic<int> serial{0};
    const int number = ++serial;
    const QString connectionName = QStringLiteral("corvane-monitor-link-%1").arg(number);
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    if (connection.isConnected() && connection.interface()) {
        const QString name = Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@"));
        const QString owner = Kx::nameOwner(name, connection);
        if (!owner.isEmpty()) {
            if (auto direct = lookUpDirect(owner, connection, number)) {
                // The bus was needed only to find the socket; the direct link works without it.
                QDBusConnection::disconnectFromBus(connectionName);
                return direct;
            }
            // From here the link's destructor releases the connection name. Calls go to the owner
            // found above, not to the name it was looked up by.
            std::unique_ptr<MonitorConnection> link(new MonitorConnection(connectionName, owner));
            // A connection takes part in the session only once it has
            // claimed it; one that cannot gets 0x400A for every handheld call.
            (void)claimMonitorSession(owner, connection);
            return link;
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return nullptr;
}

std::unique_ptr<MonitorConnection> MonitorConnection::lookUpDirect(const QString &owner, const QDBusConnection &bus,
                                                                   int number)
{
    // The monitor's own socket spares every handheld call the trip through
    // the bus daemon. It is taken only once the session is claimed on it;
    // a missing socket, a refused connection or a claim that does not go
    // through leaves the bus, as before.
    const QString address = Kx::directAddress(owner, kDirectLookUpTimeout, bus);
    if (address.isEmpty())
        return nullptr;
    const QString connectionName = QStringLiteral("corvane-monitor-direct-%1").arg(number);
    const QDBusConnection direct = Kx::connectDirect(address, connectionName);
    if (!direct.isConnected())
        return nullptr;
    // A socket connection has a single peer and no bus names, hence the empty destination here and
    // in the link made below.
    if (claimMonitorSession(QString(), direct) != kSyncErrNone) {
        // No MonitorConnection holds this name yet, so no destructor would release it.
        QDBusConnection::disconnectFromPeer(connectionName);
        return nullptr;
    }
    return std::unique_ptr<MonitorConnection>(new MonitorConnection(connectionName, QString(), true));
}

Kx::BusReply MonitorConnection::call(const char *selector, const QVariantList &arguments, qsizetype replyCount) const
{
    return exchange(selector, arguments, replyCount, false);
}

Kx::BusReply MonitorConnection::callAllowingRefusal(const char *selector, const QVariantList &arguments,
                                                    qsizetype replyCount) const
{
    return exchange(selector, arguments, replyCount, true);
}

Kx::BusReply MonitorConnection::exchange(const char *selector, const QVariantList &arguments, qsizetype replyCount,
                                         bool allowRefusal) const
{
    Kx::BusReply reply = Kx::callMember(mDestination, monitorInterface(), memberFor(selector), arguments,
                                        Kx::kWaitForCallee, QDBusConnection(mConnectionName));
    // An error answered by the monitor itself goes back for the caller to inspect; any other
    // failure still throws.
    if (!reply && allowRefusal && reply.error() == Kx::BusCallError::RemoteError)
        return reply;
    if (!reply)
        throw KxMonitorConnectionError(QStringLiteral("the transport monitor did not answer %1: %2")
                                           .arg(QLatin1String(selector), reply.errorString())
                                           .toStdString());
    // replyCount is a minimum: with 2 expected, 3 values pass and 1 throws. Callers can then read
    // that many values without counting them again.
    if (reply.count() < replyCount)
        throw KxMonitorConnectionError(QStringLiteral("the transport monitor answered %1 with %2 values, not %3")
                                           .arg(QLatin1String(selector))
                                           .arg(reply.count())
                                           .arg(replyCount)
                                           .toStdString());
    return reply;
}

// The result is discarded, so a failure it reports does not reach the caller, where call would
// throw.
void MonitorConnection::send(const char *selector, const QVariantList &arguments) const
{
    (void)Kx::callOneWay(mDestination, monitorInterface(), memberFor(selector), arguments,
                         QDBusConnection(mConnectionName));
}
