/*
 * Publishes one object under a bus name and takes it down again in a fixed order. The four serve
 * methods share one path: prepare checks the state and name, connect opens a private connection,
 * the objects are made on the thread that will answer, and publish registers them before
 * requesting the name. Work bound to that thread goes through runOnThread, which blocks until it
 * is done. Any failure after publish begins ends in stop, which undoes just the steps the flags in
 * Private record as done.
 */
#include "BusServer.h"

#include "BusHandlerObject.h"
#include "BusNames.h"
#include "BusValues.h"

#include <QAtomicInteger>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QThread>

namespace Kx {

namespace {

// Answers Ping from the serving thread: a reply proves that thread is free.
class LivenessObject : public QDBusVirtualObject
{
public:
    // Returning true tells Qt the message has been dealt with. Returning false would make Qt send
    // an error reply of its own.
    bool handleMessage(const QDBusMessage &call, const QDBusConnection &connection) override
    {
        if (!call.isReplyRequired())
            return true;
        // The interface has to match as well, so a Ping sent without an interface gets the error
        // reply.
        if (call.interface() == QLatin1String(kLivenessInterface) && call.member() == QLatin1String(kLivenessMember))
            connection.send(call.createReply());
        else
            connection.send(call.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("only Ping is served here")));
        return true;
    }

    QString introspect(const QString &) const override
    {
        return QStringLiteral("<interface name=\"%1\"><method name=\"%2\"/></interface>")
            .arg(QLatin1String(kLivenessInterface), QLatin1String(kLivenessMember));
    }
};

// Qt hands back the existing connection when a name is used twice, so the counter keeps two
// servers for the same bus name apart. The first call for "a.b" gives "kx-bus-server-0-a.b", the
// next "kx-bus-server-1-a.b". Relaxed ordering is enough because only distinct numbers matter.
QString uniqueConnectionName(const QString &busName)
{
    static QAtomicInteger<quint32> counter;
    return QStringLiteral("kx-bus-server-%1-%2").arg(counter.fetchAndAddRelaxed(1)).arg(busName);
}

} // namespace

struct BusServer::Private {
    QString busName;
    BusServerError error = BusServerError::NoError;
    QString errorString;

    // These four flags record how far serving got, and stop() reads them to know what to undo.
    bool serving = false;
    bool objectRegistered = false;
    bool livenessRegistered = false;
    bool nameOwned = false;
    QString connectionName;
    QDBusConnection connection{QString()};
    std::unique_ptr<QThread> thread;
    QObject *threadAnchor = nullptr; // lives on `thread`, to run code there
    std::unique_ptr<QObject> ownedObject;
    std::unique_ptr<LivenessObject> liveness;
    // Clears itself if a caller's object is destroyed early, so runOnThread then finds no context
    // and runs the work directly.
    QPointer<QObject> servedObject;

    // Returns false in every case, so a caller can record the error and leave in one statement.
    bool fail(BusServerError code, QString message)
    {
        error = code;
        errorString = std::move(message);
        return false;
    }

    // Clears the previous error first, so error() describes the latest attempt. The types are
    // registered before any object can receive a call that carries them.
    bool prepare()
    {
        error = BusServerError::NoError;
        errorString.clear();
        if (serving)
            return fail(BusServerError::AlreadyServing, QStringLiteral("already serving %1").arg(busName));
        if (!isValidBusName(busName))
            return fail(BusServerError::InvalidName, QStringLiteral("\"%1\" is not a valid bus name").arg(busName));
        registerBusTypes();
        return true;
    }

    // Runs `work` on the serving thread.
    void runOnThread(const std::function<void()> &work)
    {
        // The anchor comes first because it exists before there is a served object and outlives it
        // during stop(). A blocking call to the current thread would deadlock, hence the direct
        // call in that case. Because the caller waits, the work may capture locals by reference.
        QObject *context = threadAnchor ? threadAnchor : servedObject.data();
        if (context && context->thread() != QThread::currentThread())
            QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
        else
            work();
    }

    // Every name has a connection of its own. On the shared session
    // connection only one object can sit at "/", and Qt holds back what
    // arrives there before the event loop first runs, then can hand it over
    // out of order.
    void connect()
    {
        connectionName = uniqueConnectionName(busName);
        connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    }

    // Work posted to the anchor before the new thread's event loop runs stays queued until it
    // does, so callers need not wait for the start.
    void startThread()
    {
        thread = std::make_unique<QThread>();
        thread->setObjectName(busName);
        threadAnchor = new QObject;
        threadAnchor->moveToThread(thread.get());
        thread->start();
    }

    // Registers what is made, then takes the name, so that the name never
    // appears before its calls can be answered.
    bool publish(QObject *object, QDBusConnection::RegisterOptions options, bool isVirtual)
    {
        // Set before anything can fail, because stop() does nothing while this is false and the
        // failure branches below rely on it to clean up.
        serving = true;
        servedObject = object;
        if (!connection.isConnected()) {
            // Copied now because stop() replaces the connection that holds the error.
            const QString why = connection.lastError().message();
            stop();
            return fail(BusServerError::NoBus, QStringLiteral("no session bus for %1: %2").arg(busName, why));
        }
        // Registering gives the object a helper child, which must be made on
        // the object's own thread.
        runOnThread([&] {
            objectRegistered = isVirtual ? connection.registerVirtualObject(QLatin1String(kObjectPath),
                                                                            static_cast<QDBusVirtualObject *>(object))
                                         : connection.registerObject(QLatin1String(kObjectPath), object, options);
        });
        if (!objectRegistered) {
            stop();
            return fail(BusServerError::RegisterFailed,
                        QStringLiteral("cannot register the object served under %1").arg(busName));
        }
        runOnThread([&] {
            livenessRegistered = connection.registerVirtualObject(QLatin1String(kLivenessPath), liveness.get());
        });
        // Without queueing, a name that is already owned is refused at once instead of being
        // handed over later. Without replacement, no other connection can take the name while it
        // is served.
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = connection.interface()->registerService(
            busName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        // An invalid reply means the request itself failed. A valid reply can still say that the
        // name was not granted, which is checked next.
        if (!reply.isValid()) {
            const QString why = reply.error().message();
            stop();
            return fail(BusServerError::NoBus, QStringLiteral("cannot request %1: %2").arg(busName, why));
        }
        if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
            stop();
            return fail(BusServerError::NameTaken, QStringLiteral("%1 is already owned on the bus").arg(busName));
        }
        nameOwned = true;
        return true;
    }

    // Undoes publish in reverse: the name goes first so that new callers stop finding it, then the
    // paths, the connection, the objects and finally the thread. It leaves error and errorString
    // alone, so a failure branch may call it before fail().
    void stop()
    {
        if (!serving)
            return;
        if (nameOwned)
            connection.unregisterService(busName);
        runOnThread([this] {
            if (objectRegistered)
                connection.unregisterObject(QLatin1String(kObjectPath));
            if (livenessRegistered)
                connection.unregisterObject(QLatin1String(kLivenessPath));
        });
        nameOwned = objectRegistered = livenessRegistered = false;
        if (!connectionName.isEmpty()) {
            // Qt closes a named connection only when its last handle is gone, so this handle is
            // dropped before the name is released.
            connection = QDBusConnection(QString());
            QDBusConnection::disconnectFromBus(connectionName);
            connectionName.clear();
        }
        // Calls still queued for the objects are answered "unknown object"
        // when they are deleted, on the thread they live in.
        runOnThread([this] {
            ownedObject.reset();
            liveness.reset();
        });
        // Cleared only after the last runOnThread, which uses it to find the thread when there is
        // no anchor.
        servedObject = nullptr;
        if (thread) {
            thread->quit();
            // Once the thread has ended, nothing there can use the anchor, so it can be deleted
            // from this thread.
            thread->wait();
            delete threadAnchor;
            threadAnchor = nullptr;
            thread.reset();
        }
        connection = QDBusConnection(QString());
        serving = false;
    }
};

BusServer::BusServer(QString busName) : d(std::make_unique<Private>())
{
    d->busName = std::move(busName);
}

BusServer::~BusServer()
{
    d->stop();
}

// The handler is checked before the thread and connection exist, so that failure leaves nothing to
// undo.
bool BusServer::serveOnOwnThread(Handler handler)
{
    if (!d->prepare())
        return false;
    if (!handler)
        return d->fail(BusServerError::NoObject, QStringLiteral("no handler to serve under %1").arg(d->busName));
    d->startThread();
    d->connect();
    // A QObject belongs to the thread that creates it, so both objects are made where their calls
    // will be answered.
    d->runOnThread([&] {
        d->ownedObject = std::make_unique<BusHandlerObject>(std::move(handler));
        d->liveness = std::make_unique<LivenessObject>();
    });
    return d->publish(d->ownedObject.get(), {}, true);
}

bool BusServer::serveOnOwnThread(ObjectFactory makeObject, QDBusConnection::RegisterOptions options)
{
    if (!d->prepare())
        return false;
    d->startThread();
    d->connect();
    d->runOnThread([&] {
        d->ownedObject = makeObject ? makeObject() : nullptr;
        d->liveness = std::make_unique<LivenessObject>();
    });
    if (!d->ownedObject) {
        // publish has not run yet, so the flag is set by hand to make stop() end the thread and
        // close the connection.
        d->serving = true;
        d->stop();
        return d->fail(BusServerError::NoObject, QStringLiteral("no object to serve under %1").arg(d->busName));
    }
    return d->publish(d->ownedObject.get(), options, false);
}

// No thread or anchor is made here, so runOnThread finds the objects on the calling thread and
// runs its work directly.
bool BusServer::serveOnCurrentThread(Handler handler)
{
    if (!d->prepare())
        return false;
    if (!handler)
        return d->fail(BusServerError::NoObject, QStringLiteral("no handler to serve under %1").arg(d->busName));
    d->connect();
    d->ownedObject = std::make_unique<BusHandlerObject>(std::move(handler));
    d->liveness = std::make_unique<LivenessObject>();
    return d->publish(d->ownedObject.get(), {}, true);
}

bool BusServer::serveOnCurrentThread(QObject *object, QDBusConnection::RegisterOptions options)
{
    if (!d->prepare())
        return false;
    if (!object || object->thread() != QThread::currentThread())
        return d->fail(BusServerError::NoObject,
                       QStringLiteral("no object of this thread to serve under %1").arg(d->busName));
    d->connect();
    // The caller's object is not put in ownedObject, so stop() unregisters it without deleting it.
    d->liveness = std::make_unique<LivenessObject>();
    return d->publish(object, options, false);
}

void BusServer::stop()
{
    d->stop();
}

bool BusServer::isServing() const
{
    return d->serving;
}

const QString &BusServer::busName() const
{
    return d->busName;
}

BusServerError BusServer::error() const
{
    return d->error;
}

QString BusServer::errorString() const
{
    return d->errorString;
}

QDBusConnection BusServer::connection() const
{
    return d->connection;
}

QThread *BusServer::thread() const
{
    return d->thread.get();
}

} // namespace Kx
