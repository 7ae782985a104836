#pragma once

#include "NetSyncFrame.h"
#include "PacketIo.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace DesktopLink {

// Messages over NetSync datagrams, from either end. Reads ask the pipe for
// exactly what the current datagram still needs (header, then payload), so
// nothing beyond it is ever taken from the pipe.
class NetSyncLink
{
public:
    enum class Role {
        Desktop,  // numbers its datagrams 1, 2, ... 0xFE, 1
        Handheld, // echoes the transaction ID of the last datagram received
    };
    enum class HelloForm { WithHeader, Headerless };

    NetSyncLink(PacketIo &io, Role role);

    // Write options: header and payload as separate writes, and payload
    // pieces of at most chunkSize bytes (0 = whole).
    void setSplitWrites(bool split) { mSplitWrites = split; }
    bool splitsWrites() const { return mSplitWrites; }
    void setWriteChunkSize(size_t chunkSize) { mChunkSize = chunkSize; }
    size_t writeChunkSize() const { return mChunkSize; }
    // Receives lines about peer oddities that are logged, not refused.
    void setLogger(std::function<void(const std::string &)> logger) { mLogger = std::move(logger); }

    // Sends one message: 0 or a negative code.
    [[nodiscard]] int send(std::span<const uint8_t> message);
    // Receives one message into message (replacing it), skipping tickles:
    // 0; PI_ERR_SOCK_TIMEOUT when the pipe gave nothing in time;
    // PI_ERR_PROT_BADPACKET for a bad header; the pipe's error.
    [[nodiscard]] int receive(Bytes &message);

    // The desktop's half of the opening exchange, starting with the hello.
    [[nodiscard]] int acceptHandshake(HelloForm form);
    // The handheld's half: hello, then the desktop's two messages.
    [[nodiscard]] int openHandshake(HelloForm form);

    // Sends a tickle (keeps a quiet link alive).
    [[nodiscard]] int sendTickle();

    uint8_t lastReceivedTxid() const { return mLastReceivedTxid; }

private:
    int readExactly(Bytes &out, size_t count);
    int sendDatagram(std::span<const uint8_t> message, bool splitWrites, size_t chunkSize);
    int writeAll(const uint8_t *data, size_t size, size_t chunkSize);
    uint8_t nextTxid();

    PacketIo &mIo;
    Role mRole;
    bool mSplitWrites = true;
    size_t mChunkSize = 4096;
    uint8_t mLastSentTxid = 0;
    uint8_t mLastReceivedTxid = 0xFF;
    std::function<void(const std::string &)> mLogger;
};

} // namespace DesktopLink
