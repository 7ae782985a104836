// The handheld records of the calendar engines: reading them for the push,
// and writing the desktop's additions, changes and deletions after the pull.
#include "CvPalmCalendarSync.h"

#include "CvSyncConstants.h"
#include "ISyncConstants.h"
#include "ISyncSession.h"
#include "PIMConduit.h"
#include "SyncErrorCodes.h"

#include <vector>

// --- reading

std::optional<CvPalmSync::DeviceRecords> CvPalmCalendarSync::readRecords(bool modifiedOnly)
{
    // The full and the modified-only read share this path and differ in the flag alone. The lambda
    // turns one record's raw bytes, attributes and category into the engine's form, so a change in
    // decodeRecord reaches both reads.
    return _readHandheldRecords(modifiedOnly, [this](const uint8_t *bytes, uint16_t size, uint32_t recordID,
                                                     uint8_t attributes, int16_t category) {
        return decodeRecord(bytes, size, recordID, attributes, category);
    });
}

std::optional<CvPalmSync::DeviceRecords> CvPalmCalendarSync::_readAllRecords()
{
    return readRecords(false);
}

std::optional<CvPalmSync::DeviceRecords> CvPalmCalendarSync::_readModifiedRecords()
{
    return readRecords(true);
}

// --- writing

bool CvPalmCalendarSync::_deleteRecordsFromDevice(const QVariantList &recordIDs)
{
    // Starting from kSyncErrNone makes an empty list count as success. _deleteParentRecords wants
    // the opposite answer for nothing to delete and so tests for an empty list before calling.
    uint32_t last = kSyncErrNone;
    for (const QVariant &id : recordIDs)
        last = _conduit->deleteRecordFromHandheldByID(id.toUInt());
    return last == kSyncErrNone;
}

// Picks out the deletions of the parent entity and turns their device identifiers back into record
// IDs. Deletions of other entities are passed over, and a list without a parent deletion gives
// false without touching the handheld.
bool CvPalmCalendarSync::_deleteParentRecords(const QList<ParentDeletion> &records)
{
    trace(QStringLiteral("_deleteParentRecords: Begin"));
    QVariantList ids;
    for (const ParentDeletion &deletion : records) {
        if (deletion.entityName == mTraits.parentEntity)
            ids << _objIDFromDeviceID(deletion.identifier);
    }
    const bool answer = !ids.isEmpty() && _deleteRecordsFromDevice(ids);
    trace(QStringLiteral("_deleteParentRecords: Returning ") + (answer ? QStringLiteral("YES") : QStringLiteral("NO")));
    trace(QStringLiteral("_deleteParentRecords: End"));
    return answer;
}

QByteArray CvPalmCalendarSync::_placeholderData() const
{
    // packDeviceRecord needs somewhere to put the attributes; for a placeholder they are dropped
    // and the bytes alone returned.
    uint8_t attributes = 0;
    return packDeviceRecord(placeholderRecord(), &attributes);
}

// Recognises a filler record by its title and by the absence of other text, comparing it with what
// placeholderRecord() gives.
bool CvPalmCalendarSync::_isPlaceholderSyncRecord(const QVariantMap &record) const
{
    const QVariantMap placeholder = placeholderRecord();
    // The title is read from the map's first entry. QVariantMap sorts by key, so a field added to
    // placeholderRecord() under an earlier key would be taken for the title here.
    const QString summary = placeholder.isEmpty() ? QString() : placeholder.constBegin().value().toString();
    // An empty placeholder title matches nothing; otherwise every untitled record would pass for a
    // placeholder.
    if (summary.isEmpty() || record.value(mTraits.summaryKey).toString() != summary)
        return false;
    // A placeholder carries no text besides its title: a record the user
    // made under that name has notes or a place.
    for (auto it = record.begin(); it != record.end(); ++it) {
        // Numbers, dates and lists are no evidence either way; a non-empty string is. The entity
        // name is exempt below because it is text that says nothing about the user's input.
        const QVariant &value = it.value();
        if (it.key() == mTraits.summaryKey || value.userType() != QMetaType::QString)
            continue;
        if (it.key() != QLatin1String(ISyncRecordEntityNameKey) && !value.toString().isEmpty())
            return false;
    }
    return true;
}

QVariantList CvPalmCalendarSync::_addDummyRecordsToDevice(int count)
{
    return _writePlaceholders(count);
}

// Works in two passes: placeholders are written first to obtain record IDs, then the packed
// records go over them. The answer is true when there was at least one record to write and each
// write succeeded. Whatever the answer, unused placeholders are removed and the snapshot is taken
// anew.
bool CvPalmCalendarSync::_addParentRecords(const QList<ParentAddition> &records)
{
    trace(QStringLiteral("_addParentRecords: Begin"));
    // Counts the additions of all entities, so there is a placeholder for each parent even if
    // other entities are mixed in. With two parents and one alarm, three are written, two are used
    // and the third is removed at the end.
    const int count = int(records.size());
    const QVariantList placeholders = _addDummyRecordsToDevice(count);
    bool answer = false;
    if (placeholders.size() < count) {
        // Left behind, the placeholders would reach the truth as records at the
        // next sync: the clean-up below takes them.
    } else {
        // What the second pass needs to write one record and answer the session for it, kept until
        // all records are packed.
        struct Pending {
            QByteArray data;
            int16_t category;
            uint8_t attributes;
            uint32_t placeholder;
            QString changeIdentifier;
            bool readOnly;
        };
        QList<Pending> pending;
        qsizetype next = 0;
        for (const ParentAddition &addition : records) {
            if (addition.entityName != mTraits.parentEntity)
                continue;
            // The index moves on for parent additions alone, and also when the record is skipped
            // further down; a skipped record's placeholder is left for the clean-up.
            const uint32_t placeholder = placeholders.at(next++).toUInt();
            const QString deviceID = parentIdentifier(placeholder);
            if (_readOnlyCalendarRecordsAlreadyAddedAndRefused.contains(deviceID)) {
                _conduit->deleteRecordFromHandheldByID(_objIDFromDeviceID(addition.change.recordIdentifier));
                _readOnlyCalendarRecordsAlreadyAddedAndRefused.removeAll(addition.change.recordIdentifier);
                if (_readOnlyCalendarRecordsAlreadyAddedAndRefused.contains(deviceID))
                    continue;
            }
            // The record is built under the placeholder's identifier, since that is the place it
            // will take on the handheld.
            const PulledDevice device =
                _deviceRecordForParent(deviceID, addition.change.record.value_or(QVariantMap()));
            // Without a device record or a category there is nothing to write. The addition gets
            // no answer to the session here, and its placeholder goes in the clean-up.
            if (!device.deviceRecord || !device.deviceRecord->contains(kPIMCategoryIDKey))
                continue;
            uint8_t attributes = 0;
            QByteArray data = packDeviceRecord(*device.deviceRecord, &attributes);
            pending << Pending{std::move(data),
                               static_cast<int16_t>(device.deviceRecord->value(kPIMCategoryIDKey).toInt()),
                               attributes,
                               placeholder,
                               addition.change.recordIdentifier,
                               device.readOnly};
        }

        int written = 0;
        // Holds pointers into pending, so pending must not grow or shrink from here on.
        QList<QPair<const Pending *, uint32_t>> done;
        for (const Pending &item : std::as_const(pending)) {
            // Goes in as the placeholder's ID and comes back as the ID the record was stored
            // under; the session is answered with the latter.
            uint32_t recordID = item.placeholder;
            const uint8_t attributes = item.attributes;
            if (_conduit->writeRecordToHandheldWithAttributes(reinterpret_cast<const uint8_t *>(item.data.constData()),
                                                              static_cast<uint16_t>(item.data.size()), item.category,
                                                              &recordID, &attributes) == kSyncErrNone) {
                ++written;
                // Must happen before _removePlaceholders(), which would otherwise still count this
                // ID among the leftovers and take the new record.
                _placeholderFilled(item.placeholder);
                done << qMakePair(&item, recordID);
            }
        }
        // With three records pending and two written the answer is false, yet those two are still
        // accepted below.
        answer = !pending.isEmpty() && written == pending.size();
        if (answer)
            trace(QStringLiteral("_addParentRecords: [newRecordIdentifiers count] == [originalRecordIdentifiers count]"));
        // Every record that reached the handheld is accepted under its record
        // ID, also when a later write failed: left unanswered, it would come
        // again at the next sync and stand twice on the handheld.
        for (const auto &[item, recordID] : std::as_const(done)) {
            // A successful write that yields ID 0 is treated as the handheld's record limit: the
            // entity is noted once, the sync is marked as incomplete and the change stays
            // unaccepted.
            if (recordID == 0) {
                if (!_entitiesReachingRecordLimit.contains(mTraits.parentEntity))
                    _entitiesReachingRecordLimit << QString(mTraits.parentEntity);
                _allTransactionsSucceeded = false;
                trace(QStringLiteral("_addParentRecords: _allTransactionsSucceeded == NO"));
                continue;
            }
            const QString deviceID = parentIdentifier(recordID);
            // Remembered under its new identifier and stored with the client data at clean-up, so
            // that a forced push at a later sync can delete it from the handheld.
            if (item->readOnly)
                _readOnlyCalendarRecordsAlreadyAddedAndRefused << deviceID;
            const QVariantMap truth = snapshotRecord(item->changeIdentifier).value_or(QVariantMap());
            // A record linked to a main or detached record is not accepted yet. It gets its new
            // identifier now, and _reprocessRelationshipRecords accepts it once the others have
            // theirs too. If both links are present, it is queued as detached.
            const bool detached = !truth.value(mTraits.detachedKey).toStringList().isEmpty();
            const bool main = !truth.value(mTraits.mainKey).toStringList().isEmpty();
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
    }
    // The placeholders no record went over, those of other entities' pairs
    // included, are not needed.
    _removePlaceholders();
    // Records have just changed identifiers, and _reprocessRelationshipRecords looks them up under
    // the new ones, which the old snapshot does not hold.
    _snapshot = _syncSession->snapshotOfRecordsInTruth();
    trace(QStringLiteral("_addParentRecords: End"));
    return answer;
}

// Rewrites existing handheld records in place: reads the old record, combines it with the
// desktop's version, writes it under the same ID and accepts the change.
bool CvPalmCalendarSync::_updateParentRecords(const QStringList &identifiers)
{
    trace(QStringLiteral("_updateParentRecords: Begin"));
    bool answer = true;
    for (const QString &identifier : identifiers) {
        const uint32_t recordID = _objIDFromDeviceID(identifier);
        const std::optional<QVariantMap> truth = snapshotRecord(identifier);
        // A record that has left the truth, or whose identifier fails the engine's own test, is
        // deleted from the handheld instead of updated.
        if (!truth || !_isKestrixIdentifier(identifier)) {
            _conduit->deleteRecordFromHandheldByID(recordID);
            continue;
        }
        std::vector<uint8_t> buffer(kMaxRecordSize);
        uint16_t size = 0;
        uint8_t attributes = 0;
        int16_t oldCategory = 0;
        // A failed read is not fatal: with size 0 the update goes on as if the old record had no
        // bytes.
        if (_conduit->readRecordFromHandheldByID(recordID, buffer.data(), kMaxRecordSize, &size, &attributes,
                                                 &oldCategory) != kSyncErrNone)
            size = 0;
        const PulledDevice device = _deviceRecordForParent(identifier, *truth);
        if (!device.deviceRecord || !device.deviceRecord->contains(kPIMCategoryIDKey))
            continue;
        // The old bytes, attributes and category are handed over with the desktop's version, so
        // that the merge can draw on what the handheld held before.
        const QVariantMap record = updatedDeviceRecord(*device.deviceRecord, buffer.data(),
                                                       std::min<uint16_t>(size, kMaxRecordSize), recordID, attributes,
                                                       oldCategory);
        // Filled by packDeviceRecord and passed on to the write, so the attributes come from the
        // merged record and not directly from the ones read above.
        uint8_t kept = 0;
        const QByteArray data = packDeviceRecord(record, &kept);
        uint32_t written = recordID;
        const uint32_t result = _conduit->writeRecordToHandheldWithAttributes(
            reinterpret_cast<const uint8_t *>(data.constData()), static_cast<uint16_t>(data.size()),
            static_cast<int16_t>(record.value(kPIMCategoryIDKey).toInt()), &written, &kept);
        answer = result == kSyncErrNone;
        // Only a record whose own write succeeded is accepted; the others come
        // again at the next sync.
        if (result == kSyncErrNone) {
            _syncSession->clientAcceptedChanges(identifier, _formatRecordForAcceptance(*truth, identifier), identifier);
            trace(QStringLiteral("_updateParentRecords: clientAcceptedChangesForRecordWithIdentifier: %1 "
                                 "newRecordIdentifier %1")
                      .arg(identifier));
        }
    }
    trace(QStringLiteral("_updateParentRecords: End"));
    return answer;
}

// Second half of adding linked records: by now each has its handheld identifier, so the formatted
// records can name one another. Main records are accepted before detached ones. The two lists stay
// filled until the session's clean-up.
bool CvPalmCalendarSync::_reprocessRelationshipRecords()
{
    for (const QStringList *list : {&_mainRecordsToProcess, &_detachedRecordsToProcess}) {
        for (const QString &identifier : *list) {
            const QVariantMap truth = snapshotRecord(identifier).value_or(QVariantMap());
            _syncSession->clientAcceptedChanges(identifier, _formatRecordForAcceptance(truth, identifier), identifier);
        }
    }
    _shouldReprocessRelationshipRecords = false;
    return true;
}
