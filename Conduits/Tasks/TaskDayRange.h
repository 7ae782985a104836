#pragma once

#include <QDateTime>
#include <QVariantMap>

#include <optional>

// The day-range setting of the tasks conduit: desktop tasks whose last
// occurrence lies further back than the range do not reach the handheld.
namespace TaskDayRange {

// The first day a task must reach for the range `dayRange` (days; 180 is
// six months, 360 a year) on the local day of `now`; nothing for 0 or any
// range without a limit.
std::optional<QDate> cutOffDay(int dayRange, const QDateTime &now);

// Whether the task (its "due date") and its first recurrence, if any, end
// before the cut-off day. A task without a due date is never too old.
bool isTooOld(const QVariantMap &task, const std::optional<QVariantMap> &firstRecurrence, int dayRange,
              const QDateTime &now);
// The same for a record that ends at `end` and whose recurrence counts from
// `start`.
bool endsTooEarly(const QDateTime &end, const QDateTime &start, const std::optional<QVariantMap> &firstRecurrence,
                  int dayRange, const QDateTime &now);

} // namespace TaskDayRange
