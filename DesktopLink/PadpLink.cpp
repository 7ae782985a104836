/*
 * Carries whole messages over serial frames by stop-and-wait: a fragment is resent until its
 * acknowledgement comes, and an accepted one is acknowledged at once. Incoming bytes gather in
 * mPending, frames are cut from its front, and sending and receiving both draw on that one buffer.
 * Two more pieces of state link the directions: the last acknowledgement sent, which exposes
 * resends, and an early reply fragment that sending sets aside for the next receive. The
 * connection exchange runs on these same calls and settles the long size format, so it comes
 * before ordinary messages.
 */
#include "PadpLink.h"

#include "DesktopLink.h"

#include <algorithm>

namespace DesktopLink {

namespace {

// Bytes of noise or foreign frames a receive wades through before it
// gives up on the link.
constexpr size_t kMaxGarbage = 1 << 20;
// Largest message a long size field may announce.
constexpr uint32_t kMaxLongMessage = 16u << 20;

} // namespace

PadpLink::PadpLink(PacketIo &io) : mIo(io) {}

void PadpLink::log(const std::string &line) const
{
    if (mLogger)
        mLogger(line);
}

uint8_t PadpLink::nextTxid()
{
    mTxid = (mTxid == 0 || mTxid >= 0xFE) ? 1 : uint8_t(mTxid + 1);
    return mTxid;
}

// One Desktop Link frame: 0, PI_ERR_SOCK_TIMEOUT, or an error. Frames for
// other sockets or of other types are dropped here.
int PadpLink::readFrame(SlpHeader &header, Bytes &data)
{
    size_t garbage = 0;
    for (;;) {
        const SlpFrame::Decoded decoded = SlpFrame::decode(mPending);
        switch (decoded.status) {
        case SlpFrame::Status::Frame: {
            const bool ours = decoded.header.type == SlpFrame::kTypePadp
                && decoded.header.destination == SlpFrame::kSocketDesktopLink
                && decoded.header.source == SlpFrame::kSocketDesktopLink;
            if (ours) {
                header = decoded.header;
                // Copied out before the erase below, as decoded.data points into mPending.
                data.assign(decoded.data.begin(), decoded.data.end());
            }
            mPending.erase(mPending.begin(), mPending.begin() + decoded.consumed);
            if (ours)
                return 0;
            garbage += decoded.consumed;
            break;
        }
        case SlpFrame::Status::Skip:
            mPending.erase(mPending.begin(), mPending.begin() + decoded.consumed);
            garbage += decoded.consumed;
            break;
        case SlpFrame::Status::Incomplete: {
            // Asks for just the missing part: 6 bytes when 10 of a 16-byte frame are pending. A
            // short read loops round and asks for the rest.
            const int got = mIo.read(mPending, decoded.needed - mPending.size());
            if (got < 0)
                return got;
            // The partial frame stays in mPending, so a later call carries on with it.
            if (got == 0)
                return PI_ERR_SOCK_TIMEOUT;
            break;
        }
        }
        if (garbage > kMaxGarbage)
            return PI_ERR_PROT_BADPACKET;
    }
}

int PadpLink::writePacket(const PadpFrame &packet, uint8_t txid)
{
    // The default addresses and type (socket 3 to 3, type 2) are the ones readFrame() accepts at
    // the other end.
    SlpHeader header;
    header.txid = txid;
    const Bytes frame = SlpFrame::encode(header, packet.encode());
    return mIo.write(frame.data(), frame.size());
}

int PadpLink::sendAck(uint8_t txid, uint8_t flags, uint32_t size)
{
    PadpFrame ack;
    ack.type = PadpFrame::kTypeAck;
    ack.flags = flags;
    ack.size = size;
    // Noted before the write, so a resend of this fragment is recognised even if the
    // acknowledgement gets lost. The long flag within flags gives the ack the same size width as
    // the fragment.
    mLastAck = {txid, flags, size, true};
    return writePacket(ack, txid);
}

bool PadpLink::isRepeatOfLastAck(const PadpFrame &packet, uint8_t txid) const
{
    return mLastAck.valid && mLastAck.txid == txid && mLastAck.flags == packet.flags
        && mLastAck.size == packet.size;
}

int PadpLink::send(std::span<const uint8_t> message, uint8_t txid)
{
    // A short size field holds 16 bits: 65535 bytes pass, 65536 need the long format.
    if (!mLongFormat && message.size() > 0xFFFF)
        return PI_ERR_DLP_DATASIZE;
    if (message.size() > kMaxLongMessage)
        return PI_ERR_DLP_DATASIZE;
    const size_t total = message.size();
    size_t offset = 0;
    // Runs once even for an empty message, which goes out as one fragment with the first and last
    // flags and size 0.
    do {
        const size_t count = std::min(PadpFrame::kMaxFragment, total - offset);
        PadpFrame fragment;
        fragment.type = PadpFrame::kTypeData;
        fragment.flags = uint8_t((offset == 0 ? PadpFrame::kFlagFirst : 0)
                                 | (offset + count == total ? PadpFrame::kFlagLast : 0)
                                 | (mLongFormat ? PadpFrame::kFlagLong : 0));
        // 2500 bytes go out as 1024 (first, size 2500), 1024 (size 1024) and 452 (last, size
        // 2048).
        fragment.size = uint32_t(offset == 0 ? total : offset);
        fragment.data = message.subspan(offset, count);
        const bool lastFragment = offset + count == total;

        bool acknowledged = false;
        for (int attempt = 0; attempt < mMaxTries && !acknowledged; ++attempt) {
            if (attempt > 0)
                log("PADP: no acknowledgement, sending the fragment again");
            if (const int status = writePacket(fragment, txid); status < 0)
                return status;
            for (;;) {
                SlpHeader header;
                Bytes data;
                const int status = readFrame(header, data);
                if (status == PI_ERR_SOCK_TIMEOUT)
                    break; // try again
                if (status < 0)
                    return status;
                PadpFrame packet;
                if (!PadpFrame::decode(data, packet))
                    continue;
                // An ack names the fragment it answers by its flags and size,
                // so a late ack of an earlier (resent) fragment is no answer.
                constexpr uint8_t kPosition = PadpFrame::kFlagFirst | PadpFrame::kFlagLast;
                if (packet.type == PadpFrame::kTypeAck && header.txid == txid && packet.size == fragment.size
                    && (packet.flags & kPosition) == (fragment.flags & kPosition)) {
                    acknowledged = true;
                    break;
                }
                if (packet.type == PadpFrame::kTypeAbort)
                    return PI_ERR_PROT_ABORTED;
                if (packet.type != PadpFrame::kTypeData)
                    continue; // tickles and stray acks
                // Limited to the last fragment, as a reply is due only after the whole message.
                // The frame is kept for receive(), which acknowledges it.
                if (lastFragment && header.txid == txid && packet.isFirst()) {
                    // The answer overtook (or replaced) our last ack.
                    mEarlyFrame = std::move(data);
                    mEarlyTxid = header.txid;
                    acknowledged = true;
                    break;
                }
                if (isRepeatOfLastAck(packet, header.txid)) {
                    // The peer did not get our ack of its last fragment.
                    if (const int ackStatus = sendAck(header.txid, packet.flags, packet.size); ackStatus < 0)
                        return ackStatus;
                }
            }
        }
        if (!acknowledged)
            return PI_ERR_SOCK_DISCONNECTED;
        offset += count;
    } while (offset < total);
    return 0;
}

int PadpLink::receive(Bytes &message, uint8_t &txid, std::optional<uint8_t> expectedTxid)
{
    Bytes assembled;
    bool started = false;
    uint8_t currentTxid = 0;
    uint32_t total = 0;
    size_t skipped = 0;
    for (;;) {
        SlpHeader header;
        Bytes data;
        // A fragment set aside by send() comes before anything still in the pipe, since it arrived
        // earlier.
        if (mEarlyFrame) {
            data = std::move(*mEarlyFrame);
            header.txid = mEarlyTxid;
            mEarlyFrame.reset();
        } else if (const int status = readFrame(header, data); status < 0) {
            return status;
        }
        PadpFrame packet;
        if (!PadpFrame::decode(data, packet) || packet.type == PadpFrame::kTypeTickle
            || packet.type == PadpFrame::kTypeAck) {
            skipped += data.size() + SlpFrame::kHeaderSize;
            if (skipped > kMaxGarbage)
                return PI_ERR_PROT_BADPACKET;
            continue;
        }
        if (packet.type == PadpFrame::kTypeAbort)
            return PI_ERR_PROT_ABORTED;
        if (packet.type != PadpFrame::kTypeData)
            continue;

        // In frozen mode an equal transaction ID, flags and size may mean new data, so the test is
        // off and such a fragment is judged like any other.
        const bool repeat = !mFrozen && isRepeatOfLastAck(packet, header.txid);
        const bool wantedTxid = !expectedTxid || header.txid == *expectedTxid;
        bool accept = false;
        if (packet.flags & PadpFrame::kFlagMemoryError) {
            // The handheld ran out of memory for the message; it stays on
            // the link (old handhelds raise this without cause).
            if (started && header.txid == currentTxid) {
                log("PADP: memory error flag, message dropped");
                started = false;
                assembled.clear();
            }
        } else if (!started) {
            // A resend can look like a fresh first fragment, say when the ack of a finished
            // one-fragment message was lost; accepting it would deliver that message twice.
            accept = packet.isFirst() && wantedTxid && !repeat;
            if (accept) {
                total = packet.size;
                // Keeps assembled within total from the first fragment on, which the unsigned
                // subtraction for later fragments relies on.
                if (total > kMaxLongMessage || packet.data.size() > total)
                    accept = false;
            }
            if (accept) {
                started = true;
                currentTxid = header.txid;
                assembled.clear();
                // The size is the peer's claim: grow as fragments really come.
                assembled.reserve(std::min<size_t>(total, 0x10000));
            }
        } else {
            // A continuation must start exactly where the assembled bytes end: after 2048 bytes a
            // fragment with size 2048 fits, while a resent one with size 1024 is dropped.
            accept = !packet.isFirst() && header.txid == currentTxid && packet.size == assembled.size()
                && packet.data.size() <= total - assembled.size();
        }

        if (!accept) {
            // The resend means our ack was lost; without another the peer would keep sending the
            // old fragment.
            if (repeat) {
                if (const int status = sendAck(header.txid, packet.flags, packet.size); status < 0)
                    return status;
            }
            skipped += data.size() + SlpFrame::kHeaderSize;
            if (skipped > kMaxGarbage)
                return PI_ERR_PROT_BADPACKET;
            continue;
        }

        assembled.insert(assembled.end(), packet.data.begin(), packet.data.end());
        // Echoes the packet's flags and size, since send() at the other end matches the answer by
        // them.
        if (const int status = sendAck(header.txid, packet.flags, packet.size); status < 0)
            return status;
        // Either sign ends the message, but the sizes must agree: a last flag after 2000 of 2500
        // announced bytes is a bad packet. message is replaced only on success.
        if (packet.isLast() || assembled.size() == total) {
            if (assembled.size() != total)
                return PI_ERR_PROT_BADPACKET;
            message = std::move(assembled);
            txid = currentTxid;
            return 0;
        }
    }
}

int PadpLink::acceptConnection(CmpPacket *wakeupOut)
{
    Bytes message;
    uint8_t txid = 0;
    // No ID is expected: the wake-up's own is taken, and the reply goes out under it.
    if (const int status = receive(message, txid, std::nullopt); status < 0)
        return status;
    CmpPacket wakeup;
    if (!CmpPacket::decode(message, wakeup) || wakeup.type != CmpPacket::kTypeWakeup)
        return PI_ERR_PROT_BADPACKET;
    if (wakeupOut)
        *wakeupOut = wakeup;
    // The high byte is the major version: 0x0102 gives 1 and passes, 0x0200 gives 2 and is
    // refused. Whether the abort arrives doesn't change the result.
    if ((wakeup.version >> 8) != 1) {
        CmpPacket abort;
        abort.type = CmpPacket::kTypeAbort;
        abort.flags = CmpPacket::kFlagVersionMismatch;
        abort.version = CmpPacket::kDesktopVersion;
        (void)send(abort.encode(), txid);
        return PI_ERR_PROT_INCOMPATIBLE;
    }
    CmpPacket init;
    init.type = CmpPacket::kTypeInit;
    init.version = std::min(wakeup.version, CmpPacket::kDesktopVersion);
    // The links here have no line speed to change: answer with the
    // handheld's own rate, and offer long packets at the base rate.
    init.baud = wakeup.baud;
    init.flags = wakeup.baud == 9600 ? CmpPacket::kFlagLongPackets : CmpPacket::kFlagChangeBaud;
    if (const int status = send(init.encode(), txid); status < 0)
        return status;
    // Set after the init has gone through, so a newly agreed format starts with the next message.
    // Both ends must carry the flag; one alone leaves short sizes in use.
    mLongFormat = (init.flags & CmpPacket::kFlagLongPackets) && (wakeup.flags & CmpPacket::kFlagLongPackets);
    return 0;
}

int PadpLink::openConnection(const CmpPacket &wakeup, CmpPacket &answer)
{
    // Succeeds on the wake-up's ack, or on the desktop's answer under the same ID, which is then
    // kept for the receive() below.
    if (const int status = send(wakeup.encode(), kWakeupTxid); status < 0)
        return status;
    Bytes message;
    uint8_t txid = 0;
    if (const int status = receive(message, txid, std::nullopt); status < 0)
        return status;
    if (!CmpPacket::decode(message, answer))
        return PI_ERR_PROT_BADPACKET;
    if (answer.type == CmpPacket::kTypeAbort)
        return PI_ERR_PROT_INCOMPATIBLE;
    mLongFormat = (answer.flags & CmpPacket::kFlagLongPackets) && (wakeup.flags & CmpPacket::kFlagLongPackets);
    return 0;
}

} // namespace DesktopLink
