#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace DesktopLink {

// Desktop Link dates: year u16, month, day, hour, minute, second, one
// unused byte, in local wall-clock time.
class DlpDate
{
public:
    static constexpr size_t kSize = 8;
    // Seconds from 1904-01-01 to 1970-01-01.
    static constexpr int64_t kMacEpochOffset = 2082844800;

    // Year 0 means "no date" (the other bytes may hold anything); it gives
    // noDate().
    static time_t toTime(const uint8_t *bytes);
    // noDate() and anything before 1904 (local) are written as 8 zeros.
    static void fromTime(time_t time, uint8_t *bytes);

    // The time that Mac date 0 stands for at the current offset from GMT,
    // so that "t + offset + kMacEpochOffset" gives exactly 0 for it.
    static time_t noDate();
    // The current offset of local time from GMT, in seconds.
    static long currentGmtOffset();
};

} // namespace DesktopLink
