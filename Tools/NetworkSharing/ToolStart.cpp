/*
 * Holds the first steps of the privileged tools. startPrivilegedTool has to run before becomeRoot,
 * because it judges the real user ID, which becomeRoot overwrites with 0.
 */
#include "ToolStart.h"

#include "ToolEnvironment.h"

#include <grp.h>
#include <unistd.h>

#include <cstring>

namespace Kx::NetworkSharing {

bool isHelpRequest(int argc, char **argv)
{
    return argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

bool becomeRoot()
{
    return ::setresgid(0, 0, 0) == 0 && ::setgroups(0, nullptr) == 0 && ::setresuid(0, 0, 0) == 0;
}

bool startPrivilegedTool(CallerPolicy policy)
{
    // Cleared before the logind lookup, so that the lookup already runs without the caller's
    // variables.
    clearEnvironment();
    resetUmask();
    return isCallerAllowed(::getuid(), seatUsersFromLogind(), policy);
}

} // namespace Kx::NetworkSharing
