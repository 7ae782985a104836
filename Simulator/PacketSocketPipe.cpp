/*
 * Carries bytes over one end of a packet socket. read() takes a whole packet into mRest and hands
 * it out in pieces, going back to the socket only when mRest is empty; write() sends one packet
 * per call. Failures come back as negative PI_ERR codes.
 */
#include "PacketSocketPipe.h"

#include "DesktopLink.h"
#include "WaitReadable.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace HandheldSim {

PacketSocketPipe::PacketSocketPipe(int fd, std::chrono::milliseconds readTimeout)
    : mFd(fd), mReadTimeout(readTimeout)
{
}

PacketSocketPipe::~PacketSocketPipe()
{
    close();
}

bool PacketSocketPipe::makePair(int fds[2])
{
    return ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0;
}

void PacketSocketPipe::close()
{
    if (mFd >= 0) {
        ::close(mFd);
        // Makes a second close harmless, as when the destructor follows an explicit call.
        mFd = -1;
    }
}

int PacketSocketPipe::read(DesktopLink::Bytes &out, size_t maxBytes)
{
    if (maxBytes == 0)
        return 0;
    if (mRest.empty()) {
        if (mFd < 0)
            return PI_ERR_SOCK_DISCONNECTED;
        const int ready = waitReadable(mFd, mReadTimeout);
        if (ready < 0)
            return PI_ERR_SOCK_IO;
        if (ready == 0)
            return 0;
        // A packet is taken whole or lost, so learn its size first.
        ssize_t size;
        do {
            // With MSG_TRUNC the call returns the packet's full length despite the empty buffer,
            // and MSG_PEEK leaves it queued.
            size = ::recv(mFd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        } while (size < 0 && errno == EINTR);
        if (size <= 0)
            return size == 0 ? PI_ERR_SOCK_DISCONNECTED : PI_ERR_SOCK_IO;
        mRest.resize(size_t(size));
        ssize_t n;
        do {
            n = ::recv(mFd, mRest.data(), mRest.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            mRest.clear();
            return n == 0 ? PI_ERR_SOCK_DISCONNECTED : PI_ERR_SOCK_IO;
        }
        mRest.resize(size_t(n));
    }
    // Of a 100-byte packet, a read of 6 leaves 94; a following read of 200 returns those 94 and
    // does not go on to the next packet.
    const size_t n = std::min(maxBytes, mRest.size());
    out.insert(out.end(), mRest.begin(), mRest.begin() + std::ptrdiff_t(n));
    mRest.erase(mRest.begin(), mRest.begin() + std::ptrdiff_t(n));
    return int(n);
}

int PacketSocketPipe::write(const uint8_t *data, size_t size)
{
    if (mFd < 0)
        return PI_ERR_SOCK_DISCONNECTED;
    // An empty packet would read as the end of the link on the other side.
    if (size == 0)
        return 0;
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        n = ::send(mFd, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // Success is 0, not the number of bytes sent.
    return n == ssize_t(size) ? 0 : PI_ERR_SOCK_IO;
}

} // namespace HandheldSim
