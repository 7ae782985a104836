/*
 * Checks two conversions into the kit's result codes against fixed tables: one for the library's
 * signed results, one for handheld error numbers. The first depends on whether the call concerned
 * a card, so each case pairs a result with that flag.
 */
#include "ConvertPilotLinkError.h"

#include "SyncErrorCodes.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *name;
    int32_t result;
    bool cardFlag;
    uint32_t expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class ConvertPilotLinkErrorTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(ConvertPilotLinkErrorTest, convertsLibraryResults)
{
    const Case &c = GetParam();
    // Socket 0: the library's own code is the one looked up.
    EXPECT_EQ(ConvertPilotLinkError(c.result, c.cardFlag, 0), c.expected) << c.name;
}

// With the card flag, -202 becomes 0x2A00 + 0xCA = 0x2ACA; -255 is the last to fit, and -256 falls
// back to plain 256. Positive results count as success.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertPilotLinkErrorTest,
    ::testing::Values(Case{"success", 0, false, 0}, Case{"positiveCount", 120, true, 0},
                      Case{"timeout", -202, false, 202}, Case{"timeoutOnCard", -202, true, 0x2ACA},
                      Case{"cardRangeEdge", -255, true, 0x2AFF}, Case{"beyondCardRange", -256, true, 256},
                      Case{"handheldErrorWithoutSocket", -301, true, 301}, Case{"ioError", -204, false, 204},
                      Case{"minusOneOnCard", -1, true, 0x2A01}, Case{"minusFiveNoCard", -5, false, 0x4003},
                      Case{"minusEighteen", -18, false, kSyncErrHandheldCancelled}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The array index is the handheld's error number. Its 22 entries cover 0 to 21, so 22 is the first
// value returned unchanged.
TEST(KitCodeForDlpErrorTest, everyHandheldErrorHasItsKitCode)
{
    const uint32_t expected[] = {0,      0x4015, 0x400E, 0x4013, 0x4017, 0x4003, 0x400D, 0x400C,
                                 0x4403, 0x400B, 0x4004, 0x4007, 0x4006, 0x400E, 0x4009, 0x4009,
                                 0x4014, 0x4018, 0x10004405, 0x4010, 0x4011, 0x4017};
    for (uint32_t e = 0; e < std::size(expected); ++e)
        EXPECT_EQ(kitCodeForDlpError(e), expected[e]) << "handheld error " << e;
    EXPECT_EQ(kitCodeForDlpError(22), 22u);
    EXPECT_EQ(kitCodeForDlpError(0x2A07), 0x2A07u) << "card codes pass through";
}

} // namespace
