/*
 * Reads and writes a one-digit switch file, opening it anew for each call, so no descriptor or
 * remembered value outlives one.
 */
#include "IPForwarding.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace Kx::NetworkSharing {

IPForwarding::IPForwarding(std::string path)
    : mPath(std::move(path))
{
}

std::optional<bool> IPForwarding::isEnabled() const
{
    const int fd = ::open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char value[16] = {};
    ssize_t got = 0;
    do {
        got = ::read(fd, value, sizeof value - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    // Empty or non-numeric content means unknown rather than off; a leading digit other than 0
    // counts as on, so "2" gives true.
    if (got <= 0 || value[0] < '0' || value[0] > '9')
        return std::nullopt;
    return value[0] != '0';
}

bool IPForwarding::setEnabled(bool enabled) const
{
    const int fd = ::open(mPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const char value[] = {enabled ? '1' : '0', '\n'};
    ssize_t written = 0;
    do {
        written = ::write(fd, value, sizeof value);
    } while (written < 0 && errno == EINTR);
    const bool closed = ::close(fd) == 0;
    // A short write or a failed close counts as failure too.
    return written == static_cast<ssize_t>(sizeof value) && closed;
}

} // namespace Kx::NetworkSharing
