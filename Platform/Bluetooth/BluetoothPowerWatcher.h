#pragma once

#include <QDBusConnection>
#include <QObject>

namespace Kx {

// Whether a powered Bluetooth adapter is there: BlueZ's org.bluez.Adapter1
// objects and their "Powered", followed while the watcher lives. No BlueZ
// on the bus counts as no adapter.
class BluetoothPowerWatcher : public QObject
{
    Q_OBJECT

public:
    explicit BluetoothPowerWatcher(const QDBusConnection &bus, QObject *parent = nullptr);

    bool isBlueZRunning() const { return mBlueZRunning; }
    bool isPowered() const { return mPowered; }
    // Asks BlueZ again; emits poweredChanged on a change.
    void refresh();

signals:
    void poweredChanged(bool powered);

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    QDBusConnection mBus;
    bool mBlueZRunning = false;
    bool mPowered = false;
};

} // namespace Kx
