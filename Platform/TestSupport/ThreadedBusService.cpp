/*
 * Serves one object path on the session bus from a connection and a thread of its own, so a caller
 * that blocks its own thread still gets an answer. start() connects, starts the thread, registers
 * the object there and claims the name last; stop() undoes this and also cleans up after a start()
 * that failed half-way. Work for the service's thread goes through an anchor object and blocks the
 * caller until it is done.
 */
#include "ThreadedBusService.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>

namespace Kx::Test {

struct ThreadedBusService::Private
{
    class Object : public QDBusVirtualObject
    {
    public:
        explicit Object(const Answer &answer) : mAnswer(answer) {}
        bool handleMessage(const QDBusMessage &call, const QDBusConnection &connection) override
        {
            connection.send(mAnswer(call));
            return true;
        }
        QString introspect(const QString &) const override { return {}; }

    private:
        // Refers to the answer held by Private, so the object has to be deleted before Private
        // goes; stop() in the destructor sees to that.
        const Answer &mAnswer;
    };

    QString service;
    QString path;
    Answer answer;
    QString errorString;
    QString connectionName;
    QDBusConnection connection{QString()};
    std::unique_ptr<QThread> thread;
    std::unique_ptr<QObject> anchor; // lives on `thread`, to run code there
    Object *object = nullptr;        // lives on `thread`
    bool serving = false;

    void runOnThread(const std::function<void()> &work)
    {
        // Blocks until the thread's event loop has run the work, so the thread has to be running,
        // and calling this from that same thread would deadlock.
        QMetaObject::invokeMethod(anchor.get(), work, Qt::BlockingQueuedConnection);
    }
};

ThreadedBusService::ThreadedBusService(QString service, QString path, Answer answer) : d(std::make_unique<Private>())
{
    d->service = std::move(service);
    d->path = std::move(path);
    d->answer = std::move(answer);
}

ThreadedBusService::~ThreadedBusService()
{
    stop();
}

bool ThreadedBusService::start()
{
    if (d->serving)
        return true;
    static std::atomic<int> counter{0};
    d->connectionName = QStringLiteral("kx-test-service-%1").arg(++counter);
    d->connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, d->connectionName);
    if (!d->connection.isConnected()) {
        d->errorString = QStringLiteral("no session bus: %1").arg(d->connection.lastError().message());
        stop();
        return false;
    }
    d->thread = std::make_unique<QThread>();
    d->anchor = std::make_unique<QObject>();
    d->anchor->moveToThread(d->thread.get());
    d->thread->start();
    d->serving = true;
    bool registered = false;
    d->runOnThread([this, &registered] {
        d->object = new Private::Object(d->answer);
        registered = d->connection.registerVirtualObject(d->path, d->object);
    });
    if (!registered) {
        d->errorString = QStringLiteral("cannot register %1").arg(d->path);
        stop();
        return false;
    }
    // The name is claimed only once the path is registered, so a client that sees the name finds
    // the object. DontQueueService makes a taken name fail at once instead of waiting for its
    // owner to leave.
    const auto reply = d->connection.interface()->registerService(d->service, QDBusConnectionInterface::DontQueueService,
                                                                  QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        d->errorString = QStringLiteral("%1 is owned already").arg(d->service);
        stop();
        return false;
    }
    return true;
}

void ThreadedBusService::stop()
{
    if (d->thread) {
        if (d->connection.isConnected()) {
            d->connection.unregisterService(d->service);
            d->runOnThread([this] { d->connection.unregisterObject(d->path); });
        }
        d->runOnThread([this] {
            delete d->object;
            d->object = nullptr;
        });
        d->thread->quit();
        d->thread->wait();
        // The anchor is deleted only after the thread has ended, when no event can still reach it
        // there.
        d->anchor.reset();
        d->thread.reset();
    }
    if (!d->connectionName.isEmpty()) {
        // The member's reference to the connection is dropped first, because Qt keeps a named
        // connection open while copies of it exist.
        d->connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(d->connectionName);
        d->connectionName.clear();
    }
    d->serving = false;
}

QString ThreadedBusService::errorString() const
{
    return d->errorString;
}

QDBusConnection ThreadedBusService::connection() const
{
    return d->connection;
}

} // namespace Kx::Test
