/*
 * Computes the frame checksum bit by bit, top bit first, without a lookup table.
 */
#include "Crc16.h"

namespace DesktopLink {

// Passing an earlier result as crc continues the checksum over a further piece.
uint16_t crc16(std::span<const uint8_t> bytes, uint16_t crc)
{
    for (const uint8_t byte : bytes) {
        crc ^= uint16_t(byte) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

} // namespace DesktopLink
