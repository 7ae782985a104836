/*
 * Drives one nftables table by composing command text and reading listings back as text. Commands
 * go through run(), which leaves the output in mOutput and a failure's message in mError;
 * tableExists() and rules() parse that output. Adding first ensures the table and its chains,
 * whereas deleting lists the rules, selects them by comment and interface, and addresses them by
 * handle. An object holds one library context for its whole life, and each command overwrites the
 * output of the one before.
 */
#include "PacketFilter.h"

#include "InterfaceName.h"

#include <nftables/libnftables.h>

#include <charconv>

namespace Kx::NetworkSharing {

namespace {

constexpr std::string_view kHandleMark = " # handle ";
constexpr std::string_view kCommentMark = "comment \"";
constexpr const char *kTable = "ip corvane";

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Nothing inside is escaped, so text bound for a command must contain no quote; interface names
// are checked before they get here.
std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

} // namespace

// Walks the listing line by line, remembering the current chain. Under "chain postrouting {", the
// line `oifname "eth0" masquerade comment "00010" # handle 4` becomes a rule with chain
// postrouting, comment 00010 and handle 4. Lines without a readable handle are dropped.
std::vector<FilterRule> parseRuleListing(std::string_view listing)
{
    std::vector<FilterRule> rules;
    std::string chain;
    while (!listing.empty()) {
        const std::size_t end = listing.find('\n');
        const std::string_view line = trimmed(listing.substr(0, end));
        // A last line without a newline uses up the rest, so the loop ends.
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);

        if (startsWith(line, "chain ")) {
            const std::string_view rest = line.substr(6);
            // The name ends at the first space, which cuts off the brace and the chain's own
            // handle.
            chain = std::string(rest.substr(0, rest.find(' ')));
            continue;
        }
        if (line.empty() || chain.empty() || startsWith(line, "table ") || startsWith(line, "type ")
            || startsWith(line, "policy ") || line == "}")
            continue;
        // Searched from the end, so the same words inside a rule's comment don't cut the rule
        // short.
        const std::size_t mark = line.rfind(kHandleMark);
        if (mark == std::string_view::npos)
            continue;
        FilterRule rule;
        rule.chain = chain;
        rule.text = std::string(line.substr(0, mark));
        const std::string_view handle = line.substr(mark + kHandleMark.size());
        const auto [stop, error] = std::from_chars(handle.data(), handle.data() + handle.size(), rule.handle);
        if (error != std::errc() || stop != handle.data() + handle.size())
            continue;
        const std::size_t comment = rule.text.find(kCommentMark);
        if (comment != std::string::npos) {
            const std::size_t from = comment + kCommentMark.size();
            const std::size_t to = rule.text.find('"', from);
            if (to != std::string::npos)
                rule.comment = rule.text.substr(from, to - from);
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

bool ruleNamesInterface(const FilterRule &rule, std::string_view name)
{
    // The quotes make the match exact: "ppp1" is not found in a rule for "ppp10".
    const std::string wanted = quoted(name);
    for (std::string_view key : {"iifname ", "oifname "}) {
        if (rule.text.find(std::string(key) + wanted) != std::string::npos)
            return true;
    }
    return false;
}

PacketFilter::PacketFilter()
    : mContext(nft_ctx_new(NFT_CTX_DEFAULT))
{
    if (!mContext)
        return;
    // Without handles in the output parseRuleListing would find no rules, and deleteRules would
    // have nothing to address them by.
    nft_ctx_output_set_flags(mContext, NFT_CTX_OUTPUT_HANDLE);
    // run() reads both buffers, so a context that lacks either is given up and the object becomes
    // invalid.
    if (nft_ctx_buffer_output(mContext) != 0 || nft_ctx_buffer_error(mContext) != 0) {
        nft_ctx_free(mContext);
        mContext = nullptr;
    }
}

PacketFilter::~PacketFilter()
{
    if (mContext)
        nft_ctx_free(mContext);
}

bool PacketFilter::isValid() const
{
    return mContext != nullptr;
}

const std::string &PacketFilter::errorString() const
{
    return mError;
}

// Old output is cleared first, so a failed command can't pass off an earlier listing as its own.
// mError is not cleared on success and keeps the last failure's text.
bool PacketFilter::run(const std::string &commands)
{
    mOutput.clear();
    if (!mContext) {
        mError = "the packet filter library could not be set up";
        return false;
    }
    const int result = nft_run_cmd_from_buffer(mContext, commands.c_str());
    // Copied because the buffer belongs to the library and changes with the next command.
    if (const char *output = nft_ctx_get_output_buffer(mContext))
        mOutput = output;
    if (result != 0) {
        const char *error = nft_ctx_get_error_buffer(mContext);
        mError = error && *error ? error : "packet filter command failed";
        while (!mError.empty() && mError.back() == '\n')
            mError.pop_back();
        return false;
    }
    return true;
}

std::vector<FilterRule> PacketFilter::rules()
{
    // Listing a missing table is an error; checking first keeps errorString()
    // for real failures.
    if (!tableExists())
        return {};
    if (!run(std::string("list table ") + kTable))
        return {};
    return parseRuleListing(mOutput);
}

bool PacketFilter::tableExists()
{
    if (!run("list tables ip"))
        return false;
    std::string_view listing = mOutput;
    while (!listing.empty()) {
        const std::size_t end = listing.find('\n');
        std::string_view line = trimmed(listing.substr(0, end));
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        // With handles switched on the line reads like "table ip corvane # handle 3", so the tail
        // is cut before comparing.
        if (const std::size_t mark = line.find(" #"); mark != std::string_view::npos)
            line = trimmed(line.substr(0, mark));
        if (line == std::string("table ") + kTable)
            return true;
    }
    return false;
}

bool PacketFilter::hasRule(std::string_view comment)
{
    for (const FilterRule &rule : rules()) {
        if (rule.comment == comment)
            return true;
    }
    return false;
}

// "add" accepts a table or chain that already exists, so this can run before every new rule
// without disturbing the rules in place.
bool PacketFilter::ensureTable()
{
    return run(std::string("add table ") + kTable + "\n"
               + "add chain " + kTable + " postrouting { type nat hook postrouting priority srcnat; policy accept; }\n"
               + "add chain " + kTable + " forward { type filter hook forward priority filter; policy accept; }\n");
}

bool PacketFilter::addMasquerade(std::string_view interfaceName)
{
    if (!isUsableInterfaceName(interfaceName) || !ensureTable())
        return false;
    // Adding a rule appends it even when an identical one exists; hasRule tells beforehand whether
    // one is there.
    return run(std::string("add rule ") + kTable + " postrouting oifname " + quoted(interfaceName)
               + " masquerade comment " + quoted(kMasqueradeRule) + "\n");
}

bool PacketFilter::addForwardAccept(std::string_view interfaceName)
{
    if (!isUsableInterfaceName(interfaceName) || !ensureTable())
        return false;
    const std::string rule = std::string("add rule ") + kTable + " forward ";
    const std::string tail = " accept comment " + quoted(kForwardRule) + "\n";
    // Both directions go in one command buffer, which nftables applies as a single transaction, so
    // one rule is not left without the other.
    return run(rule + "iifname " + quoted(interfaceName) + tail + rule + "oifname " + quoted(interfaceName) + tail);
}

bool PacketFilter::deleteRules(std::string_view comment, std::string_view interfaceName)
{
    // An empty name means every interface, so an unusable one is refused rather than treated as
    // empty.
    if (!interfaceName.empty() && !isUsableInterfaceName(interfaceName))
        return false;
    std::string commands;
    for (const FilterRule &rule : rules()) {
        if (rule.comment != comment || (!interfaceName.empty() && !ruleNamesInterface(rule, interfaceName)))
            continue;
        // Deletions are gathered and run together, so either all the selected rules go or none.
        // The handle singles out one rule even where several share a comment.
        commands += std::string("delete rule ") + kTable + " " + rule.chain + " handle " + std::to_string(rule.handle)
            + "\n";
    }
    // Having no matching rule counts as success.
    return commands.empty() || run(commands);
}

bool PacketFilter::removeTableIfEmpty()
{
    if (!tableExists())
        return true;
    if (!rules().empty())
        return true;
    // Takes the two base chains along, which rules() does not report and which therefore don't
    // keep the table alive.
    return run(std::string("delete table ") + kTable + "\n");
}

} // namespace Kx::NetworkSharing
