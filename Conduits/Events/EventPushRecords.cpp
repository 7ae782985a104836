/*
 * Converts a handheld event record into the desktop's records for one requested entity.
 * syncEventFields makes the event's plain fields, and recordsForEntity hands it, with one function
 * for the alarm and one for the recurrence, to the parent-record builder shared with tasks.
 * eventRepeatForm names the repeat keys for both directions, so pushing and pulling read and write
 * the same fields.
 */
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

// A missing text and an empty one end alike: the key is left out of the record.
void insertText(QVariantMap &record, const QString &key, const QVariantMap &device, const QString &deviceKey)
{
    const QString text = device.value(deviceKey).toString();
    if (!text.isEmpty())
        record.insert(key, text);
}

} // namespace

const TaskConversion::RepeatForm &eventRepeatForm()
{
    // Built on the first call and never freed, so the returned reference stays valid until the
    // process ends.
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
    // Must follow the plain end date above, which it replaces: an end on 5 May is written as 6
    // May.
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
        // Only the day of an exception counts; time and zone come from the start, so that the date
        // matches an occurrence. With a start at 09:30 Berlin time, an exception on 6 May becomes
        // 6 May 09:30 in Berlin. Without a valid start it is midnight UTC. Seconds of the start
        // are dropped.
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
    // One form serves all calls, so its functions capture nothing and must get the device data
    // through their parameters.
    static const auto *form = new TaskPushRecords::ParentForm{
        QString(CvCalendarSyncEntity_Event),
        QString(CvCalendarSyncRelationshipDetachedEvents),
        QString(CvCalendarSyncRelationshipMainEvent),
        kRepeatType,
        &syncEventFields,
        [](const QVariantMap &event) -> std::optional<double> {
            // An absent flag counts as no alarm, whatever advance the record still holds.
            if (!event.value(kHasAlarm).toBool())
                return std::nullopt;
            return double(EventConversion::syncAlarmTriggerDuration(uint8_t(event.value(kAlarmAdvance).toUInt()),
                                                                    uint8_t(event.value(kAlarmAdvanceUnit).toUInt())));
        },
        [](const QVariantMap &event, std::optional<int> truthCount) {
            return TaskConversion::syncRecurrenceFromRepeat(event, truthCount, eventRepeatForm());
        }};
    return TaskPushRecords::recordsForParent(entityName, device, deviceID, context, *form);
}

} // namespace EventPushRecords
