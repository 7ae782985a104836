#pragma once

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QVariantMap>

// The dates on which a recurrence of the calendars schema ("frequency",
// "interval", "count", "until", "bydaydays", "bydayfreq", "bymonthday",
// "bymonth") occurs. Every date has the start's time of day and zone.

// Each weekday name's number, "sunday" 0 to "saturday" 6, in the given
// order; -1 for a name that is none of them.
QList<int> dayNumbersFromDayNames(const QStringList &names);
// The name of a weekday number 0-6.
QString dayNameFromDayNumber(int number);

// The occurrences of the recurrence that begins at `start` within the range,
// both ends included. A recurrence the projection cannot follow (an unknown
// weekday name, a start on a weekday its list lacks, a month day it runs out
// of) answers the dates found before that point. An interval below 1 counts
// as 1.
QList<QDateTime> projectCalendarRecurrencesInRange(const QVariantMap &recurrence, const QDateTime &start,
                                                   const QDateTime &rangeStart, const QDateTime &rangeEnd);

// The same from the distant past to three years from now.
QList<QDateTime> projectCalendarRecurrences(const QVariantMap &recurrence, const QDateTime &start);
