#pragma once

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QVariantMap>

#include <cstdint>

namespace Kx {

class BluetoothObject;

// One org.bluez.Profile1 object: BlueZ calls it for each RFCOMM channel
// opened on the registration it stands for. It lives with its
// BluetoothObject, on the Bluetooth thread.
class BluetoothProfile : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.Profile1")

public:
    BluetoothProfile(BluetoothObject &owner, uint8_t channelID, QString path);

    uint8_t channelID() const { return mChannelID; }
    const QString &path() const { return mPath; }

public slots:
    void Release();
    void NewConnection(const QDBusObjectPath &device, const QDBusUnixFileDescriptor &fd, const QVariantMap &properties);
    void RequestDisconnection(const QDBusObjectPath &device);

private:
    BluetoothObject &mOwner;
    uint8_t mChannelID;
    QString mPath;
};

} // namespace Kx
