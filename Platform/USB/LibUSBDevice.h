#pragma once

#include "USBDevice.h"

#include <memory>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

namespace Kx {

// A handheld opened through libusb: the first interface claimed, the
// kernel's serial driver detached from it while we hold it.
class LibUSBDevice final : public USBDevice
{
public:
    // Null when the device cannot be opened (no access to its node, gone,
    // its interface held by another program); `error`, when given, receives
    // libusb's code then (LIBUSB_ERROR_BUSY for a held interface).
    static std::unique_ptr<LibUSBDevice> open(libusb_context *context, libusb_device *device, int *error = nullptr);
    ~LibUSBDevice() override;

    uint16_t vendorID() const override { return mVendorID; }
    uint16_t productID() const override { return mProductID; }
    QList<Endpoint> endpoints() const override { return mEndpoints; }
    int controlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                  QByteArray *reply) override;
    int bulkWrite(uint8_t endpoint, const QByteArray &bytes) override;
    int bulkRead(uint8_t endpoint, int maxLength, int timeoutMs, QByteArray *bytes) override;
    int clearHalt(uint8_t endpoint) override;

private:
    LibUSBDevice() = default;

    libusb_device_handle *mHandle = nullptr;
    int mInterface = 0;
    bool mClaimed = false;
    uint16_t mVendorID = 0;
    uint16_t mProductID = 0;
    QList<Endpoint> mEndpoints;
};

} // namespace Kx
