/*
 * Builds the device record for a desktop task, together with an ordered list of actions that
 * settles the records related to it. Pull first finds the category for the task's calendar, which
 * can end the work early, then goes through alarms, recurrence, detached and main tasks, and adds
 * the task's own fields last. Each step may add keys to the device record and appends renames,
 * acceptances and refusals to the shared list. Nothing is carried out here: the list goes back to
 * the caller in the result, and its order matters because later actions use names that earlier
 * ones give.
 */
#include "TaskPullRecords.h"

#include "CvSyncConstants.h"
#include "ISyncConstants.h"
#include "TaskConversion.h"
#include "TaskModel.h"
#include "TaskPushRecords.h"

#include <QStringList>

using namespace TaskKeys;
using Action = TaskPullRecords::SessionAction;

namespace TaskPullRecords {

namespace {

// A category number above this refuses the calendar.
constexpr int kHighestCategory = 15;
const QString kOldSuffix = QStringLiteral("_old");

// Ties one alarm kind's entity and relationship to the word that goes into its new identifiers and
// to the value the conversion takes.
struct AlarmKind {
    QLatin1String entity;
    QLatin1String relationship;
    const char *kind;
    TaskConversion::AlarmKind conversion;
};

// The order is the order of preference, since only the first alarm found is kept: audio, then
// display, then mail.
const AlarmKind kAlarmKinds[] = {
    {CvCalendarSyncEntity_AudioAlarm, CvCalendarSyncRelationshipAudioAlarms, "audioalarm",
     TaskConversion::AlarmKind::Audio},
    {CvCalendarSyncEntity_DisplayAlarm, CvCalendarSyncRelationshipDisplayAlarms, "displayalarm",
     TaskConversion::AlarmKind::Display},
    {CvCalendarSyncEntity_MailAlarm, CvCalendarSyncRelationshipMailAlarms, "mailalarm",
     TaskConversion::AlarmKind::Mail},
};

class Pull : RelatedRecords
{
public:
    Pull(const QString &deviceID, const QVariantMap &task, const Context &context)
        : RelatedRecords(task, context), mDeviceID(deviceID), mTask(task)
    {
    }

    // Good for one call per object: the result is built up in mOut, and the action list is moved
    // out at the end.
    PulledTask run()
    {
        PulledTask out = build();
        out.actions = std::move(actions);
        return out;
    }

private:
    PulledTask build()
    {
        QVariantMap device;
        // Without a category the record stays empty and the alarms, recurrence and related tasks
        // get no actions; those already listed for the calendars still go back.
        if (!calendar(device)) {
            mOut.deviceRecord = QVariantMap();
            return mOut;
        }
        int accepted = 0;
        for (const AlarmKind &kind : kAlarmKinds)
            accepted += alarms(kind, accepted, device);
        const bool invalid = recurrence(device);
        relatedTasks();
        const QVariantMap fields = TaskConversion::deviceTaskFields(mTask);
        for (auto it = fields.begin(); it != fields.end(); ++it)
            device.insert(it.key(), it.value());
        // The record is complete by now but goes into refusedDeviceRecord instead of deviceRecord.
        // The task itself is refused after the actions for its related records, and a read-only
        // mark set by the calendar is taken back.
        if (invalid) {
            mOut.refusedForRecurrence = true;
            mOut.refusedDeviceRecord = device;
            refuse(mDeviceID);
            mOut.readOnly = false;
            return mOut;
        }
        mOut.deviceRecord = device;
        return mOut;
    }

    // The identifier for the first related record of a kind, for kinds of which one at most is
    // kept.
    QString firstIdentifier(const char *kind) const
    {
        return TaskPushRecords::relatedIdentifier(mContext.clientIdentifier, mDeviceID, QString::fromLatin1(kind),
                                                  QStringLiteral("1"));
    }

    // False when the calendar finds no handheld category.
    bool calendar(QVariantMap &device)
    {
        const std::optional<int> category =
            categoryForCalendars(identifiers(CvCalendarSyncTaskCalendar), mContext, mOut.readOnly, actions);
        if (!category)
            return false;
        device.insert(kCategoryID, *category);
        return true;
    }

    // The number of alarms accepted: 1 when this kind held the first.
    int alarms(const AlarmKind &kind, int acceptedSoFar, QVariantMap &device)
    {
        // A repeated identifier would otherwise be renamed twice and counted as a second alarm.
        QStringList distinct;
        for (const QString &identifier : identifiers(kind.relationship)) {
            if (!distinct.contains(identifier))
                distinct << identifier;
        }
        // All are renamed before any is accepted, so a new identifier that equals one of the
        // current ones is free by the time it is given out.
        for (const QString &identifier : distinct)
            change(identifier, identifier + kOldSuffix);
        int accepted = 0;
        // The number runs on across the kinds. With two audio alarms and one display alarm, audio
        // gets 1 (accepted) and 2 (refused); display then starts from 1 accepted, gets 2 and is
        // refused.
        int number = acceptedSoFar;
        for (const QString &identifier : distinct) {
            ++number;
            const QString old = identifier + kOldSuffix;
            const QString newIdentifier = TaskPushRecords::relatedIdentifier(
                mContext.clientIdentifier, mDeviceID, QString::fromLatin1(kind.kind), QString::number(number));
            if (number != 1) {
                refuse(old);
                continue;
            }
            const QDateTime due = mTask.value(CvCalendarSyncTaskDueDate).toDateTime();
            // The snapshot is asked for the original identifier, since the rename is so far only
            // an entry in the list.
            const TaskConversion::DeviceAlarm alarm =
                TaskConversion::deviceAlarmFromSync(snapshot(identifier), due, kind.conversion);
            device.insert(kAlarmTime, alarm.alarmTime);
            device.insert(kAlarmDaysBefore, alarm.daysBefore);
            std::optional<QVariantMap> formatted;
            // When the handheld rings on another day than the desktop asked for, the acceptance
            // carries a record with the moved trigger, so that the change is reported along with
            // it.
            if (alarm.moved) {
                formatted = QVariantMap{{CvCalendarSyncAudioAlarmTriggerDuration, alarm.movedDuration},
                                        {ISyncRecordEntityNameKey, QString(kind.entity)},
                                        {QStringLiteral("owner"), QStringList{mDeviceID}}};
            }
            accept(old, newIdentifier, formatted);
            accepted = 1;
        }
        return accepted;
    }

    // True when the handheld cannot hold the recurrence.
    bool recurrence(QVariantMap &device)
    {
        const QStringList recurrences = identifiers(CvCalendarSyncRelationshipRecurrences);
        for (const QString &identifier : recurrences)
            change(identifier, identifier + kOldSuffix);
        if (recurrences.isEmpty())
            return false;
        // One recurrence is kept, the first; the others are refused under their new names.
        for (qsizetype i = 1; i < recurrences.size(); ++i)
            refuse(recurrences.at(i) + kOldSuffix);
        accept(recurrences.first() + kOldSuffix, firstIdentifier("recurrence"));
        const TaskConversion::DeviceRecurrence converted = TaskConversion::deviceRecurrenceFromSync(
            snapshot(recurrences.first()), mTask.value(CvCalendarSyncTaskDueDate).toDateTime());
        for (auto it = converted.keys.begin(); it != converted.keys.end(); ++it)
            device.insert(it.key(), it.value());
        return converted.invalid;
    }

    // Detached tasks are all refused. The first main task is accepted under the name it has just
    // been given, so "T1" ends as "T1_old"; further ones are refused.
    void relatedTasks()
    {
        for (const QString &identifier : identifiers(CvCalendarSyncRelationshipDetachedTasks)) {
            change(identifier, identifier + kOldSuffix);
            refuse(identifier + kOldSuffix);
        }
        const QStringList mainTasks = identifiers(CvCalendarSyncRelationshipMainTask);
        for (qsizetype i = 0; i < mainTasks.size(); ++i) {
            const QString old = mainTasks.at(i) + kOldSuffix;
            change(mainTasks.at(i), old);
            if (i == 0)
                accept(old, old);
            else
                refuse(old);
        }
    }

    const QString mDeviceID;
    // Refers to the caller's map, so a Pull must not outlive it.
    const QVariantMap &mTask;
    PulledTask mOut;
};

} // namespace

// Gives an empty map when there is no lookup function or it finds no record, so the conversions
// then see a record without keys.
QVariantMap RelatedRecords::snapshot(const QString &identifier) const
{
    return mContext.snapshotRecord ? mContext.snapshotRecord(identifier).value_or(QVariantMap()) : QVariantMap();
}

// Has to be listed before any action that uses the new name.
void RelatedRecords::change(const QString &from, const QString &to)
{
    actions << Action{Action::Kind::ChangeIdentifier, from, to, std::nullopt};
}

void RelatedRecords::accept(const QString &identifier, const QString &newIdentifier,
                            std::optional<QVariantMap> formatted)
{
    actions << Action{Action::Kind::Accept, identifier, newIdentifier, std::move(formatted)};
}

void RelatedRecords::refuse(const QString &identifier)
{
    actions << Action{Action::Kind::Refuse, identifier, {}, {}};
}

std::optional<int> categoryForCalendars(const QStringList &calendars, const Context &context, bool &readOnly,
                                        QList<SessionAction> &actions)
{
    // A task goes into one category, so only its first calendar counts.
    for (qsizetype i = 1; i < calendars.size(); ++i)
        actions << Action{Action::Kind::Refuse, calendars.at(i), {}, {}};
    const QString first = calendars.value(0);
    const QString title =
        first.isEmpty() || !context.snapshotRecord
            ? QString()
            : context.snapshotRecord(first).value_or(QVariantMap()).value(CvCalendarSyncCalendarTitle).toString();
    // Without a title there is nothing to match, and the task goes to category 0. The calendar is
    // accepted only if there is one, and readOnly keeps the value it came with.
    if (title.isEmpty()) {
        if (!first.isEmpty())
            actions << Action{Action::Kind::Accept, first, first, std::nullopt};
        return 0;
    }
    readOnly = context.isReadOnlyCalendar && context.isReadOnlyCalendar(title);
    // Without a lookup function a titled calendar also falls to category 0.
    const int category = context.categoryForTitle ? context.categoryForTitle(title) : 0;
    // Here readOnly has already been set, though no category comes back.
    if (category > kHighestCategory) {
        actions << Action{Action::Kind::Refuse, first, {}, {}};
        return std::nullopt;
    }
    actions << Action{Action::Kind::Accept, first, first, std::nullopt};
    return category;
}

PulledTask deviceRecordForTask(const QString &deviceID, const QVariantMap &task, const Context &context)
{
    return Pull(deviceID, task, context).run();
}

} // namespace TaskPullRecords
