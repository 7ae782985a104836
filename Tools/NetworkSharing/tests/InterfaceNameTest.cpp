/*
 * Runs the small text helpers of network sharing through tables of inputs: which interface names
 * are accepted, which unit a list of names yields, how a status word is packed and how two number
 * readers differ. The tests share no state and need neither root nor a network. Most loops print
 * the failing input.
 */
#include "DecimalNumber.h"
#include "InterfaceName.h"
#include "NatStatus.h"

#include <gtest/gtest.h>

using namespace Kx::NetworkSharing;

TEST(InterfaceNameTest, usesOnlyShortPlainNames)
{
    // A Linux interface name holds at most 15 characters. The 15-digit name therefore passes, and
    // the 16-digit one in the next list fails.
    for (const char *name : {"eth0", "ppp3", "wlp2s0", "br-lan.10", "a", "enx00e04c68_0ab", "123456789012345"})
        EXPECT_TRUE(isUsableInterfaceName(name)) << name;
    for (const char *name : {"", "1234567890123456", "eth0\"", "eth0 masquerade", "eth0;", "a/b", "et\nh0", "é0", "eth*"})
        EXPECT_FALSE(isUsableInterfaceName(name)) << name;
}

TEST(InterfaceNameTest, pppUnitIsTheLastPppInterfaces)
{
    struct Case
    {
        std::vector<std::string> interfaces;
        unsigned int unit;
    };
    const Case cases[] = {
        {{}, 0},
        {{"lo", "eth0"}, 0},
        {{"lo", "eth0", "ppp3"}, 3},
        {{"ppp1", "eth0", "ppp12"}, 12},
        {{"ppp7", "ppp"}, 0},              // no digits after "ppp"
        {{"ppp4", "myppp9"}, 0},           // digits must start at the fourth character
        {{"ppp5", "ppp9\"x"}, 5},          // an unusable name is never read
        {{"ppp99999999999999"}, 0},        // too long to be an interface name
    };
    // The last usable name containing "ppp" decides alone, even when it yields 0: after "ppp7", a
    // bare "ppp" gives 0 and not 7.
    for (const Case &c : cases)
        EXPECT_EQ(pppUnit(c.interfaces), c.unit) << testing::PrintToString(c.interfaces);
}

TEST(InterfaceNameTest, statusWordCarriesTheUnitAboveTheChangeBits)
{
    // The unit sits above three low bits: 3 * 8 = 24, and the two change bits add 3, giving 27.
    EXPECT_EQ(NatStatus::compose(NatStatus::kMasqueradeAdded | NatStatus::kForwardingEnabled, 3), 27u);
    EXPECT_EQ(NatStatus::compose(0, 3), 24u);
    EXPECT_EQ(NatStatus::unitOf(27), 3u);
}

TEST(DecimalNumberTest, disarmArgumentReadsLikeAtoi)
{
    // Reading stops at the first character that does not fit, so " 12x" gives 12. A value too
    // large is held at the 32-bit maximum and does not wrap.
    const std::pair<const char *, std::int32_t> cases[] = {
        {"27", 27}, {"0", 0}, {"abc", 0}, {"", 0}, {" 12x", 12}, {"+9", 9}, {"-8", -8}, {"99999999999", 2147483647},
    };
    for (const auto &[text, value] : cases)
        EXPECT_EQ(parseLeadingDecimal(text), value) << text;
}

TEST(DecimalNumberTest, wholeNumbersOnly)
{
    EXPECT_EQ(parseDecimal("4242"), 4242);
    EXPECT_EQ(parseDecimal("-3"), -3);
    for (const char *text : {"", "12 ", " 12", "12a", "0x10", "99999999999999999999"})
        EXPECT_FALSE(parseDecimal(text).has_value()) << text;
}
