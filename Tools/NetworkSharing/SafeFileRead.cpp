/*
 * Opens the file first and then checks the open descriptor, so the checks and the read concern the
 * same file even if the path is replaced in between.
 */
#include "SafeFileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Kx::NetworkSharing {

std::optional<std::string> readOwnedFile(const std::string &path, uid_t owner, std::size_t maxSize)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    const bool safe = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == owner
                      && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    // One byte more than allowed, to notice a longer file.
    std::string text(maxSize + 1, '\0');
    ssize_t got = -1;
    if (safe) {
        do {
            got = ::read(fd, text.data(), text.size());
        } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    // With maxSize 32 the buffer holds 33 bytes, and a read of 33 means the file is too long. Zero
    // is an empty file, and -1 stands for a failed check or read.
    if (got <= 0 || static_cast<std::size_t>(got) > maxSize)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
    return text;
}

} // namespace Kx::NetworkSharing
