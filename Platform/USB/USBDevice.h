#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace Kx {

// One opened USB handheld, as the monitor's link uses it. Implemented over
// libusb for real devices and in memory for tests.
class USBDevice
{
public:
    struct Endpoint
    {
        uint8_t address = 0; // direction bit 0x80 = in
        bool bulk = false;
        int maxPacketSize = 64;
    };

    // The error of a transfer on a stalled pipe (libusb's numbering).
    static constexpr int kPipeStalled = -9;
    // The error of a transfer to a device that has left the bus.
    static constexpr int kNoDevice = -4;

    virtual ~USBDevice() = default;

    virtual uint16_t vendorID() const = 0;
    virtual uint16_t productID() const = 0;
    // The claimed interface's endpoints in descriptor order.
    virtual QList<Endpoint> endpoints() const = 0;

    // A device-to-host control request; the reply holds at most `length`
    // bytes. The number of bytes read, or a negative error.
    virtual int controlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                          uint16_t length, QByteArray *reply) = 0;
    // 0, or a negative error.
    virtual int bulkWrite(uint8_t endpoint, const QByteArray &bytes) = 0;
    // Reads at most `maxLength` bytes; 0 bytes read on a time-out.
    virtual int bulkRead(uint8_t endpoint, int maxLength, int timeoutMs, QByteArray *bytes) = 0;
    // Clears a stall of the endpoint: 0, or a negative error.
    virtual int clearHalt(uint8_t endpoint) = 0;
};

} // namespace Kx
