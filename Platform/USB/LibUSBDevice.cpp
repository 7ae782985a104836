/*
 * Opens a USB device through libusb and does blocking transfers on it. open() reads the
 * descriptor, opens the handle, claims the first interface and lists its endpoints, in that order;
 * the destructor releases only what open() got as far as taking. The transfers return libusb's
 * negative codes, apart from a plain -1 for a short write and a bulk read's time-out, which counts
 * as a success.
 */
#include "LibUSBDevice.h"

#include <libusb.h>

namespace Kx {

namespace {

// Control requests are bounded so a stalled device cannot hang the link.
constexpr unsigned kControlTimeoutMs = 1000;

} // namespace

std::unique_ptr<LibUSBDevice> LibUSBDevice::open(libusb_context *, libusb_device *device, int *error)
{
    const auto fail = [error](int code) -> std::unique_ptr<LibUSBDevice> {
        if (error)
            *error = code;
        return nullptr;
    };
    libusb_device_descriptor descriptor{};
    if (const int result = libusb_get_device_descriptor(device, &descriptor); result != 0)
        return fail(result);
    // From here on an early return destroys this object, and mHandle and mClaimed tell the
    // destructor how much there is to undo.
    std::unique_ptr<LibUSBDevice> opened(new LibUSBDevice);
    opened->mVendorID = descriptor.idVendor;
    opened->mProductID = descriptor.idProduct;
    if (const int result = libusb_open(device, &opened->mHandle); result != 0) {
        opened->mHandle = nullptr;
        return fail(result);
    }
    // The kernel's usb-serial driver claims these handhelds; it is given
    // back when we release the interface.
    libusb_set_auto_detach_kernel_driver(opened->mHandle, 1);
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0 || !config || config->bNumInterfaces == 0) {
        if (config)
            libusb_free_config_descriptor(config);
        // A failure to get a usable configuration is reported as this one code, whatever libusb
        // returned.
        return fail(LIBUSB_ERROR_NOT_FOUND);
    }
    const libusb_interface &interface = config->interface[0];
    opened->mInterface = interface.altsetting[0].bInterfaceNumber;
    if (const int result = libusb_claim_interface(opened->mHandle, opened->mInterface); result != 0) {
        libusb_free_config_descriptor(config);
        return fail(result);
    }
    opened->mClaimed = true;
    // An interface without endpoints has them in its alternate setting 1.
    int setting = 0;
    if (interface.altsetting[0].bNumEndpoints == 0 && interface.num_altsetting > 1
        && libusb_set_interface_alt_setting(opened->mHandle, opened->mInterface, 1) == 0)
        setting = 1;
    // `alt` refers into the configuration, so that is freed only after the endpoints have been
    // copied.
    const libusb_interface_descriptor &alt = interface.altsetting[setting];
    for (int i = 0; i < alt.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor &e = alt.endpoint[i];
        // The low two bits of bmAttributes hold the transfer type.
        opened->mEndpoints << Endpoint{e.bEndpointAddress,
                                       (e.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK,
                                       int(e.wMaxPacketSize)};
    }
    libusb_free_config_descriptor(config);
    return opened;
}

LibUSBDevice::~LibUSBDevice()
{
    if (!mHandle)
        return;
    if (mClaimed)
        libusb_release_interface(mHandle, mInterface);
    libusb_close(mHandle);
}

int LibUSBDevice::controlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                            uint16_t length, QByteArray *reply)
{
    QByteArray buffer(length, '\0');
    const int n = libusb_control_transfer(mHandle, requestType, request, value, index,
                                          reinterpret_cast<unsigned char *>(buffer.data()), length,
                                          kControlTimeoutMs);
    if (n < 0)
        return n;
    buffer.truncate(std::min<int>(n, length));
    *reply = buffer;
    return int(buffer.size());
}

int LibUSBDevice::bulkWrite(uint8_t endpoint, const QByteArray &bytes)
{
    int done = 0;
    // The time-out of 0 makes libusb wait without limit. It takes a non-const buffer for both
    // directions but only reads from it when sending.
    const int result = libusb_bulk_transfer(mHandle, endpoint,
                                            reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.constData())),
                                            int(bytes.size()), &done, 0);
    // 64 bytes of which 40 went out give -1 even if libusb reports success.
    return result == 0 && done == bytes.size() ? 0 : (result < 0 ? result : -1);
}

int LibUSBDevice::bulkRead(uint8_t endpoint, int maxLength, int timeoutMs, QByteArray *bytes)
{
    QByteArray buffer(maxLength, '\0');
    int done = 0;
    // A negative time-out is raised to 0, since it would turn into a huge unsigned value; 0 means
    // no limit to libusb.
    const int result = libusb_bulk_transfer(mHandle, endpoint, reinterpret_cast<unsigned char *>(buffer.data()),
                                            maxLength, &done, unsigned(std::max(timeoutMs, 0)));
    // Bytes that arrived before a time-out are kept: with `done` at 10 the caller gets 10, with
    // none 0.
    if (result != 0 && result != LIBUSB_ERROR_TIMEOUT)
        return result;
    buffer.truncate(std::clamp(done, 0, maxLength));
    *bytes = buffer;
    return int(buffer.size());
}

int LibUSBDevice::clearHalt(uint8_t endpoint)
{
    return libusb_clear_halt(mHandle, endpoint);
}

} // namespace Kx
