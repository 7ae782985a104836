/*
 * Wraps the process's environment and umask; values are handed out as copies, so they stay valid
 * after the environment is cleared.
 */
#include "ToolEnvironment.h"

#include <sys/stat.h>

#include <cstdlib>

namespace Kx::NetworkSharing {

std::optional<std::string> environmentVariable(const char *name)
{
    // A variable set to nothing gives an empty string, not nullopt.
    if (const char *value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

void clearEnvironment()
{
    ::clearenv();
}

void resetUmask()
{
    ::umask(022);
}

} // namespace Kx::NetworkSharing
