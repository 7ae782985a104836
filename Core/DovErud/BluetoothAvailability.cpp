/*
 * Keeps the set of object paths that carry BlueZ's adapter interface and signals when it turns
 * from empty to non-empty or back. The constructor subscribes to changes first and then fills the
 * set with a blocking listing. Later, single additions and removals go through changeAdapters()
 * and full listings through setAdapters().
 */
#include "BluetoothAvailability.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

namespace {

const QString kBlueZ = QStringLiteral("org.bluez");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
constexpr int kListTimeoutMs = 2000;

} // namespace

BluetoothAvailability::BluetoothAvailability(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
{
    // Nothing is subscribed without a bus, so no D-Bus traffic will ever change the empty set.
    if (!bus.isConnected())
        return;
    // A copy refers to the same underlying connection; it is needed because connect() is not
    // const.
    QDBusConnection connection = bus;
    // Subscribed before the listing below, so an adapter that turns up in between is not missed.
    // One reported by both is harmless in a set.
    connection.connect(kBlueZ, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesAdded"), this,
                       SLOT(handleInterfacesAdded(QDBusMessage)));
    connection.connect(kBlueZ, QStringLiteral("/"), kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                       SLOT(handleInterfacesRemoved(QDBusMessage)));

    // BlueZ that starts or stops (bluetoothd restarted, the service
    // stopped) brings its adapters or takes them all away, without the
    // object manager's signals.
    auto *watcher = new QDBusServiceWatcher(kBlueZ, connection, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this, connection] {
        // Asynchronous, unlike the first listing, since this runs from the event loop, which a
        // blocking call could hold up for two seconds. As a child of this object, the pending
        // watcher goes away with it.
        auto *pending = new QDBusPendingCallWatcher(connection.asyncCall(managedObjectsCall(), kListTimeoutMs), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
            // Deferred, because the watcher is still emitting the signal handled here.
            pending->deleteLater();
            setAdapters(adaptersIn(pending->reply()));
        });
    });
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { setAdapters({}); });

    // Blocks for up to 2000 ms so that isAvailable() has its answer when the constructor returns.
    // A change signalled here comes before a caller can connect, so callers have to read the
    // initial state themselves.
    setAdapters(adaptersIn(connection.call(managedObjectsCall(), QDBus::Block, kListTimeoutMs)));
}

QDBusMessage BluetoothAvailability::managedObjectsCall()
{
    return QDBusMessage::createMethodCall(kBlueZ, QStringLiteral("/"), kObjectManager,
                                          QStringLiteral("GetManagedObjects"));
}

QSet<QString> BluetoothAvailability::adaptersIn(const QDBusMessage &reply)
{
    QSet<QString> adapters;
    // An error or a timeout reads as no adapters, the same as BlueZ being absent.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return adapters;
    // a{oa{sa{sv}}}: only the interface names matter here.
    const QDBusArgument objects = reply.arguments().first().value<QDBusArgument>();
    objects.beginMap();
    while (!objects.atEnd()) {
        QDBusObjectPath path;
        objects.beginMapEntry();
        objects >> path;
        objects.beginMap();
        while (!objects.atEnd()) {
            QString interface;
            objects.beginMapEntry();
            objects >> interface;
            // Read just to move past them in the argument stream.
            QMap<QString, QVariant> properties;
            objects >> properties;
            objects.endMapEntry();
            // An object "/org/bluez/hci0" that lists the adapter interface is kept by its path;
            // the devices below it lack the interface and are passed over.
            if (interface == kAdapter)
                adapters.insert(path.path());
        }
        objects.endMap();
        objects.endMapEntry();
    }
    objects.endMap();
    return adapters;
}

void BluetoothAvailability::setAdapters(const QSet<QString> &adapters)
{
    // Compares availability, not the sets: replacing hci0 by hci1 emits nothing, while going from
    // none to hci0 emits true.
    const bool before = isAvailable();
    mAdapters = adapters;
    if (before != isAvailable())
        emit availabilityChanged(isAvailable());
}

void BluetoothAvailability::interfacesAdded(const QString &path, const QStringList &interfaces)
{
    if (interfaces.contains(kAdapter))
        changeAdapters(path, true);
}

void BluetoothAvailability::interfacesRemoved(const QString &path, const QStringList &interfaces)
{
    if (interfaces.contains(kAdapter))
        changeAdapters(path, false);
}

void BluetoothAvailability::handleInterfacesAdded(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2)
        return;
    const QString path = qvariant_cast<QDBusObjectPath>(arguments.at(0)).path();
    QStringList names;
    const QDBusArgument interfaces = arguments.at(1).value<QDBusArgument>();
    interfaces.beginMap();
    while (!interfaces.atEnd()) {
        QString name;
        QMap<QString, QVariant> properties;
        interfaces.beginMapEntry();
        interfaces >> name >> properties;
        interfaces.endMapEntry();
        names.append(name);
    }
    interfaces.endMap();
    interfacesAdded(path, names);
}

void BluetoothAvailability::handleInterfacesRemoved(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2)
        return;
    // A removal carries interface names without properties, so the second argument converts
    // directly to a string list.
    interfacesRemoved(qvariant_cast<QDBusObjectPath>(arguments.at(0)).path(), arguments.at(1).toStringList());
}

void BluetoothAvailability::changeAdapters(const QString &path, bool present)
{
    // With hci0 and hci1 present, removing hci0 stays silent and removing hci1 then emits false.
    // Adding a known path or removing an unknown one changes nothing.
    const bool before = isAvailable();
    if (present)
        mAdapters.insert(path);
    else
        mAdapters.remove(path);
    if (before != isAvailable())
        emit availabilityChanged(isAvailable());
}
