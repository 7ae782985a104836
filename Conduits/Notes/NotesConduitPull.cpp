// The pull: Sync Services changes into the local store, accepted or
// refused, and the sync changes the handheld phase writes.

#include "NotesConduit.h"

#include "Format.h"
#include "ISyncChange.h"
#include "ISyncConstants.h"
#include "ISyncException.h"
#include "ISyncSession.h"
#include "KxDataStoreTransaction.h"

namespace {

// Applies the changes waiting in Sync Services to the local store and queues matching changes for
// the handheld. Each change is matched to a note, blob or category; once its row is updated it is
// accepted under a local identifier, and only then is its counterpart queued. The store writes
// share one transaction, which is committed before Sync Services is told that the accepted changes
// are kept. The queue is shared with the rest of the conduit, and a failed pull empties it. A
// renamed category also queues the notes that belong to it.
const QString kClientRecordId = QStringLiteral("client_record_id");
const QString kDeviceRecordId = QStringLiteral("device_record_id");

// The identifier is the device record ID when a note is deleted, and the client record ID or the
// new local identifier otherwise.
KxChangeRecordPtr change(const QString &type, const QString &identifier, const QString &entity)
{
    return KxChangeRecord::changeRecordOfTypeForClientRecordIdentifer(type, identifier, entity);
}

} // namespace

// Two changes are the same when type, entity and identifier all agree. An "add" and a "modify" of
// one note therefore stay in the list side by side.
bool NotesConduit::hasSyncChange(const KxChangeRecordPtr &candidate) const
{
    // The cast is there only to reach the list from a const method; as_const keeps the loop from
    // detaching a shared list.
    for (const KxChangeRecordPtr &listed : std::as_const(const_cast<NotesConduit *>(this)->syncChanges()))
        if (listed->type() == candidate->type() && listed->entityName() == candidate->entityName() &&
            listed->clientRecordIdentifier() == candidate->clientRecordIdentifier())
            return true;
    return false;
}

// Takes null as nothing to queue, so the pull can call it after each accepted change, including
// those with no counterpart on the handheld.
void NotesConduit::addPendingSyncChange(const KxChangeRecordPtr &pending)
{
    if (pending && !hasSyncChange(pending))
        addSyncChange(pending);
}

// Returns true only if the store was committed and Sync Services was told so. Without a session it
// returns false before anything is touched, and the queue is left as it was.
bool NotesConduit::pullSyncServicesChanges()
{
    NotesSyncEngine &engine = *mNotesEngine;
    KxDataStore &store = *dataStore();
    ISyncSession *session = syncSession();
    if (!session)
        return false;
    const QString noteEntity = engine.noteEntityName();
    // Entities the engine does not use get an empty name here. The test for an empty entity in the
    // loop keeps a nameless change from matching them.
    const QString blobEntity = engine.usesBlobs() ? engine.blobEntityName() : QString();
    const QString categoryEntity = engine.usesCategories() ? engine.categoryEntityName() : QString();
    const QString identityKey = engine.usesCategories() ? engine.categorySyncKey_identity() : QString();
    // The loop's writes to the store become permanent together, at the commit after the last
    // entity.
    KxDataStoreTransaction transaction(store);
    try {
        for (const QString &entityName : syncEntityNamesToPull()) {
            ISyncChangeEnumerator enumerator = session->changeEnumerator({entityName});
            while (const std::optional<ISyncChange> next = enumerator.next()) {
                const ISyncChange &item = *next;
                // The record's own entity name wins; a change that carries no record takes the
                // name being enumerated.
                const QString entity =
                    item.record ? item.record->value(ISyncRecordEntityNameKey).toString() : entityName;
                if (entity.isEmpty() ||
                    !(entity == noteEntity || entity == blobEntity || entity == categoryEntity)) {
                    session->clientRefusedChanges(item.recordIdentifier);
                    continue;
                }
                syncYieldCycles();
                // This is the identifier handed back on acceptance. The add branches replace it
                // with the name the store uses for the new row.
                QString localID = NotesSyncEngine::GUIDFromSyncServicesIdentifier(item.recordIdentifier);
                KxChangeRecordPtr pending;
                std::optional<QVariantMap> formatted;
                QString failedAccept;
                if (item.type == ISyncChangeTypeDelete) {
                    // Each branch sets its own message first, so the single catch around the
                    // acceptance can say which kind of change failed.
                    failedAccept = localized(QStringLiteral("Failed to accept a Sync Services delete message. (%@)"));
                    // With no such row in the store there is nothing to delete, and the change is
                    // refused.
                    const KxDatabaseRecordPtr local = store.recordWithAttributeName(kClientRecordId, localID, entity);
                    if (!local) {
                        session->clientRefusedChanges(item.recordIdentifier);
                        continue;
                    }
                    if (entity == noteEntity) {
                        const QString deviceText = local->value(kDeviceRecordId).toString();
                        const int deviceID = deviceRecordIDFromString(deviceText);
                        // The sign is tested before the cast, since -1 would become a huge
                        // unsigned ID. A note without a device ID, or one that
                        // shouldSyncDeviceNote turns down, keeps its row and the delete is
                        // refused.
                        if (deviceID < 0 || !shouldSyncDeviceNote(uint32_t(deviceID))) {
                            session->clientRefusedChanges(item.recordIdentifier);
                            continue;
                        }
                        // The change carries the device ID itself, because the row that links it
                        // to the note is deleted on the next line.
                        pending = change(QStringLiteral("delete"), deviceText, noteEntity);
                        deleteRecordFromEntityWithClientIdentifier(noteEntity, localID);
                    } else if (entity == blobEntity) {
                        // The handheld has no separate blob: deleting one means deleting the memo
                        // of the note that owns it, so the owner is looked up and its device ID is
                        // used. A blob whose owner is gone is removed from the store with nothing
                        // queued.
                        const KxDatabaseRecordPtr owner = store.recordWithAttributeName(
                            kClientRecordId, local->value(engine.noteBlobSyncKey_ownernote()), noteEntity);
                        if (owner && !owner->value(kDeviceRecordId).toString().isEmpty()) {
                            pending = change(QStringLiteral("delete"), owner->value(kDeviceRecordId).toString(),
                                             noteEntity);
                            store.deleteRecord(local);
                        } else if (!owner) {
                            store.deleteRecord(local);
                        }
                    } else {
                        pending = change(QStringLiteral("delete"), local->value(kClientRecordId).toString(),
                                         categoryEntity);
                        store.deleteRecord(local);
                    }
                } else if (item.type == ISyncChangeTypeAdd) {
                    failedAccept = localized(QStringLiteral("Failed to accept an add message from Sync Services. (%@)"));
                    KxDatabaseRecordPtr local;
                    if (entity == categoryEntity) {
                        const QVariant identity = item.record ? item.record->value(identityKey) : QVariant();
                        // A category is looked up by its identity value before anything is
                        // inserted, so one that both sides already have is joined to the existing
                        // row and not doubled.
                        local = store.recordWithAttributeName(identityKey, identity, categoryEntity);
                        if (local) {
                            // The Sync Services identifier has to be saved before localID is
                            // overwritten below, where it takes the row's client ID. Nothing is
                            // queued for the handheld in this case.
                            local->setValue(QStringLiteral("sync_services_record_id"), localID);
                            local->setValue(QStringLiteral("send_to_sync_services"), true);
                            // The store already names this category: Sync Services
                            // must know it by that name, or the next push of the
                            // category would add it a second time.
                            localID = local->value(kClientRecordId).toString();
                        } else {
                            local = store.insertRecordFromSyncServicesChange(item);
                            if (!local) {
                                logWarning(Kx::format(localized(QStringLiteral(
                                                          "Failed to insert category \"%@\" into the notes database.")),
                                                      item.record->value(engine.categorySyncKey_title()).toString()));
                                logWarning(localized(QStringLiteral("Failed to insert a record into our local database.")));
                                continue;
                            }
                            // The row has to exist first, because its local name is built from the
                            // stored title together with the Sync Services identifier.
                            localID = NotesSyncEngine::categoryRecIDWithName(
                                local->value(engine.categorySyncKey_title()).toString(), item.recordIdentifier);
                            local->setValue(kClientRecordId, localID);
                            pending = change(QStringLiteral("add"), localID, categoryEntity);
                        }
                    } else if (entity == noteEntity) {
                        local = store.insertRecordFromSyncServicesChange(item);
                        if (!local) {
                            logWarning(Kx::format(
                                localized(QStringLiteral("Failed to add note \"%@\" into the notes database.")),
                                item.record->value(engine.noteSyncKey_title()).toString()));
                            logWarning(localized(QStringLiteral("Failed to insert a record into our local database.")));
                            continue;
                        }
                        // A note gets a fresh local identifier, not one derived from Sync
                        // Services. Accepting the change with it tells Sync Services the new name.
                        localID = QStringLiteral("Memo_") + NotesSyncEngine::generateUUID();
                        local->setValue(kClientRecordId, localID);
                        // A note without a device ID is asked about as ID 0. If the answer is no,
                        // the note is still stored and accepted, but the handheld is not told.
                        if (shouldSyncDeviceNote(uint32_t(deviceRecordIDFromNoteRecord(local))))
                            pending = change(QStringLiteral("add"), localID, noteEntity);
                        // Without blobs the text is in the note itself, so the length is checked
                        // here; with blobs the blob branch does it. Text over the limit is cut to
                        // maxNoteLength and handed back with the acceptance, while text of exactly
                        // that length is left alone.
                        if (!engine.usesBlobs()) {
                            const QString content = engine.noteContentStringFromNoteProperties(local->properties(), {});
                            if (content.size() > engine.maxNoteLength())
                                formatted = QVariantMap{
                                    {engine.noteSyncKey_content(),
                                     engine.contentForSyncServicesWithString(content.left(engine.maxNoteLength()))},
                                    {ISyncRecordEntityNameKey, noteEntity}};
                        }
                    } else {
                        local = store.insertRecordFromSyncServicesChange(item);
                        if (!local) {
                            logWarning(localized(QStringLiteral("Failed to insert a record into our local database.")));
                            continue;
                        }
                        // A blob keeps the Sync Services identifier as its client ID, unlike notes
                        // and categories.
                        localID = item.recordIdentifier;
                        local->setValue(kClientRecordId, localID);
                        pending = change(QStringLiteral("add"), localID, blobEntity);
                        // Content that cannot be extracted only loses the shortened version. Left
                        // to the outer handler, the exception would end the pull for every other
                        // change as well.
                        try {
                            const QString content = engine.noteContentStringFromNoteProperties({}, local->properties());
                            if (content.size() > engine.maxNoteLength())
                                formatted = QVariantMap{
                                    {engine.noteBlobSyncKey_data(),
                                     engine.contentForSyncServicesWithString(content.left(engine.maxNoteLength()))},
                                    {ISyncRecordEntityNameKey, blobEntity}};
                        } catch (const std::exception &) {
                            formatted.reset();
                        }
                    }
                    // All three add branches set attributes after finding or inserting the row, so
                    // it is marked and written once more before it is accepted.
                    local->recordChanged();
                    if (!store.writeRecord(local)) {
                        logWarning(localized(QStringLiteral("Failed to write a record to our local database.")));
                        continue;
                    }
                } else if (item.type == ISyncChangeTypeModify) {
                    failedAccept =
                        localized(QStringLiteral("Failed to accept a Sync Services modification message. (%@)"));
                    // The store applies the change and returns the updated row; null means it
                    // could not, and the change is refused.
                    const KxDatabaseRecordPtr local = store.updateRecordFromSyncServicesChange(item);
                    if (!local) {
                        session->clientRefusedChanges(item.recordIdentifier);
                        logWarning(localized(QStringLiteral("Failed to update the local database from a Sync Services "
                                                            "modify.")));
                        continue;
                    }
                    if (entity == noteEntity || entity == blobEntity) {
                        pending = change(QStringLiteral("modify"), local->value(kClientRecordId).toString(), entity);
                    } else {
                        pending = change(QStringLiteral("modify"), localID, categoryEntity);
                        // Only a new title reaches the notes; other category changes queue the
                        // category alone.
                        for (const QVariant &property : item.changes)
                            if (property.toMap().value(ISyncChangePropertyNameKey).toString() ==
                                engine.categorySyncKey_title())
                                changeNotesForCategoryID(localID);
                    }
                } else {
                    continue;
                }
                try {
                    // One refused acceptance must not end the pull, so it is caught for this
                    // record alone. The jump to the next change skips the queueing below, and the
                    // handheld does not hear of a change Sync Services did not take.
                    session->clientAcceptedChanges(item.recordIdentifier, formatted, localID);
                } catch (const ISyncException &exception) {
                    logWarning(Kx::format(failedAccept, exception.reason()));
                    continue;
                }
                addPendingSyncChange(pending);
            }
        }
        // The store commits first. In the other order, a failed commit would lose changes that
        // Sync Services already counts as delivered. Throwing here sends the failure through the
        // same handlers as any other.
        if (!transaction.commit())
            throw ISyncException(QStringLiteral("KxDataStore error."), store.getLastError().message());
        session->clientCommittedAcceptedChanges();
        return true;
    } catch (const ISyncException &exception) {
        logWarning(Kx::format(QStringLiteral("%@ %@"), exception.name(), exception.reason()));
    } catch (const std::exception &exception) {
        logWarning(QString::fromUtf8(exception.what()));
    }
    // The store was rolled back: what was collected must not reach the
    // handheld, and nothing was committed to Sync Services.
    syncChanges().clear();
    return false;
}

// Finds a category's notes in either of two layouts: through a join table of note and category
// IDs, or through a relationship on the note. A query without a result counts as no notes.
KxRecordList NotesConduit::notesWithCategory(const QString &identifier)
{
    NotesSyncEngine &engine = *mNotesEngine;
    KxDataStore &store = *dataStore();
    KxRecordList notes;
    if (engine.requiresJoinTable()) {
        for (const KxEntityPtr &entity : store.databaseSchema()->entities()) {
            // The join table is not known by name. It is recognised as an entity outside Sync
            // Services that has a note ID attribute.
            if (entity->isSyncServicesEntity() || !entity->attributeWithName(engine.noteSyncKey_noteID()))
                continue;
            const auto rows = store.recordsWithAttributeName(engine.noteSyncKey_categoryID(), identifier, entity->name());
            // Rows whose note is no longer in the store are passed over. A note found through two
            // rows is listed twice, which addPendingSyncChange evens out.
            for (const KxDatabaseRecordPtr &row : rows.value_or(KxRecordList()))
                if (auto note = store.recordWithAttributeName(kClientRecordId, row->value(engine.noteSyncKey_noteID()),
                                                              engine.noteEntityName()))
                    notes << note;
        }
        return notes;
    }
    const auto related =
        store.recordsWithRelationshipName(engine.noteSyncKey_category(), identifier, engine.noteEntityName());
    return related.value_or(KxRecordList());
}

// Queues a "modify" for each note of the category. A note that already has one waiting is not
// queued again, so repeated calls for one category do no harm.
void NotesConduit::changeNotesForCategoryID(const QString &identifier)
{
    for (const KxDatabaseRecordPtr &note : notesWithCategory(identifier)) {
        syncYieldCycles();
        addPendingSyncChange(
            change(QStringLiteral("modify"), note->value(kClientRecordId).toString(), mNotesEngine->noteEntityName()));
    }
}
