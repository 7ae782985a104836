#pragma once

#include <string>
#include <vector>

namespace Kx::NetworkSharing {

// Network facts read from the kernel's routing socket (rtnetlink). Each
// answers an empty value when it cannot be found; callers then work without.

// The interface of the IPv4 default route in the main table (the lowest
// metric when there are several).
std::string primaryInterface();

// The first IPv4 address of the primary interface, dotted.
std::string primaryIPv4Address();

// Every interface name, in index order.
std::vector<std::string> interfaceNames();

} // namespace Kx::NetworkSharing
