/*
 * Stands in for a tray watcher on D-Bus and offers helpers that read a tray item the way a panel
 * would. Private::answer() serves property reads and registrations on the bus service's thread;
 * the names it collects are shared with the test's thread under a mutex. registeredItems() narrows
 * that log to names that still have an owner, and waitForItems() polls it. The free functions at
 * the end use the caller's own session bus connection instead, and need no watcher object.
 */
#include "FakeStatusNotifierWatcher.h"

#include "DBusMenuTypes.h"
#include "StatusNotifierItem.h"
#include "ThreadedBusService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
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
    std::unique_ptr<ThreadedBusService> service;

    mutable QMutex mutex;
    QStringList registrations;

    // An invalid QVariant means an unknown property, which answer() turns into an error, so a
    // known property must return a valid value.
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
        // The size check makes args[1], the property's name, valid; the interface in args[0] is
        // not looked at.
        if (call.interface() == kProperties && call.member() == QLatin1String("Get") && args.size() == 2) {
            const QVariant value = property(args[1].toString());
            if (!value.isValid())
                return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                             args[1].toString());
            // Get is declared to return a variant, so the value is wrapped; unwrapped, the reply
            // would carry the bare type and a different signature.
            return call.createReply(QVariant::fromValue(QDBusVariant(value)));
        }
        if (call.member() == QLatin1String("RegisterStatusNotifierItem") && call.signature() == QLatin1String("s")) {
            // A path instead of a name stands for the caller's own name.
            QString service = args[0].toString();
            // For example, "/StatusNotifierItem" sent by ":1.7" is recorded as ":1.7"; the path
            // itself is not kept.
            if (service.startsWith(QLatin1Char('/')))
                service = call.service();
            {
                QMutexLocker lock(&mutex);
                // Repeated registrations are kept here; registeredItems() is what drops
                // duplicates.
                registrations.append(service);
            }
            QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("StatusNotifierItemRegistered"));
            signal << service;
            // `this->` is needed because the local string `service` hides the member.
            this->service->connection().send(signal);
            return call.createReply();
        }
        if (call.member() == QLatin1String("RegisterStatusNotifierHost"))
            return call.createReply();
        return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), call.member());
    }
};

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher() : d(std::make_unique<Private>())
{
    d->service = std::make_unique<ThreadedBusService>(kService, kPath,
                                                      [p = d.get()](const QDBusMessage &call) { return p->answer(call); });
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    // Stops the service while the mutex and the list still exist; being declared after `service`,
    // they are destroyed before it.
    stop();
}

bool FakeStatusNotifierWatcher::start()
{
    return d->service->start();
}

void FakeStatusNotifierWatcher::stop()
{
    d->service->stop();
}

QString FakeStatusNotifierWatcher::errorString() const
{
    return d->service->errorString();
}

QStringList FakeStatusNotifierWatcher::registrations() const
{
    QMutexLocker lock(&d->mutex);
    return d->registrations;
}

QStringList FakeStatusNotifierWatcher::registeredItems() const
{
    QStringList items;
    const QDBusConnection connection = d->service->connection();
    if (!connection.isConnected())
        return items;
    const QDBusConnectionInterface *daemon = connection.interface();
    // Works on a copy, so the mutex is not held during the bus queries and new registrations can
    // come in meanwhile. With registrations a, b, a and b gone from the bus, the result is just a.
    for (const QString &service : registrations()) {
        if (!items.contains(service) && daemon->isServiceRegistered(service))
            items.append(service);
    }
    return items;
}

bool FakeStatusNotifierWatcher::waitForItems(qsizetype count, std::chrono::milliseconds timeout) const
{
    const QDeadlineTimer deadline(timeout);
    // Waits for an exact count, so it can also wait for items to go away. A count of 0 succeeds at
    // once if nothing has registered yet. Running events lets items that live on the calling
    // thread do their part.
    while (registeredItems().size() != count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

QVariant trayItemProperty(const QString &service, const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, QLatin1String(Kx::StatusNotifierItem::kItemPath),
                                                       kProperties, QStringLiteral("Get"));
    call << QLatin1String(Kx::StatusNotifierItem::kItemInterface) << name;
    // Blocks the calling thread until the reply or an error comes.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QVariant value = reply.arguments().first();
    // Unwraps the variant that Get returns; a value that comes without the wrapper is passed on as
    // it is.
    return value.metaType() == QMetaType::fromType<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
}

QStringList trayMenuLabels(const QString &service)
{
    // Comes before the reply is read, as the layout is unmarshalled into one of these types below.
    Kx::registerDBusMenuTypes();
    const QString path = fromBus<QDBusObjectPath>(trayItemProperty(service, QStringLiteral("Menu"))).path();
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("com.canonical.dbusmenu"),
                                                       QStringLiteral("GetLayout"));
    // Asks for the layout from the root item 0, one level deep; the empty list of names asks for
    // all properties.
    call << 0 << 1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    // GetLayout answers with a revision and the layout, hence two arguments and at(1) below. A
    // failed call gives an empty list, just as a menu without entries does.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return {};
    QStringList labels;
    // A menu of Open, a separator and Quit gives "Open", "-", "Quit". An entry without a label
    // gives an empty string.
    for (const Kx::DBusMenuLayoutItem &child : fromBus<Kx::DBusMenuLayoutItem>(reply.arguments().at(1)).children) {
        labels.append(child.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                          ? QStringLiteral("-")
                          : child.properties.value(QStringLiteral("label")).toString());
    }
    return labels;
}

} // namespace Kx::Test
