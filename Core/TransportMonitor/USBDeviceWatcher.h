#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

namespace Kx {
class USBDevice;
}

// Where the monitor's USB handhelds come from: arrivals and removals, and
// the opening of an arrived device. libusb's hot-plug events in the program
// (LibUSBDeviceWatcher); tests plug in devices of their own.
//
// Home thread: the main thread; the signals are emitted there.
class USBDeviceWatcher : public QObject
{
    Q_OBJECT

public:
    // Identifies an arrived device until its removal.
    using Device = quintptr;
    // Decides from the vendor and product ids which devices are reported
    // at all; it may be called on another thread.
    using Filter = std::function<bool(uint16_t vendorID, uint16_t productID)>;

    using QObject::QObject;
    ~USBDeviceWatcher() override;

    // Starts watching; the devices already attached are reported as
    // arrivals. False when USB cannot be watched here.
    [[nodiscard]] virtual bool start(Filter accept) = 0;
    // Opens an arrived device; null when it cannot be opened (no access to
    // its node, gone meanwhile, an interface that cannot be claimed).
    virtual std::unique_ptr<Kx::USBDevice> open(Device device) = 0;

signals:
    void deviceArrived(USBDeviceWatcher::Device device, quint16 vendorID, quint16 productID);
    void deviceLeft(USBDeviceWatcher::Device device);
};
