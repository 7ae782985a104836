#include "LibUSBDeviceWatcher.h"

#include "LibUSBDevice.h"
#include "USBHotplug.h"

#include <QMetaType>

// libusb keeps its device type opaque; Qt only passes the pointer along.
Q_DECLARE_OPAQUE_POINTER(libusb_device *)

LibUSBDeviceWatcher::LibUSBDeviceWatcher(QObject *parent) : USBDeviceWatcher(parent) {}

LibUSBDeviceWatcher::~LibUSBDeviceWatcher() = default;

bool LibUSBDeviceWatcher::start(Filter accept)
{
    mHotplug = std::make_unique<Kx::USBHotplug>(std::move(accept));
    connect(mHotplug.get(), &Kx::USBHotplug::deviceArrived, this,
            [this](libusb_device *device, quint16 vendorID, quint16 productID) {
                emit deviceArrived(reinterpret_cast<Device>(device), vendorID, productID);
            });
    connect(mHotplug.get(), &Kx::USBHotplug::deviceLeft, this,
            [this](libusb_device *device) { emit deviceLeft(reinterpret_cast<Device>(device)); });
    if (!mHotplug->start()) {
        mHotplug.reset();
        return false;
    }
    return true;
}

std::unique_ptr<Kx::USBDevice> LibUSBDeviceWatcher::open(Device device)
{
    if (!mHotplug || device == 0)
        return nullptr;
    // The hot-plug object holds a reference to an arrived device until its
    // removal has been reported, so the pointer is still good here.
    return Kx::LibUSBDevice::open(mHotplug->context(), reinterpret_cast<libusb_device *>(device));
}
