#pragma once

#include "USBDevice.h"

#include <QMap>

#include <deque>

namespace Kx {

// A handheld for tests: canned replies to the vendor requests, bulk pipes as
// byte queues the test fills and drains, or carried to a handheld behind
// the device (a simulated one) over a packet socket.
class InMemoryUSBDevice final : public USBDevice
{
public:
    InMemoryUSBDevice(uint16_t vendorID, uint16_t productID, QList<Endpoint> endpoints);
    ~InMemoryUSBDevice() override;
    InMemoryUSBDevice(const InMemoryUSBDevice &) = delete;
    InMemoryUSBDevice &operator=(const InMemoryUSBDevice &) = delete;

    // Carries the bulk pipes over a packet socket (AF_UNIX, SOCK_SEQPACKET)
    // whose other end is the handheld, and takes ownership of it: each bulk
    // write goes out as one packet, bulk reads take the handheld's packets
    // (after any queued input) within their time-out, a packet longer than
    // the read keeping its rest for the next one. Once the other end has
    // closed, reads and writes fail with kNoDevice, as a device that has left
    // the bus does.
    void carryOver(int packetSocket);

    // The reply to a vendor request; a request without one stalls (-9).
    void setVendorReply(uint8_t request, const QByteArray &reply) { mReplies[request] = reply; }
    QList<uint8_t> requestsSeen() const { return mRequests; }
    // Bytes the handheld sends, one bulk packet each.
    void queueInput(const QByteArray &packet) { mInput.push_back(packet); }
    // The next bulk read fails as a stalled pipe until the stall is cleared.
    void stallInput() { mInputStalled = true; }
    int haltsCleared() const { return mHaltsCleared; }
    QList<QByteArray> written() const { return mWritten; }

    uint16_t vendorID() const override { return mVendorID; }
    uint16_t productID() const override { return mProductID; }
    QList<Endpoint> endpoints() const override { return mEndpoints; }
    int controlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                  QByteArray *reply) override;
    int bulkWrite(uint8_t endpoint, const QByteArray &bytes) override;
    int bulkRead(uint8_t endpoint, int maxLength, int timeoutMs, QByteArray *bytes) override;
    int clearHalt(uint8_t endpoint) override;

private:
    uint16_t mVendorID;
    uint16_t mProductID;
    QList<Endpoint> mEndpoints;
    QMap<uint8_t, QByteArray> mReplies;
    QList<uint8_t> mRequests;
    std::deque<QByteArray> mInput;
    QList<QByteArray> mWritten;
    int mPeer = -1;
    bool mInputStalled = false;
    int mHaltsCleared = 0;
    bool mGone = false;
};

} // namespace Kx
