// natarm: turns on IP forwarding and masquerading for the PPP link and
// reports in its exit status what it changed, for natdisarm to undo.

#include "InterfaceName.h"
#include "IPForwarding.h"
#include "NatStatus.h"
#include "NetworkFacts.h"
#include "PacketFilter.h"
#include "ToolStart.h"

#include <unistd.h>

#include <cstdio>

using namespace Kx::NetworkSharing;

int main(int argc, char **argv)
{
    if (isHelpRequest(argc, argv)) {
        std::fputs("usage: natarm\n"
                   "Turns on IPv4 forwarding and masquerading on the primary interface for the\n"
                   "PPP interface, and exits with what it changed: 1 masquerade rule added,\n"
                   "2 forwarding switched on, plus the PPP unit times 8. Pass that status to\n"
                   "natdisarm to undo. Only root and the active seat0 user may run it.\n",
                   stdout);
        return 0;
    }
    // The status is the exit code, so refusals and bad calls end with 0:
    // nothing changed, nothing for natdisarm to undo.
    if (argc != 1) {
        std::fputs("natarm: takes no arguments (see --help); nothing changed\n", stderr);
        return 0;
    }
    if (!startPrivilegedTool(CallerPolicy::ActiveSeatUser)) {
        std::fprintf(stderr, "natarm: user %u may not change the network settings; nothing changed\n",
                     static_cast<unsigned>(::getuid()));
        return 0;
    }

    const std::string primary = primaryInterface();
    const unsigned int unit = pppUnit(interfaceNames());
    std::uint32_t changes = 0;

    const IPForwarding forwarding;
    if (forwarding.isEnabled() == false) {
        forwarding.setEnabled(true);
        changes |= NatStatus::kForwardingEnabled;
    }

    PacketFilter filter;
    if (!filter.hasRule(PacketFilter::kMasqueradeRule) && isUsableInterfaceName(primary)) {
        if (!filter.addMasquerade(primary))
            std::fprintf(stderr, "natarm: %s\n", filter.errorString().c_str());
        changes |= NatStatus::kMasqueradeAdded;
    }

    // Exactly one rule 01000, for the current PPP interface.
    filter.deleteRules(PacketFilter::kForwardRule);
    if (!filter.addForwardAccept(pppInterfaceName(unit)))
        std::fprintf(stderr, "natarm: %s\n", filter.errorString().c_str());

    return static_cast<int>(NatStatus::compose(changes, unit) & 0xFF);
}
