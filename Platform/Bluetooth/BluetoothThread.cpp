/*
 * Runs a BluetoothObject on a thread of its own, from setup through an event loop to teardown, all
 * inside one lambda. The Bluetooth objects are locals of that lambda, so they are made, used and
 * destroyed on the same thread. Other threads reach them only through the atomics and the
 * lock-guarded loop pointer. start() returns after the loop has begun to run, and stop() asks it
 * to quit and then joins.
 */
#include "BluetoothThread.h"

#include "BluetoothProtocolServer.h"
#include "BusNames.h"
#include "BusServer.h"
#include "SerialPortRecord.h"

#include <QEventLoop>
#include <QThread>

#include <future>

namespace Kx {

BluetoothThread::BluetoothThread(Options options) : mOptions(std::move(options)) {}

BluetoothThread::~BluetoothThread()
{
    stop();
}

bool BluetoothThread::isRunning() const
{
    return mThread && mThread->isRunning();
}

void BluetoothThread::start()
{
    // A thread that ended through TerminateBluetoothThread still counts here: start() does nothing
    // until stop() has joined it.
    if (mThread)
        return;
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> running = started->get_future();
    mThread.reset(QThread::create([this, started] {
        QEventLoop loop;
        BluetoothObject object(mOptions.bus, mOptions.logging);
        object.setWritePieceSize(mOptions.writePieceSize);
        const auto log = [this](const QString &line) {
            if (mOptions.logging.line)
                mOptions.logging.line(line);
        };

        QString error;
        const std::optional<SerialPortRecord> record = loadSerialPortRecord(mOptions.recordPath, &error);
        if (record) {
            log(QStringLiteral("Bluetooth sdpEntries: { UUID = %1; Name = \"%2\"; Channel = %3; }")
                    .arg(record->uuid, record->name)
                    .arg(record->channel));
            // Without a record or a handle the thread still runs, but the object gets no
            // controller.
            const uint32_t handle = object.publishServiceRecord(*record);
            if (handle != 0) {
                log(QStringLiteral("Bluetooth services added"));
                object.setServerChannelID(record->channel);
                mServerHandle = handle;
                object.setMasterController(mOptions.controller);
                log(QStringLiteral("Bluetooth serverhandle: %1").arg(handle, 0, 16));
            }
        } else {
            log(QStringLiteral("Bluetooth sdpEntries: (null) - %1").arg(error));
        }

        object.setDone(false);
        // Declared after the loop and the object it refers to, so it is destroyed before them.
        BluetoothProtocolServer protocol(object, [&loop] { loop.quit(); });
        std::unique_ptr<BusServer> connection;
        if (!mOptions.serviceNameFormat.isEmpty()) {
            connection = std::make_unique<BusServer>(busNameFor(mOptions.serviceNameFormat));
            // Taken by another monitor: go on without the name.
            if (!connection->serveOnCurrentThread(&protocol))
                connection.reset();
        }
        object.registerForChannelNotification();

        {
            std::lock_guard guard(mLoopLock);
            mLoop = &loop;
        }
        mObject = &object;
        // Queued, so it runs only once exec() dispatches events; mLoop and mObject are stored
        // before start() is released.
        QMetaObject::invokeMethod(&loop, [started] { started->set_value(); }, Qt::QueuedConnection);
        loop.exec();
        {
            std::lock_guard guard(mLoopLock);
            mLoop = nullptr;
        }
        mObject = nullptr;

        if (connection)
            connection->stop();
        // The bus name goes first, so no outside call arrives during teardown; new channels are
        // then refused before the current one is released.
        object.unregisterForChannelNotification();
        object.releaseBluetoothChannel();
        object.removeServiceRecord();
        log(QStringLiteral("end of bluetooth thread"));
        object.setDone(true);
    }));
    mThread->start();
    running.wait();
}

void BluetoothThread::stop()
{
    if (!mThread)
        return;
    {
        // The loop quits on its own thread, which ends everything it owns.
        std::lock_guard guard(mLoopLock);
        // The lock keeps the loop alive while the quit is posted. A null mLoop means the loop has
        // already ended, and only the join is left.
        if (mLoop)
            QMetaObject::invokeMethod(mLoop, &QEventLoop::quit, Qt::QueuedConnection);
    }
    // A thread cannot join itself, so stop() must be called from another one.
    mThread->wait();
    mThread.reset();
}

} // namespace Kx
