#pragma once

#include <optional>
#include <string>

namespace Kx::NetworkSharing {

// The kernel's IPv4 forwarding switch.
class IPForwarding
{
public:
    explicit IPForwarding(std::string path = "/proc/sys/net/ipv4/ip_forward");

    // Whether forwarding is on; nothing when the switch cannot be read.
    [[nodiscard]] std::optional<bool> isEnabled() const;
    // Turns it on or off; false when the switch cannot be written.
    bool setEnabled(bool enabled) const;

private:
    std::string mPath;
};

} // namespace Kx::NetworkSharing
