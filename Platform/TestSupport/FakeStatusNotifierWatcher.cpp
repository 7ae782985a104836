#include "FakeStatusNotifierWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <functional>

namespace Kx::Test {

namespace {

const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");
const QString kInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

struct FakeStatusNotifierWatcher::Private
{
    class Object : public QDBusVirtualObject
    {
    public:
        explicit Object(Private *owner) : mOwner(owner) {}
        bool handleMessage(const QDBusMessage &call, const QDBusConnection &connection) override
        {
            connection.send(mOwner->answer(call));
            return true;
        }
        QString introspect(const QString &) const override { return {}; }

    private:
        Private *mOwner;
    };

    QString errorString;
    QString connectionName;
    QDBusConnection connection{QString()};
    std::unique_ptr<QThread> thread;
    std::unique_ptr<QObject> anchor; // lives on `thread`, to run code there
    Object *object = nullptr;        // lives on `thread`
    bool serving = false;

    mutable QMutex mutex;
    QStringList registrations;

    QVariant property(const QString &name)
    {
        if (name == QLatin1String("RegisteredStatusNotifierItems")) {
            QMutexLocker lock(&mutex);
            return registrations;
        }
        if (name == QLatin1String("IsStatusNotifierHostRegistered"))
            return true;
        if (name == QLatin1String("ProtocolVersion"))
            return 0;
        return {};
    }

    QDBusMessage answer(const QDBusMessage &call)
    {
        const QList<QVariant> args = call.arguments();
        if (call.interface() == kProperties && call.member() == QLatin1String("Get") && args.size() == 2) {
            const QVariant value = property(args[1].toString());
            if (!value.isValid())
                return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                             args[1].toString());
            return call.createReply(QVariant::fromValue(QDBusVariant(value)));
        }
        if (call.member() == QLatin1String("RegisterStatusNotifierItem") && call.signature() == QLatin1String("s")) {
            // A path instead of a name stands for the caller's own name.
            QString service = args[0].toString();
            if (service.startsWith(QLatin1Char('/')))
                service = call.service();
            {
                QMutexLocker lock(&mutex);
                registrations.append(service);
            }
            QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("StatusNotifierItemRegistered"));
            signal << service;
            connection.send(signal);
            return call.createReply();
        }
        if (call.member() == QLatin1String("RegisterStatusNotifierHost"))
            return call.createReply();
        return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), call.member());
    }

    void runOnThread(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(anchor.get(), work, Qt::BlockingQueuedConnection);
    }
};

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher() : d(std::make_unique<Private>()) {}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    stop();
}

bool FakeStatusNotifierWatcher::start()
{
    if (d->serving)
        return true;
    static int counter = 0;
    d->connectionName = QStringLiteral("kx-fake-tray-watcher-%1").arg(++counter);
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
        d->object = new Private::Object(d.get());
        registered = d->connection.registerVirtualObject(kPath, d->object);
    });
    if (!registered) {
        d->errorString = QStringLiteral("cannot register %1").arg(kPath);
        stop();
        return false;
    }
    const auto reply = d->connection.interface()->registerService(kService, QDBusConnectionInterface::DontQueueService,
                                                                  QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        d->errorString = QStringLiteral("%1 is owned already").arg(kService);
        stop();
        return false;
    }
    return true;
}

void FakeStatusNotifierWatcher::stop()
{
    if (d->thread) {
        if (d->connection.isConnected()) {
            d->connection.unregisterService(kService);
            d->runOnThread([this] { d->connection.unregisterObject(kPath); });
        }
        d->runOnThread([this] {
            delete d->object;
            d->object = nullptr;
        });
        d->thread->quit();
        d->thread->wait();
        d->anchor.reset();
        d->thread.reset();
    }
    if (!d->connectionName.isEmpty()) {
        d->connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(d->connectionName);
        d->connectionName.clear();
    }
    d->serving = false;
}

QString FakeStatusNotifierWatcher::errorString() const
{
    return d->errorString;
}

QStringList FakeStatusNotifierWatcher::registrations() const
{
    QMutexLocker lock(&d->mutex);
    return d->registrations;
}

QStringList FakeStatusNotifierWatcher::registeredItems() const
{
    QStringList items;
    if (!d->connection.isConnected())
        return items;
    const QDBusConnectionInterface *daemon = d->connection.interface();
    for (const QString &service : registrations()) {
        if (!items.contains(service) && daemon->isServiceRegistered(service))
            items.append(service);
    }
    return items;
}

bool FakeStatusNotifierWatcher::waitForItems(qsizetype count, std::chrono::milliseconds timeout) const
{
    const QDeadlineTimer deadline(timeout);
    while (registeredItems().size() != count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

} // namespace Kx::Test
