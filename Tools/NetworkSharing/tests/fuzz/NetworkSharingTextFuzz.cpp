// Text the root tools read from files and other programs: resolv.conf,
// the packet filter's listing, the natdisarm argument and caller numbers.
// Byte 0 picks the reader; the rest is the text.
#include "DecimalNumber.h"
#include "InterfaceName.h"
#include "PacketFilter.h"
#include "PeersFile.h"
#include "PppkickCookie.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace Kx::NetworkSharing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        if (const auto server = nameServerFromResolvConf(text))
            (void)peersFileText("10.0.1.2", server);
        break;
    case 1:
        for (const FilterRule &rule : parseRuleListing(text))
            (void)ruleNamesInterface(rule, "ppp0");
        break;
    case 2:
        (void)parseLeadingDecimal(text);
        (void)parseDecimal(text);
        (void)cookieMatches(text, 42);
        break;
    default:
        (void)isUsableInterfaceName(text);
        (void)pppUnit({text, "ppp1" + text});
        break;
    }
    return 0;
}
