/*
 * Lets a test script the handheld's side of a session. connect() queues the hello and runs the
 * desktop's connect call; the desktop's writes then come in through onWrite(), which spends the
 * first two datagrams on the handshake and passes later ones to reply. A request that reply
 * answers with nothing, or that comes while reply is unset, is recorded but stays unanswered.
 */
#pragma once

#include "NetSyncFrame.h"
#include "NetSyncHandshake.h"
#include "ScriptedDevice.h"

#include <functional>

namespace DesktopLink::Test {

// Plays a NetSync handheld on a scripted device: queues the hello and the
// handshake answers, then answers each whole request datagram the desktop
// writes with reply(request), echoing its transaction ID.
class NetHandheld
{
public:
    explicit NetHandheld(ScriptedDevice &device) : mDevice(device)
    {
        // The lambda holds a pointer to this object, so the handheld must stay in place for as
        // long as the device is written to.
        device.setResponder([this](const Bytes &written) { onWrite(written); });
    }

    std::function<Bytes(const Bytes &request)> reply;
    std::vector<Bytes> requests;
    // Time-outs to queue before the next reply.
    int delayNextReply = 0;

    int connect()
    {
        mDevice.queuePacket(NetSyncFrame::encode(0xFF, NetSyncHandshake::handheldHello()));
        mHandshakeLeft = 2;
        return PLConnect();
    }

private:
    void onWrite(const Bytes &written)
    {
        // Header and payload may come in separate writes; an incomplete datagram waits here for
        // the next call.
        mStream.insert(mStream.end(), written.begin(), written.end());
        for (;;) {
            NetSyncHeader header;
            std::span<const uint8_t> payload;
            size_t consumed = 0;
            if (NetSyncFrame::decode(mStream, header, payload, consumed) != NetSyncFrame::Status::Ok)
                return;
            // Copied before the erase below, which shifts the stream's bytes under the span.
            const Bytes request(payload.begin(), payload.end());
            mStream.erase(mStream.begin(), mStream.begin() + consumed);
            if (mHandshakeLeft > 0) {
                --mHandshakeLeft;
                // The count is already lowered: 1 left sends the reply, 0 left the
                // acknowledgement.
                mDevice.queuePacket(NetSyncFrame::encode(header.txid, mHandshakeLeft
                                                             ? NetSyncHandshake::handheldReply()
                                                             : NetSyncHandshake::handheldAck()));
                continue;
            }
            requests.push_back(request);
            const Bytes answer = reply ? reply(request) : Bytes{};
            for (; delayNextReply > 0; --delayNextReply)
                mDevice.queueTimeout();
            if (!answer.empty())
                mDevice.queuePacket(NetSyncFrame::encode(header.txid, answer));
        }
    }

    ScriptedDevice &mDevice;
    Bytes mStream;
    int mHandshakeLeft = 0;
};

} // namespace DesktopLink::Test
