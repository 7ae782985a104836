// The events engine: the calendar session with Date Book and Calendar
// records.
#include "CvPalmEventSync.h"

#include "Clock.h"
#include "CvEventConduit.h"
#include "CvSyncConstants.h"
#include "EventModel.h"
#include "EventPullRecords.h"
#include "EventPushRecords.h"
#include "EventSettingsKeys.h"
#include "LogManager.h"
#include "TaskDayRange.h"
#include "UserDefaults.h"

namespace {

const QString kPreferencesDomain = QStringLiteral("com.kestrix.corvane.palmos");
const QString kHandleMultiDayAllDayEventsKey = QStringLiteral("kHandleMultiDayAllDayEventsKey");

// The %@ places are filled in order: the event's description, then its start.
const char *const kRepeatRefusedText =
    "The event \"%@\" which starts on %@ cannot be synchronized because the repeat settings are not supported on "
    "the handheld. We suggest simplifying your event or breaking your repeating event into multiple events.";
// Filled in order with the event's description, the calendar it went to and the handheld's
// category label.
const char *const kPlacedElsewhereText =
    "The event with name \"%@\" has been placed into the calendar named \"%@\". The original category, \"%@\", is "
    "not available as a writable calendar on the desktop.";

// What the shared calendar session has to know to handle events: settings keys, the client's base
// name and the schema's entity and relationship names. Both constructors pass the same traits, so
// an engine made only to unregister goes by the same client base as one that syncs.
CalendarSyncTraits eventTraits()
{
    CalendarSyncTraits traits;
    traits.useDebugLogKey = SyncPreferencesEventUseDebugLogKey;
    traits.overwriteKey = SyncPreferencesEventOverwriteKey;
    traits.overwriteAlwaysKey = kCvSyncPreferencesEventOverwriteAlwaysKey;
    traits.defaultStateKey = SyncPreferencesEventDefaultStateKey;
    traits.dayRangeKey = SyncPreferencesEventDayRangeKey;
    traits.calendarKey = SyncPreferencesEventCalendarKey;
    traits.fromDeviceCalendarKey = SyncPreferencesEventFromDeviceCalendarKey;
    traits.allCalendarsKey = SyncPreferencesEventAllCalendarsKey;
    traits.handheldOverwritesKey = SyncPreferencesEventHandheldOverwritesKey;
    traits.clientBase = kEventClientBase;
    traits.descriptionResource = QStringLiteral("EventsClientDescription");
    traits.typePrefix = QStringLiteral("E");
    traits.dataType = 1;
    traits.parentEntity = CvCalendarSyncEntity_Event;
    traits.calendarMembersKey = QStringLiteral("events");
    traits.detachedKey = CvCalendarSyncRelationshipDetachedEvents;
    traits.mainKey = CvCalendarSyncRelationshipMainEvent;
    traits.summaryKey = CvCalendarSyncEventSummary;
    traits.categoryLimitText = QStringLiteral("Events in the following calendars cannot be categorized on your Palm "
                                              "OS device because it is limited to 15 categories, plus Unfiled.");
    return traits;
}

} // namespace

// The conduit is borrowed, not owned: it must outlive the engine, which asks it for the record
// format at each decode and pack.
CvPalmEventSync::CvPalmEventSync(CvEventConduit *conduit)
    : CvPalmCalendarSync(conduit, eventTraits()), mEventConduit(conduit)
{
}

CvPalmEventSync::CvPalmEventSync(CvEventConduit *conduit, ForUnregister)
    : CvPalmCalendarSync(conduit, eventTraits(), ForUnregister{}), mEventConduit(conduit)
{
}

std::unique_ptr<CvPalmEventSync> CvPalmEventSync::forUnregister(CvEventConduit *conduit)
{
    // The constructor is protected, so std::make_unique could not call it.
    return std::unique_ptr<CvPalmEventSync>(new CvPalmEventSync(conduit, ForUnregister{}));
}

CvPalmEventSync::~CvPalmEventSync() = default;

void CvPalmEventSync::_performClientSpecificInitializations()
{
    CvPalmCalendarSync::_performClientSpecificInitializations();
    // Read for the second pass of mismatched events, which this build does
    // not run.
    if (const auto domain = Kx::UserDefaults::standardUserDefaults().persistentDomainForName(kPreferencesDomain)) {
        // The flag is set back to false only when the domain is present; a domain without the key
        // leaves it false.
        _handleMultiDayAllDayEvents = false;
        if (domain->contains(kHandleMultiDayAllDayEventsKey))
            _handleMultiDayAllDayEvents = domain->value(kHandleMultiDayAllDayEventsKey).toBool();
    }
}

void CvPalmEventSync::_performClientSpecificUninitializations()
{
    CvPalmCalendarSync::_performClientSpecificUninitializations();
    EventModel::destroyTimeZoneDict();
}

// A label matches a title that begins with it, so a label shorter than its calendar's title still
// finds it: "Family birthday" finds "Family birthdays and visits". The comparison heeds case, and
// where several titles begin alike the first in title order is taken. Without a match the result
// is nullopt.
std::optional<QString> CvPalmEventSync::_palmCategoryToCalendarString(const QString &label) const
{
    for (const QString &title : titlesInOrder()) {
        if (title.startsWith(label))
            return title;
    }
    return std::nullopt;
}

// The end date is passed first and the start second; swapped they would still compile, as both are
// QDateTime.
bool CvPalmEventSync::isTooOld(const QVariantMap &event, const std::optional<QVariantMap> &firstRecurrence) const
{
    return TaskDayRange::endsTooEarly(event.value(CvCalendarSyncEventEndDate).toDateTime(),
                                      event.value(CvCalendarSyncEventStartDate).toDateTime(), firstRecurrence,
                                      dayRange(), Kx::currentDateTime());
}

QVariantList CvPalmEventSync::recordsForEntity(const QString &entityName, const QVariantMap &deviceRecord,
                                               const QString &identifier, const QString &calendarIdentifier)
{
    EventPushRecords::Context context;
    context.clientIdentifier = _clientIdentifier;
    context.identifierMapEntry = identifierMapEntry(identifier);
    context.calendarIdentifier = calendarIdentifier;
    // Gives the recurrence count held in the session's snapshot. A recurrence that is not in the
    // snapshot, or has no count there, gives nullopt, so that a missing count is not mistaken for
    // 0.
    context.truthRecurrenceCount = [this](const QString &recurrence) -> std::optional<int> {
        const auto found = snapshotRecord(recurrence);
        if (!found || !found->contains(CvCalendarSyncRecurrencesCount))
            return std::nullopt;
        return found->value(CvCalendarSyncRecurrencesCount).toInt();
    };
    return EventPushRecords::recordsForEntity(entityName, deviceRecord, identifier, context);
}

void CvPalmEventSync::placedInOtherCalendar(const QVariantMap &deviceRecord, const QString &title,
                                            const QString &label)
{
    syncLog(localized(QString::fromUtf8(kPlacedElsewhereText),
                      {deviceRecord.value(EventKeys::kDescription).toString(), title, label}));
}

// --- handheld records

CvPalmSync::DecodedRecord CvPalmEventSync::decodeRecord(const uint8_t *bytes, uint16_t size, uint32_t recordID,
                                                        uint8_t attributes, int16_t category) const
{
    // The bytes do not tell the two formats apart; the conduit's choice of database decides how
    // they are read.
    const EventModel model = mEventConduit->hasNewApplication()
                                 ? EventModel::fromPalmEventData(bytes, size, recordID, attributes, category)
                                 : EventModel::fromPalmDateData(bytes, size, recordID, attributes, category);
    // With bit 0x80 set there is no dictionary, and the overran flag is false even if unpacking
    // stopped early.
    if (model.palmAttribs() & 0x80)
        return DecodedRecord{std::nullopt, false};
    // A record cut short still gives a dictionary of what was read; the flag beside it tells the
    // caller so.
    return DecodedRecord{model.dictionary(), model.overran()};
}

QByteArray CvPalmEventSync::packDeviceRecord(const QVariantMap &deviceRecord, uint8_t *attributes) const
{
    EventModel model = EventModel::fromDictionary(deviceRecord);
    // The dictionary does not carry the format, so it is set here before packing: it decides
    // whether location, zone and blobs are written.
    model.setEventsDatabaseType(mEventConduit->hasNewApplication());
    // A caller that needs only the bytes may pass null.
    if (attributes)
        *attributes = model.palmAttribs();
    return model.packPalmData();
}

QVariantMap CvPalmEventSync::placeholderRecord() const
{
    // Only the description is given; fromDictionary() leaves the other fields at their defaults.
    return {{EventKeys::kDescription, QStringLiteral("Corvane Temp")}};
}

// Takes the blobs from the record now on the handheld, so that packing the desktop's changes over
// it does not drop them. The time zone blob is not among them, as packPalmData() writes it from
// the event's zone. A Date Book record has no blobs, and with size 0 there is no record to take
// them from.
QVariantMap CvPalmEventSync::updatedDeviceRecord(const QVariantMap &pulled, const uint8_t *bytes, uint16_t size,
                                                 uint32_t recordID, uint8_t attributes, int16_t category) const
{
    QVariantMap record = pulled;
    if (size > 0 && mEventConduit->hasNewApplication()) {
        const EventModel handheld = EventModel::fromPalmEventData(bytes, size, recordID, attributes, category);
        record.insert(EventKeys::kBlobs, handheld.blobs());
    }
    return record;
}

// --- the desktop's event as a handheld record

QVariantMap CvPalmEventSync::_formatRecordForAcceptance(const QVariantMap &record, const QString &deviceID)
{
    const TaskConversion::AcceptedTask accepted = EventPullRecords::acceptedEvent(
        record, [this](const QString &identifier) { return calendarTitleOfIdentifier(identifier); }, pullContext());
    // The identifier map entry is filed under the handheld's ID, while the accepted record goes
    // back to the caller.
    _deviceToSyncRecordIdentifierMappingsDictionary.insert(deviceID, accepted.identifierMapEntry);
    return accepted.record;
}

CvPalmCalendarSync::PulledDevice CvPalmEventSync::_deviceRecordForParent(const QString &deviceID,
                                                                         const QVariantMap &event)
{
    // Cleared for each event before its conversion, so that a value set for an earlier event does
    // not carry over.
    _resyncMismatchedData = false;
    const EventPullRecords::PulledEvent pulled = EventPullRecords::deviceRecordForEvent(deviceID, event, pullContext());
    // Applied before the refusal is looked at, so a refused event's actions take effect too.
    applySessionActions(pulled.actions);
    if (pulled.refusedForRecurrence) {
        const QVariantMap &refused = pulled.refusedDeviceRecord;
        const QDateTime start = refused.value(EventKeys::kStartDate).toDateTime();
        // An event without a valid start is still reported, with an empty text in place of the
        // date.
        syncLog(localized(QString::fromUtf8(kRepeatRefusedText),
                          {refused.value(EventKeys::kDescription).toString(),
                           start.isValid() ? describe(QVariant(start)) : QString()}));
        trace(QStringLiteral("_deviceRecordForEventIdentifier: Skipping event with properties ") +
              describe(QVariant(refused)) + QStringLiteral(" because of its recurrence pattern"));
        // The empty optional is what tells the caller that the event was refused.
        return PulledDevice{std::nullopt, false};
    }
    return PulledDevice{pulled.deviceRecord, pulled.readOnly};
}
