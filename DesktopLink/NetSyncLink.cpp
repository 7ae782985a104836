/*
 * Carries messages as NetSync datagrams over a PacketIo, for either end of the link. A handshake
 * comes first: acceptHandshake on the desktop, openHandshake on the handheld. After it, send and
 * receive move whole messages, while tickles are dropped on the way in. The transaction IDs tie
 * the two directions together: the desktop counts its own, and the handheld repeats the one it
 * last received.
 */
#include "NetSyncLink.h"

#include "DesktopLink.h"
#include "NetSyncHandshake.h"

#include <algorithm>
#include <cstdio>

namespace DesktopLink {

NetSyncLink::NetSyncLink(PacketIo &io, Role role) : mIo(io), mRole(role) {}

// The desktop's IDs run from 1 to 0xFE and then start again at 1. Each call uses one up, so it
// must be called once per datagram.
uint8_t NetSyncLink::nextTxid()
{
    if (mRole == Role::Handheld)
        return mLastReceivedTxid;
    // 0 and 0xFF are not used by the desktop.
    mLastSentTxid = mLastSentTxid >= 0xFE ? 1 : uint8_t(mLastSentTxid + 1);
    return mLastSentTxid;
}

// A chunk size of 0 writes everything at once. With size 10 and chunkSize 4 the writes are 4, 4
// and 2 bytes. The loop runs at least once, so size 0 would still cause an empty write.
int NetSyncLink::writeAll(const uint8_t *data, size_t size, size_t chunkSize)
{
    const size_t piece = chunkSize ? chunkSize : size;
    size_t done = 0;
    do {
        const size_t count = std::min(piece, size - done);
        if (const int status = mIo.write(data + done, count); status < 0)
            return status;
        done += count;
    } while (done < size);
    return 0;
}

int NetSyncLink::send(std::span<const uint8_t> message)
{
    return sendDatagram(message, mSplitWrites, mChunkSize);
}

int NetSyncLink::sendDatagram(std::span<const uint8_t> message, bool splitWrites, size_t chunkSize)
{
    // Checked before an ID is taken, so a refused message does not advance the count.
    if (message.size() > NetSyncFrame::kMaxLength)
        return PI_ERR_DLP_DATASIZE;
    const uint8_t txid = nextTxid();
    Bytes datagram = NetSyncFrame::encodeHeader(NetSyncFrame::kTypeData, txid, uint32_t(message.size()));
    if (splitWrites) {
        if (const int status = mIo.write(datagram.data(), datagram.size()); status < 0)
            return status;
        // An empty message ends with its header; writeAll would add a write of no bytes.
        return message.empty() ? 0 : writeAll(message.data(), message.size(), chunkSize);
    }
    // Joined into one buffer, the header counts towards the first chunk.
    appendBytes(datagram, message.data(), message.size());
    return writeAll(datagram.data(), datagram.size(), chunkSize);
}

int NetSyncLink::sendTickle()
{
    const Bytes tickle = NetSyncFrame::encodeHeader(NetSyncFrame::kTypeTickle, NetSyncFrame::kTickleTxid, 0);
    return mIo.write(tickle.data(), tickle.size());
}

// Loops because one read may bring less than was asked for. A read that brings nothing counts as a
// time-out, and a count of 0 succeeds without reading.
int NetSyncLink::readExactly(Bytes &out, size_t count)
{
    out.clear();
    // count may be the peer's claim: grow as bytes really come.
    out.reserve(std::min<size_t>(count, 0x10000));
    while (out.size() < count) {
        const int got = mIo.read(out, count - out.size());
        if (got < 0)
            return got;
        if (got == 0)
            return PI_ERR_SOCK_TIMEOUT;
    }
    return 0;
}

int NetSyncLink::receive(Bytes &message)
{
    for (;;) {
        Bytes headerBytes;
        if (const int status = readExactly(headerBytes, NetSyncFrame::kHeaderSize); status < 0)
            return status;
        NetSyncHeader header;
        if (NetSyncFrame::decodeHeader(headerBytes, header) != NetSyncFrame::Status::Ok)
            return PI_ERR_PROT_BADPACKET;
        // A tickle has no payload, so the next header follows directly.
        if (header.type == NetSyncFrame::kTypeTickle)
            continue;
        Bytes payload;
        if (const int status = readExactly(payload, header.length); status < 0)
            return status;
        // A differing ID is only logged, and the message is still delivered. Callers must
        // therefore discard stale input before a request, as LinkSession::execute does.
        if (mRole == Role::Desktop && header.txid != mLastSentTxid && mLogger) {
            char line[80];
            std::snprintf(line, sizeof line, "NetSync reply txid %u, request txid %u",
                          unsigned(header.txid), unsigned(mLastSentTxid));
            mLogger(line);
        }
        // On the handheld side this becomes the ID of the next datagram sent.
        mLastReceivedTxid = header.txid;
        message = std::move(payload);
        return 0;
    }
}

// The desktop's side: read the hello, send message 2, read message 3, send message 4, read message
// 5. The contents of what it reads are not kept.
int NetSyncLink::acceptHandshake(HelloForm form)
{
    Bytes hello;
    if (form == HelloForm::Headerless) {
        // Without a header there is no length to go by, so the fixed 22 bytes are read. Later
        // messages have headers in either form.
        if (const int status = readExactly(hello, NetSyncHandshake::kHelloSize); status < 0)
            return status;
    } else {
        Bytes headerBytes;
        if (const int status = readExactly(headerBytes, NetSyncFrame::kHeaderSize); status < 0)
            return status;
        NetSyncHeader header;
        // The hello's limit of 256 bytes is far below the general one, and is checked before any
        // of the payload is read.
        if (NetSyncFrame::decodeHeader(headerBytes, header) != NetSyncFrame::Status::Ok
            || header.type != NetSyncFrame::kTypeData || header.length == 0
            || header.length > NetSyncHandshake::kMaxHelloSize)
            return PI_ERR_PROT_BADPACKET;
        if (const int status = readExactly(hello, header.length); status < 0)
            return status;
        mLastReceivedTxid = header.txid;
    }
    // The handshake runs before anyone can set the write options, and a
    // header sent apart from its body waits on the peer's delayed
    // acknowledgement: each of these datagrams goes in one write.
    if (const int status = sendDatagram(NetSyncHandshake::desktopHello(), false, 0); status < 0)
        return status;
    Bytes reply;
    if (const int status = receive(reply); status < 0)
        return status;
    if (const int status = sendDatagram(NetSyncHandshake::desktopAck(), false, 0); status < 0)
        return status;
    return receive(reply);
}

int NetSyncLink::openHandshake(HelloForm form)
{
    // Nothing has been received yet, and the handheld sends with the last received ID, so a hello
    // with a header goes out as 0xFF. Its later messages repeat the desktop's IDs.
    mLastReceivedTxid = 0xFF;
    const Bytes hello = NetSyncHandshake::handheldHello();
    if (form == HelloForm::Headerless) {
        if (const int status = mIo.write(hello.data(), hello.size()); status < 0)
            return status;
    } else if (const int status = send(hello); status < 0) {
        return status;
    }
    Bytes message;
    if (const int status = receive(message); status < 0)
        return status;
    // Only the size is compared, 50 bytes here and 46 for the acknowledgement below.
    if (message.size() != NetSyncHandshake::kDesktopHelloSize)
        return PI_ERR_PROT_BADPACKET;
    if (const int status = send(NetSyncHandshake::handheldReply()); status < 0)
        return status;
    if (const int status = receive(message); status < 0)
        return status;
    if (message.size() != NetSyncHandshake::kDesktopAckSize)
        return PI_ERR_PROT_BADPACKET;
    return send(NetSyncHandshake::handheldAck());
}

} // namespace DesktopLink
