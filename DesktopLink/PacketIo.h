#pragma once

#include "BigEndian.h"

#include <cstddef>
#include <cstdint>

namespace DesktopLink {

// The byte pipe under a link: the desktop's device layer, or the
// simulated handheld's socket. Implementations never block beyond their
// own time-out.
class PacketIo
{
public:
    virtual ~PacketIo() = default;

    // Appends between 1 and maxBytes received bytes to out. Returns the
    // count, 0 when nothing came in time, or a negative error code
    // (PI_ERR_SOCK_IO for a failed device).
    virtual int read(Bytes &out, size_t maxBytes) = 0;
    // Writes all bytes in one go: 0, or a negative error code.
    virtual int write(const uint8_t *data, size_t size) = 0;
};

} // namespace DesktopLink
