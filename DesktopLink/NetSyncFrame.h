#pragma once

#include "BigEndian.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace DesktopLink {

// The 6-byte header of a NetSync datagram: type, transaction ID, payload
// length.
struct NetSyncHeader
{
    uint8_t type = 0;
    uint8_t txid = 0;
    uint32_t length = 0;

    bool operator==(const NetSyncHeader &) const = default;
};

class NetSyncFrame
{
public:
    static constexpr size_t kHeaderSize = 6;
    static constexpr uint8_t kTypeData = 1;
    static constexpr uint8_t kTypeTickle = 2;
    static constexpr uint8_t kTickleTxid = 0xFF;
    // Larger lengths come only from a confused or hostile peer.
    static constexpr uint32_t kMaxLength = 0x100000;

    enum class Status {
        Ok,
        Incomplete, // more bytes are needed
        BadPacket,  // an unknown type, a tickle with a payload, or an oversized length
    };

    static Bytes encodeHeader(uint8_t type, uint8_t txid, uint32_t length);
    // A whole data datagram: header and payload.
    static Bytes encode(uint8_t txid, std::span<const uint8_t> payload);

    // Decodes and checks the header at the start of bytes.
    static Status decodeHeader(std::span<const uint8_t> bytes, NetSyncHeader &header);

    // Decodes one whole datagram at the start of bytes: payload views into
    // bytes, consumed is header plus payload. Outputs are set only on Ok.
    static Status decode(std::span<const uint8_t> bytes, NetSyncHeader &header,
                         std::span<const uint8_t> &payload, size_t &consumed);
};

} // namespace DesktopLink
