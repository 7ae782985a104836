#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QDBusServer;

namespace Kx {

class BusHandlerObject;

// Where a served name tells its direct address: the path and interface of
// the announcement, answered beside the name's own object.
inline constexpr char kDirectPath[] = "/com/kestrix/corvane/Direct";
inline constexpr char kDirectInterface[] = "com.kestrix.corvane.Direct";
inline constexpr char kDirectAddressMember[] = "Address";

// Serves one object at "/" to peers that connect straight to a socket of
// this user's, without the bus daemon between: a message then costs one
// hop instead of two. The socket lies in the user's runtime folder (see
// DistributedLock::lockFolder), mode 0600, and only peers of this user pass
// the connection's authentication. Calls are answered on the thread that
// called listen(), from its event loop.
//
// A peer connection has no sender name, so the handler is told which peer
// called: "direct:<n>", a name no other connection of this server's life
// ever gets.
//
// Not thread-safe: create, listen and stop from one thread.
class DirectServer
{
public:
    using Handler = std::function<QDBusMessage(const QDBusMessage &call, const QString &peer)>;

    // `name` is the socket's file name in the runtime folder, a served bus
    // name typically.
    explicit DirectServer(QString name);
    ~DirectServer();
    DirectServer(const DirectServer &) = delete;
    DirectServer &operator=(const DirectServer &) = delete;

    // Listens at the socket (a stale socket of an earlier run is replaced).
    // False with errorString() when it cannot.
    [[nodiscard]] bool listen(Handler handler);
    // Answers the announcement's Address on `connection` (the bus
    // connection serving the name) with this server's address, from this
    // thread. False when it is already taken there.
    [[nodiscard]] bool announceOn(const QDBusConnection &connection);
    // Withdraws the announcement, closes every peer connection and removes
    // the socket. Safe to call when not listening.
    void stop();

    bool isListening() const;
    // "unix:path=<socket>"; empty when not listening.
    QString address() const;
    QString socketPath() const;
    QString errorString() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Kx
