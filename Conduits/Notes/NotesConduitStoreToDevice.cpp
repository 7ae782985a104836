// The last data phase: the handheld's category labels from the local
// categories, then the sync changes written to the handheld's memos.

#include "NotesConduit.h"

#include "Format.h"
#include "KxDataStoreTransaction.h"
#include "KxEncodingUtilities.h"
#include "SyncManager.h"

#include <algorithm>
#include <cstring>

namespace {

// The local key of a record: changed notes, the owner named by a blob and the categories of a note
// are looked up by it. device_record_id holds the handheld's id as text, which for a category is
// its slot number.
const QString kClientRecordId = QStringLiteral("client_record_id");
const QString kDeviceRecordId = QStringLiteral("device_record_id");
const QString kUnfiledUUID = QStringLiteral("category://Unfiled");
constexpr int kMaxLabels = 15;

// Categories in the order of their handheld slots; one without a slot last.
bool sortCategoriesByIndex(const KxDatabaseRecordPtr &a, const KxDatabaseRecordPtr &b)
{
    // The ids are compared as text, and digits sort before letters, so the filler puts a record
    // without a slot behind those with one.
    const auto key = [](const KxDatabaseRecordPtr &record) {
        const QString text = record->value(kDeviceRecordId).toString();
        return text.isEmpty() ? QStringLiteral("zzzzzzz") : text;
    };
    return key(a) < key(b);
}

} // namespace

// Looks each category up by title and keeps the order of the infos. A title without a record is
// left out, so the result can be shorter than the input.
KxRecordList NotesConduit::categoryRecordsWithInfos(const QVariantList &infos)
{
    KxRecordList records;
    for (const QVariant &item : infos) {
        const QVariant title = item.toMap().value(QStringLiteral("title"));
        if (auto record = dataStore()->recordWithAttributeName(mNotesEngine->categorySyncKey_title(), title,
                                                               mNotesEngine->categoryEntityName()))
            records << record;
    }
    return records;
}

// Rebuilds the label table in memory and sends it if it differs from the copy taken at the start.
// A category whose slot is taken moves to the first free one. Slots 1, 2, 2, 3 become 1, 2, 3, 4:
// the second 2 takes 3, so the old 3 finds its slot used and moves on as well.
void NotesConduit::updateCategoriesOnDevice()
{
    NotesSyncEngine &engine = *mNotesEngine;
    KxDataStore &store = *dataStore();
    // 1.
    KxRecordList records = categoryRecordsWithInfos(syncAllCategories() ? mCategories : mCategoriesToSync);
    // remove_if moves the kept records to the front and erase drops the rest, so a category not
    // marked send_to_sync_services takes no slot.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const KxDatabaseRecordPtr &r) {
                                     return !r->value(QStringLiteral("send_to_sync_services")).toBool();
                                 }),
                  records.end());
    // When two records claim one slot, the order made here decides which keeps it. The stable sort
    // leaves records with equal keys in the order of the infos.
    std::stable_sort(records.begin(), records.end(), sortCategoriesByIndex);
    const MemoAppInfoType before = mMemoAppInfo;
    // 2.
    mMemoAppInfo.renamedCategories = 0;
    // Slot 0 keeps its label and id. The others are cleared because a label that no record claims
    // below must end up empty, and the zero bytes also terminate the names copied in later.
    for (int index = 1; index < NotesSyncEngine::kCategorySlots; ++index) {
        std::memset(mMemoAppInfo.categoryLabels[index], 0, NotesSyncEngine::kLabelSize);
        mMemoAppInfo.categoryUniqIDs[index] = uint8_t(index);
    }
    // 3.
    bool used[NotesSyncEngine::kCategorySlots] = {true};
    // Grows only when a label is really copied, so skipped records do not use up the limit. In the
    // array above, slot 0 starts as used and the rest as free.
    int placed = 0;
    for (const KxDatabaseRecordPtr &record : std::as_const(records)) {
        const QString title = record->value(engine.categorySyncKey_title()).toString();
        if (placed >= kMaxLabels) {
            logWarning(Kx::format(localized(QStringLiteral("The category \"%@\" will not be synced because there are "
                                                           "already %d categories being synced to the device.")),
                                  title, kMaxCategories));
            continue;
        }
        if (record->value(engine.categorySyncKey_uuid()).toString() == kUnfiledUUID)
            continue;
        int index = deviceRecordIDFromString(record->value(kDeviceRecordId).toString());
        if (index < 0 || index >= NotesSyncEngine::kCategorySlots)
            index = 1;
        if (used[index]) {
            int empty = -1;
            for (int slot = 1; slot < NotesSyncEngine::kCategorySlots && empty < 0; ++slot)
                if (!used[slot])
                    empty = slot;
            if (empty < 0)
                continue;
            index = empty;
            // The new slot is stored before the label is placed. If the write fails the category
            // is passed over, since its record would still name the old slot while the label sat
            // in the new one.
            record->setValue(kDeviceRecordId, stringWithCategoryIndex(index));
            record->recordChanged();
            if (!store.writeRecord(record))
                continue;
            // Must happen before updateDeviceFromDataStore fetches its change list, because the
            // notes of this category now belong to another slot.
            changeNotesForCategoryID(record->value(kClientRecordId).toString());
        }
        // The cut is made on encoded bytes, not on characters, and leaves one byte of the field
        // free so that the zero set above remains as the end of the label.
        const QByteArray label =
            KxEncodingUtilities::sharedUtilities()->convertToDeviceEncoding(title).left(NotesSyncEngine::kLabelSize - 1);
        std::memcpy(mMemoAppInfo.categoryLabels[index], label.constData(), size_t(label.size()));
        used[index] = true;
        ++placed;
    }
    // 4.
    mMemoAppInfo.sortOrder = 1;
    // The handheld's block is written only when this sync changed it.
    if (std::memcmp(&before, &mMemoAppInfo, sizeof before) == 0)
        return;
    // A failure is logged but not passed on, so the notes are processed either way.
    if (const uint32_t code = setMemoAppInfo(mMemoAppInfo, mDbHandle); code != 0)
        logWarning(Kx::format(localized(QStringLiteral("Notes failed to update the database info on the device (%d).")),
                              int(code)));
}

// Returns the last blob that belongs to the note, or null when the engine keeps no blobs or none
// is found, so callers must test the result.
KxDatabaseRecordPtr NotesConduit::blobRecordForNoteRecord(const KxDatabaseRecordPtr &note)
{
    if (!mNotesEngine->usesBlobs())
        return {};
    // The blob names its note through a relationship, not an attribute.
    const auto blobs = dataStore()->recordsWithRelationshipName(mNotesEngine->noteBlobSyncKey_ownernote(),
                                                                note->value(kClientRecordId), mNotesEngine->blobEntityName());
    return blobs && !blobs->isEmpty() ? blobs->last() : KxDatabaseRecordPtr();
}

// Sends the pending changes one by one inside a single store transaction: find the note, drop it
// if it is not to be sent, find its category, build the fields, write the memo, store the
// handheld's id. A problem with one note is logged or passed over and the loop goes on; an
// exception or a failed commit makes the method return false.
bool NotesConduit::updateDeviceFromDataStore()
{
    NotesSyncEngine &engine = *mNotesEngine;
    KxDataStore &store = *dataStore();
    KxDataStoreTransaction transaction(store);
    try {
        if (engine.usesCategories())
            updateCategoriesOnDevice();
        // Fetched after the category step, since that step may move categories to other slots.
        const QList<KxChangeRecordPtr> changes = syncChanges();
        for (const KxChangeRecordPtr &item : changes) {
            // Called for every item so that the HotSync connection is served while a long list is
            // worked through.
            syncYieldCycles();
            const QString entity = item->entityName();
            const QString type = item->type();
            // 1.
            if (type == QLatin1String("delete")) {
                if (entity != engine.noteEntityName())
                    continue;
                // For a delete the identifier is read as the handheld's record id. For other
                // changes the same field is looked up as client_record_id, so the two must not be
                // mixed.
                const int recordID = deviceRecordIDFromString(item->clientRecordIdentifier());
                if (recordID < 0) {
                    logWarning(Kx::format(localized(QStringLiteral("Failed to delete the note \"%@\" because it could "
                                                                   "not be found on the device.")),
                                          item->clientRecordIdentifier()));
                    continue;
                }
                setStatusString(localized(QStringLiteral("Deleting a note from the device.")));
                if (const uint32_t code = deleteDeviceRecordWithID(uint32_t(recordID)); code != 0)
                    logWarning(Kx::format(localized(QStringLiteral("Failed to delete a note (%d) on the device (%d).")),
                                          recordID, int(code)));
                continue;
            }
            // 2.
            const bool isBlobChange = engine.usesBlobs() && entity == engine.blobEntityName();
            if (!isBlobChange && entity != engine.noteEntityName())
                continue;
            // 3.
            KxDatabaseRecordPtr blob;
            QString noteID = item->clientRecordIdentifier();
            if (isBlobChange) {
                // A blob change is turned into a change of its owner: noteID becomes the id of the
                // note, and from then on both kinds of change follow the same path.
                blob = store.recordWithAttributeName(kClientRecordId, noteID, entity);
                if (!blob)
                    continue;
                noteID = blob->value(engine.noteBlobSyncKey_ownernote()).toString();
                if (mNotesWrittenToDevice.contains(noteID))
                    continue;
            }
            const KxDatabaseRecordPtr note = store.recordWithAttributeName(kClientRecordId, noteID, engine.noteEntityName());
            // Recorded before the checks below, so a note that is skipped or removed further down
            // also counts as handled, and a later blob change does not bring it up again.
            mNotesWrittenToDevice.insert(noteID);
            if (!note)
                continue;
            // 4.
            if (!engine.isTextNote(note))
                continue;
            // A blob change brought its own blob; for a note change it is looked up here. Without
            // one the fields are built from an empty map.
            if (engine.usesBlobs() && !blob)
                blob = blobRecordForNoteRecord(note);
            const QVariantMap blobProperties = blob ? blob->properties() : QVariantMap();
            // 5.
            QString reason;
            if (engine.shouldRemoveNoteFromDevice(note, &reason)) {
                removeNoteRecord(note, reason);
                continue;
            }
            // 6.
            std::optional<QString> categoryName;
            // The name stays unset when no category record is found. makeNoteRecordFields then
            // gives index 0, so the note is filed as Unfiled and not skipped.
            if (engine.usesCategories()) {
                if (!engine.requiresJoinTable()) {
                    if (auto category = store.recordWithAttributeName(kClientRecordId,
                                                                      note->value(engine.noteSyncKey_category()),
                                                                      engine.categoryEntityName()))
                        categoryName = category->value(engine.categorySyncKey_title()).toString();
                } else {
                    // The join table is recognised by its note id attribute, not by name. If a
                    // note has several categories the last one found wins, as a memo has a single
                    // category.
                    for (const KxEntityPtr &join : store.databaseSchema()->entities()) {
                        if (join->isSyncServicesEntity() || !join->attributeWithName(engine.noteSyncKey_noteID()))
                            continue;
                        const auto rows = store.recordsWithAttributeName(engine.noteSyncKey_noteID(), noteID, join->name());
                        for (const KxDatabaseRecordPtr &row : rows.value_or(KxRecordList()))
                            if (auto category = store.recordWithAttributeName(
                                    kClientRecordId, row->value(engine.noteSyncKey_categoryID()),
                                    engine.categoryEntityName()))
                                categoryName = category->value(engine.categorySyncKey_title()).toString();
                    }
                }
            }
            // 7.
            const std::optional<QVariantMap> fields =
                engine.makeNoteRecordFields(note->properties(), blobProperties, categoryName);
            if (!fields)
                continue;
            const QString title = engine.noteTitleWithNoteProperties(note->properties(), blobProperties);
            const QString text = fields->value(QStringLiteral("MemoText")).toString();
            if (text.isEmpty()) {
                logWarning(Kx::format(
                    localized(QStringLiteral("Note \"%@\" was not written to the device because the note is empty.")),
                    title));
                continue;
            }
            int categoryIndex = engine.usesCategories() ? fields->value(QStringLiteral("CategoryIndex")).toInt() : 0;
            const int recordID = deviceRecordIDFromNoteRecord(note);
            // 8.
            if (type != QLatin1String("add") && recordID > 0) {
                // Reaching this branch takes a known handheld id, so a modify without one is
                // announced as an addition. A type other than modify ends here, before anything is
                // written.
                if (type != QLatin1String("modify")) {
                    logWarning(Kx::format(localized(QStringLiteral(
                                              "The Notes plugin received unknown change message, \"%@\", from Sync "
                                              "Services.")),
                                          type));
                    continue;
                }
                if (!engine.usesCategories()) {
                    // Without category support the memo keeps the category it has on the handheld;
                    // a fixed 0 would move it to Unfiled at each update.
                    categoryIndex = categoryIndexForDeviceMemo(uint32_t(recordID));
                    if (categoryIndex < 0)
                        categoryIndex = 0;
                }
                setStatusString(Kx::format(localized(QStringLiteral("Updating note \"%@\" on the device.")),
                                           note->value(engine.noteSyncKey_title()).toString()));
            } else if (title.isEmpty()) {
                setStatusString(localized(QStringLiteral("Adding notes to the device.")));
            } else {
                setStatusString(Kx::format(localized(QStringLiteral("Adding note \"%@\" to the device.")), title));
            }
            // 9.
            const QString categoryText = categoryName.value_or(QString());
            // A negative index means that no slot was found. Nothing is written then, and the
            // branches below choose the message by its value.
            if (categoryIndex >= 0) {
                QByteArray bytes = KxEncodingUtilities::sharedUtilities()->convertToDeviceEncoding(text);
                // The terminating zero is added explicitly so that bytes.size() counts it: a text
                // of 3 bytes is written as 4.
                bytes.append('\0');
                CRawRecordInfo info{};
                info.m_FileHandle = mDbHandle;
                info.m_RecId = uint32_t(recordID);
                info.m_Attribs = uint8_t(fields->value(QStringLiteral("MemoAttributes")).toUInt());
                info.m_CatId = int16_t(categoryIndex);
                info.m_RecSize = uint32_t(bytes.size());
                // Limited before the cast because the field has 16 bits: 70000 bytes would wrap to
                // 4464, and give 65535 this way.
                info.m_TotalBytes = uint16_t(std::min<qsizetype>(bytes.size(), 0xFFFF));
                // Points into bytes, which must stay alive and unchanged until writeRec returns.
                info.m_pBytes = reinterpret_cast<uint8_t *>(bytes.data());
                if (const uint32_t code = mSyncMgr->writeRec(&info); code != 0) {
                    logWarning(Kx::format(localized(QStringLiteral("Writing note \"%@\" to the device failed.")), title));
                } else {
                    // The id is read back from info after the call, since the handheld assigns it
                    // for a new memo. It is padded to eight digits, so 1234 is stored as 00001234.
                    note->setValue(kDeviceRecordId, Kx::format(QStringLiteral("%08d"), int(info.m_RecId)));
                    note->recordChanged();
                    if (!store.writeRecord(note))
                        logWarning(localized(QStringLiteral("Failed to write a record to our local database.")));
                }
            } else if (categoryIndex == -1) {
                logWarning(Kx::format(localized(QStringLiteral("Skipped note \"%@\" in category \"%@\" because the limit "
                                                               "of %d categories has been reached.")),
                                      title, categoryText, kMaxCategories));
            } else if (categoryIndex == -2) {
                logWarning(Kx::format(
                    localized(QStringLiteral("Skipped note \"%@\" because its category \"%@\" could not be found.")),
                    title, categoryText));
            } else {
                logWarning(Kx::format(localized(QStringLiteral("Skipped note \"%@\" in category \"%@\" because of an "
                                                               "unknown error (%d).")),
                                      title, categoryText, categoryIndex));
            }
        }
        if (!transaction.commit())
            return false;
        return true;
    } catch (const std::exception &exception) {
        // The exception left the loop before commit, so the local changes are not committed.
        logWarning(QString::fromUtf8(exception.what()));
        return false;
    }
}

// Takes a note off the handheld but keeps it in the local store. The note and its blob are marked
// as not to be sent and lose their handheld ids. A note without a handheld id skips the delete and
// gets the same local marks.
void NotesConduit::removeNoteRecord(const KxDatabaseRecordPtr &note, const QString &reason)
{
    NotesSyncEngine &engine = *mNotesEngine;
    KxDataStore &store = *dataStore();
    const int recordID = deviceRecordIDFromNoteRecord(note);
    if (recordID > 0) {
        if (const uint32_t code = deleteDeviceRecordWithID(uint32_t(recordID)); code != 0) {
            logWarning(Kx::format(localized(QStringLiteral("Failed to delete a note (%d) on the device (%d).")), recordID,
                                  int(code)));
        } else {
            const QString text = Kx::format(localized(QStringLiteral("Deleted note \"%@\" from the device. %@")),
                                            note->value(engine.noteSyncKey_title()).toString(), reason);
            logWarning(text);
            setStatusString(text);
        }
    }
    note->setValue(QStringLiteral("send_to_device"), false);
    note->setValue(kDeviceRecordId, QString(""));
    note->recordChanged();
    if (!store.writeRecord(note))
        logWarning(localized(QStringLiteral("Failed to write a record to our local database.")));
    if (const KxDatabaseRecordPtr blob = blobRecordForNoteRecord(note)) {
        blob->setValue(QStringLiteral("send_to_device"), false);
        blob->setValue(kDeviceRecordId, QString(""));
        blob->recordChanged();
        if (!store.writeRecord(blob))
            logWarning(localized(QStringLiteral("Failed to write a blob record to our local database.")));
    }
}
