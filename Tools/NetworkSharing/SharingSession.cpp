/*
 * Works out where a user's session file lies and reads its number under that user's file-system
 * IDs, switching back before returning.
 */
#include "SharingSession.h"

#include "PppkickCookie.h"

#include <sys/fsuid.h>
#include <unistd.h>

namespace Kx::NetworkSharing {

std::string sharingSessionPath(const std::optional<std::string> &runtimeFolder, uid_t user)
{
    // An unset, empty or relative value falls back to the default, so user 1000 gets
    // /run/user/1000/corvane/sharing-session.
    const std::string folder = runtimeFolder && !runtimeFolder->empty() && runtimeFolder->front() == '/'
                                   ? *runtimeFolder
                                   : "/run/user/" + std::to_string(user);
    return folder + "/corvane/sharing-session";
}

std::optional<std::uint32_t> readSharingSession(const std::string &path, uid_t user, gid_t group)
{
    // The path comes from the caller: open it as the caller would.
    const uid_t ownUser = ::geteuid();
    const gid_t ownGroup = ::getegid();
    ::setfsgid(group);
    ::setfsuid(user);
    // Kept in a variable so that both IDs are restored first, whether or not a cookie was found.
    std::optional<std::uint32_t> cookie = readCookieFile(path, user);
    ::setfsuid(ownUser);
    ::setfsgid(ownGroup);
    return cookie;
}

} // namespace Kx::NetworkSharing
