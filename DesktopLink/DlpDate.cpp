/*
 * Converts between 8-byte wall-clock dates and time_t through the C library's local time zone, so
 * the same bytes give different times on hosts in different zones. Year 0 is read as noDate(), and
 * fromTime() turns that value back into zeros, so a missing date survives the round trip.
 */
#include "DlpDate.h"

#include "BigEndian.h"

#include <cstring>

namespace DesktopLink {

long DlpDate::currentGmtOffset()
{
    const time_t now = ::time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local))
        return 0;
    return local.tm_gmtoff;
}

time_t DlpDate::noDate()
{
    return time_t(-kMacEpochOffset - currentGmtOffset());
}

time_t DlpDate::toTime(const uint8_t *bytes)
{
    const uint16_t year = readU16(bytes);
    if (year == 0)
        return noDate();
    struct tm local;
    std::memset(&local, 0, sizeof local);
    local.tm_year = int(year) - 1900;
    local.tm_mon = int(bytes[2]) - 1;
    local.tm_mday = bytes[3];
    local.tm_hour = bytes[4];
    local.tm_min = bytes[5];
    local.tm_sec = bytes[6];
    // A negative value makes mktime work out whether daylight saving applies on that date; 0 would
    // claim it never does.
    local.tm_isdst = -1;
    return mktime(&local);
}

void DlpDate::fromTime(time_t time, uint8_t *bytes)
{
    // Cleared first, so both early returns leave "no date" and the unused last byte is zero.
    std::memset(bytes, 0, kSize);
    // Every zone's offset is within 14 hours: a time that early is "no date"
    // in any of them.
    if (int64_t(time) < -kMacEpochOffset + 14 * 3600)
        return;
    struct tm local;
    if (!localtime_r(&time, &local) || local.tm_year + 1900 > 0xFFFF)
        return;
    writeU16(bytes, uint16_t(local.tm_year + 1900));
    bytes[2] = uint8_t(local.tm_mon + 1);
    bytes[3] = uint8_t(local.tm_mday);
    bytes[4] = uint8_t(local.tm_hour);
    bytes[5] = uint8_t(local.tm_min);
    bytes[6] = uint8_t(local.tm_sec);
}

} // namespace DesktopLink
