#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace DesktopLink {

// CRC-16 of serial link frames: polynomial 0x1021, initial value 0, no
// reflection, no final XOR ("123456789" gives 0x31C3).
uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc = 0);

} // namespace DesktopLink
