#include "EventPushRecords.h"

#include "CvSyncConstants.h"
#include "EventConversion.h"
#include "EventModel.h"
#include "ISyncConstants.h"
#include "TaskPushRecords.h"

#include <QTimeZone>

using namespace EventKeys;

namespace EventPushRecords {

namespace {

const QString kFirstRecordType = QStringLiteral("1");

struct AlarmEntity {
    QLatin1String entity;
    QLatin1String relationship;
    const char *kind;
};

const AlarmEntity kAlarmEntities[] = {
    {CvCalendarSyncEntity_AudioAlarm, CvCalendarSyncRelationshipAudioAlarms, "audioalarm"},
    {CvCalendarSyncEntity_DisplayAlarm, CvCalendarSyncRelationshipDisplayAlarms, "displayalarm"},
    {CvCalendarSyncEntity_MailAlarm, CvCalendarSyncRelationshipMailAlarms, "mailalarm"},
};

// The identifier of the alarm of that kind the event pushes: an audio alarm
// unless the entry remembers a display or mail alarm and no audio one.
std::optional<QString> alarmIdentifier(const AlarmEntity &alarm, const QVariantMap &device, const QString &deviceID,
                                       const Context &context)
{
    if (!device.value(kHasAlarm).toBool())
        return std::nullopt;
    const auto &entry = context.identifierMapEntry;
    if (entry && entry->contains(alarm.relationship))
        return entry->value(alarm.relationship).toString();
    const bool remembersOther = entry && !entry->contains(CvCalendarSyncRelationshipAudioAlarms) &&
                                (entry->contains(CvCalendarSyncRelationshipDisplayAlarms) ||
                                 entry->contains(CvCalendarSyncRelationshipMailAlarms));
    if (alarm.entity != CvCalendarSyncEntity_AudioAlarm || remembersOther)
        return std::nullopt;
    return TaskPushRecords::relatedIdentifier(context.clientIdentifier, deviceID, QString::fromLatin1(alarm.kind),
                                              kFirstRecordType);
}

std::optional<QString> recurrenceIdentifier(const QVariantMap &device, const QString &deviceID,
                                            const Context &context)
{
    if (!device.contains(kRepeatType))
        return std::nullopt;
    const auto &entry = context.identifierMapEntry;
    if (entry && entry->contains(kRepeatType))
        return entry->value(kRepeatType).toString();
    return TaskPushRecords::relatedIdentifier(context.clientIdentifier, deviceID, QStringLiteral("recurrence"),
                                              kFirstRecordType);
}

QStringList entryList(const std::optional<QVariantMap> &entry, const QString &key)
{
    return entry ? entry->value(key).toStringList() : QStringList();
}

QVariantMap pushed(const QString &identifier, const QVariantMap &record)
{
    return {{QStringLiteral("deviceID"), identifier}, {QStringLiteral("syncRecord"), record}};
}

void insertText(QVariantMap &record, const QString &key, const QVariantMap &device, const QString &deviceKey)
{
    const QString text = device.value(deviceKey).toString();
    if (!text.isEmpty())
        record.insert(key, text);
}

} // namespace

const TaskConversion::RepeatForm &eventRepeatForm()
{
    static const auto *form = new TaskConversion::RepeatForm{
        kRepeatStart, kRepeatFrequency, kRepeatEnd, kRepeatType, kRepeatTypeWords, kRepeatOn, true};
    return *form;
}

QVariantMap syncEventFields(const QVariantMap &device)
{
    QVariantMap record;
    const QDateTime start = device.value(kStartDate).toDateTime();
    if (device.contains(kStartDate))
        record.insert(CvCalendarSyncEventStartDate, start);
    if (device.contains(kEndDate))
        record.insert(CvCalendarSyncEventEndDate, device.value(kEndDate).toDateTime());
    insertText(record, CvCalendarSyncEventSummary, device, kDescription);
    insertText(record, CvCalendarSyncEventLocation, device, kLocation);
    insertText(record, CvCalendarSyncEventDescription, device, kNote);
    if (device.contains(kAllDay)) {
        const bool allDay = device.value(kAllDay).toInt() == 1;
        record.insert(CvCalendarSyncEventAllDay, allDay ? 1 : 0);
        // The desktop's all-day event ends at the start of the day after.
        if (allDay && device.contains(kEndDate))
            record.insert(CvCalendarSyncEventEndDate, device.value(kEndDate).toDateTime().addDays(1));
    }
    if (device.contains(kPrivateRecord))
        record.insert(CvCalendarSyncEventClassification,
                      device.value(kPrivateRecord).toBool() ? QStringLiteral("private") : QStringLiteral("public"));
    const QVariantList exceptions = device.value(kExceptions).toList();
    if (!exceptions.isEmpty()) {
        const QTimeZone zone = start.isValid() ? start.timeZone() : QTimeZone::utc();
        const QTime time = start.isValid() ? QTime(start.time().hour(), start.time().minute()) : QTime(0, 0);
        QVariantList dates;
        for (const QVariant &exception : exceptions)
            dates << QDateTime(exception.toDateTime().date(), time, zone);
        record.insert(CvCalendarSyncEventExceptionDates, dates);
    }
    return record;
}

QVariantList recordsForEntity(const QString &entityName, const QVariantMap &device, const QString &deviceID,
                              const Context &context)
{
    const QStringList owner{deviceID};
    if (entityName == CvCalendarSyncEntity_Event) {
        QVariantMap event = syncEventFields(device);
        event.insert(CvCalendarSyncEventCalendar, QStringList{context.calendarIdentifier});
        for (const AlarmEntity &alarm : kAlarmEntities) {
            const auto identifier = alarmIdentifier(alarm, device, deviceID, context);
            event.insert(alarm.relationship, identifier ? QStringList{*identifier} : QStringList());
        }
        event.insert(CvCalendarSyncRelationshipDetachedEvents,
                     entryList(context.identifierMapEntry, CvCalendarSyncRelationshipDetachedEvents));
        event.insert(CvCalendarSyncRelationshipMainEvent,
                     entryList(context.identifierMapEntry, CvCalendarSyncRelationshipMainEvent));
        const auto recurrence = recurrenceIdentifier(device, deviceID, context);
        event.insert(CvCalendarSyncRelationshipRecurrences, recurrence ? QStringList{*recurrence} : QStringList());
        event.insert(ISyncRecordEntityNameKey, entityName);
        return {pushed(deviceID, event)};
    }

    for (const AlarmEntity &alarm : kAlarmEntities) {
        if (entityName != alarm.entity)
            continue;
        const auto identifier = alarmIdentifier(alarm, device, deviceID, context);
        if (!identifier)
            return {};
        const qint64 duration = EventConversion::syncAlarmTriggerDuration(
            uint8_t(device.value(kAlarmAdvance).toUInt()), uint8_t(device.value(kAlarmAdvanceUnit).toUInt()));
        return {pushed(*identifier, {{CvCalendarSyncAudioAlarmTriggerDuration, double(duration)},
                                     {ISyncRecordEntityNameKey, entityName},
                                     {QStringLiteral("owner"), owner}})};
    }

    if (entityName == CvCalendarSyncEntity_Recurrence) {
        const auto identifier = recurrenceIdentifier(device, deviceID, context);
        if (!identifier)
            return {};
        const std::optional<int> count =
            context.truthRecurrenceCount ? context.truthRecurrenceCount(*identifier) : std::nullopt;
        QVariantMap record = TaskConversion::syncRecurrenceFromRepeat(device, count, eventRepeatForm());
        record.insert(ISyncRecordEntityNameKey, entityName);
        record.insert(QStringLiteral("owner"), owner);
        return {pushed(*identifier, record)};
    }
    return {};
}

} // namespace EventPushRecords
