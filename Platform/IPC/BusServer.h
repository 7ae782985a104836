#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace Kx {

enum class BusServerError {
    NoError,
    InvalidName,    // not a valid well-known bus name
    NoBus,          // no session bus to connect to
    AlreadyServing, // this server already serves; stop() first
    RegisterFailed, // the object could not be registered at "/"
    NameTaken,      // another connection owns the name
    NoObject,       // nothing to serve (no object or handler), or an object
                    // of another thread
};

// Serves one object at "/" under a well-known bus name, plus the liveness
// Ping (see BusNames.h) from the same thread, until stop() or destruction.
// Each name gets a bus connection of its own, so a process can serve any
// number of names.
//
// serveOnOwnThread starts a thread and answers every call there, so the
// name answers while the main thread is busy. serveOnCurrentThread answers
// from the calling thread's event loop (the main thread's, typically), so
// calls wait while that thread is busy.
//
// Not thread-safe: create, serve and stop from one thread, never from the
// serving thread itself.
class BusServer
{
public:
    // Answers one call on the serving thread. Return the reply
    // (call.createReply(...) or call.createErrorReply(...)); an invalid
    // message stands for an empty reply. The return value of a one-way call
    // is dropped. Exceptions are caught and answered as an error.
    using Handler = std::function<QDBusMessage(const QDBusMessage &call)>;
    // Makes the served object on the serving thread, so it and its children
    // live there. Called once; the server owns what it returns.
    using ObjectFactory = std::function<std::unique_ptr<QObject>()>;

    static constexpr QDBusConnection::RegisterOptions kDefaultExport =
        QDBusConnection::ExportAdaptors | QDBusConnection::ExportAllSlots;

    explicit BusServer(QString busName);
    ~BusServer();
    BusServer(const BusServer &) = delete;
    BusServer &operator=(const BusServer &) = delete;

    [[nodiscard]] bool serveOnOwnThread(Handler handler);
    [[nodiscard]] bool serveOnOwnThread(ObjectFactory makeObject,
                                        QDBusConnection::RegisterOptions options = kDefaultExport);
    [[nodiscard]] bool serveOnCurrentThread(Handler handler);
    // `object` must live on the calling thread; it is not owned and must
    // outlive the serving.
    [[nodiscard]] bool serveOnCurrentThread(QObject *object,
                                            QDBusConnection::RegisterOptions options = kDefaultExport);

    // Releases the name, unregisters the objects, deletes what the server
    // owns and joins its thread. Safe to call when not serving.
    void stop();

    bool isServing() const;
    const QString &busName() const;
    BusServerError error() const;
    QString errorString() const;
    // The connection serving the name (disconnected when not serving).
    QDBusConnection connection() const;
    // The serving thread; null when serving on the current thread.
    QThread *thread() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Kx
