// The tasks engine: the calendar session with To Do and Tasks records.
#include "CvPalmTaskSync.h"

#include "CvSyncConstants.h"
#include "CvTaskConduit.h"
#include "ISyncSession.h"
#include "TaskConversion.h"
#include "TaskDayRange.h"
#include "TaskModel.h"
#include "TaskPullRecords.h"
#include "TaskPushRecords.h"
#include "TaskSettingsKeys.h"

#include "Clock.h"

namespace {

// The two %@ are filled in order by _deviceRecordForParent, first the task's description and then
// its due date, so a reworded text has to keep that order.
const char *const kRepeatRefusedText =
    "The task \"%@\" which is due on %@ cannot be synchronized because the repeat settings are not supported on the "
    "handheld. We suggest simplifying your task or breaking your repeating task into multiple tasks.";

// Both constructors hand these traits to the base, so a client built only to unregister goes by
// the same client base and settings keys as the one that syncs.
CalendarSyncTraits taskTraits()
{
    CalendarSyncTraits traits;
    traits.useDebugLogKey = SyncPreferencesTaskUseDebugLogKey;
    traits.overwriteKey = SyncPreferencesTaskOverwriteKey;
    traits.overwriteAlwaysKey = kCvSyncPreferencesTaskOverwriteAlwaysKey;
    traits.defaultStateKey = SyncPreferencesTaskDefaultStateKey;
    traits.dayRangeKey = SyncPreferencesTaskDayRangeKey;
    traits.calendarKey = SyncPreferencesTaskCalendarKey;
    traits.fromDeviceCalendarKey = SyncPreferencesTaskFromDeviceCalendarKey;
    traits.allCalendarsKey = SyncPreferencesTaskAllCalendarsKey;
    traits.handheldOverwritesKey = SyncPreferencesTaskHandheldOverwritesKey;
    traits.clientBase = kTaskClientBase;
    traits.descriptionResource = QStringLiteral("TasksClientDescription");
    traits.typePrefix = QStringLiteral("T");
    traits.dataType = 2;
    traits.parentEntity = CvCalendarSyncEntity_Task;
    traits.calendarMembersKey = QStringLiteral("tasks");
    traits.detachedKey = CvCalendarSyncRelationshipDetachedTasks;
    traits.mainKey = CvCalendarSyncRelationshipMainTask;
    traits.summaryKey = CvCalendarSyncTaskSummary;
    // Fifteen named categories and Unfiled together make up the handheld's sixteen.
    traits.categoryLimitText = QStringLiteral("To Dos in the following calendars cannot be categorized on your Palm "
                                              "OS device because it is limited to 15 categories, plus Unfiled.");
    return traits;
}

} // namespace

CvPalmTaskSync::CvPalmTaskSync(CvTaskConduit *conduit) : CvPalmCalendarSync(conduit, taskTraits()), mTaskConduit(conduit)
{
}

CvPalmTaskSync::CvPalmTaskSync(CvTaskConduit *conduit, ForUnregister)
    : CvPalmCalendarSync(conduit, taskTraits(), ForUnregister{}), mTaskConduit(conduit)
{
}

std::unique_ptr<CvPalmTaskSync> CvPalmTaskSync::forUnregister(CvTaskConduit *conduit)
{
    // The constructor is protected, so std::make_unique could not call it. The caller owns the
    // result.
    return std::unique_ptr<CvPalmTaskSync>(new CvPalmTaskSync(conduit, ForUnregister{}));
}

CvPalmTaskSync::~CvPalmTaskSync() = default;

std::optional<QString> CvPalmTaskSync::_palmCategoryToCalendarString(const QString &label) const
{
    // The order of the titles matters here: when a label stands for several calendars, the last
    // one in the list is taken.
    return TaskConversion::calendarTitleForCategory(label, titlesInOrder());
}

bool CvPalmTaskSync::isTooOld(const QVariantMap &task, const std::optional<QVariantMap> &firstRecurrence) const
{
    // The clock is read afresh for each record tested, so the range is measured from the moment of
    // the test, not from the start of the sync.
    return TaskDayRange::isTooOld(task, firstRecurrence, dayRange(), Kx::currentDateTime());
}

QVariantList CvPalmTaskSync::recordsForEntity(const QString &entityName, const QVariantMap &deviceRecord,
                                              const QString &identifier, const QString &calendarIdentifier)
{
    TaskPushRecords::Context context;
    context.clientIdentifier = _clientIdentifier;
    context.identifierMapEntry = identifierMapEntry(identifier);
    // Nothing is returned both for a recurrence absent from the snapshot and for one without a
    // count, which keeps "no count" distinct from a stored count of 0.
    context.truthRecurrenceCount = [this](const QString &recurrence) -> std::optional<int> {
        const auto found = snapshotRecord(recurrence);
        if (!found || !found->contains(QStringLiteral("count")))
            return std::nullopt;
        return found->value(QStringLiteral("count")).toInt();
    };
    context.calendarIdentifier = calendarIdentifier;
    return TaskPushRecords::recordsForEntity(entityName, deviceRecord, identifier, context);
}

// --- handheld records

CvPalmSync::DecodedRecord CvPalmTaskSync::decodeRecord(const uint8_t *bytes, uint16_t size, uint32_t recordID,
                                                       uint8_t attributes, int16_t category) const
{
    // The same bytes mean different things in the two databases, so the flag must already match
    // the opened one. CvTaskConduit sets it while choosing the database, and packDeviceRecord goes
    // by it too.
    const TaskModel model = mTaskConduit->hasNewApplication()
                                ? TaskModel::fromPalmTaskData(bytes, size, recordID, attributes, category)
                                : TaskModel::fromPalmToDoData(bytes, size, recordID, attributes, category);
    return DecodedRecord{model.dictionary(), model.overran()};
}

QByteArray CvPalmTaskSync::packDeviceRecord(const QVariantMap &deviceRecord, uint8_t *attributes) const
{
    TaskModel model = TaskModel::fromDictionary(deviceRecord);
    // The dictionary does not settle which layout to write, so the format has to be set before the
    // record is packed.
    model.setTasksDatabaseType(mTaskConduit->hasNewApplication() ? TaskModel::TasksFormat : TaskModel::ToDoFormat);
    // A caller that needs only the record's bytes may pass null.
    if (attributes)
        *attributes = model.palmAttribs();
    return model.packPalmData();
}

QVariantMap CvPalmTaskSync::placeholderRecord() const
{
    return {{TaskKeys::kDescription, QStringLiteral("Corvane Temp")}};
}

QVariantMap CvPalmTaskSync::updatedDeviceRecord(const QVariantMap &pulled, const uint8_t *bytes, uint16_t size,
                                                uint32_t recordID, uint8_t attributes, int16_t category) const
{
    // From this system version on, the pulled record overwrites the handheld's as it is. Below it,
    // the handheld's current record is decoded as well, so that its repeat can be taken into
    // account.
    if (TaskConversion::systemIsAtLeast1052())
        return pulled;
    // The map stays empty when there are no bytes or when decoding yields no dictionary, and the
    // merge below still runs with it.
    QVariantMap handheld;
    if (size > 0)
        handheld = decodeRecord(bytes, size, recordID, attributes, category).dictionary.value_or(QVariantMap());
    return TaskConversion::withHandheldRepeat(pulled, handheld);
}

// --- the desktop's task as a handheld record

QVariantMap CvPalmTaskSync::_formatRecordForAcceptance(const QVariantMap &record, const QString &deviceID)
{
    // The accepted record names calendars by this client's identifiers, and the callback turns
    // each one asked for into its title through the calendar table.
    const TaskConversion::AcceptedTask accepted = TaskConversion::formatRecordForAcceptance(
        record, [this](const QString &identifier) { return calendarTitleOfIdentifier(identifier); });
    // Inserting replaces an entry already held for this device identifier, so the map keeps what
    // was accepted last.
    _deviceToSyncRecordIdentifierMappingsDictionary.insert(deviceID, accepted.identifierMapEntry);
    return accepted.record;
}

CvPalmCalendarSync::PulledDevice CvPalmTaskSync::_deviceRecordForParent(const QString &deviceID,
                                                                        const QVariantMap &task)
{
    const TaskPullRecords::PulledTask pulled = TaskPullRecords::deviceRecordForTask(deviceID, task, pullContext());
    // This comes before the test for refusal, so the session also receives the actions of a task
    // that is then refused.
    applySessionActions(pulled.actions);
    if (pulled.refusedForRecurrence) {
        const QVariantMap &refused = pulled.refusedDeviceRecord;
        // A task without a valid due date puts an empty string in the message, so both
        // placeholders still get an argument.
        const QDateTime due = refused.value(TaskKeys::kDueDate).toDateTime();
        syncLog(localized(QString::fromUtf8(kRepeatRefusedText),
                          {refused.value(TaskKeys::kDescription).toString(),
                           due.isValid() ? describe(QVariant(due)) : QString()}));
        // The flag belongs to the engine and not to this record: one refused task clears it, and
        // this method never sets it again.
        _resyncMismatchedData = false;
        trace(QStringLiteral("_deviceRecordForTaskIdentifier: Skipping task with properties ") +
              describe(QVariant(refused)) + QStringLiteral(" because of its recurrence pattern"));
    }
    return PulledDevice{pulled.deviceRecord, pulled.readOnly};
}
