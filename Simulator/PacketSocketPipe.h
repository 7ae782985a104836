#pragma once

#include "PacketIo.h"

#include <chrono>
#include <cstddef>

namespace HandheldSim {

// A byte pipe over one end of a packet socket (AF_UNIX, SOCK_SEQPACKET)
// that keeps the link's packet boundaries, as a USB handheld's bulk
// transfers have them: every write goes out as one packet, and a read
// shorter than the packet that came keeps the rest for the next read.
class PacketSocketPipe : public DesktopLink::PacketIo
{
public:
    // Takes ownership of fd (closed on destruction).
    explicit PacketSocketPipe(int fd, std::chrono::milliseconds readTimeout = std::chrono::seconds(30));
    ~PacketSocketPipe() override;
    PacketSocketPipe(const PacketSocketPipe &) = delete;
    PacketSocketPipe &operator=(const PacketSocketPipe &) = delete;

    // Makes a connected pair into fds; false when the system refuses.
    [[nodiscard]] static bool makePair(int fds[2]);

    int read(DesktopLink::Bytes &out, size_t maxBytes) override;
    int write(const uint8_t *data, size_t size) override;

    // Ends the link now, as a handheld leaving the bus does.
    void close();

private:
    int mFd;
    std::chrono::milliseconds mReadTimeout;
    DesktopLink::Bytes mRest;
};

} // namespace HandheldSim
