#pragma once

#include "USBDevice.h"

#include <QMap>

#include <deque>

namespace Kx {

// A handheld for tests: canned replies to the vendor requests, bulk pipes as
// byte queues the test fills and drains.
class InMemoryUSBDevice final : public USBDevice
{
public:
    InMemoryUSBDevice(uint16_t vendorID, uint16_t productID, QList<Endpoint> endpoints);

    // The reply to a vendor request; a request without one stalls (-9).
    void setVendorReply(uint8_t request, const QByteArray &reply) { mReplies[request] = reply; }
    QList<uint8_t> requestsSeen() const { return mRequests; }
    // Bytes the handheld sends, one bulk packet each.
    void queueInput(const QByteArray &packet) { mInput.push_back(packet); }
    QList<QByteArray> written() const { return mWritten; }

    uint16_t vendorID() const override { return mVendorID; }
    uint16_t productID() const override { return mProductID; }
    QList<Endpoint> endpoints() const override { return mEndpoints; }
    int controlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                  QByteArray *reply) override;
    int bulkWrite(uint8_t endpoint, const QByteArray &bytes) override;
    int bulkRead(uint8_t endpoint, int maxLength, int timeoutMs, QByteArray *bytes) override;

private:
    uint16_t mVendorID;
    uint16_t mProductID;
    QList<Endpoint> mEndpoints;
    QMap<uint8_t, QByteArray> mReplies;
    QList<uint8_t> mRequests;
    std::deque<QByteArray> mInput;
    QList<QByteArray> mWritten;
};

} // namespace Kx
