/*
 * Checks the decision on who may change the network as a table, running each caller and seat state
 * against both policies, and checks group membership separately. The seat states and group lists
 * are given as plain values, so these checks need no logind session and no real groups.
 */
#include "CallerCheck.h"

#include <gtest/gtest.h>

using namespace Kx::NetworkSharing;

namespace {

struct CallerCase
{
    const char *name;
    uid_t caller;
    SeatUsers seat;
    bool allowedToArm;    // CallerPolicy::ActiveSeatUser
    bool allowedToDisarm; // CallerPolicy::AnySeatSession

    // GoogleTest prints a parameter through this, so a failure shows the case's name instead of
    // raw bytes.
    friend void PrintTo(const CallerCase &c, std::ostream *out) { *out << c.name; }
};

// Nobody is active and nobody is listed; the table expects only uid 0 to pass.
const SeatUsers kNoLogind {};
const SeatUsers kSwitchedSeat {true, 1001, {1000, 1001}}; // 1000 switched to 1001

class CallerCheckTest : public testing::TestWithParam<CallerCase>
{
};

TEST_P(CallerCheckTest, decidesWhoMayChangeTheNetwork)
{
    const CallerCase &c = GetParam();
    EXPECT_EQ(isCallerAllowed(c.caller, c.seat, CallerPolicy::ActiveSeatUser), c.allowedToArm);
    EXPECT_EQ(isCallerAllowed(c.caller, c.seat, CallerPolicy::AnySeatSession), c.allowedToDisarm);
}

// The lambda at the end makes each case's name part of its test name, so names must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Callers, CallerCheckTest,
    testing::Values(CallerCase {"rootWithoutLogind", 0, kNoLogind, true, true},
                    CallerCase {"userWithoutLogind", 1000, kNoLogind, false, false},
                    CallerCase {"activeSeatUser", 1001, kSwitchedSeat, true, true},
                    CallerCase {"switchedAwayUserMayOnlyUndo", 1000, kSwitchedSeat, false, true},
                    CallerCase {"userWithoutSeatSession", 1002, kSwitchedSeat, false, false},
                    CallerCase {"sessionListWithoutActiveSession", 1000, SeatUsers {false, 0, {1000}}, false, true},
                    // uid 0 in an empty active record must not stand for an active root session of someone else
                    CallerCase {"noActiveSessionIsNotUidZero", 1000, SeatUsers {false, 0, {}}, false, false}),
    [](const testing::TestParamInfo<CallerCase> &info) { return std::string(info.param.name); });

} // namespace

TEST(CallerGroupTest, theRealOrASupplementaryGroupCounts)
{
    constexpr gid_t dip = 30;
    // The real group is enough even with an empty list; the next check finds the group in the
    // middle of the list while the real group differs.
    EXPECT_TRUE(holdsGroup(dip, dip, {}));
    EXPECT_TRUE(holdsGroup(dip, 1000, {24, dip, 100}));
    EXPECT_FALSE(holdsGroup(dip, 1000, {24, 100}));
    EXPECT_FALSE(holdsGroup(dip, 1000, {}));
}
