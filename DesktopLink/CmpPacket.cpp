/*
 * Converts the connection packet to and from its big-endian wire bytes, with encode and decode
 * holding to the same fixed offsets.
 */
#include "CmpPacket.h"

namespace DesktopLink {

Bytes CmpPacket::encode() const
{
    Bytes out;
    out.reserve(kSize);
    appendU8(out, type);
    appendU8(out, flags);
    appendU16(out, version);
    // Bytes 4 and 5 are filler: decode steps over them and reads baud at offset 6.
    appendU16(out, 0);
    appendU32(out, baud);
    return out;
}

bool CmpPacket::decode(std::span<const uint8_t> bytes, CmpPacket &packet)
{
    if (bytes.size() < kSize)
        return false;
    packet.type = bytes[0];
    packet.flags = bytes[1];
    packet.version = readU16(bytes.data() + 2);
    packet.baud = readU32(bytes.data() + 6);
    return true;
}

} // namespace DesktopLink
