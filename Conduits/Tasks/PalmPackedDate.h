#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <cstdint>

// The handheld's date word: year - 1904 in bits 15-9, month in bits 8-5,
// day in bits 4-0; 0xFFFF stands for no date.
inline constexpr uint16_t kPalmNoDate = 0xFFFF;

// The word of a date's day in its own zone, each field cut to its bits.
uint16_t PalmPackedDate(const QDateTime &date);
// The date a word gives at the time of day in `zone`, by calendar
// arithmetic (a day the month lacks runs into the next); invalid for 0xFFFF.
QDateTime PalmDateFromPackedDate(uint16_t word, int hour, int minute, int second, const QTimeZone &zone);
