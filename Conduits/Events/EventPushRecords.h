#pragma once

#include "TaskConversion.h"
#include "TaskPushRecords.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

// The records one handheld event pushes to the truth, apart from
// calendars: the event itself and at most one alarm and one recurrence,
// under the identifiers its identifier-map entry remembers or new ones.
namespace EventPushRecords {

// Where an event's device record holds its repeat.
const TaskConversion::RepeatForm &eventRepeatForm();

// The event record's own fields from a device record (no relationships).
QVariantMap syncEventFields(const QVariantMap &device);

using TaskPushRecords::Context;

// {"deviceID": identifier, "syncRecord": record} of the entity (event, an
// alarm entity or the recurrence entity) for the device record.
QVariantList recordsForEntity(const QString &entityName, const QVariantMap &device, const QString &deviceID,
                              const Context &context);

} // namespace EventPushRecords
