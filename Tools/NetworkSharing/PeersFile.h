#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Kx::NetworkSharing {

// The handheld's end of the link, in the desktop's private range:
// 10.0.206.206 for 10.0.x.x, 172.16.206.206 for 172.16.x.x, else
// 192.168.206.206.
std::string handheldAddressFor(std::string_view desktopAddress);

// The first name server a handheld behind the desktop can use: the first
// uncommented "nameserver" line of a resolv.conf text naming an IPv4 address
// outside 127/8 (a local resolver stub is unreachable from the handheld).
std::optional<std::string> nameServerFromResolvConf(std::string_view resolvConf);

// pppd's peers file, one option a line; no "ms-dns" line without a server.
std::string peersFileText(std::string_view desktopAddress, const std::optional<std::string> &nameServer);

// Under the pppd folder `pppFolder` (/etc/ppp): creates an empty "options"
// when there is none, the "peers" folder, and puts `text` into
// "peers/CorvanePalm" (mode 0644) by writing a temporary file beside it and
// renaming it into place. False with `error` set on failure, the previous
// peers file then left as it was.
bool writePeersFile(const std::string &pppFolder, std::string_view text, std::string *error);

} // namespace Kx::NetworkSharing
