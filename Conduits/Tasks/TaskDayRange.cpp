/*
 * Decides whether a desktop record ends before the oldest day that the day-range setting still
 * admits. cutOffDay() turns the setting into a date, and endsTooEarly() holds the record's end,
 * then its first recurrence, against it; isTooOld() uses a task's due date as both end and start.
 */
#include "TaskDayRange.h"

#include "Clock.h"
#include "CvSyncConstants.h"
#include "TaskConversion.h"

namespace TaskDayRange {

namespace {
constexpr int kSixMonths = 180;
constexpr int kOneYear = 360;
} // namespace

std::optional<QDate> cutOffDay(int dayRange, const QDateTime &now)
{
    const QDate today = now.toTimeZone(Kx::localTimeZone()).date();
    if (dayRange == 0)
        return std::nullopt;
    if (dayRange < kSixMonths)
        return today.addDays(-dayRange);
    // Calendar months, not 180 days: on 31 August the cut-off is the last day of February.
    if (dayRange == kSixMonths)
        return today.addMonths(-6);
    if (dayRange == kOneYear)
        return today.addYears(-1);
    return std::nullopt;
}

bool isTooOld(const QVariantMap &task, const std::optional<QVariantMap> &firstRecurrence, int dayRange,
              const QDateTime &now)
{
    const QDateTime due = task.value(CvCalendarSyncTaskDueDate).toDateTime();
    return endsTooEarly(due, due, firstRecurrence, dayRange, now);
}

bool endsTooEarly(const QDateTime &end, const QDateTime &start, const std::optional<QVariantMap> &firstRecurrence,
                  int dayRange, const QDateTime &now)
{
    const auto cutOff = cutOffDay(dayRange, now);
    if (!end.isValid() || !cutOff || end.date() >= *cutOff)
        return false;
    if (!firstRecurrence)
        return true;
    const QVariantMap &recurrence = *firstRecurrence;
    if (recurrence.contains(CvCalendarSyncRecurrencesUntil))
        return recurrence.value(CvCalendarSyncRecurrencesUntil).toDateTime().date() < *cutOff;
    // With neither an end nor a count it repeats for ever, so it is not too old.
    if (!recurrence.contains(CvCalendarSyncRecurrencesCount))
        return false;
    // Without an estimate the start stands in for the last occurrence; an invalid date counts as
    // too old.
    const QDateTime last = TaskConversion::estimatedLastOccurrence(recurrence, start).value_or(start);
    return !last.isValid() || last.date() < *cutOff;
}

} // namespace TaskDayRange
