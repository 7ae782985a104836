// natdisarm <status>: undoes what natarm reported in its exit status.

#include "DecimalNumber.h"
#include "InterfaceName.h"
#include "IPForwarding.h"
#include "NatStatus.h"
#include "PacketFilter.h"
#include "ToolStart.h"

#include <unistd.h>

#include <cstdio>

using namespace Kx::NetworkSharing;

int main(int argc, char **argv)
{
    if (isHelpRequest(argc, argv)) {
        std::fputs("usage: natdisarm <status>\n"
                   "Undoes what natarm reported in its exit status <status> (decimal): switches\n"
                   "IPv4 forwarding off (2), deletes the masquerade rule (1), and always deletes\n"
                   "the forward rule of the PPP unit <status>/8. Root, the active seat0 user and\n"
                   "any user with a seat0 session may run it.\n",
                   stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs("natdisarm: expects exactly one argument, natarm's status (see --help); nothing changed\n",
                   stderr);
        return 0;
    }
    if (!startPrivilegedTool(CallerPolicy::AnySeatSession)) {
        std::fprintf(stderr, "natdisarm: user %u may not change the network settings\n",
                     static_cast<unsigned>(::getuid()));
        return 1;
    }

    // Read as atoi reads it: an argument that is not a number is 0.
    const auto status = static_cast<std::uint32_t>(parseLeadingDecimal(argv[1]));

    if (status & NatStatus::kForwardingEnabled)
        IPForwarding().setEnabled(false);

    PacketFilter filter;
    // By rule number, as the rule was added: the primary interface may have
    // changed since, and a masquerade rule left behind would keep NAT on.
    if ((status & NatStatus::kMasqueradeAdded) && !filter.deleteRules(PacketFilter::kMasqueradeRule))
        std::fprintf(stderr, "natdisarm: %s\n", filter.errorString().c_str());
    if (!filter.deleteRules(PacketFilter::kForwardRule, pppInterfaceName(NatStatus::unitOf(status))))
        std::fprintf(stderr, "natdisarm: %s\n", filter.errorString().c_str());
    // NatStatus::kDaemonStarted is ignored on purpose: a caller's number must
    // not make a root tool end processes by name.
    filter.removeTableIfEmpty();
    return 0;
}
