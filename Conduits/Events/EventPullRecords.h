#pragma once

#include "TaskConversion.h"
#include "TaskPullRecords.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// A desktop event as one handheld device record, and what the engine must
// then tell the session of its related records: the handheld holds one
// calendar, one alarm, one recurrence and a list of exception dates, into
// which the detached occurrences' original dates go.
namespace EventPullRecords {

using TaskPullRecords::Context;
using TaskPullRecords::SessionAction;

struct PulledEvent {
    // Empty of fields when the event's calendar found no category; nothing
    // when the event is refused for its recurrence.
    std::optional<QVariantMap> deviceRecord;
    bool readOnly = false;
    bool refusedForRecurrence = false;
    // What the log line of a refused event names: the record made so far.
    QVariantMap refusedDeviceRecord;
    QList<SessionAction> actions;
};

PulledEvent deviceRecordForEvent(const QString &deviceID, const QVariantMap &event, const Context &context);

// The device record's fields from an event record (no relationships).
QVariantMap deviceEventFields(const QVariantMap &event);

// An event written to the handheld as it is accepted into the truth (an
// all-day event at noon GMT of its days, the detached occurrences'
// original dates among its exceptions), and its identifier-map entry.
TaskConversion::AcceptedTask acceptedEvent(const QVariantMap &event,
                                           const std::function<std::optional<QString>(const QString &)> &calendarTitle,
                                           const Context &context);

} // namespace EventPullRecords
