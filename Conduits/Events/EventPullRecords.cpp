/*
 * Converts one desktop event into the single record the handheld can hold, and collects on the way
 * the rename, accept and refuse actions for its related records. deviceRecordForEvent runs a
 * short-lived Pull, whose steps share one output and the action list of the base class. Their
 * order matters, because later steps overwrite or extend fields that earlier ones set.
 * deviceEventFields converts the plain fields and touches no related records. acceptedEvent makes
 * the truth's copy instead: it starts from the shared task conversion, then corrects all-day dates
 * and adds to the exceptions.
 */
#include "EventPullRecords.h"

#include "Clock.h"
#include "CvSyncConstants.h"
#include "EventConversion.h"
#include "EventModel.h"
#include "EventPushRecords.h"
#include "ISyncConstants.h"
#include "TaskPushRecords.h"

#include <QStringList>
#include <QTimeZone>

using namespace EventKeys;
using Action = TaskPullRecords::SessionAction;

namespace EventPullRecords {

namespace {

// Marks an incoming alarm or recurrence after its rename; later actions on that record must use
// the suffixed name.
const QString kOldSuffix = QStringLiteral("_old");
const QString kOriginalDate = QStringLiteral("original date");
constexpr double kMovedAlarmDuration = -900;

using TaskPushRecords::AlarmEntity;

// Keeps the first-seen order, which decides which alarm, recurrence or main event is accepted: a,
// b, a gives a, b.
QStringList distinct(const QStringList &identifiers)
{
    QStringList out;
    for (const QString &identifier : identifiers) {
        if (!out.contains(identifier))
            out << identifier;
    }
    return out;
}

// One conversion of one event, meant to be run once, since the output and the actions only
// accumulate. The event is held by reference and must outlive the object.
class Pull : TaskPullRecords::RelatedRecords
{
public:
    Pull(const QString &deviceID, const QVariantMap &event, const Context &context)
        : RelatedRecords(event, context), mDeviceID(deviceID), mEvent(event)
    {
    }

    PulledEvent run()
    {
        // The actions are moved out only after build() has returned, so that those recorded on its
        // early exits are delivered too.
        PulledEvent out = build();
        out.actions = std::move(actions);
        return out;
    }

private:
    PulledEvent build()
    {
        const std::optional<int> category = TaskPullRecords::categoryForCalendars(
            identifiers(CvCalendarSyncEventCalendar), mContext, mOut.readOnly, actions);
        // Without a category the result is an empty record, not a missing one, and alarms,
        // recurrence and detached events are left untouched.
        if (!category) {
            mOut.deviceRecord = QVariantMap();
            return mOut;
        }
        QVariantMap device{{kCategoryID, *category}};
        // The running count makes the limit of one alarm hold across the kinds. If the first kind
        // has alarms a and b and the second has c, a is number 1 and accepted, b is number 2 and
        // refused, and c starts from a count of 1, becomes number 2 and is refused.
        int accepted = 0;
        for (const AlarmEntity &kind : TaskPushRecords::alarmEntities())
            accepted += alarms(kind, accepted, device);
        const bool invalid = recurrence(device);
        const QVariantMap fields = deviceEventFields(mEvent);
        for (auto it = fields.begin(); it != fields.end(); ++it)
            device.insert(it.key(), it.value());
        // After the plain fields, whose exception dates it extends.
        detachedEvents(device);
        mainEvent();
        // The check waits until the related records have been handled, so the refused record kept
        // for the log is complete. deviceRecord stays unset here, which tells this case apart from
        // the empty record of an event without a category.
        if (invalid && device.contains(kRepeatType)) {
            mOut.refusedForRecurrence = true;
            mOut.refusedDeviceRecord = device;
            refuse(mDeviceID);
            return mOut;
        }
        mOut.deviceRecord = device;
        return mOut;
    }

    // The number of alarms accepted: 1 when this kind held the first.
    int alarms(const AlarmEntity &kind, int acceptedSoFar, QVariantMap &device)
    {
        // All alarms of the kind are renamed before the first is accepted, so the new identifier
        // given below cannot meet one of them under its old name.
        const QStringList kinds = distinct(identifiers(kind.relationship));
        for (const QString &identifier : kinds)
            change(identifier, identifier + kOldSuffix);
        int accepted = 0;
        int number = acceptedSoFar;
        for (const QString &identifier : kinds) {
            ++number;
            const QString old = identifier + kOldSuffix;
            if (number != 1) {
                refuse(old);
                continue;
            }
            const QDateTime start = mEvent.value(CvCalendarSyncEventStartDate).toDateTime();
            // The snapshot is looked up under the original identifier, not the suffixed one.
            const qint64 offset = EventConversion::alarmOffset(snapshot(identifier), start);
            const EventConversion::DeviceAlarm alarm = EventConversion::deviceAlarmFromOffset(offset, start.isValid());
            device.insert(kHasAlarm, true);
            device.insert(kAlarmAdvance, alarm.advance);
            device.insert(kAlarmAdvanceUnit, alarm.unit);
            // Stays unset unless the conversion had to move the alarm; then the replacement record
            // carries the changed trigger, so that the accepted alarm agrees with what the
            // handheld gets.
            std::optional<QVariantMap> formatted;
            if (alarm.movedBefore) {
                formatted = QVariantMap{{CvCalendarSyncAudioAlarmTriggerDuration, kMovedAlarmDuration},
                                        {ISyncRecordEntityNameKey, QString(kind.entity)},
                                        {QStringLiteral("owner"), QStringList{mDeviceID}}};
            }
            accept(old, TaskPushRecords::relatedIdentifier(mContext.clientIdentifier, mDeviceID,
                                                           QString::fromLatin1(kind.kind), QString::number(number)),
                   formatted);
            accepted = 1;
        }
        return accepted;
    }

    // True when the handheld cannot hold the recurrence.
    bool recurrence(QVariantMap &device)
    {
        // As with alarms, the renames come first. The first recurrence is accepted under an
        // identifier built from the device ID and the others are refused.
        const QStringList recurrences = distinct(identifiers(CvCalendarSyncRelationshipRecurrences));
        for (const QString &identifier : recurrences)
            change(identifier, identifier + kOldSuffix);
        if (recurrences.isEmpty())
            return false;
        for (qsizetype i = 1; i < recurrences.size(); ++i)
            refuse(recurrences.at(i) + kOldSuffix);
        accept(recurrences.first() + kOldSuffix,
               TaskPushRecords::relatedIdentifier(mContext.clientIdentifier, mDeviceID, QStringLiteral("recurrence"),
                                                  QStringLiteral("1")));
        const TaskConversion::DeviceRecurrence converted = TaskConversion::deviceRepeatFromSync(
            snapshot(recurrences.first()), mEvent.value(CvCalendarSyncEventStartDate).toDateTime(),
            EventPushRecords::eventRepeatForm());
        // The keys are copied even when the recurrence is invalid: build() refuses the event only
        // if a repeat type is among them, and the log record shows them.
        for (auto it = converted.keys.begin(); it != converted.keys.end(); ++it)
            device.insert(it.key(), it.value());
        return converted.invalid;
    }

    // Builds the list again from the event's own exception dates and replaces the one in the
    // device record. With no detached events it leaves that list as it is.
    void detachedEvents(QVariantMap &device)
    {
        const QStringList detached = distinct(identifiers(CvCalendarSyncRelationshipDetachedEvents));
        if (detached.isEmpty())
            return;
        const QDateTime start = mEvent.value(CvCalendarSyncEventStartDate).toDateTime();
        QVariantList exceptions = mEvent.value(CvCalendarSyncEventExceptionDates).toList();
        for (const QString &identifier : detached) {
            // The original date is expressed in the start's zone, so that its calendar day is the
            // one the event itself uses. 02:00 UTC on 10 January becomes 21:00 on 9 January for a
            // start in UTC-5. A detached event without a valid original date adds no exception but
            // is still accepted.
            QDateTime original = snapshot(identifier).value(kOriginalDate).toDateTime();
            if (original.isValid() && start.isValid())
                original = original.toTimeZone(start.timeZone());
            if (original.isValid())
                exceptions << original;
            accept(identifier, identifier);
        }
        device.insert(kExceptions, exceptions);
    }

    // Accepts the first main event under its unchanged identifier and refuses the rest; the device
    // record gets no field from it.
    void mainEvent()
    {
        const QStringList mainEvents = distinct(identifiers(CvCalendarSyncRelationshipMainEvent));
        for (qsizetype i = 0; i < mainEvents.size(); ++i) {
            if (i == 0)
                accept(mainEvents.at(i), mainEvents.at(i));
            else
                refuse(mainEvents.at(i));
        }
    }

    const QString mDeviceID;
    const QVariantMap &mEvent;
    PulledEvent mOut;
};

// Takes the calendar day as written in the date's own zone, without converting the instant: noon
// GMT on 5 May gives local midnight on 5 May, wherever the computer is.
QDateTime localMidnight(const QDateTime &date)
{
    return QDateTime(date.date(), QTime(0, 0), Kx::localTimeZone());
}

// Noon leaves room on both sides: 12:00 GMT still falls on the same day at UTC-12 (00:00) and at
// UTC+11 (23:00).
QDateTime noonGMT(const QDateTime &date)
{
    return QDateTime(date.date(), QTime(12, 0), QTimeZone::utc());
}

} // namespace

PulledEvent deviceRecordForEvent(const QString &deviceID, const QVariantMap &event, const Context &context)
{
    return Pull(deviceID, event, context).run();
}

// Invalid dates are skipped, and so are an empty title and location. A note is kept even when
// empty, as long as the event has the key, and the private flag is set in any case.
QVariantMap deviceEventFields(const QVariantMap &event)
{
    QVariantMap device;
    const bool allDay = event.value(CvCalendarSyncEventAllDay).toInt() == 1;
    for (const auto &[key, deviceKey] : {std::pair{CvCalendarSyncEventStartDate, &kStartDate},
                                         std::pair{CvCalendarSyncEventEndDate, &kEndDate}}) {
        const QDateTime date = event.value(key).toDateTime();
        if (!date.isValid())
            continue;
        if (allDay) {
            device.insert(*deviceKey, localMidnight(date));
        } else {
            // The packing turns it into the handheld's wall-clock hours.
            device.insert(*deviceKey, date);
            // Set by both dates in turn, so when both are valid the end's zone is the one that
            // stays. An all-day event gets no zone.
            device.insert(kTimeZone, QVariant::fromValue(date.timeZone()));
        }
    }
    if (event.contains(CvCalendarSyncEventAllDay))
        device.insert(kAllDay, allDay);
    if (event.contains(CvCalendarSyncEventExceptionDates))
        device.insert(kExceptions, event.value(CvCalendarSyncEventExceptionDates).toList());
    device.insert(kPrivateRecord, event.value(CvCalendarSyncEventClassification).toString() == u"private");
    if (event.contains(CvCalendarSyncEventDescription)) {
        QString note = event.value(CvCalendarSyncEventDescription).toString();
        device.insert(kNote, note.replace(QLatin1Char('\r'), QLatin1Char('\n')));
    }
    for (const auto &[key, deviceKey] : {std::pair{CvCalendarSyncEventSummary, &kDescription},
                                         std::pair{CvCalendarSyncEventLocation, &kLocation}}) {
        const QString text = event.value(key).toString();
        if (!text.isEmpty())
            device.insert(*deviceKey, text);
    }
    return device;
}

TaskConversion::AcceptedTask acceptedEvent(const QVariantMap &event,
                                           const std::function<std::optional<QString>(const QString &)> &calendarTitle,
                                           const Context &context)
{
    TaskConversion::AcceptedTask accepted = TaskConversion::formatRecordForAcceptance(
        event, calendarTitle, CvCalendarSyncRelationshipDetachedEvents, CvCalendarSyncRelationshipMainEvent,
        kRepeatType);
    // A reference into the result, so the changes below reach the caller.
    QVariantMap &record = accepted.record;
    if (record.value(CvCalendarSyncEventAllDay).toInt() == 1) {
        for (const QLatin1String key : {CvCalendarSyncEventStartDate, CvCalendarSyncEventEndDate}) {
            if (record.value(key).toDateTime().isValid())
                record.insert(key, noonGMT(record.value(key).toDateTime()));
        }
    }
    const QStringList detached = distinct(record.value(CvCalendarSyncRelationshipDetachedEvents).toStringList());
    // Without a snapshot function the original dates cannot be looked up, and the exceptions stay
    // as they are. An identifier the snapshot does not know yields an invalid date and is passed
    // over.
    if (!detached.isEmpty() && context.snapshotRecord) {
        QVariantList exceptions = record.value(CvCalendarSyncEventExceptionDates).toList();
        for (const QString &identifier : detached) {
            const QDateTime original =
                context.snapshotRecord(identifier).value_or(QVariantMap()).value(kOriginalDate).toDateTime();
            // A date already listed is not added again, so accepting the same event twice does not
            // make the list grow.
            if (original.isValid() && !exceptions.contains(original))
                exceptions << original;
        }
        record.insert(CvCalendarSyncEventExceptionDates, exceptions);
    }
    return accepted;
}

} // namespace EventPullRecords
