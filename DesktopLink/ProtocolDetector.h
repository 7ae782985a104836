#pragma once

#include "PacketIo.h"

namespace DesktopLink {

// Tells from the handheld's first bytes which stack it speaks. Bytes are
// read only as far as needed and handed back in consumed, so the chosen
// stack reads them again; noise before a start is dropped.
class ProtocolDetector
{
public:
    enum class Protocol { NetSync, NetSyncHeaderless, Serial };
    static constexpr size_t kMaxNoise = 4096;

    // 0 and the protocol, or PI_ERR_SOCK_TIMEOUT, PI_ERR_PROT_BADPACKET
    // (only noise) or the pipe's error.
    [[nodiscard]] static int detect(PacketIo &io, Protocol &protocol, Bytes &consumed);
};

} // namespace DesktopLink
