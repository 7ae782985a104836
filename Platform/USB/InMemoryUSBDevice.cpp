#include "InMemoryUSBDevice.h"

namespace Kx {

namespace {

constexpr int kStall = -9;

} // namespace

InMemoryUSBDevice::InMemoryUSBDevice(uint16_t vendorID, uint16_t productID, QList<Endpoint> endpoints)
    : mVendorID(vendorID), mProductID(productID), mEndpoints(std::move(endpoints))
{
}

int InMemoryUSBDevice::controlIn(uint8_t, uint8_t request, uint16_t, uint16_t, uint16_t length, QByteArray *reply)
{
    mRequests << request;
    const auto canned = mReplies.constFind(request);
    if (canned == mReplies.constEnd())
        return kStall;
    *reply = canned->left(length);
    return int(reply->size());
}

int InMemoryUSBDevice::bulkWrite(uint8_t, const QByteArray &bytes)
{
    mWritten << bytes;
    return 0;
}

int InMemoryUSBDevice::bulkRead(uint8_t, int maxLength, int, QByteArray *bytes)
{
    if (mInput.empty()) {
        bytes->clear();
        return 0;
    }
    QByteArray &front = mInput.front();
    *bytes = front.left(maxLength);
    front.remove(0, bytes->size());
    if (front.isEmpty())
        mInput.pop_front();
    return int(bytes->size());
}

} // namespace Kx
