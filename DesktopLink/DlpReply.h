#pragma once

#include "DlpArgument.h"

#include <cstdint>
#include <span>
#include <vector>

namespace DesktopLink {

// A Desktop Link reply: function number | 0x80, argument count, error
// field (u16), arguments.
struct DlpReply
{
    static constexpr uint8_t kReplyFlag = 0x80;
    static constexpr size_t kHeaderSize = 4;

    uint8_t function = 0; // with the reply flag, as on the wire
    uint16_t error = 0;
    std::vector<DlpArgument> arguments;

    bool operator==(const DlpReply &) const = default;

    const DlpArgument *argument(uint8_t id) const;

    // The handheld's side. All but the last argument are padded to even
    // length when padding is asked for, as handhelds keep wrappers even.
    enum class Padding { None, EvenArguments };
    [[nodiscard]] int encode(Bytes &out, DlpVersion own, Padding padding = Padding::None) const;

    // 0; PI_ERR_DLP_COMMAND for fewer than 4 bytes, a function byte without
    // the reply flag, a truncated argument or bytes left over;
    // PI_ERR_DLP_DATASIZE for a long argument from a peer below 1.4.
    [[nodiscard]] static int decode(std::span<const uint8_t> bytes, DlpVersion peer, DlpReply &reply);

    // Whether a reply with this function byte answers the request function,
    // with the mismatches real handhelds are known to send.
    static bool answers(uint8_t replyFunction, uint8_t requestFunction);
};

} // namespace DesktopLink
