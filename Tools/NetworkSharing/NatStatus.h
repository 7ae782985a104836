#pragma once

#include <cstdint>

namespace Kx::NetworkSharing {

// natarm's exit status, handed back to natdisarm: what it changed, and the
// PPP unit from bit 3 on (an exit status keeps 8 bits, so units 0 to 31).
namespace NatStatus {

constexpr std::uint32_t kMasqueradeAdded = 1;   // rule 00010 added
constexpr std::uint32_t kForwardingEnabled = 2; // IP forwarding was off
// Once: the translation daemon started. Masquerading needs none, so natarm
// never sets it and natdisarm never acts on it.
constexpr std::uint32_t kDaemonStarted = 4;
constexpr unsigned int kUnitShift = 3;

constexpr std::uint32_t compose(std::uint32_t changes, unsigned int unit)
{
    return changes | (std::uint32_t(unit) << kUnitShift);
}

constexpr unsigned int unitOf(std::uint32_t status)
{
    return status >> kUnitShift;
}

} // namespace NatStatus

} // namespace Kx::NetworkSharing
