/*
 * Turns a packet into bytes and back, with the long flag in the packet's own flags choosing
 * between a 4-byte and a 6-byte header in both directions.
 */
#include "PadpFrame.h"

namespace DesktopLink {

Bytes PadpFrame::encode() const
{
    Bytes out;
    out.reserve(kLongHeaderSize + data.size());
    appendU8(out, type);
    appendU8(out, flags);
    if (flags & kFlagLong)
        appendU32(out, size);
    else
        appendU16(out, uint16_t(size));
    appendBytes(out, data.data(), data.size());
    return out;
}

bool PadpFrame::decode(std::span<const uint8_t> bytes, PadpFrame &frame)
{
    if (bytes.size() < kShortHeaderSize)
        return false;
    PadpFrame decoded;
    decoded.type = bytes[0];
    decoded.flags = bytes[1];
    size_t headerSize = kShortHeaderSize;
    if (decoded.flags & kFlagLong) {
        if (bytes.size() < kLongHeaderSize)
            return false;
        decoded.size = readU32(bytes.data() + 2);
        headerSize = kLongHeaderSize;
    } else {
        decoded.size = readU16(bytes.data() + 2);
    }
    // A view, not a copy: the buffer behind bytes must stay alive and unmoved while frame.data is
    // in use. A bare header gives empty data.
    decoded.data = bytes.subspan(headerSize);
    frame = decoded;
    return true;
}

} // namespace DesktopLink
