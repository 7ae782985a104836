/*
 * Converts the current time to local seconds counted from 1904.
 */
#include "CvGetDateTime.h"

#include "Clock.h"

namespace {

// Seconds from 1 January 1904 to 1 January 1970.
constexpr uint32_t kSecondsFrom1904To1970 = 2082844800u;

} // namespace

extern "C" uint32_t CvGetDateTime(void)
{
    const QDateTime now = Kx::currentDateTime();
    const uint32_t unixSeconds = static_cast<uint32_t>(static_cast<uint64_t>(now.toSecsSinceEpoch()));
    const int32_t offset = Kx::localTimeZone().offsetFromUtc(now);
    // A negative offset wraps as unsigned, so adding it subtracts: -3600 at Unix time 7200 gives
    // 2082848400.
    return unixSeconds + kSecondsFrom1904To1970 + static_cast<uint32_t>(offset);
}
