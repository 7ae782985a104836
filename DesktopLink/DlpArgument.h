#pragma once

#include "BigEndian.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace DesktopLink {

// A Desktop Link protocol version.
struct DlpVersion
{
    uint16_t major = 1;
    uint16_t minor = 1;

    bool atLeast(uint16_t wantedMajor, uint16_t wantedMinor) const
    {
        return major > wantedMajor || (major == wantedMajor && minor >= wantedMinor);
    }
    // Long arguments exist from 1.4 on.
    bool hasLongArguments() const { return atLeast(1, 4); }
    bool operator==(const DlpVersion &) const = default;
};

// One argument of a request or reply. On the wire its header is tiny
// (id, u8 length), short (id | 0x80, 0, u16 length) or long (id | 0x40, 0,
// u32 length); the id proper is the low six bits, from 0x20.
struct DlpArgument
{
    static constexpr uint8_t kFirstId = 0x20;
    static constexpr uint8_t kIdMask = 0x3F;
    static constexpr uint8_t kShortFlag = 0x80;
    static constexpr uint8_t kLongFlag = 0x40;
    static constexpr size_t kTinyLimit = 255;    // tiny below this size
    static constexpr size_t kShortLimit = 65535; // short below this size

    uint8_t id = kFirstId;
    Bytes data;

    bool operator==(const DlpArgument &) const = default;

    // Appends the smallest form the size allows. Returns 0, or
    // PI_ERR_DLP_DATASIZE when the data needs the long form and the peer
    // is older than 1.4 (or the data exceeds 32 bits).
    [[nodiscard]] int encode(Bytes &out, DlpVersion peer) const;

    // Reads one argument at the cursor position of bytes (any form at any
    // size). Returns 0; PI_ERR_DLP_COMMAND for a truncated or malformed
    // header or data; PI_ERR_DLP_DATASIZE for a long form from a peer older
    // than 1.4, which sends such a header without its length.
    [[nodiscard]] static int decode(std::span<const uint8_t> bytes, size_t &offset,
                                    DlpVersion peer, DlpArgument &argument);
};

} // namespace DesktopLink
