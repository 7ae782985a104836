#pragma once

#include <cstdint>

// Handheld dates (seconds since 1 January 1904, local time) and Unix times
// (seconds since 1970, UTC), in 32-bit wrap-around arithmetic. Both use the
// local time zone's offset from UTC as it is now (Kx::currentDateTime),
// not as it was on the date converted, so a date on the other side of a
// daylight-saving change moves by the difference; callers rely on the pair
// being exact inverses while the offset stays.
uint32_t UnixToMacDate(uint32_t unixSeconds);
uint32_t MacToUnixDate(uint32_t macSeconds);

// The local time zone's current offset from UTC in seconds (east positive).
int32_t currentGMTOffsetSeconds();
