#pragma once

#include "BigEndian.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace DesktopLink {

// One packet of the serial packet layer, carried as the data of one serial
// frame: type, flags, size (u16, or u32 with the long flag), data.
struct PadpFrame
{
    static constexpr uint8_t kTypeData = 1;
    static constexpr uint8_t kTypeAck = 2;
    static constexpr uint8_t kTypeTickle = 4;
    static constexpr uint8_t kTypeAbort = 8;

    static constexpr uint8_t kFlagFirst = 0x80;
    static constexpr uint8_t kFlagLast = 0x40;
    static constexpr uint8_t kFlagMemoryError = 0x20;
    static constexpr uint8_t kFlagLong = 0x10;

    static constexpr size_t kShortHeaderSize = 4;
    static constexpr size_t kLongHeaderSize = 6;
    // Data bytes per fragment.
    static constexpr size_t kMaxFragment = 1024;

    uint8_t type = kTypeData;
    uint8_t flags = 0;
    // The whole message's size on a first fragment, else this fragment's
    // offset in the message.
    uint32_t size = 0;
    std::span<const uint8_t> data;

    bool isFirst() const { return flags & kFlagFirst; }
    bool isLast() const { return flags & kFlagLast; }

    // The long form is chosen by the long flag.
    Bytes encode() const;
    // False when bytes are too short for the header its flags announce.
    [[nodiscard]] static bool decode(std::span<const uint8_t> bytes, PadpFrame &frame);
};

} // namespace DesktopLink
