#pragma once

#include "DlpArgument.h"

#include <cstdint>
#include <span>
#include <vector>

namespace DesktopLink {

// A Desktop Link request: function number (0x10 to 0x7F), argument count,
// arguments.
struct DlpRequest
{
    uint8_t function = 0;
    std::vector<DlpArgument> arguments;

    bool operator==(const DlpRequest &) const = default;

    // The first argument with the given id, or nullptr.
    const DlpArgument *argument(uint8_t id) const;

    // 0, or PI_ERR_DLP_DATASIZE (see DlpArgument::encode).
    [[nodiscard]] int encode(Bytes &out, DlpVersion peer) const;
    // The handheld's side: 0, or a negative code for a request that is
    // truncated, has bytes left over or a reply's function byte.
    [[nodiscard]] static int decode(std::span<const uint8_t> bytes, DlpVersion own, DlpRequest &request);
};

} // namespace DesktopLink
