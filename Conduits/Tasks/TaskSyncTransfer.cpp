// The tasks engine's handheld records: reading them for the push, and
// writing the desktop's additions, changes and deletions after the pull.
#include "CvPalmTaskSync.h"
#include "CvSyncConstants.h"
#include "CvTaskConduit.h"
#include "ISyncSession.h"
#include "SyncErrorCodes.h"
#include "TaskConversion.h"
#include "TaskModel.h"
#include "TaskPullRecords.h"

#include <vector>

namespace {

// Title of the records that hold a place on the handheld until _addParentRecords writes the real
// tasks over them.
const QString kPlaceholderTitle = QStringLiteral("Corvane Temp");
// The first %@ takes the description and the second the due date, in the order
// _deviceRecordForTaskIdentifier passes them. A changed wording has to keep that order.
const char *const kRepeatRefusedText =
    "The task \"%@\" which is due on %@ cannot be synchronized because the repeat settings are not supported on the "
    "handheld. We suggest simplifying your task or breaking your repeating task into multiple tasks.";

// The two applications store records in different layouts, so the flag must match the database the
// bytes were read from.
TaskModel modelFromBytes(bool tasks, const uint8_t *bytes, uint16_t size, uint32_t recordID, uint8_t attributes,
                         int16_t category)
{
    return tasks ? TaskModel::fromPalmTaskData(bytes, size, recordID, attributes, category)
                 : TaskModel::fromPalmToDoData(bytes, size, recordID, attributes, category);
}

} // namespace

QByteArray CvPalmTaskSync::packDeviceRecord(const QVariantMap &deviceRecord) const
{
    TaskModel model = TaskModel::fromDictionary(deviceRecord);
    // Set before packing, because the layout of the packed bytes depends on which application the
    // handheld has.
    model.setTasksDatabaseType(mTaskConduit->hasNewApplication() ? TaskModel::TasksFormat : TaskModel::ToDoFormat);
    return model.packPalmData();
}

// --- reading

std::optional<CvPalmSync::DeviceRecords> CvPalmTaskSync::readRecords(bool modifiedOnly)
{
    // Asked once and captured by value, so all records of one read are decoded in the same format.
    const bool tasks = mTaskConduit->hasNewApplication();
    return _readHandheldRecords(modifiedOnly, [tasks](const uint8_t *bytes, uint16_t size, uint32_t recordID,
                                                      uint8_t attributes, int16_t category) {
        const TaskModel model = modelFromBytes(tasks, bytes, size, recordID, attributes, category);
        // The overrun state travels with the dictionary, which leaves the caller to decide what
        // happens to a record whose data ended too early.
        return DecodedRecord{model.dictionary(), model.overran()};
    });
}

std::optional<CvPalmSync::DeviceRecords> CvPalmTaskSync::_readAllRecords()
{
    return readRecords(false);
}

std::optional<CvPalmSync::DeviceRecords> CvPalmTaskSync::_readModifiedRecords()
{
    return readRecords(true);
}

// --- the desktop's task as a handheld record

QVariantMap CvPalmTaskSync::_formatRecordForAcceptance(const QVariantMap &record, const QString &deviceID)
{
    // The conversion knows calendars by identifier; this lookup gives it the title, or nothing for
    // an identifier that is not in the table.
    const TaskConversion::AcceptedTask accepted =
        TaskConversion::formatRecordForAcceptance(record, [this](const QString &identifier) -> std::optional<QString> {
            for (const CalendarEntry &entry : std::as_const(_calendarIdentifiersAndNamesArray)) {
                if (entry.identifier == identifier)
                    return entry.title;
            }
            return std::nullopt;
        });
    // Accepting a task also renews its identifier-map entry. The formatted record and the entry
    // come from the same conversion, so whoever accepts a task by another route leaves the map
    // behind.
    _deviceToSyncRecordIdentifierMappingsDictionary.insert(deviceID, accepted.identifierMapEntry);
    return accepted.record;
}

// Converts the task through TaskPullRecords, which never touches the session itself, and then
// carries out the answers it collected. The session is therefore already told of the related
// records when this returns, even if the caller later fails to write the task.
CvPalmTaskSync::PulledDevice CvPalmTaskSync::_deviceRecordForTaskIdentifier(const QString &deviceID,
                                                                            const QVariantMap &task)
{
    TaskPullRecords::Context context;
    context.clientIdentifier = _clientIdentifier;
    context.snapshotRecord = [this](const QString &identifier) { return snapshotRecord(identifier); };
    context.isReadOnlyCalendar = [this](const QString &title) { return _isReadOnlyCalendar(title); };
    context.categoryForTitle = [this](const QString &title) {
        // Index 0 is a valid category, so only a negative index means that the title is missing
        // and has to be added.
        const int index = _indexOfCategoryNamed(title);
        return index >= 0 ? index : int(_addCategoryToList(title));
    };
    const TaskPullRecords::PulledTask pulled = TaskPullRecords::deviceRecordForTask(deviceID, task, context);
    // Carried out in list order and before the refusal is examined, so the answers gathered for a
    // refused task reach the session as well.
    for (const TaskPullRecords::SessionAction &action : pulled.actions) {
        switch (action.kind) {
        case TaskPullRecords::SessionAction::Kind::ChangeIdentifier:
            _syncSession->clientChangedRecordIdentifiers({{action.identifier, action.newIdentifier}});
            break;
        case TaskPullRecords::SessionAction::Kind::Accept:
            _syncSession->clientAcceptedChanges(action.identifier, action.formattedRecord, action.newIdentifier);
            break;
        case TaskPullRecords::SessionAction::Kind::Refuse:
            _syncSession->clientRefusedChanges(action.identifier);
            break;
        }
    }
    if (pulled.refusedForRecurrence) {
        const QVariantMap &refused = pulled.refusedDeviceRecord;
        // A task may have no due date. An invalid date becomes an empty string, so the message
        // still gets both of its arguments.
        const QDateTime due = refused.value(TaskKeys::kDueDate).toDateTime();
        syncLog(localized(QString::fromUtf8(kRepeatRefusedText),
                          {refused.value(TaskKeys::kDescription).toString(),
                           due.isValid() ? describe(QVariant(due)) : QString()}));
        _resyncMismatchedData = false;
        trace(QStringLiteral("_deviceRecordForTaskIdentifier: Skipping task with properties ") +
              describe(QVariant(refused)) + QStringLiteral(" because of its recurrence pattern"));
    }
    // The record may be absent or lack a category. Both callers test for the two cases before they
    // write anything.
    return PulledDevice{pulled.deviceRecord, pulled.readOnly};
}

// --- writing

bool CvPalmTaskSync::_deleteRecordsFromDevice(const QVariantList &recordIDs)
{
    // Starts as success, so an empty list of identifiers gives true.
    uint32_t last = kSyncErrNone;
    for (const QVariant &id : recordIDs)
        last = _conduit->deleteRecordFromHandheldByID(id.toUInt());
    return last == kSyncErrNone;
}

bool CvPalmTaskSync::_deleteParentRecords(const QList<ParentDeletion> &records)
{
    trace(QStringLiteral("_deleteParentRecords: Begin"));
    QVariantList ids;
    for (const ParentDeletion &deletion : records) {
        // Deletions of other entities are passed over; the handheld has no records of their own
        // for them.
        if (deletion.entityName == CvCalendarSyncEntity_Task)
            ids << _objIDFromDeviceID(deletion.identifier);
    }
    // Without a task among the deletions the answer is NO and the handheld is not called. The test
    // for emptiness is needed because _deleteRecordsFromDevice would report success.
    const bool answer = !ids.isEmpty() && _deleteRecordsFromDevice(ids);
    trace(QStringLiteral("_deleteParentRecords: Returning ") + (answer ? QStringLiteral("YES") : QStringLiteral("NO")));
    trace(QStringLiteral("_deleteParentRecords: End"));
    return answer;
}

// Returns the identifiers of the records that were really written. The list can be shorter than
// count, and the caller has to compare the two.
QVariantList CvPalmTaskSync::_addDummyRecordsToDevice(int count)
{
    TaskModel placeholder = TaskModel::fromDictionary({{TaskKeys::kDescription, kPlaceholderTitle}});
    placeholder.setTasksDatabaseType(mTaskConduit->hasNewApplication() ? TaskModel::TasksFormat
                                                                       : TaskModel::ToDoFormat);
    const QByteArray data = placeholder.packPalmData();
    QVariantList ids;
    for (int i = 0; i < count; ++i) {
        // Reset for each record, so that the identifier of the preceding write is not handed in
        // again. The write puts the new record's identifier here.
        uint32_t recordID = 0;
        // Category 0 is Unfiled on Palm OS. The task's own category comes with the final write.
        if (_conduit->writeRecordToHandheld(reinterpret_cast<const uint8_t *>(data.constData()),
                                            static_cast<uint16_t>(data.size()), 0, &recordID) == kSyncErrNone)
            ids << recordID;
    }
    return ids;
}

// Adds tasks in two rounds. Placeholders are written first, because the conversion needs a device
// identifier before the task's data exists; the converted tasks then overwrite them. The session
// hears of the new parents only after the second round has succeeded as a whole.
bool CvPalmTaskSync::_addParentRecords(const QList<ParentAddition> &records)
{
    trace(QStringLiteral("_addParentRecords: Begin"));
    const int count = int(records.size());
    // Counts all additions, whatever their entity, so there may be more placeholders than tasks.
    // The surplus is deleted further down.
    const QVariantList placeholders = _addDummyRecordsToDevice(count);
    bool answer = false;
    // All or nothing: with 5 additions and 4 placeholders, no task is converted and the 4 are
    // removed again.
    if (placeholders.size() < count) {
        // Left behind, the placeholders would reach the truth as tasks at the
        // next sync.
        _deleteRecordsFromDevice(placeholders);
    } else {
        // All that the second round needs, kept so that every conversion is finished before the
        // first real write begins.
        struct Pending {
            QByteArray data;
            int16_t category;
            uint8_t attributes;
            uint32_t placeholder;
            QString changeIdentifier;
            bool readOnly;
        };
        QList<Pending> pending;
        // Advances for tasks only. With three additions of which one is no task, it ends at 2, and
        // the placeholder at index 2 is left over.
        qsizetype next = 0;
        for (const ParentAddition &addition : records) {
            if (addition.entityName != CvCalendarSyncEntity_Task)
                continue;
            const uint32_t placeholder = placeholders.at(next++).toUInt();
            const QString deviceID = taskIdentifier(placeholder);
            if (_readOnlyCalendarRecordsAlreadyAddedAndRefused.contains(deviceID)) {
                _conduit->deleteRecordFromHandheldByID(_objIDFromDeviceID(addition.change.recordIdentifier));
                _readOnlyCalendarRecordsAlreadyAddedAndRefused.removeAll(addition.change.recordIdentifier);
                if (_readOnlyCalendarRecordsAlreadyAddedAndRefused.contains(deviceID)) {
                    _conduit->deleteRecordFromHandheldByID(placeholder);
                    continue;
                }
            }
            const PulledDevice device =
                _deviceRecordForTaskIdentifier(deviceID, addition.change.record.value_or(QVariantMap()));
            // A task that cannot be represented, or whose calendar found no category, gives up its
            // placeholder. It does not enter pending, so it cannot make the comparison of written
            // tasks fail.
            if (!device.deviceRecord || !device.deviceRecord->contains(kPIMCategoryIDKey)) {
                _conduit->deleteRecordFromHandheldByID(placeholder);
                continue;
            }
            TaskModel model = TaskModel::fromDictionary(*device.deviceRecord);
            model.setTasksDatabaseType(mTaskConduit->hasNewApplication() ? TaskModel::TasksFormat
                                                                         : TaskModel::ToDoFormat);
            pending << Pending{model.packPalmData(),
                               static_cast<int16_t>(device.deviceRecord->value(kPIMCategoryIDKey).toInt()),
                               model.palmAttribs(),
                               placeholder,
                               addition.change.recordIdentifier,
                               device.readOnly};
        }
        // Removes the placeholders no task claimed, which would otherwise stay on the handheld
        // under the temporary title.
        for (qsizetype i = next; i < placeholders.size(); ++i)
            _conduit->deleteRecordFromHandheldByID(placeholders.at(i).toUInt());

        int written = 0;
        // Holds pointers into pending, which must therefore not grow or shrink from here on.
        QList<QPair<const Pending *, uint32_t>> done;
        for (const Pending &item : std::as_const(pending)) {
            // Handing in the placeholder's identifier makes the write replace that record. The
            // call may change the value, so the identifier it leaves here is the one used
            // afterwards.
            uint32_t recordID = item.placeholder;
            const uint8_t attributes = item.attributes;
            if (_conduit->writeRecordToHandheldWithAttributes(reinterpret_cast<const uint8_t *>(item.data.constData()),
                                                              static_cast<uint16_t>(item.data.size()), item.category,
                                                              &recordID, &attributes) == kSyncErrNone) {
                ++written;
                done << qMakePair(&item, recordID);
            }
        }
        // With three tasks pending and two written, none of the three is reported to the session
        // and the answer stays false. An empty pending list also gives false.
        if (!pending.isEmpty() && written == pending.size()) {
            trace(QStringLiteral("_addParentRecords: [newRecordIdentifiers count] == [originalRecordIdentifiers count]"));
            for (const auto &[item, recordID] : std::as_const(done)) {
                // A write can report success and still leave no identifier. Such a task is treated
                // as having met the record limit: it is not accepted, the entity is noted once,
                // and the sync as a whole no longer counts as successful.
                if (recordID == 0) {
                    if (!_entitiesReachingRecordLimit.contains(CvCalendarSyncEntity_Task))
                        _entitiesReachingRecordLimit << QString(CvCalendarSyncEntity_Task);
                    _allTransactionsSucceeded = false;
                    trace(QStringLiteral("_addParentRecords: _allTransactionsSucceeded == NO"));
                    continue;
                }
                const QString deviceID = taskIdentifier(recordID);
                // Remembered under the final identifier, so that a later call can recognise the
                // record of a read-only calendar.
                if (item->readOnly)
                    _readOnlyCalendarRecordsAlreadyAddedAndRefused << deviceID;
                // The snapshot still knows the task by its old identifier here; the session learns
                // the new one only below.
                const QVariantMap truth = snapshotRecord(item->changeIdentifier).value_or(QVariantMap());
                const bool detached = !truth.value(CvCalendarSyncRelationshipDetachedTasks).toStringList().isEmpty();
                const bool main = !truth.value(CvCalendarSyncRelationshipMainTask).toStringList().isEmpty();
                // A task linked to a main or detached task is merely renamed for now, and its
                // acceptance is left to _reprocessRelationshipRecords. A task with links of both
                // kinds goes into the detached list alone.
                if (detached || main) {
                    (detached ? _detachedRecordsToProcess : _mainRecordsToProcess) << deviceID;
                    _shouldReprocessRelationshipRecords = true;
                    _syncSession->clientChangedRecordIdentifiers({{item->changeIdentifier, deviceID}});
                } else {
                    _syncSession->clientAcceptedChanges(item->changeIdentifier,
                                                        _formatRecordForAcceptance(truth, deviceID), deviceID);
                }
                trace(QStringLiteral("_addParentRecords: clientAcceptedChangesForRecordWithIdentifier: %1 "
                                     "newRecordIdentifier %2")
                          .arg(item->changeIdentifier, deviceID));
                _addedParentRecordIDs << deviceID;
            }
            answer = true;
        }
    }
    // Renewed on the failing paths too. After a rename this is what lets snapshotRecord find tasks
    // under their new device identifiers, on which the postponed acceptance depends.
    _snapshot = _syncSession->snapshotOfRecordsInTruth();
    trace(QStringLiteral("_addParentRecords: End"));
    return answer;
}

// Rewrites existing handheld records from the truth. The identifier stays the same throughout, so
// no placeholders are needed and each task can be accepted right after its own write.
bool CvPalmTaskSync::_updateParentRecords(const QStringList &identifiers)
{
    trace(QStringLiteral("_updateParentRecords: Begin"));
    bool answer = true;
    for (const QString &identifier : identifiers) {
        const uint32_t recordID = _objIDFromDeviceID(identifier);
        const std::optional<QVariantMap> truth = snapshotRecord(identifier);
        // A task that has left the truth, or whose identifier is not one of this client's, is
        // deleted from the handheld instead of updated. The deletion does not affect the answer.
        if (!truth || !_isKestrixIdentifier(identifier)) {
            _conduit->deleteRecordFromHandheldByID(recordID);
            continue;
        }
        std::vector<uint8_t> buffer(kMaxRecordSize);
        uint16_t size = 0;
        uint8_t attributes = 0;
        int16_t oldCategory = 0;
        QVariantMap handheld;
        // A failed or empty read is not an error: handheld stays empty and the update goes on.
        if (_conduit->readRecordFromHandheldByID(recordID, buffer.data(), kMaxRecordSize, &size, &attributes,
                                                 &oldCategory) == kSyncErrNone &&
            size > 0)
            handheld = modelFromBytes(mTaskConduit->hasNewApplication(), buffer.data(),
                                      std::min<uint16_t>(size, kMaxRecordSize), recordID, attributes, oldCategory)
                           .dictionary();
        const PulledDevice device = _deviceRecordForTaskIdentifier(identifier, *truth);
        // The handheld keeps its present record, and the task itself is not accepted. The answer
        // is left as it was.
        if (!device.deviceRecord || !device.deviceRecord->contains(kPIMCategoryIDKey))
            continue;
        QVariantMap record = *device.deviceRecord;
        // The one use of the copy read above: where systemIsAtLeast1052 answers false, the repeat
        // settings are combined with those on the handheld before packing.
        if (!TaskConversion::systemIsAtLeast1052())
            record = TaskConversion::withHandheldRepeat(record, handheld);
        TaskModel model = TaskModel::fromDictionary(record);
        model.setTasksDatabaseType(mTaskConduit->hasNewApplication() ? TaskModel::TasksFormat : TaskModel::ToDoFormat);
        const QByteArray data = model.packPalmData();
        const uint8_t kept = model.palmAttribs();
        // Preset to the existing identifier, so that the write replaces this record and does not
        // add another.
        uint32_t written = recordID;
        const uint32_t result = _conduit->writeRecordToHandheldWithAttributes(
            reinterpret_cast<const uint8_t *>(data.constData()), static_cast<uint16_t>(data.size()),
            static_cast<int16_t>(record.value(kPIMCategoryIDKey).toInt()), &written, &kept);
        answer = result == kSyncErrNone;
        // Only a task whose own write succeeded is accepted; the others come
        // again at the next sync.
        if (result == kSyncErrNone) {
            // The identifier is given twice because it has not changed. Formatting the truth's
            // record here also renews the task's identifier-map entry.
            _syncSession->clientAcceptedChanges(identifier, _formatRecordForAcceptance(*truth, identifier), identifier);
            trace(QStringLiteral("_updateParentRecords: clientAcceptedChangesForRecordWithIdentifier: %1 "
                                 "newRecordIdentifier %1")
                      .arg(identifier));
        }
    }
    trace(QStringLiteral("_updateParentRecords: End"));
    return answer;
}

// Completes what _addParentRecords postponed, for the main tasks first and then the detached ones.
// It looks tasks up by their new device identifiers, so the snapshot must have been renewed since
// the renames.
bool CvPalmTaskSync::_reprocessRelationshipRecords()
{
    for (const QStringList *list : {&_mainRecordsToProcess, &_detachedRecordsToProcess}) {
        for (const QString &identifier : *list) {
            const QVariantMap truth = snapshotRecord(identifier).value_or(QVariantMap());
            _syncSession->clientAcceptedChanges(identifier, _formatRecordForAcceptance(truth, identifier), identifier);
        }
    }
    // Cleared once both lists have been handled; _addParentRecords sets it again when it meets
    // another linked task.
    _shouldReprocessRelationshipRecords = false;
    return true;
}
