/*
 * Turns text into integers in two ways: parseDecimal refuses whatever is not one complete number,
 * while parseLeadingDecimal takes the digits it finds and clamps them.
 */
#include "DecimalNumber.h"

#include <charconv>
#include <limits>

namespace Kx::NetworkSharing {

std::optional<std::int64_t> parseDecimal(std::string_view text)
{
    std::int64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The conversion stops at the first foreign character, so "12x" leaves `stop` short of `end`
    // and is refused.
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::int32_t parseLeadingDecimal(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    std::int64_t value = 0;
    // One above the 32-bit maximum, so "-2147483648" keeps its value; clamping in each round keeps
    // long digit strings from overflowing `value`.
    constexpr std::int64_t kLimit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > kLimit)
            value = kLimit;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        value = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

} // namespace Kx::NetworkSharing
