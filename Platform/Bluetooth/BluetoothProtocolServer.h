/*
 * Exposes a few BluetoothObject controls as D-Bus slots, with ending the thread left to a
 * callback.
 */
#pragma once

#include <QObject>
#include <QtDBus/qtdbusglobal.h>

#include <functional>

namespace Kx {

class BluetoothObject;

// com.kestrix.corvane.BluetoothProtocol, answered on the Bluetooth thread.
class BluetoothProtocolServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.kestrix.corvane.BluetoothProtocol")

public:
    BluetoothProtocolServer(BluetoothObject &object, std::function<void()> terminate);

public slots:
    void UnregisterForChannelNotification();
    Q_NOREPLY void TerminateBluetoothThread();
    void SetDelegate();
    bool BluetoothChannelOpened();

private:
    // Held by reference, so the object must outlive this server.
    BluetoothObject &mObject;
    std::function<void()> mTerminate;
};

} // namespace Kx
