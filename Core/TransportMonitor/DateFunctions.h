#pragma once

#include <cstdint>

// Handheld dates (seconds since 1904, local time) and Unix times (seconds
// since 1970, UTC), in 32-bit wrap-around arithmetic, with the default time
// zone's offset from UTC as it is now (not as it was on that date).
//
// Seam: the full crash-hook and date unit replaces this file; callers keep
// these two names.
uint32_t UnixToMacDate(uint32_t unixSeconds);
uint32_t MacToUnixDate(uint32_t macSeconds);
// The default time zone's current offset from UTC in seconds (east positive).
int32_t currentGMTOffsetSeconds();
