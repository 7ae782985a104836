#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace Kx::NetworkSharing {

// What natarm changed and is still to be undone, kept by root between
// natarm and natdisarm: natdisarm undoes this and nothing else, so neither a
// number its caller makes up nor a setting the administrator made is ever
// switched off.
struct NatState
{
    uid_t user = 0;          // who armed the sharing
    bool forwarding = false; // natarm switched IPv4 forwarding on
    bool masquerade = false; // natarm added the masquerade rule

    [[nodiscard]] bool isEmpty() const { return !forwarding && !masquerade; }
    bool operator==(const NatState &) const = default;
};

// "user=N", "forwarding=0|1", "masquerade=0|1", one a line.
std::string formatNatState(const NatState &state);
// Nothing unless the text is exactly what formatNatState writes.
std::optional<NatState> parseNatState(std::string_view text);

// The state in the file at `path`; nothing when there is none, or it is not
// a regular file root owns and only root may write.
std::optional<NatState> readNatState(const std::string &path);
// Writes the state (its folder made 0700), or with an empty state removes
// the file; false when that failed.
bool storeNatState(const std::string &path, const NatState &state);

} // namespace Kx::NetworkSharing
