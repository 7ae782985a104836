// peerscribe: writes pppd's peers file for the handheld's PPP link.

#include "NetworkFacts.h"
#include "PeersFile.h"
#include "ToolStart.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

using namespace Kx::NetworkSharing;

namespace {

constexpr const char *kPPPFolder = "/etc/ppp";
constexpr const char *kResolvConf = "/etc/resolv.conf";

// A file that cannot be opened gives an empty string: the stream iterator is then at its end from
// the start. For resolv.conf that means no name server and so no "ms-dns" line, not an error.
std::string fileText(const char *path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

// Exits with 0 when the file is written or help was asked for, 1 when the caller is refused or
// writing fails, and 2 for a wrong call.
int main(int argc, char **argv)
{
    if (isHelpRequest(argc, argv)) {
        std::fputs("usage: peerscribe\n"
                   "Writes /etc/ppp/peers/CorvanePalm, pppd's options for a handheld's PPP link:\n"
                   "this machine's primary IPv4 address, the handheld's address in the same\n"
                   "private range, and the first name server of /etc/resolv.conf the handheld\n"
                   "can reach. Only root and the active seat0 user may run it.\n",
                   stdout);
        return 0;
    }
    if (argc != 1) {
        std::fputs("peerscribe: takes no arguments (see --help)\n", stderr);
        return 2;
    }
    if (!startPrivilegedTool(CallerPolicy::ActiveSeatUser)) {
        // The real user ID still names the caller here, since this tool does not call becomeRoot.
        std::fprintf(stderr, "peerscribe: user %u may not write pppd's peers file\n",
                     static_cast<unsigned>(::getuid()));
        return 1;
    }

    // The whole text is composed before anything on disk is touched.
    const std::string text = peersFileText(primaryIPv4Address(), nameServerFromResolvConf(fileText(kResolvConf)));
    std::string error;
    if (!writePeersFile(kPPPFolder, text, &error)) {
        std::fprintf(stderr, "peerscribe: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
