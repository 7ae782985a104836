#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Kx::NetworkSharing {

// The caller number pppkick expects, from the file at `path`: one decimal
// line of a 32-bit number. Nothing when the file is missing, not a regular
// file, not owned by `owner` (pppkick's effective user), writable by group or
// others, or holds anything else.
std::optional<std::uint32_t> readCookieFile(const std::string &path, uid_t owner);

// Whether the caller's `CV_MAGIC_COOKIE` value names `expected` in decimal.
bool cookieMatches(const std::optional<std::string> &variable, std::uint32_t expected);

// Whether the caller's `CV_MAGIC_PID` value names `parent` in decimal.
bool parentMatches(const std::optional<std::string> &variable, pid_t parent);

} // namespace Kx::NetworkSharing
