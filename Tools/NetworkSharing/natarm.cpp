// natarm: turns on IP forwarding and masquerading for the PPP link and
// reports in its exit status what it changed, for natdisarm to undo.

#include "InterfaceName.h"
#include "IPForwarding.h"
#include "NatState.h"
#include "NatStatus.h"
#include "NetworkFacts.h"
#include "PacketFilter.h"
#include "SharingSession.h"
#include "ToolEnvironment.h"
#include "ToolStart.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#ifndef CORVANE_NAT_STATE_FILE
#error "CORVANE_NAT_STATE_FILE names the file natarm keeps its changes in"
#endif

using namespace Kx::NetworkSharing;

int main(int argc, char **argv)
{
    if (isHelpRequest(argc, argv)) {
        std::fputs("usage: natarm\n"
                   "Turns on IPv4 forwarding and masquerading on the primary interface for the\n"
                   "PPP interface, and exits with what it changed: 1 masquerade rule added,\n"
                   "2 forwarding switched on, plus the PPP unit times 8. Pass that status to\n"
                   "natdisarm to undo. Only root and the active seat0 user whose Corvane Monitor\n"
                   "shares the network with a handheld may run it.\n",
                   stdout);
        return 0;
    }
    // The status is the exit code, so refusals and bad calls end with 0:
    // nothing changed, nothing for natdisarm to undo.
    if (argc != 1) {
        std::fputs("natarm: takes no arguments (see --help); nothing changed\n", stderr);
        return 0;
    }
    const std::optional<std::string> runtimeFolder = environmentVariable("XDG_RUNTIME_DIR");
    const uid_t caller = ::getuid();
    if (!startPrivilegedTool(CallerPolicy::ActiveSeatUser)) {
        std::fprintf(stderr, "natarm: user %u may not change the network settings; nothing changed\n",
                     static_cast<unsigned>(caller));
        return 0;
    }
    if (caller != 0 && !readSharingSession(sharingSessionPath(runtimeFolder, caller), caller, ::getgid())) {
        std::fprintf(stderr, "natarm: user %u shares no network with a handheld now; nothing changed\n",
                     static_cast<unsigned>(caller));
        return 0;
    }
    (void)becomeRoot();

    const std::string primary = primaryInterface();
    const unsigned int unit = pppUnit(interfaceNames());
    const std::string ppp = pppInterfaceName(unit);
    // A state left by an earlier natarm still to be undone stays so.
    NatState state = readNatState(CORVANE_NAT_STATE_FILE).value_or(NatState {});
    state.user = caller;
    std::uint32_t changes = 0;

    PacketFilter filter;
    // Undoes this run's changes: the sharing is on whole or not at all.
    const auto undo = [&](const char *what) {
        std::fprintf(stderr, "natarm: %s; nothing changed\n", what);
        if (changes & NatStatus::kForwardingEnabled)
            IPForwarding().setEnabled(false);
        if (changes & NatStatus::kMasqueradeAdded)
            filter.deleteRules(PacketFilter::kMasqueradeRule);
        filter.deleteRules(PacketFilter::kForwardRule, ppp);
        filter.removeTableIfEmpty();
        return static_cast<int>(NatStatus::compose(0, unit) & 0xFF);
    };

    // The rules first: forwarding without them would route the handheld's
    // traffic unmasqueraded.
    if (!filter.hasRule(PacketFilter::kMasqueradeRule) && isUsableInterfaceName(primary)) {
        if (!filter.addMasquerade(primary))
            return undo(filter.errorString().c_str());
        changes |= NatStatus::kMasqueradeAdded;
    }
    // Exactly one rule 01000, for the current PPP interface.
    filter.deleteRules(PacketFilter::kForwardRule);
    if (!filter.addForwardAccept(ppp))
        return undo(filter.errorString().c_str());

    const IPForwarding forwarding;
    if (forwarding.isEnabled() == false) {
        changes |= NatStatus::kForwardingEnabled;
        if (!forwarding.setEnabled(true))
            return undo("IPv4 forwarding cannot be switched on");
    }

    state.forwarding = state.forwarding || (changes & NatStatus::kForwardingEnabled);
    state.masquerade = state.masquerade || (changes & NatStatus::kMasqueradeAdded);
    if (!state.isEmpty() && !storeNatState(CORVANE_NAT_STATE_FILE, state))
        return undo("what was changed cannot be recorded for natdisarm");
    return static_cast<int>(NatStatus::compose(changes, unit) & 0xFF);
}
