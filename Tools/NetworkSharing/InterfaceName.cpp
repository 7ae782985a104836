/*
 * Checks interface names and converts between PPP names and unit numbers. pppUnit passes over
 * names that isUsableInterfaceName refuses.
 */
#include "InterfaceName.h"

#include <charconv>

namespace Kx::NetworkSharing {

namespace {

constexpr std::size_t kMaxInterfaceNameLength = 15; // IFNAMSIZ less the terminator
constexpr std::size_t kUnitOffset = 3;

bool isInterfaceNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
        || c == '-';
}

} // namespace

bool isUsableInterfaceName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxInterfaceNameLength)
        return false;
    for (char c : name) {
        if (!isInterfaceNameCharacter(c))
            return false;
    }
    return true;
}

unsigned int pppUnit(const std::vector<std::string> &interfaces)
{
    unsigned int unit = 0;
    for (const std::string &name : interfaces) {
        if (!isUsableInterfaceName(name) || name.find("ppp") == std::string::npos)
            continue;
        // Starts at 0 for each name, so "ppp4" followed by a plain "ppp" ends in unit 0, not 4.
        unsigned int parsed = 0;
        if (name.size() > kUnitOffset) {
            const char *first = name.data() + kUnitOffset;
            // Digits are read up to the first other character: "ppp12a" gives 12. Without a digit
            // at that place, or with a number too large for the type, the unit is 0.
            const auto [end, error] = std::from_chars(first, name.data() + name.size(), parsed);
            if (error != std::errc())
                parsed = 0;
        }
        unit = parsed;
    }
    return unit;
}

std::string pppInterfaceName(unsigned int unit)
{
    return "ppp" + std::to_string(unit);
}

} // namespace Kx::NetworkSharing
