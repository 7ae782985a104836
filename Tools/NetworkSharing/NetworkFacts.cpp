/*
 * Answers questions about links, routes and addresses by sending dump requests over rtnetlink.
 * Each public function runs one or more dumps, and a handler lambda picks what it needs from every
 * message while it is still in the receive buffer. The default route yields an interface index,
 * which a second dump turns into a name or an address. Nothing is cached, so each call sees the
 * kernel's state at that moment.
 */
#include "NetworkFacts.h"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace Kx::NetworkSharing {

namespace {

using Socket = std::unique_ptr<mnl_socket, decltype(&mnl_socket_close)>;
using MessageHandler = std::function<void(const nlmsghdr *)>;

constexpr std::size_t kReceiveBufferSize = 32768;

// libmnl takes a plain function pointer, so the handler object travels through `data`. Returning
// MNL_CB_OK keeps the run going whatever the handler made of the message.
int forwardMessage(const nlmsghdr *message, void *data)
{
    (*static_cast<MessageHandler *>(data))(message);
    return MNL_CB_OK;
}

// Asks for a dump of `type` (family `family`, request header of
// `headerSize` bytes) and hands every answer to `handler`.
bool dump(std::uint16_t type, std::size_t headerSize, MessageHandler handler)
{
    // Each dump has a socket of its own, closed on every return path by the smart pointer.
    Socket socket(mnl_socket_open(NETLINK_ROUTE), &mnl_socket_close);
    if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0)
        return false;

    std::vector<char> buffer(std::max<std::size_t>(kReceiveBufferSize, MNL_SOCKET_BUFFER_SIZE));
    nlmsghdr *request = mnl_nlmsg_put_header(buffer.data());
    request->nlmsg_type = type;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // Sent with the request and compared by mnl_cb_run, together with the port id, to reject
    // messages that don't belong to this dump.
    const unsigned int sequence = static_cast<unsigned int>(std::time(nullptr));
    request->nlmsg_seq = sequence;
    // rtmsg, ifaddrmsg and ifinfomsg all start with the family byte.
    auto *header = static_cast<unsigned char *>(mnl_nlmsg_put_extra_header(request, headerSize));
    std::memset(header, 0, headerSize);
    // Links belong to no address family; routes and addresses are asked for IPv4 only.
    header[0] = type == RTM_GETLINK ? AF_UNSPEC : AF_INET;
    if (mnl_socket_sendto(socket.get(), request, request->nlmsg_len) < 0)
        return false;

    const unsigned int portId = mnl_socket_get_portid(socket.get());
    for (;;) {
        // Overwrites the request, which is no longer needed once sent.
        const ssize_t received = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
        if (received <= 0)
            return false;
        // A dump can span several datagrams. The closing message gives MNL_CB_STOP and an error
        // gives a negative result; anything else means more is to come. The handler may already
        // have taken messages by the time false is returned.
        const int result = mnl_cb_run(buffer.data(), static_cast<std::size_t>(received), sequence, portId,
                                      forwardMessage, &handler);
        if (result == MNL_CB_STOP)
            return true;
        if (result < 0)
            return false;
    }
}

// Attribute pointers indexed by type, null where an attribute is absent. The extra slot makes
// `Count` itself a valid index. The pointers lead into the receive buffer, so they must not be
// kept beyond the handler.
template <std::size_t Count>
struct Attributes
{
    const nlattr *table[Count + 1] = {};
    std::size_t size = Count;
};

template <std::size_t Count>
int storeAttribute(const nlattr *attribute, void *data)
{
    auto *attributes = static_cast<Attributes<Count> *>(data);
    const int type = mnl_attr_get_type(attribute);
    // A kernel newer than the headers may send higher types; they are skipped so as not to write
    // past the table.
    if (type >= 0 && static_cast<std::size_t>(type) <= Count)
        attributes->table[type] = attribute;
    return MNL_CB_OK;
}

template <std::size_t Count>
Attributes<Count> parseAttributes(const nlmsghdr *message, std::size_t headerSize)
{
    Attributes<Count> attributes;
    mnl_attr_parse(message, headerSize, storeAttribute<Count>, &attributes);
    return attributes;
}

// Checks presence and size together, because mnl_attr_get_u32 reads four bytes without looking.
bool isU32(const nlattr *attribute)
{
    return attribute && mnl_attr_validate(attribute, MNL_TYPE_U32) >= 0;
}

std::optional<std::pair<int, std::string>> linkOf(const nlmsghdr *message)
{
    if (message->nlmsg_type != RTM_NEWLINK || mnl_nlmsg_get_payload_len(message) < sizeof(ifinfomsg))
        return std::nullopt;
    const auto *info = static_cast<const ifinfomsg *>(mnl_nlmsg_get_payload(message));
    const auto attributes = parseAttributes<IFLA_MAX>(message, sizeof(ifinfomsg));
    const nlattr *name = attributes.table[IFLA_IFNAME];
    // The name must carry its terminator inside the attribute, or building the string would read
    // beyond it.
    if (!name || mnl_attr_validate(name, MNL_TYPE_NUL_STRING) < 0)
        return std::nullopt;
    return std::make_pair(info->ifi_index, std::string(mnl_attr_get_str(name)));
}

std::vector<std::pair<int, std::string>> links()
{
    std::vector<std::pair<int, std::string>> found;
    dump(RTM_GETLINK, sizeof(ifinfomsg), [&](const nlmsghdr *message) {
        if (auto link = linkOf(message))
            found.push_back(std::move(*link));
    });
    // Pairs compare by index first, which gives interfaceNames its order.
    std::sort(found.begin(), found.end());
    return found;
}

// Returns 0 when no route qualifies; real interface indexes start at 1.
int primaryInterfaceIndex()
{
    int index = 0;
    std::uint32_t bestMetric = std::numeric_limits<std::uint32_t>::max();
    bool found = false;
    dump(RTM_GETROUTE, sizeof(rtmsg), [&](const nlmsghdr *message) {
        if (message->nlmsg_type != RTM_NEWROUTE || mnl_nlmsg_get_payload_len(message) < sizeof(rtmsg))
            return;
        const auto *route = static_cast<const rtmsg *>(mnl_nlmsg_get_payload(message));
        // A destination length of 0 marks a default route. Requiring unicast leaves out blackhole
        // and unreachable routes, which lead nowhere.
        if (route->rtm_family != AF_INET || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST)
            return;
        const auto attributes = parseAttributes<RTA_MAX>(message, sizeof(rtmsg));
        // The header field has one byte, so table numbers above 255 come in RTA_TABLE, which takes
        // precedence when present.
        std::uint32_t table = route->rtm_table;
        if (isU32(attributes.table[RTA_TABLE]))
            table = mnl_attr_get_u32(attributes.table[RTA_TABLE]);
        // A route without an outgoing interface of its own, such as a multipath one, is passed
        // over.
        if (table != RT_TABLE_MAIN || !isU32(attributes.table[RTA_OIF]))
            return;
        const std::uint32_t metric =
            isU32(attributes.table[RTA_PRIORITY]) ? mnl_attr_get_u32(attributes.table[RTA_PRIORITY]) : 0;
        // A missing metric counts as 0, the best. Among equals the first stays: 600, 100, 100
        // picks the second route. `found` lets even a route with the largest metric be taken.
        if (!found || metric < bestMetric) {
            found = true;
            bestMetric = metric;
            index = static_cast<int>(mnl_attr_get_u32(attributes.table[RTA_OIF]));
        }
    });
    return index;
}

} // namespace

std::string primaryInterface()
{
    const int index = primaryInterfaceIndex();
    if (index <= 0)
        return {};
    // The link may have vanished since the route was read; the name is then empty.
    for (const auto &[linkIndex, name] : links()) {
        if (linkIndex == index)
            return name;
    }
    return {};
}

std::string primaryIPv4Address()
{
    const int index = primaryInterfaceIndex();
    if (index <= 0)
        return {};
    std::string address;
    dump(RTM_GETADDR, sizeof(ifaddrmsg), [&](const nlmsghdr *message) {
        // Once an address is found the remaining messages are ignored, though the dump still runs
        // to its end.
        if (!address.empty() || message->nlmsg_type != RTM_NEWADDR
            || mnl_nlmsg_get_payload_len(message) < sizeof(ifaddrmsg))
            return;
        const auto *info = static_cast<const ifaddrmsg *>(mnl_nlmsg_get_payload(message));
        if (info->ifa_family != AF_INET || static_cast<int>(info->ifa_index) != index)
            return;
        const auto attributes = parseAttributes<IFA_MAX>(message, sizeof(ifaddrmsg));
        // On point-to-point links IFA_ADDRESS is the peer; IFA_LOCAL is ours.
        const nlattr *local = attributes.table[IFA_LOCAL] ? attributes.table[IFA_LOCAL] : attributes.table[IFA_ADDRESS];
        // inet_ntop reads four bytes, so any other payload size is refused first.
        if (!local || mnl_attr_get_payload_len(local) != sizeof(in_addr))
            return;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, mnl_attr_get_payload(local), text, sizeof text))
            address = text;
    });
    return address;
}

std::vector<std::string> interfaceNames()
{
    std::vector<std::string> names;
    for (auto &[index, name] : links())
        names.push_back(std::move(name));
    return names;
}

} // namespace Kx::NetworkSharing
