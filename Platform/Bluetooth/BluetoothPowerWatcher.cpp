/*
 * Caches whether BlueZ answers and whether an adapter is powered, both taken from one listing of
 * BlueZ's objects. The service, property and object-manager signals carry no state into the cache:
 * they only lead to refresh(), which works both flags out afresh. That query blocks the thread it
 * runs on, for up to kCallTimeoutMs.
 */
#include "BluetoothPowerWatcher.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>

namespace Kx {

namespace {
const QString kBlueZService = QStringLiteral("org.bluez");
const QString kAdapterInterface = QStringLiteral("org.bluez.Adapter1");
using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;
constexpr int kCallTimeoutMs = 5000;
} // namespace

BluetoothPowerWatcher::BluetoothPowerWatcher(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), mBus(bus)
{
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
    if (!mBus.isConnected())
        return;
    auto *watcher = new QDBusServiceWatcher(kBlueZService, mBus,
                                            QDBusServiceWatcher::WatchForRegistration |
                                                QDBusServiceWatcher::WatchForUnregistration,
                                            this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &BluetoothPowerWatcher::refresh);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, &BluetoothPowerWatcher::refresh);
    // The empty path matches this signal from every BlueZ object, so adapters need not be known
    // beforehand.
    mBus.connect(kBlueZService, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("PropertiesChanged"), this,
                 SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    // Adapters come and go as objects of BlueZ's object manager.
    for (const char *member : {"InterfacesAdded", "InterfacesRemoved"})
        mBus.connect(kBlueZService, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                     QLatin1String(member), this, SLOT(refresh()));
    // Asked with the subscriptions in place, so a change during the query still leads to another
    // refresh. Nothing can be connected to poweredChanged yet; the starting state is read from
    // isPowered().
    refresh();
}

void BluetoothPowerWatcher::refresh()
{
    bool running = false;
    bool powered = false;
    if (mBus.isConnected()) {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            kBlueZService, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.ObjectManager"),
            QStringLiteral("GetManagedObjects"));
        const QDBusMessage reply = mBus.call(call, QDBus::Block, kCallTimeoutMs);
        // An error reply, a timeout or an unconnected bus leaves both flags false.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            running = true;
            const ManagedObjects objects = qdbus_cast<ManagedObjects>(reply.arguments().constFirst());
            for (const InterfaceMap &interfaces : objects) {
                const auto adapter = interfaces.constFind(kAdapterInterface);
                if (adapter != interfaces.constEnd() && adapter->value(QStringLiteral("Powered")).toBool())
                    powered = true;
            }
        }
    }
    mBlueZRunning = running;
    // Stored before the signal, so a slot that reads isPowered() sees the new value.
    if (powered != mPowered) {
        mPowered = powered;
        emit poweredChanged(powered);
    }
}

void BluetoothPowerWatcher::propertiesChanged(const QString &interface, const QVariantMap &changed,
                                              const QStringList &invalidated)
{
    // One adapter's value cannot settle the answer: with two powered adapters, one turning off
    // leaves it true. An invalidated property comes without its value, so BlueZ has to be asked
    // anyway.
    if (interface == kAdapterInterface &&
        (changed.contains(QStringLiteral("Powered")) || invalidated.contains(QStringLiteral("Powered"))))
        refresh();
}

} // namespace Kx
