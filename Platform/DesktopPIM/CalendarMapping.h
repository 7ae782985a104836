#pragma once

#include "PimRecordTree.h"

#include <QByteArray>

#include <optional>

namespace Kx::Pim {

// Events and tasks of the sync truth and iCalendar VEVENT/VTODO components,
// both ways: recurrences as RRULE, exception dates as EXDATE, a detached
// event or task by its RECURRENCE-ID, alarms as VALARM. The truth's
// calendar travels as X-CORVANE-CALENDAR (the tree's container). Properties
// of an existing component that the mapping does not cover (attendees,
// organizer, others' X- properties) are left as they are, and so are its
// TZIDs: a changed time is written in the zone the item had.

std::optional<PimRecordTree> calendarItemFromComponent(const QByteArray &ical);

// `existing` with the mapped properties replaced by `item`'s; a new
// component under `uid` when `existing` is empty.
QByteArray componentFromCalendarItem(const PimRecordTree &item, const QByteArray &existing = {},
                                     const QString &uid = {});

// The RECURRENCE-ID value of a detached instance; empty for a series or a
// single item.
QString recurrenceIdOfComponent(const QByteArray &ical);

QStringList calendarChildRelationships();

} // namespace Kx::Pim
