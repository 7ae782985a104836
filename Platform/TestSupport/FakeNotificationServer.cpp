/*
 * Answers desktop notification calls over D-Bus and keeps what came in memory, for a test to read
 * and act on. The bus service hands method calls to Private::answer(), which records them and
 * tracks the ids still open. The public methods use the same lists from the test's thread, so one
 * mutex guards them. A close, by call or as the user, first takes the id off the open list and
 * only then sends signals.
 */
#include "FakeNotificationServer.h"

#include "ThreadedBusService.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <functional>

namespace Kx::Test {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr uint kDismissed = 2;
constexpr uint kClosedByCall = 3;

// Hints come as a marshalled QDBusArgument, or as a plain map when nothing was marshalled. Values
// still wrapped in a QDBusVariant lose one level of wrapping, so a test can compare them directly.
QVariantMap plainHints(const QVariant &value)
{
    QVariantMap hints;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument >> hints;
    } else {
        hints = value.toMap();
    }
    for (auto it = hints.begin(); it != hints.end(); ++it) {
        if (it->canConvert<QDBusVariant>())
            *it = it->value<QDBusVariant>().variant();
    }
    return hints;
}

} // namespace

struct FakeNotificationServer::Private
{
    QStringList capabilities;
    std::unique_ptr<ThreadedBusService> service;

    // Guards nextId and the lists below. `capabilities` does without it: the constructor sets it
    // before the service exists, and it is only read afterwards.
    mutable QMutex mutex;
    quint32 nextId = 1;
    QList<Notification> notifications;
    QList<quint32> closeCalls;
    QList<quint32> open;

    QDBusMessage answer(const QDBusMessage &call)
    {
        const QList<QVariant> args = call.arguments();
        if (call.member() == QLatin1String("GetCapabilities"))
            return call.createReply(QVariant(capabilities));
        if (call.member() == QLatin1String("GetServerInformation"))
            return call.createReply(
                {QStringLiteral("fake"), QStringLiteral("corvane tests"), QStringLiteral("1"), QStringLiteral("1.2")});
        // The signature names eight arguments, which makes args[0] to args[7] valid. A Notify with
        // other types falls through to the UnknownMethod error.
        if (call.member() == QLatin1String("Notify") && call.signature() == QLatin1String("susssasa{sv}i")) {
            Notification n;
            n.appName = args[0].toString();
            n.replacesId = args[1].toUInt();
            n.icon = args[2].toString();
            n.summary = args[3].toString();
            n.body = args[4].toString();
            n.actions = args[5].toStringList();
            n.hints = plainHints(args[6]);
            n.expireTimeout = args[7].toInt();
            QMutexLocker lock(&mutex);
            // An id is reused only while its notification is open. The first Notify gets 1; a
            // second with replacesId 1 gets 1 again, so `open` stays [1] while `notifications`
            // holds two entries. Had 1 been closed in between, the second would get 2.
            n.id = n.replacesId != 0 && open.contains(n.replacesId) ? n.replacesId : nextId++;
            if (!open.contains(n.id))
                open.append(n.id);
            notifications.append(n);
            return call.createReply(QVariant(uint(n.id)));
        }
        if (call.member() == QLatin1String("CloseNotification") && call.signature() == QLatin1String("u")) {
            const quint32 id = args[0].toUInt();
            bool wasOpen = false;
            {
                // Unknown ids are recorded too, but only an open one leads to a signal. The lock
                // ends with this block, before anything is sent.
                QMutexLocker lock(&mutex);
                closeCalls.append(id);
                wasOpen = open.removeAll(id) > 0;
            }
            if (wasOpen)
                emitSignal(QStringLiteral("NotificationClosed"), {uint(id), kClosedByCall});
            return call.createReply();
        }
        return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), call.member());
    }

    void emitSignal(const QString &name, const QVariantList &arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
        signal.setArguments(arguments);
        service->connection().send(signal);
    }

    // Tests and removes under one lock, so when two closes of an id race, only one gets true and
    // sends its signals.
    bool closeOpen(quint32 id)
    {
        QMutexLocker lock(&mutex);
        return open.removeAll(id) > 0;
    }
};

FakeNotificationServer::FakeNotificationServer(QStringList capabilities) : d(std::make_unique<Private>())
{
    d->capabilities = std::move(capabilities);
    d->service = std::make_unique<ThreadedBusService>(kService, kPath,
                                                      [p = d.get()](const QDBusMessage &call) { return p->answer(call); });
}

FakeNotificationServer::~FakeNotificationServer()
{
    // Must come before the members go: `service` is declared ahead of the mutex and the lists, so
    // these are destroyed first, and a call answered then would use them.
    stop();
}

bool FakeNotificationServer::start()
{
    return d->service->start();
}

void FakeNotificationServer::stop()
{
    d->service->stop();
}

QString FakeNotificationServer::errorString() const
{
    return d->service->errorString();
}

QList<FakeNotificationServer::Notification> FakeNotificationServer::notifications() const
{
    QMutexLocker lock(&d->mutex);
    return d->notifications;
}

QList<quint32> FakeNotificationServer::closeCalls() const
{
    QMutexLocker lock(&d->mutex);
    return d->closeCalls;
}

QList<quint32> FakeNotificationServer::openIds() const
{
    QMutexLocker lock(&d->mutex);
    return d->open;
}

namespace {

// Tests `done` before the deadline, so a condition already met succeeds even with a timeout of
// zero. The sleep keeps the loop from spinning when no events are due.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

} // namespace

bool FakeNotificationServer::waitForNotifications(qsizetype count, std::chrono::milliseconds timeout) const
{
    return waitFor([&] { return notifications().size() >= count; }, timeout);
}

bool FakeNotificationServer::waitForCloseCalls(qsizetype count, std::chrono::milliseconds timeout) const
{
    return waitFor([&] { return closeCalls().size() >= count; }, timeout);
}

bool FakeNotificationServer::invokeAction(quint32 id, const QString &actionKey)
{
    // Taking the id off first means a second press or dismissal returns false and sends nothing.
    // The key is sent as given, without a look at the notification's actions.
    if (!d->closeOpen(id))
        return false;
    d->emitSignal(QStringLiteral("ActionInvoked"), {uint(id), actionKey});
    d->emitSignal(QStringLiteral("NotificationClosed"), {uint(id), kDismissed});
    return true;
}

bool FakeNotificationServer::dismiss(quint32 id)
{
    if (!d->closeOpen(id))
        return false;
    d->emitSignal(QStringLiteral("NotificationClosed"), {uint(id), kDismissed});
    return true;
}

} // namespace Kx::Test
