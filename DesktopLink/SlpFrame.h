#pragma once

#include "BigEndian.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace DesktopLink {

// The 10-byte header of a serial link frame, without its signature and
// checksum.
struct SlpHeader
{
    uint8_t destination = 3;
    uint8_t source = 3;
    uint8_t type = 2;
    uint16_t length = 0;
    uint8_t txid = 0;

    bool operator==(const SlpHeader &) const = default;
};

// Serial link frames: signature BE EF ED, header with checksum, data, and a
// CRC-16 over header and data.
class SlpFrame
{
public:
    static constexpr size_t kHeaderSize = 10;
    static constexpr size_t kCrcSize = 2;
    static constexpr uint8_t kSocketDesktopLink = 3;
    static constexpr uint8_t kTypeSystem = 0;
    static constexpr uint8_t kTypePadp = 2;
    static constexpr uint8_t kTypeLoopback = 3;
    static constexpr uint8_t kSignature[3] = {0xBE, 0xEF, 0xED};

    // The low byte of the sum of header bytes 0 to 8.
    static uint8_t headerChecksum(const uint8_t *header);

    static Bytes encode(const SlpHeader &header, std::span<const uint8_t> data);

    enum class Status {
        Frame,      // a whole valid frame: consumed bytes, header and data set
        Incomplete, // needed is the number of bytes the frame needs in all
        Skip,       // not a frame here: drop consumed bytes and try again
    };

    struct Decoded
    {
        Status status = Status::Incomplete;
        size_t consumed = 0;
        size_t needed = 0;
        SlpHeader header;
        std::span<const uint8_t> data;
    };

    // Looks for a frame at the very start of bytes. Bad signatures are
    // skipped byte by byte, a bad header checksum by the signature, a bad
    // CRC by the whole frame.
    static Decoded decode(std::span<const uint8_t> bytes);

    // Whether a valid header (signature and checksum) starts bytes; at
    // least kHeaderSize bytes are needed.
    static bool hasValidHeader(std::span<const uint8_t> bytes, SlpHeader &header);
};

} // namespace DesktopLink
