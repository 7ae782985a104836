#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>

class QDBusMessage;

// Whether a local Bluetooth controller is there: any object with the
// interface "org.bluez.Adapter1" that BlueZ's object manager lists on the
// system bus, followed through its InterfacesAdded and InterfacesRemoved
// signals and listed again whenever BlueZ takes its name. Without BlueZ
// (or a system bus) there is none.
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
    static QDBusMessage managedObjectsCall();
    // The adapters of a GetManagedObjects answer; none for an error.
    static QSet<QString> adaptersIn(const QDBusMessage &reply);
    void setAdapters(const QSet<QString> &adapters);
    void changeAdapters(const QString &path, bool present);

    QSet<QString> mAdapters;
};
