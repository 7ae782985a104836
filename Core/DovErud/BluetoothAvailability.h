#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>

class QDBusMessage;

// Whether a local Bluetooth controller is there: any object with the
// interface "org.bluez.Adapter1" that BlueZ's object manager lists on the
// system bus, followed through its InterfacesAdded and InterfacesRemoved
// signals. Without BlueZ (or a system bus) there is none.
//
// Main thread.
class BluetoothAvailability : public QObject
{
    Q_OBJECT
public:
    explicit BluetoothAvailability(const QDBusConnection &bus = QDBusConnection::systemBus(),
                                   QObject *parent = nullptr);

    bool isAvailable() const { return !mAdapters.isEmpty(); }

signals:
    void availabilityChanged(bool available);

public:
    // What the object manager's signals say (tests tell it directly).
    void interfacesAdded(const QString &path, const QStringList &interfaces);
    void interfacesRemoved(const QString &path, const QStringList &interfaces);

private slots:
    void handleInterfacesAdded(const QDBusMessage &message);
    void handleInterfacesRemoved(const QDBusMessage &message);

private:
    void changeAdapters(const QString &path, bool present);

    QSet<QString> mAdapters;
};
