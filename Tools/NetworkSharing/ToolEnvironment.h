#pragma once

#include <optional>
#include <string>

namespace Kx::NetworkSharing {

// The value of the variable `name`, if set. Read before
// clearEnvironment() for the few variables a tool takes from its caller.
std::optional<std::string> environmentVariable(const char *name);

// Empties the environment, so nothing the caller set (loader, locale,
// resolver or library variables) reaches the privileged code or what it runs.
void clearEnvironment();

// Sets the process umask to 022: files and folders a tool creates get the
// modes it asks for, whatever umask the caller left.
void resetUmask();

} // namespace Kx::NetworkSharing
