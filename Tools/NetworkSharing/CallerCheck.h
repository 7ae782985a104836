#pragma once

#include <sys/types.h>

#include <vector>

namespace Kx::NetworkSharing {

// Who sits at the machine's first seat, as the login manager tells it. Empty
// when no login manager runs, so that only root may use the tools then.
struct SeatUsers
{
    bool hasActiveUser = false;
    uid_t activeUser = 0;
    std::vector<uid_t> sessionUsers; // every user with a session on the seat
};

enum class CallerPolicy {
    ActiveSeatUser, // root or the user of the seat's active session
    AnySeatSession, // also any user with a session on the seat
};

// The seat's users from logind's state; empty without logind.
SeatUsers seatUsersFromLogind();

// Whether the real user `realUser` may have a tool change the system.
bool isCallerAllowed(uid_t realUser, const SeatUsers &seat, CallerPolicy policy);

// Whether a process of the real group `realGroup` and the supplementary
// groups `groups` holds `group`.
bool holdsGroup(gid_t group, gid_t realGroup, const std::vector<gid_t> &groups);

// Whether this process's caller holds the group named `name` (its real or
// one of its supplementary groups), as pppd asks of callers other than root.
// False when the system has no such group.
bool callerHoldsGroup(const char *name);

} // namespace Kx::NetworkSharing
