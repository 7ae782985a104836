#pragma once

#include "BigEndian.h"

#include <cctype>
#include <string>

namespace DesktopLink::Test {

// "01 ff 00" → bytes; anything but hex digits is ignored.
inline Bytes hex(const std::string &text)
{
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace DesktopLink::Test
