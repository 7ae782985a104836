/*
 * Serves calls over a private Unix socket, without the bus daemon. listen prepares the socket file
 * and starts the server; each client that connects then goes through accept, which gives it a
 * handler object of its own at "/" and a label passed along with its calls. announceOn is
 * optional, needs a listening server, and lets clients on a bus connection ask for the address.
 * stop withdraws all of this and removes the socket file.
 */
#include "DirectServer.h"

#include "BusHandlerObject.h"
#include "DistributedLock.h"

#include <QDBusError>
#include <QDBusServer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Kx {

namespace {

// A slash or ".." would lead out of the socket folder, and a null character would cut the path
// short in the system calls.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Reads errno, so it must run before another call can overwrite it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

struct DirectServer::Private {
    struct Peer {
        QDBusConnection connection;
        std::unique_ptr<BusHandlerObject> object;
    };

    QString name;
    QString socketPath;
    QString errorString;
    Handler handler;
    std::unique_ptr<QDBusServer> server;
    std::vector<Peer> peers;
    // Only ever counts up, so a label such as "direct:3" is not given to a second peer after the
    // first has gone.
    quint64 peerCount = 0;
    QDBusConnection announcedOn{QString()};
    std::unique_ptr<BusHandlerObject> announcement;

    bool fail(QString message)
    {
        errorString = std::move(message);
        return false;
    }

    // A socket left by a run that ended without removing it is ours to
    // replace; anything else at that path is not ours to delete.
    bool clearStaleSocket()
    {
        // lstat looks at a symbolic link itself rather than its target, so a link at this path is
        // refused as not being a socket. A path that does not exist counts as success, since there
        // is nothing to clear.
        const QByteArray path = QFile::encodeName(socketPath);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0)
            return errno == ENOENT || fail(QStringLiteral("cannot look at %1: %2").arg(socketPath, systemError()));
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
            return fail(QStringLiteral("%1 is in the way and is not a socket of this user's").arg(socketPath));
        if (::unlink(path.constData()) != 0)
            return fail(QStringLiteral("cannot remove the old socket %1: %2").arg(socketPath, systemError()));
        return true;
    }

    void dropPeer(Peer &peer)
    {
        peer.connection.unregisterObject(QStringLiteral("/"));
        // The name is read before the handle is replaced, because the empty handle no longer knows
        // it. The object goes last, after its path is unregistered.
        const QString connectionName = peer.connection.name();
        peer.connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromPeer(connectionName);
        peer.object.reset();
    }

    // Peers that went are let go when the next one comes, so a long run
    // keeps no more connections than it has live peers.
    void dropGonePeers()
    {
        for (auto it = peers.begin(); it != peers.end();) {
            if (it->connection.isConnected()) {
                ++it;
                continue;
            }
            dropPeer(*it);
            // erase returns the element after the removed one, so the loop advances the iterator
            // itself only for live peers.
            it = peers.erase(it);
        }
    }

    void accept(const QDBusConnection &connection)
    {
        dropGonePeers();
        const QString peer = QStringLiteral("direct:%1").arg(++peerCount);
        // The lambda keeps its own copies of the handler and label, so it does not depend on the
        // members changing later.
        Peer added{connection, std::make_unique<BusHandlerObject>(
                                   [handler = handler, peer](const QDBusMessage &call) { return handler(call, peer); })};
        if (!added.connection.registerVirtualObject(QStringLiteral("/"), added.object.get())) {
            dropPeer(added);
            return;
        }
        peers.push_back(std::move(added));
    }
};

DirectServer::DirectServer(QString name) : d(std::make_unique<Private>())
{
    d->name = std::move(name);
}

DirectServer::~DirectServer()
{
    stop();
}

// The server member is set only at the very end, so after a failed first attempt isListening()
// stays false and listen can be called again.
bool DirectServer::listen(Handler handler)
{
    d->errorString.clear();
    if (d->server)
        return d->fail(QStringLiteral("already listening at %1").arg(d->socketPath));
    if (!handler)
        return d->fail(QStringLiteral("nothing to serve at %1").arg(d->name));
    if (!isPlainFileName(d->name))
        return d->fail(QStringLiteral("not a plain file name for a socket: %1").arg(d->name));
    const Result<QString> folder = DistributedLock::lockFolder();
    if (!folder)
        return d->fail(folder.message());
    d->socketPath = *folder + QLatin1Char('/') + d->name;
    if (!d->clearStaleSocket())
        return false;

    d->handler = std::move(handler);
    auto server = std::make_unique<QDBusServer>(QStringLiteral("unix:path=") + d->socketPath);
    if (!server->isConnected())
        return d->fail(QStringLiteral("cannot listen at %1: %2").arg(d->socketPath, server->lastError().message()));
    // The folder admits no one else already; the socket says so itself.
    if (::chmod(QFile::encodeName(d->socketPath).constData(), 0600) != 0) {
        // Saved first, because closing the server and removing the file can both change errno.
        const QString why = systemError();
        server.reset();
        (void)::unlink(QFile::encodeName(d->socketPath).constData());
        return d->fail(QStringLiteral("cannot restrict %1: %2").arg(d->socketPath, why));
    }
    // The server is also the context object, so this connection ends when the server is destroyed.
    QObject::connect(server.get(), &QDBusServer::newConnection, server.get(),
                     [this](const QDBusConnection &connection) { d->accept(connection); });
    d->server = std::move(server);
    return true;
}

bool DirectServer::announceOn(const QDBusConnection &connection)
{
    if (!d->server)
        return d->fail(QStringLiteral("not listening, nothing to announce"));
    auto announcement = std::make_unique<BusHandlerObject>([this](const QDBusMessage &call) {
        if (call.interface() != QLatin1String(kDirectInterface) || call.member() != QLatin1String(kDirectAddressMember))
            return call.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("only Address is served here"));
        // The address is worked out for each request, not stored when the announcement is made.
        return call.createReply(QVariantList{address()});
    });
    QDBusConnection target = connection;
    if (!target.registerVirtualObject(QLatin1String(kDirectPath), announcement.get()))
        return d->fail(QStringLiteral("cannot announce the direct address on %1").arg(connection.name()));
    d->announcedOn = target;
    // Kept only once registration has succeeded; on failure the local pointer deletes the object.
    d->announcement = std::move(announcement);
    return true;
}

// The announcement goes first so that no more clients are told the address, then the peers, then
// the server that admits new ones. Each part is skipped when it was not set up, so repeated calls
// do no harm.
void DirectServer::stop()
{
    if (d->announcement) {
        d->announcedOn.unregisterObject(QLatin1String(kDirectPath));
        d->announcedOn = QDBusConnection(QString());
        d->announcement.reset();
    }
    for (Private::Peer &peer : d->peers)
        d->dropPeer(peer);
    // dropPeer empties an entry but leaves it in the vector, so the entries are removed here.
    d->peers.clear();
    if (d->server) {
        // The file is removed only if this object was listening, so stopping after a refused
        // listen leaves whatever is at that path untouched.
        d->server.reset();
        (void)::unlink(QFile::encodeName(d->socketPath).constData());
    }
    d->handler = nullptr;
}

bool DirectServer::isListening() const
{
    return d->server != nullptr;
}

// For a socket at "/run/x/demo" this gives "unix:path=/run/x/demo", the form that connectToPeer
// accepts.
QString DirectServer::address() const
{
    return d->server ? QStringLiteral("unix:path=") + d->socketPath : QString();
}

// Keeps the path of the last attempt after stop() or a failure, whereas address() turns empty.
QString DirectServer::socketPath() const
{
    return d->socketPath;
}

QString DirectServer::errorString() const
{
    return d->errorString;
}

} // namespace Kx
