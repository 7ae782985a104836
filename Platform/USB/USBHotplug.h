#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

struct libusb_context;
struct libusb_device;

namespace Kx {

// Arrival and removal of USB devices through libusb's hot-plug events, on a
// thread of its own. `accept` (called on that thread) decides from the
// vendor and product ids which devices are reported; the rest are ignored.
class USBHotplug : public QObject
{
    Q_OBJECT

public:
    using Filter = std::function<bool(uint16_t vendorID, uint16_t productID)>;

    explicit USBHotplug(Filter accept, QObject *parent = nullptr);
    ~USBHotplug() override;

    // False when libusb or its hot-plug support is not available.
    bool start();
    libusb_context *context() const { return mContext; }

signals:
    // Queued to the owner's thread; the device is referenced until the
    // matching deviceLeft, so it may be opened meanwhile.
    void deviceArrived(libusb_device *device, quint16 vendorID, quint16 productID);
    void deviceLeft(libusb_device *device);

public:
    // libusb's event, passed on from its callback.
    static int callback(libusb_context *context, libusb_device *device, int event, void *self);

private:
    Filter mAccept;
    libusb_context *mContext = nullptr;
    int mHandle = 0;
    std::atomic<bool> mRunning{false};
    std::thread mThread;
};

} // namespace Kx
