#pragma once

#include "CallerCheck.h"

namespace Kx::NetworkSharing {

// Whether a tool's only argument asks for its usage text.
bool isHelpRequest(int argc, char **argv);

// The start every tool shares once it has read what it takes from its
// environment: clears the environment, resets the umask and says whether the
// real user may use it (see isCallerAllowed).
bool startPrivilegedTool(CallerPolicy policy);

} // namespace Kx::NetworkSharing
