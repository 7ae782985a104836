/*
 * Adds or subtracts the zone offset and the epoch gap; an offset of -3600 cast to unsigned wraps,
 * yet the sum comes out an hour lower.
 */
#include "DateFunctions.h"

#include "Clock.h"

namespace {
// 24107 days of 86400 seconds: 66 years with 17 leap days.
constexpr uint32_t kSecondsFrom1904To1970 = 2082844800u;
}

int32_t currentGMTOffsetSeconds()
{
    return Kx::localTimeZone().offsetFromUtc(Kx::currentDateTime());
}

uint32_t UnixToMacDate(uint32_t unixSeconds)
{
    return unixSeconds + static_cast<uint32_t>(currentGMTOffsetSeconds()) + kSecondsFrom1904To1970;
}

uint32_t MacToUnixDate(uint32_t macSeconds)
{
    return macSeconds - static_cast<uint32_t>(currentGMTOffsetSeconds()) - kSecondsFrom1904To1970;
}
