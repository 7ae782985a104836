#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// The rules that turn a handheld task (its device record) into the records
// of the calendars schema and back, apart from identifiers and the session:
// fields, priorities, one alarm, one recurrence. The tasks engine calls
// them and adds the relationships it keeps.
namespace TaskConversion {

enum class AlarmKind { Audio, Display, Mail };

// (schema key, device key) pairs of the task entity, in the order the
// fields are converted.
const QList<QPair<QString, QString>> &taskDataMap();

// The desktop side of a system version test: 10.5 or later, and 10.5.2 or
// later, read from the emulated system version.
bool runningUnderLeopard();
bool systemIsAtLeast1052();

// Handheld 1-5 to the schema's 1, 3, 5, 7, 9; nothing for any other.
std::optional<int> syncPriorityFromHandheld(const QVariant &priority);
// The schema's priority to the handheld's, 5 for none or out of range.
int handheldPriorityFromSync(const QVariant &priority);

// The task record's own fields from a device record (no relationships).
QVariantMap syncTaskFields(const QVariantMap &device);
// The device record's fields from a task record (no relationships).
QVariantMap deviceTaskFields(const QVariantMap &task);

// The trigger duration in seconds of the handheld's alarm: its time of day
// on the day "Task Alarm Days Before" days before the due date, counted
// from the due date (12:00 GMT of its day). Nothing without an alarm or a
// due date.
std::optional<double> syncAlarmTriggerDuration(const QVariantMap &device);

// How a kind of handheld record holds its repeat: its keys, and whether
// its repeat end is the last day's midnight (tasks) or its last second
// (events, which hold an end at 23:59:59 of the default zone).
struct RepeatForm {
    QString start, frequency, end, type, typeWords, on;
    bool endAtLastSecond = false;
};
const RepeatForm &taskRepeatForm();

// The recurrence record of a handheld repeat held in the form's keys.
QVariantMap syncRecurrenceFromRepeat(const QVariantMap &device, std::optional<int> truthCount,
                                     const RepeatForm &form);
// The handheld repeat keys of a desktop recurrence starting at `start`.
struct DeviceRecurrence;
DeviceRecurrence deviceRepeatFromSync(const QVariantMap &recurrence, const QDateTime &start, const RepeatForm &form);

// The recurrence record of a handheld repeat ("Task Repeat Type" and the
// keys beside it). `truthCount` is the "count" of the recurrence the truth
// holds for the task, so a recurrence the desktop defined by a count keeps
// one.
QVariantMap syncRecurrenceFromDevice(const QVariantMap &device, std::optional<int> truthCount);

// A desktop alarm as the handheld keeps it.
struct DeviceAlarm {
    QString alarmTime;         // "%d:%02d"
    int daysBefore = 0;
    // An alarm later than the due day's start rings the day before on the
    // handheld; `movedDuration` is that alarm's trigger duration.
    bool moved = false;
    double movedDuration = 0;
};
DeviceAlarm deviceAlarmFromSync(const QVariantMap &alarm, const QDateTime &dueDate, AlarmKind kind);

// The handheld repeat keys of a desktop recurrence. `invalid` when the
// handheld cannot hold it (more than one day of the month).
struct DeviceRecurrence {
    QVariantMap keys;
    bool invalid = false;
};
DeviceRecurrence deviceRecurrenceFromSync(const QVariantMap &recurrence, const QDateTime &dueDate);

// The last occurrence of a recurrence defined by a count, estimated from
// the due date without projecting it; nothing for a frequency it cannot
// estimate.
std::optional<QDateTime> estimatedLastOccurrence(const QVariantMap &recurrence, const QDateTime &dueDate);

// The repeat keys of a device record.
const QStringList &repeatKeys();
// `device` with the repeat keys of `handheld` in place of its own: how an
// update keeps the handheld's repeat on systems before 10.5.2.
QVariantMap withHandheldRepeat(const QVariantMap &device, const QVariantMap &handheld);

// The calendar title a handheld category stands for, among the titles in
// title order: an equal title, else the last that begins with the label;
// nothing when none does.
std::optional<QString> calendarTitleForCategory(const QString &label, const QStringList &titlesInOrder);

// A task written to the handheld, as it is accepted into the truth, and the
// identifier-map entry that remembers its related records: one alarm (audio
// before display before mail), one recurrence, its calendar (under the
// title `calendarTitle` gives for it; a calendar it does not know is not
// entered), its detached and main tasks.
struct AcceptedTask {
    QVariantMap record;
    QVariantMap identifierMapEntry;
};
AcceptedTask formatRecordForAcceptance(const QVariantMap &task,
                                       const std::function<std::optional<QString>(const QString &)> &calendarTitle);
// The same for a record whose detached and main records go under these
// relationships (an event's).
AcceptedTask formatRecordForAcceptance(const QVariantMap &task,
                                       const std::function<std::optional<QString>(const QString &)> &calendarTitle,
                                       const QString &detachedKey, const QString &mainKey,
                                       const QString &repeatKey);

} // namespace TaskConversion
