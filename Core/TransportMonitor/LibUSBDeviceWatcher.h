#pragma once

#include "USBDeviceWatcher.h"

namespace Kx {
class USBHotplug;
}

// USB handhelds through libusb's hot-plug events; devices are opened with
// the kernel's serial driver detached. Needs USB device nodes the user may
// open (the udev rule), so no test runs it.
class LibUSBDeviceWatcher final : public USBDeviceWatcher
{
    Q_OBJECT

public:
    explicit LibUSBDeviceWatcher(QObject *parent = nullptr);
    ~LibUSBDeviceWatcher() override;

    bool start(Filter accept) override;
    std::unique_ptr<Kx::USBDevice> open(Device device) override;

private:
    std::unique_ptr<Kx::USBHotplug> mHotplug;
};
