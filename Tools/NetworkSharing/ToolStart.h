#pragma once

#include "CallerCheck.h"

namespace Kx::NetworkSharing {

// Whether a tool's only argument asks for its usage text.
bool isHelpRequest(int argc, char **argv);

// The start every tool shares once it has read what it takes from its
// environment: clears the environment, resets the umask and says whether the
// real user may use it (see isCallerAllowed).
bool startPrivilegedTool(CallerPolicy policy);

// Once the caller is checked: the real and saved IDs become root's too, so
// that the system libraries see an ordinary root process rather than a
// set-user-ID one (whose caller's rights some of them go by). False when
// that failed.
bool becomeRoot();

} // namespace Kx::NetworkSharing
