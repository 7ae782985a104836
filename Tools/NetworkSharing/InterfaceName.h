#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Kx::NetworkSharing {

// Whether `name` may go into a packet-filter rule: 1 to 15 characters of
// [A-Za-z0-9_.-]. A name from anywhere else is never used.
bool isUsableInterfaceName(std::string_view name);

// The unit of the PPP interface among `interfaces` (in index order): the
// last usable name containing "ppp" wins, its unit being the decimal digits
// from its fourth character on (0 when there are none); 0 without one.
unsigned int pppUnit(const std::vector<std::string> &interfaces);

// "ppp" and `unit`.
std::string pppInterfaceName(unsigned int unit);

} // namespace Kx::NetworkSharing
