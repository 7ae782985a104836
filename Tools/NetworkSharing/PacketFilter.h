#pragma once

#include <string>
#include <string_view>
#include <vector>

struct nft_ctx;

namespace Kx::NetworkSharing {

// One rule of the suite's table as the packet filter lists it.
struct FilterRule
{
    std::string chain;
    std::string text;    // the rule as listed, without its handle
    std::string comment; // the rule number it was added under
    unsigned long handle = 0;

    bool operator==(const FilterRule &) const = default;
};

// The rules in a listing of the table with handles (nft -a list table).
std::vector<FilterRule> parseRuleListing(std::string_view listing);

// Whether `rule` matches the interface `name` (its iifname or oifname).
bool ruleNamesInterface(const FilterRule &rule, std::string_view name);

// The suite's packet-filter table "ip corvane", through libnftables. Its two
// base chains stand for the old firewall's numbered rules, each rule
// carrying its number as comment: 00010 masquerades what leaves by the
// primary interface (nat postrouting), 01000 lets the PPP interface's
// traffic through (filter forward). Interface names must be usable ones
// (isUsableInterfaceName); nothing is added for any other.
class PacketFilter
{
public:
    static constexpr std::string_view kMasqueradeRule = "00010";
    static constexpr std::string_view kForwardRule = "01000";

    PacketFilter();
    ~PacketFilter();
    PacketFilter(const PacketFilter &) = delete;
    PacketFilter &operator=(const PacketFilter &) = delete;

    // False when libnftables could not be set up; every call then fails.
    [[nodiscard]] bool isValid() const;

    // The table's rules; none when it does not exist.
    [[nodiscard]] std::vector<FilterRule> rules();
    [[nodiscard]] bool hasRule(std::string_view comment);

    bool addMasquerade(std::string_view interfaceName);
    bool addForwardAccept(std::string_view interfaceName);
    // Deletes the table's rules carrying `comment`; with an interface name,
    // only those naming that interface.
    bool deleteRules(std::string_view comment, std::string_view interfaceName = {});
    // Deletes the table once no rule is left in it.
    bool removeTableIfEmpty();

    // What libnftables said about the last failed command.
    [[nodiscard]] const std::string &errorString() const;

private:
    bool tableExists();
    bool ensureTable();
    bool run(const std::string &commands);

    nft_ctx *mContext = nullptr;
    std::string mOutput;
    std::string mError;
};

} // namespace Kx::NetworkSharing
