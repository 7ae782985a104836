#pragma once

#include "CmpPacket.h"
#include "PacketIo.h"
#include "PadpFrame.h"
#include "SlpFrame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace DesktopLink {

// Messages over the serial stack, from either end: packets in serial link
// frames, fragments of at most 1024 bytes, each acknowledged with the same
// transaction ID, flags and size; lost acknowledgements are retried.
class PadpLink
{
public:
    static constexpr int kDefaultMaxTries = 10;
    static constexpr uint8_t kWakeupTxid = 0xFF;

    explicit PadpLink(PacketIo &io);

    // Long (32-bit) sizes in the fragments sent; only when both ends agreed.
    void setLongFormat(bool useLong) { mLongFormat = useLong; }
    bool usesLongFormat() const { return mLongFormat; }
    // How often a fragment is sent before the link counts as dead.
    void setMaxTries(int tries) { mMaxTries = tries > 0 ? tries : 1; }
    // Frozen: messages that repeat the transaction ID, flags and size of the
    // last one received are new messages, not resends (the raw data after
    // a card-file read all carries the request's ID).
    void setFrozenTxid(bool frozen) { mFrozen = frozen; }
    bool hasFrozenTxid() const { return mFrozen; }
    void setLogger(std::function<void(const std::string &)> logger) { mLogger = std::move(logger); }

    // A fresh transaction ID for the next message the desktop starts
    // (never 0 or 0xFF; 0xFE wraps to 1).
    uint8_t nextTxid();
    // Forgets received bytes not yet taken, before a new exchange.
    void discardPending()
    {
        mPending.clear();
        mEarlyFrame.reset();
    }

    // Sends one message with the given transaction ID: 0;
    // PI_ERR_SOCK_DISCONNECTED when a fragment stayed unacknowledged after
    // every try; PI_ERR_DLP_DATASIZE for a message too large for the size
    // field; the pipe's error.
    [[nodiscard]] int send(std::span<const uint8_t> message, uint8_t txid);

    // Receives one message (replacing message) and acknowledges each
    // fragment. With expectedTxid, fragments of other messages are
    // skipped. 0; PI_ERR_SOCK_TIMEOUT when the pipe gave nothing in time;
    // PI_ERR_PROT_ABORTED when the peer aborted; PI_ERR_PROT_BADPACKET
    // for a stream of nothing but garbage; the pipe's error.
    [[nodiscard]] int receive(Bytes &message, uint8_t &txid, std::optional<uint8_t> expectedTxid);

    // The desktop's half of the connection exchange: the handheld's wake-up
    // in, the init (or, for a major version other than 1, an abort and
    // PI_ERR_PROT_INCOMPATIBLE) out.
    [[nodiscard]] int acceptConnection(CmpPacket *wakeup = nullptr);
    // The handheld's half: sends wakeup, receives the desktop's answer.
    [[nodiscard]] int openConnection(const CmpPacket &wakeup, CmpPacket &answer);

private:
    struct Ack
    {
        uint8_t txid = 0;
        uint8_t flags = 0;
        uint32_t size = 0;
        bool valid = false;
    };

    int readFrame(SlpHeader &header, Bytes &data);
    int writePacket(const PadpFrame &packet, uint8_t txid);
    int sendAck(uint8_t txid, uint8_t flags, uint32_t size);
    bool isRepeatOfLastAck(const PadpFrame &packet, uint8_t txid) const;
    void log(const std::string &line) const;

    PacketIo &mIo;
    Bytes mPending;
    bool mLongFormat = false;
    bool mFrozen = false;
    int mMaxTries = kDefaultMaxTries;
    uint8_t mTxid = 0;
    Ack mLastAck;
    // The first fragment of a reply that came in place of our last ack.
    std::optional<Bytes> mEarlyFrame;
    uint8_t mEarlyTxid = 0;
    std::function<void(const std::string &)> mLogger;
};

} // namespace DesktopLink
