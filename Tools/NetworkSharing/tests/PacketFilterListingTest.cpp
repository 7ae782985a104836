/*
 * Feeds fixed nft listings to the parser and checks the rules it returns, without running nft or
 * needing root. Each rule keeps the chain it was found in, its text, its comment and its handle.
 * The interface match is then tried on the same parsed rules, because it must tell apart names
 * where one begins with the other.
 */
#include "PacketFilter.h"

#include <gtest/gtest.h>

using namespace Kx::NetworkSharing;

namespace {

// As `nft -a list table ip corvane` prints the table natarm leaves.
constexpr const char *kArmedTable = "table ip corvane { # handle 1\n"
                                    "\tchain postrouting { # handle 1\n"
                                    "\t\ttype nat hook postrouting priority srcnat; policy accept;\n"
                                    "\t\toifname \"eth0\" masquerade comment \"00010\" # handle 3\n"
                                    "\t}\n"
                                    "\n"
                                    "\tchain forward { # handle 2\n"
                                    "\t\ttype filter hook forward priority filter; policy accept;\n"
                                    "\t\tiifname \"ppp3\" accept comment \"01000\" # handle 4\n"
                                    "\t\toifname \"ppp3\" accept comment \"01000\" # handle 5\n"
                                    "\t\toifname \"ppp30\" accept # handle 6\n"
                                    "\t}\n"
                                    "}\n";

} // namespace

TEST(PacketFilterListingTest, readsRulesWithChainCommentAndHandle)
{
    // The table and chain lines carry handles too, but they are not rules, and the "type" lines
    // have none. A rule's text ends before its handle, and a rule without a comment gets an empty
    // one.
    const std::vector<FilterRule> expected = {
        {"postrouting", "oifname \"eth0\" masquerade comment \"00010\"", "00010", 3},
        {"forward", "iifname \"ppp3\" accept comment \"01000\"", "01000", 4},
        {"forward", "oifname \"ppp3\" accept comment \"01000\"", "01000", 5},
        {"forward", "oifname \"ppp30\" accept", "", 6},
    };
    EXPECT_EQ(parseRuleListing(kArmedTable), expected);
}

TEST(PacketFilterListingTest, emptyTableAndMalformedHandlesGiveNoRules)
{
    EXPECT_TRUE(parseRuleListing("table ip corvane { # handle 1\n\tchain forward { # handle 2\n"
                                 "\t\ttype filter hook forward priority filter; policy accept;\n\t}\n}\n")
                    .empty());
    // A handle that is not a number drops the rule, since a rule can only be deleted by its
    // handle.
    EXPECT_TRUE(parseRuleListing("\tchain forward {\n\t\toifname \"ppp3\" accept # handle x\n").empty());
    EXPECT_TRUE(parseRuleListing("").empty());
}

TEST(PacketFilterListingTest, interfaceIsMatchedAsAWholeQuotedName)
{
    const std::vector<FilterRule> rules = parseRuleListing(kArmedTable);
    // Stops the test here if the count is wrong, as the lines below index into the vector.
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_TRUE(ruleNamesInterface(rules[1], "ppp3"));
    EXPECT_TRUE(ruleNamesInterface(rules[2], "ppp3"));
    // "ppp3" is the beginning of "ppp30", so a plain text search without the closing quote would
    // match the wrong rule.
    EXPECT_FALSE(ruleNamesInterface(rules[3], "ppp3"));
    EXPECT_FALSE(ruleNamesInterface(rules[0], "eth"));
}
