/*
 * Plays a USB device from memory: control requests are answered from a table, and bulk reads drain
 * a queue of packets. With a socket attached, writes are also sent to its other end, and a read
 * that finds the queue empty waits for a packet there and passes it through the same queue. Once
 * the other end is found closed, mGone makes writes fail, and reads too when the queue is drained.
 */
#include "InMemoryUSBDevice.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Kx {

namespace {

constexpr int kIOError = -1;

} // namespace

InMemoryUSBDevice::InMemoryUSBDevice(uint16_t vendorID, uint16_t productID, QList<Endpoint> endpoints)
    : mVendorID(vendorID), mProductID(productID), mEndpoints(std::move(endpoints))
{
}

InMemoryUSBDevice::~InMemoryUSBDevice()
{
    if (mPeer >= 0)
        ::close(mPeer);
}

void InMemoryUSBDevice::carryOver(int packetSocket)
{
    // A second call replaces the first socket, and the device counts as present again.
    if (mPeer >= 0)
        ::close(mPeer);
    mPeer = packetSocket;
    mGone = false;
}

int InMemoryUSBDevice::controlIn(uint8_t, uint8_t request, uint16_t, uint16_t, uint16_t length, QByteArray *reply)
{
    mRequests << request;
    const auto canned = mReplies.constFind(request);
    if (canned == mReplies.constEnd())
        return kPipeStalled;
    *reply = canned->left(length);
    return int(reply->size());
}

int InMemoryUSBDevice::bulkWrite(uint8_t, const QByteArray &bytes)
{
    if (mGone)
        return kNoDevice;
    mWritten << bytes;
    // An empty packet is not sent, since the receiver could not tell it from a closed socket.
    if (mPeer < 0 || bytes.isEmpty())
        return 0;
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could
        // end the process.
        n = ::send(mPeer, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n == bytes.size())
        return 0;
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
        mGone = true;
    return mGone ? kNoDevice : kIOError;
}

int InMemoryUSBDevice::bulkRead(uint8_t, int maxLength, int timeoutMs, QByteArray *bytes)
{
    bytes->clear();
    if (mInputStalled)
        return kPipeStalled;
    if (mInput.empty() && mPeer >= 0 && !mGone) {
        pollfd p{mPeer, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0)
            return kIOError;
        if (ready == 0)
            return 0; // the time-out passed without a packet
        // A packet is taken whole or lost, so learn its size first.
        ssize_t size;
        do {
            // MSG_TRUNC reports the packet's full length despite the empty buffer, and MSG_PEEK
            // leaves it queued for the real read.
            size = ::recv(mPeer, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        } while (size < 0 && errno == EINTR);
        QByteArray packet(size > 0 ? qsizetype(size) : 0, '\0');
        ssize_t n = size;
        if (size > 0) {
            do {
                n = ::recv(mPeer, packet.data(), size_t(packet.size()), 0);
            } while (n < 0 && errno == EINTR);
        }
        if (n <= 0) {
            // The handheld's end closed: it has left the bus.
            mGone = n == 0 || errno == ECONNRESET;
            return mGone ? kNoDevice : kIOError;
        }
        packet.truncate(qsizetype(n));
        mInput.push_back(packet);
    }
    if (mInput.empty())
        return mGone ? kNoDevice : 0;
    QByteArray &front = mInput.front();
    *bytes = front.left(maxLength);
    // A 100-byte packet read with maxLength 64 gives 64 bytes now and 36 next time; two packets
    // are never joined in one read.
    front.remove(0, bytes->size());
    if (front.isEmpty())
        mInput.pop_front();
    return int(bytes->size());
}

int InMemoryUSBDevice::clearHalt(uint8_t)
{
    mInputStalled = false;
    ++mHaltsCleared;
    return 0;
}

} // namespace Kx
