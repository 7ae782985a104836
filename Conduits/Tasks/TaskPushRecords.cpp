/*
 * Turns one handheld task into the records pushed to the truth, one entity name per call, and
 * picks the calendar it belongs to. recordsForEntity hands the task's own ParentForm to
 * recordsForParent, which builds the parent, an alarm or the recurrence. These calls share no
 * state; they agree because links and linked records take their identifiers from the same helpers,
 * fed with the same device record and Context. The category functions translate a label into a
 * title and leave the rest to their title counterparts.
 */
#include "TaskPushRecords.h"

#include "CvSyncConstants.h"
#include "ISyncConstants.h"
#include "TaskConversion.h"
#include "TaskModel.h"

#include <QStringList>

using namespace TaskKeys;

namespace TaskPushRecords {

namespace {

// The last part of new alarm and recurrence identifiers. It is constant, so a task without a map
// entry gets the same identifiers on each push.
const QString kFirstRecordType = QStringLiteral("1");

// Tells whether the entry names an alarm of whichever kind. alarmIdentifier needs this to separate
// a task whose alarm kind is already settled from one that still has to be given the audio alarm.
bool entryHoldsAnAlarm(const std::optional<QVariantMap> &entry)
{
    if (!entry)
        return false;
    for (const AlarmEntity &alarm : alarmEntities()) {
        if (entry->contains(alarm.relationship))
            return true;
    }
    return false;
}

// The identifier of the alarm of that kind the record pushes, or nothing:
// the audio alarm for a record the entry names no alarm of, else the kind
// the entry holds.
std::optional<QString> alarmIdentifier(const AlarmEntity &alarm, bool hasAlarm, const QString &deviceID,
                                       const Context &context)
{
    if (!hasAlarm)
        return std::nullopt;
    const auto &entry = context.identifierMapEntry;
    // A remembered kind excludes the others. With an entry that holds just a display alarm, the
    // display entity gets the stored identifier while audio and mail get nothing, so the task
    // never gains a second alarm.
    if (entryHoldsAnAlarm(entry)) {
        if (!entry->contains(alarm.relationship))
            return std::nullopt;
        return entry->value(alarm.relationship).toString();
    }
    // With no kind remembered, audio alone answers. Client "c" and device "7" then give
    // "c_7_audioalarm_1".
    if (alarm.entity != CvCalendarSyncEntity_AudioAlarm)
        return std::nullopt;
    return relatedIdentifier(context.clientIdentifier, deviceID, QString::fromLatin1(alarm.kind), kFirstRecordType);
}

// A device record without the repeat key has no recurrence, even if the entry still remembers one.
// Otherwise the remembered identifier goes before a newly made one, so that the truth's existing
// recurrence is addressed and not a second one.
std::optional<QString> recurrenceIdentifier(const QVariantMap &device, const QString &deviceID,
                                            const Context &context, const QString &repeatTypeKey)
{
    if (!device.contains(repeatTypeKey))
        return std::nullopt;
    const auto &entry = context.identifierMapEntry;
    if (entry && entry->contains(repeatTypeKey))
        return entry->value(repeatTypeKey).toString();
    return relatedIdentifier(context.clientIdentifier, deviceID, QStringLiteral("recurrence"), kFirstRecordType);
}

// A missing entry and a missing key both give an empty list, so the caller can insert the result
// without a check.
QStringList entryList(const std::optional<QVariantMap> &entry, const QString &key)
{
    return entry ? entry->value(key).toStringList() : QStringList();
}

QVariantMap pushed(const QString &identifier, const QVariantMap &record)
{
    return {{QStringLiteral("deviceID"), identifier}, {QStringLiteral("syncRecord"), record}};
}

} // namespace

QString relatedIdentifier(const QString &clientIdentifier, const QString &deviceID, const QString &kind,
                          const QString &recordType)
{
    // The four-argument arg() replaces all markers in one pass. Chained arg() calls would also
    // replace a "%2" that happened to stand inside a calendar title.
    return QStringLiteral("%1_%2_%3_%4").arg(clientIdentifier, deviceID, kind, recordType);
}

const QList<AlarmEntity> &alarmEntities()
{
    // Allocated once and never deleted, so the returned reference stays valid even while other
    // static objects are being destroyed.
    static const auto *entities = new QList<AlarmEntity>{
        {CvCalendarSyncEntity_AudioAlarm, CvCalendarSyncRelationshipAudioAlarms, "audioalarm"},
        {CvCalendarSyncEntity_DisplayAlarm, CvCalendarSyncRelationshipDisplayAlarms, "displayalarm"},
        {CvCalendarSyncEntity_MailAlarm, CvCalendarSyncRelationshipMailAlarms, "mailalarm"},
    };
    return *entities;
}

QVariantList recordsForEntity(const QString &entityName, const QVariantMap &device, const QString &deviceID,
                              const Context &context)
{
    // Built on the first call and shared by later ones. It holds nothing of a particular task;
    // those values arrive through the arguments and the Context.
    static const auto *form = new ParentForm{
        QString(CvCalendarSyncEntity_Task),
        QString(CvCalendarSyncRelationshipDetachedTasks),
        QString(CvCalendarSyncRelationshipMainTask),
        kRepeatType,
        &TaskConversion::syncTaskFields,
        // An alarm needs its days before and a due date to count from.
        &TaskConversion::syncAlarmTriggerDuration,
        &TaskConversion::syncRecurrenceFromDevice};
    return recordsForParent(entityName, device, deviceID, context, *form);
}

QVariantList recordsForParent(const QString &entityName, const QVariantMap &device, const QString &deviceID,
                              const Context &context, const ParentForm &form)
{
    const QStringList owner{deviceID};
    // Worked out before the entity is looked at, because the parent's alarm links and the alarm
    // record must rest on the same answer. A link without its record, or a record without its
    // link, would result otherwise.
    const std::optional<double> duration = form.alarmDuration(device);
    if (entityName == form.entity) {
        QVariantMap parent = form.fields(device);
        parent.insert(CvCalendarSyncTaskCalendar, QStringList{context.calendarIdentifier});
        // All three relationships are inserted, with an empty list where there is no alarm. A task
        // whose alarm was removed thus states that it has none instead of leaving the key out.
        for (const AlarmEntity &alarm : alarmEntities()) {
            const auto identifier = alarmIdentifier(alarm, duration.has_value(), deviceID, context);
            parent.insert(alarm.relationship, identifier ? QStringList{*identifier} : QStringList());
        }
        // The handheld record is not the source of these links; they come from the identifier map
        // and are empty for a task that has no entry.
        parent.insert(form.detachedKey, entryList(context.identifierMapEntry, form.detachedKey));
        parent.insert(form.mainKey, entryList(context.identifierMapEntry, form.mainKey));
        const auto recurrence = recurrenceIdentifier(device, deviceID, context, form.repeatTypeKey);
        parent.insert(CvCalendarSyncRelationshipRecurrences, recurrence ? QStringList{*recurrence} : QStringList());
        parent.insert(ISyncRecordEntityNameKey, entityName);
        return {pushed(deviceID, parent)};
    }

    for (const AlarmEntity &alarm : alarmEntities()) {
        if (entityName != alarm.entity)
            continue;
        // The same call as for the parent, so the record carries the identifier the parent links
        // to. Asked for the mail alarm of a task whose entry holds an audio alarm, this returns an
        // empty list.
        const auto identifier = alarmIdentifier(alarm, duration.has_value(), deviceID, context);
        if (!identifier || !duration)
            return {};
        return {pushed(*identifier, {{CvCalendarSyncAudioAlarmTriggerDuration, *duration},
                                     {ISyncRecordEntityNameKey, entityName},
                                     {QStringLiteral("owner"), owner}})};
    }

    if (entityName == CvCalendarSyncEntity_Recurrence) {
        const auto identifier = recurrenceIdentifier(device, deviceID, context, form.repeatTypeKey);
        if (!identifier)
            return {};
        // The callback is optional. Without it, or without a count in the truth, the form receives
        // nothing and has to do with the device record alone.
        const std::optional<int> count =
            context.truthRecurrenceCount ? context.truthRecurrenceCount(*identifier) : std::nullopt;
        QVariantMap record = form.recurrence(device, count);
        // Inserted after the form has run, so these two keys replace values of the same name in
        // the form's result.
        record.insert(ISyncRecordEntityNameKey, entityName);
        record.insert(QStringLiteral("owner"), owner);
        return {pushed(*identifier, record)};
    }
    return {};
}

QVariantMap calendarRecordForCategory(const QString &label, const QStringList &titlesInOrder,
                                      const QList<Calendar> &table, const QStringList &writableTitles,
                                      const QString &clientIdentifier)
{
    // A label for which no calendar title is found serves as the title itself.
    return calendarRecordForTitle(TaskConversion::calendarTitleForCategory(label, titlesInOrder).value_or(label),
                                  table, writableTitles, clientIdentifier);
}

QVariantMap calendarRecordForTitle(const QString &title, const QList<Calendar> &table,
                                   const QStringList &writableTitles, const QString &clientIdentifier)
{
    // Of calendars with the same title, the last in the table stands for
    // them all.
    const Calendar *found = nullptr;
    for (const Calendar &calendar : table) {
        if (calendar.title == title)
            found = &calendar;
    }
    // Reached in earnest when no title is equal. Here the first match wins, not the last: for
    // "Wor" and a table of "Work" and "World", "Work" is taken.
    for (qsizetype i = 0; !found && i < table.size(); ++i) {
        if (table.at(i).title.startsWith(title))
            found = &table.at(i);
    }
    QVariantMap record{{ISyncRecordEntityNameKey, QString(CvCalendarSyncEntity_Calendar)},
                       {CvCalendarSyncCalendarTitle, title}};
    if (!found) {
        record.insert(QStringLiteral("read only"), 0);
        // The device part is left empty since a calendar belongs to no single task: client "c" and
        // title "Home" give "c__calendar_Home". Later tasks of that title arrive at the same
        // identifier.
        return pushed(relatedIdentifier(clientIdentifier, QString(), QStringLiteral("calendar"), title), record);
    }
    record.insert(QStringLiteral("read only"), writableTitles.contains(title) ? 0 : 1);
    return pushed(found->identifier, record);
}

CalendarChoice calendarForCategory(const QString &label, const QStringList &titlesInOrder,
                                   const std::optional<QVariantMap> &identifierMapEntry,
                                   const QList<KnownCalendar> &calendars,
                                   const std::optional<KnownCalendar> &destination,
                                   const std::function<std::optional<QString>(const QString &)> &localIdentifier,
                                   const QString &clientIdentifier)
{
    return calendarForTitle(TaskConversion::calendarTitleForCategory(label, titlesInOrder).value_or(label),
                            identifierMapEntry, calendars, destination, localIdentifier, clientIdentifier);
}

CalendarChoice calendarForTitle(const QString &title, const std::optional<QVariantMap> &identifierMapEntry,
                                const QList<KnownCalendar> &calendars, const std::optional<KnownCalendar> &destination,
                                const std::function<std::optional<QString>(const QString &)> &localIdentifier,
                                const QString &clientIdentifier)
{
    CalendarChoice choice;
    choice.title = title;
    const auto madeFrom = [&clientIdentifier](const QString &title) {
        return relatedIdentifier(clientIdentifier, QString(), QStringLiteral("calendar"), title);
    };
    // Prefers this client's own identifier for the calendar. When the callback is empty or knows
    // none, the identifier is made from that calendar's title, which may differ from the title
    // asked for.
    const auto localOr = [&](const KnownCalendar &calendar) {
        const std::optional<QString> local = localIdentifier ? localIdentifier(calendar.globalIdentifier) : std::nullopt;
        return local ? *local : madeFrom(calendar.title);
    };
    // The remembered identifier is taken before the calendars are examined, so a read-only state
    // plays no part here and both flags stay false.
    if (identifierMapEntry && identifierMapEntry->contains(choice.title)) {
        choice.identifier = identifierMapEntry->value(choice.title).toString();
        return choice;
    }
    const KnownCalendar *named = nullptr;
    for (const KnownCalendar &calendar : calendars) {
        // A writable calendar replaces a read-only one, never the reverse; among equals the later
        // wins. Writable A followed by read-only B keeps A; a writable C after them takes over.
        if (calendar.title == choice.title && (!named || named->readOnly || !calendar.readOnly))
            named = &calendar;
    }
    if (!named) {
        choice.identifier = madeFrom(choice.title);
        choice.newCalendar = true;
        return choice;
    }
    if (!named->readOnly) {
        choice.identifier = localOr(*named);
        return choice;
    }
    // Set in both cases below, but the title changes only when the destination is writable.
    // Otherwise the title stays, a new identifier is made from it, and newCalendar remains false
    // although the identifier is new.
    choice.placedElsewhere = true;
    if (destination && !destination->readOnly) {
        choice.title = destination->title;
        choice.identifier = localOr(*destination);
    } else {
        choice.identifier = madeFrom(choice.title);
    }
    return choice;
}

} // namespace TaskPushRecords
