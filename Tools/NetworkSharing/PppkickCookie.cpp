/*
 * Turns decimal text from a file or an environment variable into numbers and compares them with
 * what the tool expects. Text has to pass isDigits before parseDecimal sees it, so a sign, a blank
 * or an empty value is refused whatever the parser would accept.
 */
#include "PppkickCookie.h"

#include "DecimalNumber.h"
#include "SafeFileRead.h"

#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace Kx::NetworkSharing {

namespace {

// A 32-bit number and a line end, with room to notice anything longer.
constexpr std::size_t kMaxCookieFileSize = 32;

bool isDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

std::optional<std::uint32_t> readCookieFile(const std::string &path, uid_t owner)
{
    const std::optional<std::string> contents = readOwnedFile(path, owner, kMaxCookieFileSize);
    if (!contents)
        return std::nullopt;
    std::string_view text(*contents);
    // readOwnedFile returns at least one byte, so back() is defined. One line end is dropped:
    // "42\n" gives 42, while "42\n\n" and "42\r\n" fail the digit check.
    if (text.back() == '\n')
        text.remove_suffix(1);
    if (!isDigits(text))
        return std::nullopt;
    const auto value = parseDecimal(text);
    // The range is checked before the cast, which would otherwise turn 4294967296 into 0.
    if (!value || *value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

bool cookieMatches(const std::optional<std::string> &variable, std::uint32_t expected)
{
    if (!variable || !isDigits(*variable))
        return false;
    const auto value = parseDecimal(*variable);
    return value && *value == expected;
}

bool parentMatches(const std::optional<std::string> &variable, pid_t parent)
{
    if (!variable || !isDigits(*variable))
        return false;
    const auto value = parseDecimal(*variable);
    return value && *value == parent;
}

} // namespace Kx::NetworkSharing
