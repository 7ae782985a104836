#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Kx::NetworkSharing {

// The file a user's monitor keeps while it shares its network with a
// handheld: one decimal line, the session's cookie, readable by that user
// alone. Its folder is the user's runtime folder (`runtimeFolder`, the
// caller's XDG_RUNTIME_DIR when it is an absolute path, else
// /run/user/<uid>) and "corvane".
std::string sharingSessionPath(const std::optional<std::string> &runtimeFolder, uid_t user);

// The cookie of `user`'s sharing session at `path`, read with that user's
// own file rights (a set-user-ID tool reads nothing there its caller could
// not), from a regular file the user owns that nobody else may write.
// Nothing without a session.
std::optional<std::uint32_t> readSharingSession(const std::string &path, uid_t user, gid_t group);

} // namespace Kx::NetworkSharing
