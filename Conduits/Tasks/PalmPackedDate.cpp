/*
 * Packs a date's own-zone day into a 16-bit word and unpacks it; 15 March 2024 gives (120 << 9) |
 * (3 << 5) | 15 = 61551.
 */
#include "PalmPackedDate.h"

#include "KxCalendarDateExtensions.h"

uint16_t PalmPackedDate(const QDateTime &date)
{
    const QDate day = date.date();
    return uint16_t((((day.year() - 1904) & 0x7F) << 9) | ((day.month() & 0x0F) << 5) | (day.day() & 0x1F));
}

QDateTime PalmDateFromPackedDate(uint16_t word, int hour, int minute, int second, const QTimeZone &zone)
{
    if (word == kPalmNoDate)
        return {};
    return KxCalendarDateExtensions::dateWithFields(1904 + (word >> 9), (word >> 5) & 0x0F, word & 0x1F, hour, minute,
                                                    second, zone);
}
