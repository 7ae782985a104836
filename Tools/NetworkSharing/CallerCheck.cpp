/*
 * Judges a calling user by two separate tests: presence at the seat and membership of a group.
 * Each test has a half that asks the system and a half that only compares values, so
 * seatUsersFromLogind fills the SeatUsers that isCallerAllowed weighs, and callerHoldsGroup
 * gathers the ids that holdsGroup compares.
 */
#include "CallerCheck.h"

#include <grp.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace Kx::NetworkSharing {

namespace {

constexpr const char *kSeat = "seat0";

} // namespace

SeatUsers seatUsersFromLogind()
{
    SeatUsers seat;
    char *session = nullptr;
    uid_t uid = 0;
    // On failure hasActiveUser stays false, so the default activeUser of 0 isn't taken for root
    // sitting at the seat.
    if (sd_seat_get_active(kSeat, &session, &uid) >= 0) {
        seat.hasActiveUser = true;
        seat.activeUser = uid;
    }
    std::free(session);

    char **sessions = nullptr;
    uid_t *uids = nullptr;
    unsigned int uidCount = 0;
    if (sd_seat_get_sessions(kSeat, &sessions, &uids, &uidCount) >= 0 && uids)
        seat.sessionUsers.assign(uids, uids + uidCount);
    if (sessions) {
        // The array ends in a null pointer and each string is its own allocation, so the strings
        // must be freed before the array.
        for (char **each = sessions; *each; ++each)
            std::free(*each);
        std::free(sessions);
    }
    std::free(uids);
    return seat;
}

bool isCallerAllowed(uid_t realUser, const SeatUsers &seat, CallerPolicy policy)
{
    if (realUser == 0)
        return true;
    if (seat.hasActiveUser && seat.activeUser == realUser)
        return true;
    // A user switch must not leave the previous user's translation on, so
    // undoing is open to everyone still logged in at the seat.
    if (policy == CallerPolicy::AnySeatSession)
        return std::find(seat.sessionUsers.begin(), seat.sessionUsers.end(), realUser) != seat.sessionUsers.end();
    return false;
}

bool holdsGroup(gid_t group, gid_t realGroup, const std::vector<gid_t> &groups)
{
    return realGroup == group || std::find(groups.begin(), groups.end(), group) != groups.end();
}

bool callerHoldsGroup(const char *name)
{
    const struct group *entry = ::getgrnam(name);
    if (!entry)
        return false;
    const gid_t wanted = entry->gr_gid;
    const int count = ::getgroups(0, nullptr);
    // The call with size 0 only counts; a count of 0 leaves the list empty and just the real group
    // to compare.
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) != count)
        return false;
    return holdsGroup(wanted, ::getgid(), groups);
}

} // namespace Kx::NetworkSharing
