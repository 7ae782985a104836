#pragma once

#include "BluetoothObject.h"

#include <QDBusConnection>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class QEventLoop;
class QThread;

namespace Kx {

// The Bluetooth thread: it makes the BluetoothObject, publishes the
// serial-port record, serves the object's bus name, registers for channels
// and runs its event loop, which reads the channel, until stop().
class BluetoothThread
{
public:
    struct Options {
        // The bus BlueZ is on (the system bus in the program).
        QDBusConnection bus{QString()};
        // "SerialPortSDP.plist".
        QString recordPath;
        BluetoothObject::Delegate *controller = nullptr;
        BluetoothObject::Logging logging;
        // A BusNames format with "%@"; served on the session bus. Empty: none.
        QString serviceNameFormat;
        int writePieceSize = 127;
    };

    explicit BluetoothThread(Options options);
    ~BluetoothThread();
    BluetoothThread(const BluetoothThread &) = delete;
    BluetoothThread &operator=(const BluetoothThread &) = delete;

    // Starts the thread and returns once it runs its event loop.
    void start();
    bool isRunning() const;
    // Ends the thread (terminateBluetoothThread) and joins it.
    void stop();

    // 0 when no record was published.
    uint32_t serverHandle() const { return mServerHandle.load(); }
    // The object, or null before start() and after stop().
    BluetoothObject *object() const { return mObject.load(); }

private:
    Options mOptions;
    std::unique_ptr<QThread> mThread;
    std::atomic<BluetoothObject *> mObject{nullptr};
    std::atomic<uint32_t> mServerHandle{0};
    std::mutex mLoopLock;
    QEventLoop *mLoop = nullptr;
};

} // namespace Kx
