#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Kx::NetworkSharing {

// `text` as a whole decimal number (an optional minus sign, digits, nothing
// else); nothing when it is not one or does not fit.
std::optional<std::int64_t> parseDecimal(std::string_view text);

// natdisarm's reading of its argument: leading blanks, a sign and the digits
// that follow, as the C library's atoi reads them; 0 when no digit starts
// it. Out-of-range values clamp to the 32-bit limits.
std::int32_t parseLeadingDecimal(std::string_view text);

} // namespace Kx::NetworkSharing
