#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace Kx::NetworkSharing {

// The whole of the small file at `path`, when it is a regular file (no link
// followed, no FIFO waited on) that `owner` owns, nobody else may write, and
// holds 1 to `maxSize` bytes; nothing otherwise.
std::optional<std::string> readOwnedFile(const std::string &path, uid_t owner, std::size_t maxSize);

} // namespace Kx::NetworkSharing
