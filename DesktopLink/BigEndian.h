#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace DesktopLink {

// Bytes as they travel on the link.
using Bytes = std::vector<uint8_t>;

// Every multi-byte field of the link protocols is big-endian; these read and
// write them byte by byte, never through casts, so alignment and host order
// never matter.
inline uint16_t readU16(const uint8_t *p)
{
    return uint16_t((uint16_t(p[0]) << 8) | p[1]);
}

inline uint32_t readU32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void writeU16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline void writeU32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void appendU8(Bytes &out, uint8_t v)
{
    out.push_back(v);
}

inline void appendU16(Bytes &out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

inline void appendU32(Bytes &out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

inline void appendBytes(Bytes &out, const uint8_t *data, size_t size)
{
    if (size)
        out.insert(out.end(), data, data + size);
}

} // namespace DesktopLink
