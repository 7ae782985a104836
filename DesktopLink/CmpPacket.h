#pragma once

#include "BigEndian.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace DesktopLink {

// The 10-byte connection packet that opens a serial session: the handheld's
// wake-up, the desktop's init (or abort).
struct CmpPacket
{
    static constexpr uint8_t kTypeWakeup = 1;
    static constexpr uint8_t kTypeInit = 2;
    static constexpr uint8_t kTypeAbort = 3;
    static constexpr uint8_t kTypeExtended = 4;

    static constexpr uint8_t kFlagChangeBaud = 0x80;
    static constexpr uint8_t kFlagOneMinuteTimeout = 0x40;
    static constexpr uint8_t kFlagTwoMinuteTimeout = 0x20;
    static constexpr uint8_t kFlagLongPackets = 0x10;
    // Abort flag: the versions do not match.
    static constexpr uint8_t kFlagVersionMismatch = 0x80;

    static constexpr size_t kSize = 10;
    static constexpr uint16_t kVersion11 = 0x0101;
    // The highest version the desktop claims.
    static constexpr uint16_t kDesktopVersion = 0x0102;

    uint8_t type = kTypeWakeup;
    uint8_t flags = 0;
    uint16_t version = kVersion11;
    uint32_t baud = 0;

    bool operator==(const CmpPacket &) const = default;

    Bytes encode() const;
    // False when fewer than kSize bytes came.
    [[nodiscard]] static bool decode(std::span<const uint8_t> bytes, CmpPacket &packet);
};

} // namespace DesktopLink
