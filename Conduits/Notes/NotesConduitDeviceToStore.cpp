// The first data phase: the handheld's categories and memos into the local
// store, and the device changes the template pushes.

#include "NotesConduit.h"

#include "Format.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "ISyncRecordSnapshot.h"
#include "KxDataStoreTransaction.h"

#include <algorithm>

namespace {

// Identifies a record in the local store; change records and the owner field of a blob refer to
// it.
const QString kClientRecordId = QStringLiteral("client_record_id");
// Holds the memo's record ID for a note, but the category index for a category, both as text.
// Lookups must therefore also give the entity name.
const QString kDeviceRecordId = QStringLiteral("device_record_id");
const QString kSendToDevice = QStringLiteral("send_to_device");
const QString kSendToSyncServices = QStringLiteral("send_to_sync_services");

// The types used here are "add", "modify" and "delete"; the identifier is the client record ID,
// not the handheld's record ID.
KxChangeRecordPtr change(const QString &type, const QString &identifier, const QString &entity)
{
    return KxChangeRecord::changeRecordOfTypeForClientRecordIdentifer(type, identifier, entity);
}

// Works on its own copy, so the caller's map keeps its entity name. Used on merged values before
// they go to updateRecordFromSyncServicesRecord.
QVariantMap withoutEntityKey(QVariantMap record)
{
    record.remove(ISyncRecordEntityNameKey);
    return record;
}

// Compares two lists without regard to order or case. For example {"B", "a"} and {"A", "b"} both
// sort to a, b and are equal, while {"a", "a", "b"} and {"a", "b", "b"} differ at the second
// place.
bool sameListIgnoringCase(const std::optional<QStringList> &a, const std::optional<QStringList> &b)
{
    if (!a && !b)
        return true;
    // A missing list is not the same as an empty one: nullopt matches only nullopt.
    if (!a || !b || a->size() != b->size())
        return false;
    // Sorting needs copies, as the arguments are const and their order still belongs to the
    // caller.
    QStringList left = *a;
    QStringList right = *b;
    left.sort(Qt::CaseInsensitive);
    right.sort(Qt::CaseInsensitive);
    for (qsizetype i = 0; i < left.size(); ++i)
        if (left.at(i).compare(right.at(i), Qt::CaseInsensitive) != 0)
            return false;
    return true;
}

} // namespace

// Runs the handheld-to-store phase in a fixed order: note limit and category lists first, then the
// engine's settings, then category records, and memos last, so that memo categories can be
// resolved against local records that are already up to date. Exceptions from the later steps are
// logged here and become a false result.
bool NotesConduit::syncDataStoreWithDevice()
{
    // 1.
    (void)getMemoAppInfo(&mMemoAppInfo, &mMemoAppInfoExtended, mDbHandle);
    // Has to come after the app info is read, which decides between the two limits, and before any
    // memo is converted.
    mNotesEngine->setMaxNoteLength(mMemoAppInfoExtended ? kMaxNoteLengthExtended : kMaxNoteLength);
    // 2.
    updateCategoriesList();
    // 3.
    if (willSyncSelectedCategories()) {
        // An empty selection cannot mean "sync everything", so the phase stops before a record is
        // touched and asks the user to configure again.
        if (mCategoriesToSync.isEmpty()) {
            logWarning(localized(QStringLiteral(
                "The categories previously selected to sync no longer exist. Please reconfigure the Notes conduit.")));
            return false;
        }
        // Checks whether the engine still knows at least one selected category. Titles must match
        // exactly here, including case; one hit is enough to keep the current mode.
        const QVariantList known = mNotesEngine->categoriesFromSyncClient(syncClient(), nullptr);
        const bool anyKnown = std::any_of(mCategoriesToSync.cbegin(), mCategoriesToSync.cend(), [&](const QVariant &item) {
            const QString title = item.toMap().value(QStringLiteral("title")).toString();
            return std::any_of(known.cbegin(), known.cend(), [&](const QVariant &k) {
                return k.toMap().value(QStringLiteral("title")).toString() == title;
            });
        });
        // ResetMode is not FastMode, so all memos are read below, and
        // updateDataStoreWithDeviceNoteRecords then checks each one for a desktop copy.
        if (!anyKnown)
            setSyncMode(ResetMode);
    }
    bool result = false;
    try {
        // 4.
        mNotesEngine->setCategories(mCategories);
        mNotesEngine->setCategoriesToSync(mCategoriesToSync);
        mNotesEngine->setSyncAllCategories(syncAllCategories());
        // A different application than last time overrides fast mode for reading: unchanged memos
        // are needed too, since a changed-only read would leave them out of this application's
        // sync.
        const bool applicationChanged = mSyncApp != mLastSyncApp;
        // 5.
        if (mNotesEngine->usesCategories() && mSyncType != 1 && mSyncType != 2)
            updateDataStoreWithDeviceCategoryRecords(readDeviceCategoryRecords());
        // 6.
        setStatusString(QString(""));
        // 7.
        if (syncOption() == MacOverwritesHandheld) {
            // When the desktop replaces the handheld, its memos are neither read nor queued, and
            // skipping them counts as success. The category step above has already run by then.
            result = true;
        } else {
            QVariantMap changed;
            QVariantList deleted;
            if (applicationChanged || syncMode() != FastMode)
                readDeviceRecords(&changed, &deleted);
            else
                readDeviceChangedRecords(&changed, &deleted);
            // Deletions become changes only in fast mode; in the other modes the deleted list is
            // dropped. This runs before the memo updates, so the delete changes are queued ahead
            // of the adds and modifies.
            if (syncMode() == FastMode)
                addDeviceChanges(processDeletedDeviceRecords(deleted));
            // No changed memos is a success, and it also saves taking the desktop snapshot.
            result = changed.isEmpty() ? true : updateDataStoreWithDeviceNoteRecords(changed);
        }
    } catch (const SyncServicesConduitException &exception) {
        // Reached by a cancel or a failed category creation; the memo step logs its own exceptions
        // and reports them as false.
        logWarning(exception.reason());
        result = false;
    } catch (const std::exception &exception) {
        logWarning(QString::fromUtf8(exception.what()));
        result = false;
    }
    // 8.
    mForcePushAllRecords = !result;
    return result;
}

// Decides whether a handheld category and a desktop category are the same, ignoring case and
// allowing for a shortened handheld name.
bool NotesConduit::deviceCategoryNameIsEqualToDesktopCategoryName(const QString &device, const QString &desktop)
{
    // A 15-character device name can be the start of a longer one: desktop "Household Repairs 2"
    // matches device "Household Repai". A shorter device name gets no such allowance, so "House"
    // does not match "Household Repairs 2".
    if (desktop.size() > 16 && device.size() == 15)
        return desktop.left(15).compare(device, Qt::CaseInsensitive) == 0;
    return desktop.compare(device, Qt::CaseInsensitive) == 0;
}

// Gives each handheld category a local record and links it to a desktop category by uuid or by
// name. The values are merged into that record, and the engine is told the outcome so that its
// category list agrees with the store. The map is keyed by category index.
bool NotesConduit::updateDataStoreWithDeviceCategoryRecords(const QVariantMap &categories)
{
    NotesSyncEngine &engine = *mNotesEngine;
    if (!engine.usesCategories())
        return true;
    KxDataStore &store = *dataStore();
    bool lastUpdate = true;
    try {
        std::optional<ISyncRecordSnapshot> snapshot;
        if (ISyncManager *manager = ISyncManager::sharedManager())
            snapshot = manager->snapshotOfRecordsInTruth({engine.categoryEntityName()}, nullptr);
        // Without a sync manager or snapshot this is empty and the desktop search is skipped; the
        // uuid can then come only from the engine's own information or the local record.
        const QVariantMap desktop = snapshot ? snapshot->records() : QVariantMap();
        setStatusString(localized(QStringLiteral("Reading category records from device.")));
        int number = 0;
        for (auto it = categories.cbegin(); it != categories.cend(); ++it) {
            ++number;
            if (isSyncCancelled())
                raise(localized(QStringLiteral("The user cancelled the notes sync.")));
            updateStatus(Kx::format(localized(QStringLiteral("(%d of %d)")), number, int(categories.size())));
            const QString indexText = it.key();
            QVariantMap converted = engine.convertPalmCategoryToSyncRecord(it.value().toMap(), indexText);
            // An empty conversion means there is nothing to store for this category, so it is
            // passed over without a warning.
            if (converted.isEmpty())
                continue;
            // Finds the local record for this category; null leads to a new one further down. The
            // desktop search uses its uuid if it has one.
            KxDatabaseRecordPtr local = engine.existingCategoryWithProperties(converted, store, indexText);
            const QString titleKey = engine.categorySyncKey_title();
            const QString uuidKey = engine.categorySyncKey_uuid();
            QString matchedUUID;
            // A category without a title is not searched for, because it would match any desktop
            // category that also lacks one.
            if (snapshot && !converted.value(titleKey).toString().isEmpty()) {
                for (auto d = desktop.cbegin(); d != desktop.cend(); ++d) {
                    syncYieldCycles();
                    const QVariantMap record = d.value().toMap();
                    // The check for an empty uuid matters: without it a local and a desktop record
                    // that both lack a uuid would compare equal and be linked.
                    if (local && !local->value(uuidKey).toString().isEmpty() &&
                        record.value(uuidKey) == local->value(uuidKey)) {
                        // A match by uuid leaves the handheld's title in place, so a category
                        // renamed on the handheld keeps its new name.
                        matchedUUID = record.value(uuidKey).toString();
                        break;
                    }
                    if (deviceCategoryNameIsEqualToDesktopCategoryName(converted.value(titleKey).toString(),
                                                                       record.value(titleKey).toString())) {
                        matchedUUID = record.value(uuidKey).toString();
                        // A match by name takes over the desktop title. Otherwise a name cut to 15
                        // characters on the handheld would replace the full one.
                        converted.insert(titleKey, record.value(titleKey));
                        break;
                    }
                }
            }
            if (!local) {
                local = engine.newCategoryWithDataStore(store, converted, std::nullopt, indexText);
                // A record still in the New state counts as not created, just like null. The
                // exception ends the whole phase, not only this category.
                if (!local || local->recordState() == KxRecordState::New)
                    raise(Kx::format(localized(QStringLiteral("Failed to create a category record (%@) in our local "
                                                              "database.")),
                                     converted.value(titleKey).toString()));
            }
            // Set after the record exists, so existing and new categories alike end up tied to
            // their current index.
            converted.insert(kDeviceRecordId, indexText);
            if (!matchedUUID.isEmpty()) {
                converted.insert(uuidKey, matchedUUID);
            } else {
                // With no desktop match, the engine is asked for a uuid under the local title. If
                // it has none, converted gets no uuid here and the merge below keeps whatever it
                // already holds.
                const QString known =
                    engine.infoForCategoryWithTitle(local->value(titleKey).toString()).value(QStringLiteral("uuid")).toString();
                if (!known.isEmpty())
                    converted.insert(uuidKey, known);
            }
            converted.insert(kSendToDevice, true);
            // Starts from the local properties and lets the converted ones win, so attributes the
            // handheld does not supply are carried along instead of being lost.
            QVariantMap values = local->properties();
            for (auto v = converted.cbegin(); v != converted.cend(); ++v)
                values.insert(v.key(), v.value());
            lastUpdate = store.updateRecordFromSyncServicesRecord(local, withoutEntityKey(values));
            if (lastUpdate) {
                // Uses the local record rather than the converted map, so the engine hears the
                // title, identifier and uuid that the store now holds.
                const QString title = local->value(titleKey).toString();
                engine.updateCategoryFromDeviceInfo({{QStringLiteral("title"), title},
                                                     {QStringLiteral("safe_title"), NotesSyncEngine::safeTitle(title)},
                                                     {QStringLiteral("record_id"), local->value(kClientRecordId)},
                                                     {QStringLiteral("uuid"), local->value(uuidKey)}});
            } else {
                logWarning(Kx::format(localized(QStringLiteral("Failed to update record for category \"%@\".")),
                                      converted.value(titleKey).toString()));
            }
        }
    } catch (const SyncServicesConduitException &) {
        // Must pass through: syncDataStoreWithDevice logs the reason and stops. Turning it into a
        // return value would let the phase go on to the memos after a cancel.
        throw;
    } catch (const std::exception &) {
        return false;
    }
    return lastUpdate;
}

// Brings each handheld memo into the local store: it finds or creates the note, converts the memo,
// merges the values and queues a change. New memos, and all memos in slow or reset mode, are then
// compared with the desktop's notes, so that equal content is linked instead of duplicated.
bool NotesConduit::updateDataStoreWithDeviceNoteRecords(const QVariantMap &records)
{
    NotesSyncEngine &engine = *mNotesEngine;
    KxDataStore &store = *dataStore();
    try {
        // 1.
        QStringList entities;
        // The snapshot covers only the entities this application uses; the sorting below repeats
        // the same conditions.
        if (engine.usesCategories())
            entities << engine.categoryEntityName();
        entities << engine.noteEntityName();
        if (engine.usesBlobs())
            entities << engine.blobEntityName();
        // Stays empty for an application without uuids. It is used as a key only where usesUUIDs
        // has been checked or a uuid was taken from a desktop note.
        const QString uuidKey = engine.usesUUIDs() ? engine.noteSyncKey_uuid() : QString();
        // In fast mode only new memos are compared with the desktop; slow and reset mode compare
        // known ones as well.
        const bool checkAll = syncMode() == SlowMode || syncMode() == ResetMode;
        if (checkAll)
            setStatusString(localized(QStringLiteral("Checking desktop for duplicate handheld notes.")));
        // 2.
        std::optional<ISyncRecordSnapshot> snapshot;
        if (ISyncManager *manager = ISyncManager::sharedManager())
            snapshot = manager->snapshotOfRecordsInTruth(entities, syncClient());
        QList<QPair<QString, QVariantMap>> desktopNotes;
        // Desktop notes refer to categories by record identifier, while the memo side yields
        // uuids. This map translates the first into the second so the two can be compared.
        QHash<QString, QString> categoryUUIDs;
        QVariantMap desktopBlobs;
        // Without a snapshot the three collections stay empty: memos are still stored and queued,
        // but none can be linked to a desktop note.
        if (snapshot) {
            const QVariantMap all = snapshot->records();
            for (auto it = all.cbegin(); it != all.cend(); ++it) {
                const QVariantMap record = it.value().toMap();
                const QString entity = record.value(ISyncRecordEntityNameKey).toString();
                if (entity == engine.noteEntityName())
                    desktopNotes << qMakePair(it.key(), record);
                else if (engine.usesCategories() && entity == engine.categoryEntityName())
                    categoryUUIDs.insert(it.key(), record.value(engine.categorySyncKey_uuid()).toString());
                else if (engine.usesBlobs() && entity == engine.blobEntityName())
                    desktopBlobs.insert(it.key(), record);
            }
        }
        // 3.
        setStatusString(localized(QStringLiteral("Processing note records from device.")));
        int number = 0;
        for (auto it = records.cbegin(); it != records.cend(); ++it) {
            ++number;
            syncYieldCycles();
            // The exception leaves the loop for the outer handler, which logs it and returns
            // false; memos already handled are not undone here.
            if (isSyncCancelled())
                raise(localized(QStringLiteral("The user cancelled the notes sync.")));
            updateStatus(Kx::format(localized(QStringLiteral("(%d of %d)")), number, int(records.size())));
            const QString key = it.key();
            const QVariantMap memo = it.value().toMap();
            // 4.
            KxDatabaseRecordPtr note = store.recordWithAttributeName(kDeviceRecordId, key, engine.noteEntityName());
            bool isNew = false;
            if (note) {
                QString reason;
                if (engine.shouldRemoveNoteFromDevice(note, &reason))
                    removeNoteRecord(note, reason);
            } else {
                note = engine.newNoteRecordWithDataStore(store);
                // Without a record there is nowhere to put the memo, so it is skipped and the rest
                // go on.
                if (!note)
                    continue;
                isNew = true;
                note->setValue(kDeviceRecordId, key);
                // A fresh identifier is made once, when the note is created. It must stay the same
                // afterwards, since queued changes and the blob's owner field refer to the note by
                // it.
                note->setValue(kClientRecordId, QStringLiteral("Memo_") + NotesSyncEngine::generateUUID());
                note->setValue(kSendToDevice, true);
                note->setValue(kSendToSyncServices, true);
            }
            // 5. From here a failure skips this memo only.
            try {
                // For a new memo the engine gets null instead of the blank record just made, so it
                // does not take that record for an earlier version of the note.
                const std::optional<NotesConversion> conversion =
                    engine.convertPalmNoteToSyncRecord(memo, key, store, isNew ? KxDatabaseRecordPtr() : note);
                if (!conversion) {
                    // A new record without content is removed again; an existing note is left as
                    // it was, and no change is queued for either.
                    if (isNew)
                        store.deleteRecord(note);
                    continue;
                }
                QVariantMap syncRecord = conversion->syncRecord;
                const QString titleKey = engine.noteSyncKey_title();
                // 6. A handheld edit never changes the desktop title.
                if (!isNew && note->contains(titleKey))
                    syncRecord.insert(titleKey, note->value(titleKey));
                const QString clientID = note->value(kClientRecordId).toString();
                addDeviceChange(change(isNew ? QStringLiteral("add") : QStringLiteral("modify"), clientID,
                                       engine.noteEntityName()));
                // Merges as for categories: stored properties first, converted ones over them, so
                // desktop-only attributes survive a handheld edit.
                QVariantMap values = note->properties();
                for (auto v = syncRecord.cbegin(); v != syncRecord.cend(); ++v)
                    values.insert(v.key(), v.value());
                // The identifiers are put back after the merge so that nothing in the converted
                // record can replace them, which would cut the note off from its memo or its
                // queued change.
                values.insert(kClientRecordId, clientID);
                values.insert(kDeviceRecordId, key);
                values.insert(kSendToSyncServices, true);
                if (!store.updateRecordFromSyncServicesRecord(note, withoutEntityKey(values)))
                    logWarning(Kx::format(localized(QStringLiteral("Failed to update record for note \"%@\" (%@).")),
                                          syncRecord.value(titleKey).toString(), clientID));
                // 7.
                const KxDatabaseRecordPtr blob = conversion->blobRecord;
                if (engine.usesBlobs() && blob) {
                    // A new memo's note identifier is known only here: its
                    // blob names it, so that the next sync finds the blob.
                    const QString owner = engine.noteBlobSyncKey_ownernote();
                    if (!owner.isEmpty() && blob->value(owner).toString().isEmpty()) {
                        blob->setValue(owner, clientID);
                        if (!store.writeRecord(blob))
                            logWarning(localized(QStringLiteral("Failed to update a note blob record.")));
                    }
                    blob->setValue(kSendToSyncServices, true);
                    addDeviceChange(change(blob->recordState() == KxRecordState::New ? QStringLiteral("add")
                                                                                      : QStringLiteral("modify"),
                                           blob->value(kClientRecordId).toString(), engine.blobEntityName()));
                }
                // 8. Adopt the desktop's copy of the same note instead of adding a second one.
                if (isNew || checkAll) {
                    const std::optional<QStringList> memoCategories =
                        engine.usesCategories() ? engine.categoryUUIDsFromDeviceInfo(note->properties(), store)
                                                : std::nullopt;
                    // Memo and desktop note go through the same engine function, so the comparison
                    // is between two texts built by the same rules.
                    const QString memoContent = engine.noteContentStringFromNoteProperties(
                        note->properties(), blob ? blob->properties() : QVariantMap());
                    // The first desktop note with the same categories and the same text is taken,
                    // and the loop ends there.
                    for (const auto &[desktopID, desktopNote] : std::as_const(desktopNotes)) {
                        if (engine.usesCategories()) {
                            // Category identifiers that the snapshot does not contain are left
                            // out. A note filed under A and an unknown category is thus compared
                            // as if it were filed under A alone.
                            QStringList uuids;
                            for (const QVariant &target : desktopNote.value(engine.noteSyncKey_category()).toList())
                                if (categoryUUIDs.contains(target.toString()))
                                    uuids << categoryUUIDs.value(target.toString());
                            if (!sameListIgnoringCase(uuids, memoCategories))
                                continue;
                        }
                        QVariantMap desktopBlob;
                        if (engine.usesBlobs()) {
                            // If a note lists several blobs, the last one supplies its content;
                            // with none, desktopBlob stays empty.
                            const QVariantList blobs = desktopNote.value(engine.noteSyncKey_blob()).toList();
                            if (!blobs.isEmpty())
                                desktopBlob = desktopBlobs.value(blobs.last().toString()).toMap();
                        }
                        const QString desktopContent =
                            engine.noteContentStringFromNoteProperties(desktopNote, desktopBlob);
                        // The engine decides what counts as equal text; a plain string comparison
                        // here would bypass its rules.
                        if (!engine.oldMemoTextIsEqualToNewMemoText(desktopContent, memoContent))
                            continue;
                        QString takenUUID;
                        // What is taken over depends on the application. With uuids and blobs only
                        // the identifiers are taken; with uuids alone, the desktop note's values
                        // and its uuid; with blobs alone, the values of both note and blob; with
                        // neither, just the note's values.
                        if (engine.usesUUIDs() && engine.usesBlobs()) {
                            takenUUID = desktopNote.value(uuidKey).toString();
                            const QString blobUUID = desktopBlob.value(engine.noteBlobSyncKey_uuid()).toString();
                            // The desktop blob's uuid is taken if it equals the note's uuid or if
                            // no local blob carries it yet. The second test keeps one uuid from
                            // ending up on two local blobs.
                            if (blob && (takenUUID == blobUUID ||
                                         !store.recordWithAttributeName(engine.noteBlobSyncKey_uuid(), blobUUID,
                                                                        engine.blobEntityName())))
                                blob->setValue(engine.noteBlobSyncKey_uuid(), blobUUID);
                        } else if (engine.usesUUIDs()) {
                            takenUUID = desktopNote.value(uuidKey).toString();
                            engine.updateNoteRecordFromSyncServicesRecord(note, desktopNote);
                        } else if (engine.usesBlobs()) {
                            if (blob)
                                engine.updateBlobRecordFromSyncServicesRecord(blob, desktopBlob);
                            // A copy is needed because its blob list is changed: the desktop's
                            // identifiers give way to the local blob's client ID, so that the
                            // stored note points to a record in this store.
                            QVariantMap adopted = desktopNote;
                            if (blob)
                                adopted.insert(engine.noteSyncKey_blob(), QVariantList{blob->value(kClientRecordId)});
                            engine.updateNoteRecordFromSyncServicesRecord(note, adopted);
                        } else {
                            engine.updateNoteRecordFromSyncServicesRecord(note, desktopNote);
                        }
                        // Runs after the branches so that the desktop's uuid is the one that
                        // stays. An empty value means nothing was taken, and the note keeps what
                        // it has.
                        if (!takenUUID.isEmpty())
                            note->setValue(uuidKey, takenUUID);
                        Q_UNUSED(desktopID);
                        break;
                    }
                }
                // 9.
                note->recordChanged();
                // Linking may have changed the note and its blob after the earlier store calls, so
                // both are written here; without this the taken uuids would exist only in memory.
                store.writeRecord(note);
                if (blob)
                    store.writeRecord(blob);
            } catch (const SyncServicesConduitException &) {
                // A conduit exception is not a failure of one memo, so it goes to the outer
                // handler and ends the step; other exceptions are logged and the loop goes on.
                throw;
            } catch (const std::exception &exception) {
                logWarning(QString::fromUtf8(exception.what()));
            }
        }
    } catch (const SyncServicesConduitException &exception) {
        logWarning(exception.reason());
        return false;
    } catch (const std::exception &exception) {
        logWarning(QString::fromUtf8(exception.what()));
        return false;
    }
    return true;
}

// Finds the local note for each memo deleted on the handheld, removes it and returns a delete
// change for it. The records are left alone if no note is found, which is normal for a memo that
// was never stored.
QList<KxChangeRecordPtr> NotesConduit::processDeletedDeviceRecords(const QVariantList &deleted)
{
    QList<KxChangeRecordPtr> changes;
    KxDataStore &store = *dataStore();
    const QString noteEntity = mNotesEngine->noteEntityName();
    for (const QVariant &item : deleted) {
        syncYieldCycles();
        const QVariantMap record = item.toMap();
        const KxDatabaseRecordPtr note =
            store.recordWithAttributeName(kDeviceRecordId, record.value(kDeviceRecordId), noteEntity);
        if (!note)
            continue;
        // Read before the deletion, because the change record needs it once the note is gone.
        // Without an identifier no change could name the note, so it is then left in place.
        const QString clientID = note->value(kClientRecordId).toString();
        if (clientID.isEmpty())
            continue;
        // The change is made only if the local deletion worked, so that the desktop is not told to
        // delete a note the store still holds.
        if (deleteRecordFromEntityWithClientIdentifier(noteEntity, clientID))
            changes << change(QStringLiteral("delete"), clientID, noteEntity);
        else
            logWarning(localized(QStringLiteral("Notes failed to delete a note record from the local database.")));
    }
    return changes;
}

// After the template's own preparation, marks every local category to be sent and queues it as
// modified, whether or not this sync changed it.
void NotesConduit::prepareToPush()
{
    setStatusString(localized(QStringLiteral("Reading note records from device.")));
    SyncServicesConduit::prepareToPush();
    if (!mNotesEngine->usesCategories())
        return;
    KxDataStore &store = *dataStore();
    // Groups the category writes below into one transaction, which is committed after the loop.
    KxDataStoreTransaction transaction(store);
    const std::optional<KxRecordList> categories = store.recordsForEntityName(mNotesEngine->categoryEntityName());
    // No result from the store is treated as an empty list, so the loop does nothing and the
    // commit still runs.
    for (const KxDatabaseRecordPtr &category : categories.value_or(KxRecordList())) {
        category->setValue(kSendToSyncServices, true);
        category->recordChanged();
        store.writeRecord(category);
        // The type is "modify" for all categories, including ones created earlier in this sync;
        // the identifier is the client ID, as for notes.
        addDeviceChange(change(QStringLiteral("modify"), category->value(kClientRecordId).toString(),
                               mNotesEngine->categoryEntityName()));
    }
    (void)transaction.commit();
}
