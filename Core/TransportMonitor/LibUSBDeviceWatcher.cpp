#include "LibUSBDeviceWatcher.h"

#include "LibUSBDevice.h"
#include "MonitorLog.h"
#include "Timing.h"
#include "USBHotplug.h"

#include <QMetaType>

#include <libusb.h>

// libusb keeps its device type opaque; Qt only passes the pointer along.
Q_DECLARE_OPAQUE_POINTER(libusb_device *)

namespace {

constexpr int kOpenAttempts = 5;
constexpr std::chrono::milliseconds kOpenRetryDelay{1000};

} // namespace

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
    auto *usb = reinterpret_cast<libusb_device *>(device);
    for (int attempt = 1;; ++attempt) {
        int error = 0;
        if (std::unique_ptr<Kx::LibUSBDevice> opened = Kx::LibUSBDevice::open(mHotplug->context(), usb, &error)) {
            MonitorLog::log(QStringLiteral("Device opened"));
            return opened;
        }
        if (error == LIBUSB_ERROR_NO_DEVICE) {
            MonitorLog::log(QStringLiteral("openDevice: no such device"));
            return nullptr;
        }
        if (error != LIBUSB_ERROR_BUSY) {
            MonitorLog::log(QStringLiteral("openDevice: unable to open device. ret = %1")
                                .arg(QString::number(uint32_t(error), 16).rightJustified(8, QLatin1Char('0'))));
            return nullptr;
        }
        // Another program holds it: give it a few seconds to let go.
        MonitorLog::log(QStringLiteral("openDevice: device already open: %1").arg(QString::number(device, 16)));
        if (attempt == kOpenAttempts)
            return nullptr;
        Kx::Timing::sleep(kOpenRetryDelay);
    }
}
