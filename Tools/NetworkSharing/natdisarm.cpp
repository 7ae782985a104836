// natdisarm <status>: undoes what natarm reported in its exit status.

#include "DecimalNumber.h"
#include "InterfaceName.h"
#include "IPForwarding.h"
#include "NatState.h"
#include "NatStatus.h"
#include "PacketFilter.h"
#include "ToolStart.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#ifndef CORVANE_NAT_STATE_FILE
#error "CORVANE_NAT_STATE_FILE names the file natarm keeps its changes in"
#endif

using namespace Kx::NetworkSharing;

int main(int argc, char **argv)
{
    if (isHelpRequest(argc, argv)) {
        std::fputs("usage: natdisarm <status>\n"
                   "Undoes what natarm reported in its exit status <status> (decimal), as far as\n"
                   "natarm recorded having changed it: switches IPv4 forwarding off (2), deletes\n"
                   "the masquerade rule (1), and always deletes the forward rule of the PPP unit\n"
                   "<status>/8. Root and the user who ran natarm, while in a seat0 session, may\n"
                   "run it.\n",
                   stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs("natdisarm: expects exactly one argument, natarm's status (see --help); nothing changed\n",
                   stderr);
        return 0;
    }
    const uid_t caller = ::getuid();
    if (!startPrivilegedTool(CallerPolicy::AnySeatSession)) {
        std::fprintf(stderr, "natdisarm: user %u may not change the network settings\n",
                     static_cast<unsigned>(caller));
        return 1;
    }
    std::optional<NatState> state = readNatState(CORVANE_NAT_STATE_FILE);
    if (caller != 0 && (!state || state->user != caller)) {
        std::fprintf(stderr, "natdisarm: user %u did not arm the network sharing; nothing changed\n",
                     static_cast<unsigned>(caller));
        return 1;
    }
    (void)becomeRoot();

    // Read as atoi reads it: an argument that is not a number is 0.
    const auto status = static_cast<std::uint32_t>(parseLeadingDecimal(argv[1]));

    // Only what natarm recorded: forwarding the administrator switched on,
    // or a rule natarm found already there, stays.
    if ((status & NatStatus::kForwardingEnabled) && state && state->forwarding) {
        if (IPForwarding().setEnabled(false))
            state->forwarding = false;
        else
            std::fputs("natdisarm: IPv4 forwarding cannot be switched off\n", stderr);
    }

    PacketFilter filter;
    // By rule number, as the rule was added: the primary interface may have
    // changed since, and a masquerade rule left behind would keep NAT on.
    if ((status & NatStatus::kMasqueradeAdded) && state && state->masquerade) {
        if (filter.deleteRules(PacketFilter::kMasqueradeRule))
            state->masquerade = false;
        else
            std::fprintf(stderr, "natdisarm: %s\n", filter.errorString().c_str());
    }
    if (!filter.deleteRules(PacketFilter::kForwardRule, pppInterfaceName(NatStatus::unitOf(status))))
        std::fprintf(stderr, "natdisarm: %s\n", filter.errorString().c_str());
    // NatStatus::kDaemonStarted is ignored on purpose: a caller's number must
    // not make a root tool end processes by name.
    filter.removeTableIfEmpty();
    if (state && !storeNatState(CORVANE_NAT_STATE_FILE, *state))
        std::fputs("natdisarm: the record of natarm's changes cannot be updated\n", stderr);
    return 0;
}
