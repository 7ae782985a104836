/*
 * Passes named notifications between a user's processes as one broadcast D-Bus signal and hands
 * incoming ones to the callbacks registered here. Posting checks the values, sends the signal and
 * flushes it; receiving starts in handleNotification(), which picks observers by name and object
 * and runs each callback on its thread. mSubscriptions counts the observers of a name, so that one
 * bus subscription serves them together. The observer list and the counts have no lock and belong
 * to the centre's home thread.
 */
#include "DistributedNotificationCenter.h"

#include "BusCall.h"
#include "BusValues.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>

namespace Kx {

namespace {

Q_LOGGING_CATEGORY(lcNotifications, "kx.ipc.notifications")

constexpr char kSignature[] = "ssa{sv}";

constexpr char kDefaultConnectionName[] = "kx-distributed-notifications";

DistributedNotificationCenter *gDefaultCenter = nullptr;

// Runs while the application object is being destroyed. The centre goes first because its
// destructor still uses the connection to drop its subscriptions; the named connection is closed
// after that.
void deleteDefaultCenter()
{
    delete gDefaultCenter;
    gDefaultCenter = nullptr;
    QDBusConnection::disconnectFromBus(QLatin1String(kDefaultConnectionName));
}

// True when D-Bus can carry the value; `where` names the first that it cannot.
bool isBusValue(const QVariant &value, QString *where)
{
    // Types not listed are refused, among them an invalid QVariant, a float and a QVariantHash.
    // Lists and maps are checked down to their innermost values.
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant &element : value.toList()) {
            if (!isBusValue(element, where))
                return false;
        }
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // The path grows from the inside out: for a bad value at b inside the map a, the inner
            // call sets b and this one makes it a/b. A list adds no index, so a bad element of a
            // list under a is reported as a.
            if (!isBusValue(it.value(), where)) {
                *where = it.key() + (where->isEmpty() ? QString() : QLatin1Char('/') + *where);
                return false;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace

DistributedNotificationCenter *DistributedNotificationCenter::defaultCenter()
{
    // Made once, on the main thread's terms, whichever thread asks first.
    static const bool made = [] {
        // A connection of its own: the shared session connection holds back
        // what arrives before the event loop first runs and can then hand
        // notifications over out of order.
        gDefaultCenter = new DistributedNotificationCenter(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QLatin1String(kDefaultConnectionName)));
        // Without an application object the centre stays in the calling thread and no deletion is
        // registered. Once the post routine has run, the static is not initialised again, so later
        // calls return null.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            gDefaultCenter->moveToThread(app->thread());
            qAddPostRoutine(deleteDefaultCenter);
        }
        return true;
    }();
    Q_UNUSED(made);
    return gDefaultCenter;
}

DistributedNotificationCenter::DistributedNotificationCenter(const QDBusConnection &connection, QObject *parent)
    : QObject(parent), mConnection(connection)
{
    registerBusTypes();
    qRegisterMetaType<DistributedNotification>();
}

DistributedNotificationCenter::~DistributedNotificationCenter()
{
    for (Observer &observer : mObservers)
        QObject::disconnect(observer.contextConnection);
    for (const auto &[name, count] : mSubscriptions)
        unsubscribe(name);
}

bool DistributedNotificationCenter::isAvailable() const
{
    return mConnection.isConnected();
}

bool DistributedNotificationCenter::postNotification(const QString &name, const QString &object,
                                                     const QVariantMap &userInfo)
{
    if (name.isEmpty() || !isAvailable())
        return false;
    QString where;
    if (!isBusValue(userInfo, &where)) {
        qCWarning(lcNotifications) << "not posting" << name << "- the bus cannot carry the user-info value" << where;
        return false;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kNotificationPath),
                                                     QLatin1String(kNotificationInterface),
                                                     QLatin1String(kNotificationMember));
    // The order is the one kSignature describes, and the name must come first because subscribe()
    // filters on argument 0.
    signal << name << object << userInfo;
    if (!mConnection.send(signal))
        return false;
    // Posting at quit is common; the notification must be out before exit.
    flushBus(mConnection);
    return true;
}

int DistributedNotificationCenter::addObserver(QObject *context, const QString &name, const QString &object,
                                               Callback callback)
{
    const int id = mNextId++;
    // The flag is kept beside the guarded pointer, which reads null both when no context was given
    // and when it has been destroyed; only the flag tells the two apart.
    Observer observer{id, name, object, context, context != nullptr, std::move(callback), {}};
    if (context) {
        observer.contextConnection =
            QObject::connect(context, &QObject::destroyed, this, [this, id] { removeObserver(id); });
    }
    mObservers.push_back(std::move(observer));
    // Only the first observer of a name subscribes: two observers take the count to 1 and then 2,
    // and removeObserver() drops the subscription when it is back at 0.
    if (mSubscriptions[name]++ == 0)
        subscribe(name);
    return id;
}

void DistributedNotificationCenter::removeObserver(int id)
{
    for (auto it = mObservers.begin(); it != mObservers.end(); ++it) {
        if (it->id != id)
            continue;
        QObject::disconnect(it->contextConnection);
        // Copied, since erasing the observer destroys the string that the lookups below still
        // need.
        const QString name = it->name;
        mObservers.erase(it);
        auto subscription = mSubscriptions.find(name);
        if (subscription != mSubscriptions.end() && --subscription->second == 0) {
            unsubscribe(name);
            mSubscriptions.erase(subscription);
        }
        return;
    }
}

bool DistributedNotificationCenter::subscribe(const QString &name)
{
    if (!isAvailable())
        return false;
    // The bus filters on the name (argument 0), so this process wakes only
    // for notifications someone here observes.
    const bool connected = mConnection.connect(QString(), QLatin1String(kNotificationPath),
                                               QLatin1String(kNotificationInterface),
                                               QLatin1String(kNotificationMember), QStringList{name},
                                               QLatin1String(kSignature), this, SLOT(handleNotification(QDBusMessage)));
    if (!connected) {
        qCWarning(lcNotifications) << "cannot observe" << name << mConnection.lastError().message();
        return false;
    }
    // The match rule goes out without waiting for the bus; make sure the bus
    // has it before we return.
    flushBus(mConnection);
    return true;
}

// The arguments must equal those given in subscribe(), because QtDBus finds the connection to
// remove by comparing them.
void DistributedNotificationCenter::unsubscribe(const QString &name)
{
    if (!isAvailable())
        return;
    mConnection.disconnect(QString(), QLatin1String(kNotificationPath), QLatin1String(kNotificationInterface),
                           QLatin1String(kNotificationMember), QStringList{name}, QLatin1String(kSignature), this,
                           SLOT(handleNotification(QDBusMessage)));
}

void DistributedNotificationCenter::handleNotification(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // at() must not be given an index past the end, so a short message is dropped before the three
    // reads below.
    if (arguments.size() < 3)
        return;
    DistributedNotification notification{arguments.at(0).toString(), arguments.at(1).toString(),
                                         plainMap(arguments.at(2))};
    // Callbacks may add or remove observers: pick the receivers first, and
    // skip any that an earlier callback removed.
    std::vector<int> receivers;
    for (const Observer &observer : mObservers) {
        if (observer.name == notification.name
            && (observer.object.isEmpty() || observer.object == notification.object))
            receivers.push_back(observer.id);
    }
    for (const int id : receivers) {
        // Looked up again by id, as an earlier callback may have shifted or reallocated the
        // vector. An observer added by such a callback is not among the receivers and first hears
        // the next notification.
        const auto it = std::find_if(mObservers.cbegin(), mObservers.cend(),
                                     [id](const Observer &observer) { return observer.id == id; });
        if (it == mObservers.cend() || (it->hasContext && !it->context))
            continue;
        // The queued call carries its own copies of the callback and the notification, and Qt
        // drops it if the context is destroyed before it runs.
        if (it->hasContext && it->context->thread() != QThread::currentThread()) {
            QMetaObject::invokeMethod(
                it->context.data(), [callback = it->callback, notification] { callback(notification); },
                Qt::QueuedConnection);
        } else {
            const Callback callback = it->callback; // the observer may go while it runs
            callback(notification);
        }
    }
}

} // namespace Kx
