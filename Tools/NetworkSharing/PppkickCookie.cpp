#include "PppkickCookie.h"

#include "DecimalNumber.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>

namespace Kx::NetworkSharing {

namespace {

// A 32-bit number and a line end, with room to notice anything longer.
constexpr std::size_t kMaxCookieFileSize = 32;

bool isDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

std::optional<std::uint32_t> readCookieFile(const std::string &path, uid_t owner)
{
    // No blocking on a FIFO put in its place, no following a link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    const bool safe = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == owner
        && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    char buffer[kMaxCookieFileSize + 1] = {};
    ssize_t got = -1;
    if (safe) {
        do {
            got = ::read(fd, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    if (got <= 0 || static_cast<std::size_t>(got) > kMaxCookieFileSize)
        return std::nullopt;

    std::string_view text(buffer, static_cast<std::size_t>(got));
    if (text.back() == '\n')
        text.remove_suffix(1);
    if (!isDigits(text))
        return std::nullopt;
    const auto value = parseDecimal(text);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

bool cookieMatches(const std::optional<std::string> &variable, std::uint32_t expected)
{
    if (!variable || !isDigits(*variable))
        return false;
    const auto value = parseDecimal(*variable);
    return value && *value == expected;
}

bool parentMatches(const std::optional<std::string> &variable, pid_t parent)
{
    if (!variable || !isDigits(*variable))
        return false;
    const auto value = parseDecimal(*variable);
    return value && *value == parent;
}

} // namespace Kx::NetworkSharing
