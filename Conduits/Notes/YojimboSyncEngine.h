/*
 * Describes Yojimbo's data to the notes sync: the short overrides answer with entity names, field
 * names and fixed traits, and the longer ones convert notes and decide which may sync. The key
 * names must match the fields used by the conversion code, which spells many of them out again. No
 * state is held here; records come in as arguments or from the store passed to the call.
 */
#pragma once

#include "NotesSyncEngine.h"

// An information organizer: folders through a join table, content in
// a blob record of its own, trashed and encrypted notes left alone.
class YojimboSyncEngine : public NotesSyncEngine
{
public:
    QString appName() const override;
    QString itemNameToSync() const override;
    QString baseIdentifier() const override;
    QString descriptionFilename() const override;
    QString datastoreBasename() const override;
    QString schemaBundlepath(const Kx::Bundle &bundle) const override;
    QString parentEntityName() const override;
    QStringList entityNames() const override;
    QString categoryEntityName() const override;
    QString noteEntityName() const override;
    QString blobEntityName() const override;
    // Goes with the blob keys below: a note's text has to be fetched from a second record before
    // it can be read.
    bool usesBlobs() const override { return true; }
    // A note's "groups" is a list, so note and folder are paired through the table and two columns
    // named by the join table keys below.
    bool requiresJoinTable() const override { return true; }
    int preferredLineEnding() const override { return 10; }
    bool isTextNote(const KxDatabaseRecordPtr &) const override { return true; }
    QString failedToRegisterErrorString() const override;
    QStringList excludedNoteFlags() const override;

    QString categorySyncKey_title() const override { return QStringLiteral("name"); }
    QString categorySyncKey_uuid() const override { return QStringLiteral("uuid"); }
    // The folder's side of the relationship; the note's side is "groups".
    QString categorySyncKey_notes() const override { return QStringLiteral("items"); }
    QString noteSyncKey_title() const override { return QStringLiteral("name"); }
    QString noteSyncKey_category() const override { return QStringLiteral("groups"); }
    QString noteSyncKey_uuid() const override { return QStringLiteral("uuid"); }
    // Delegates to the uuid key, so identity follows it if that key ever changes.
    QString noteSyncKey_identity() const override { return noteSyncKey_uuid(); }
    // Not a plain constant like its neighbours: it logs and returns an empty string, so callers
    // should check usesBlobs first.
    QString noteSyncKey_content() const override;
    QString noteSyncKey_blob() const override { return QStringLiteral("blob"); }
    QString noteSyncKey_joinTableName() const override { return QStringLiteral("_note_foldergroup"); }
    QString noteSyncKey_categoryID() const override { return QStringLiteral("foldergroupID"); }
    QString noteSyncKey_noteID() const override { return QStringLiteral("noteID"); }
    QString noteBlobSyncKey_data() const override { return QStringLiteral("bytes"); }
    QString noteBlobSyncKey_uuid() const override { return QStringLiteral("uuid"); }
    // Names a relationship rather than an attribute, so blobs are found by it with
    // recordsWithRelationshipName.
    QString noteBlobSyncKey_ownernote() const override { return QStringLiteral("owner"); }

    // Inverse of contentForSyncServicesWithString as far as the characters go; change the archived
    // form in both together.
    QString noteContentStringFromNoteProperties(const QVariantMap &note, const QVariantMap &blob) const override;
    QVariant contentForSyncServicesWithString(const std::optional<QString> &text) const override;
    // Gives nullopt when the existing note is trashed or encrypted. Otherwise the blob may already
    // have been written to the store when this returns, while the note's fields are only handed
    // back.
    std::optional<NotesConversion> convertPalmNoteToSyncRecord(const QVariantMap &memo, const QString &recordID,
                                                               KxDataStore &store,
                                                               const KxDatabaseRecordPtr &existingNote) override;
    void updateNoteRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &stored,
                                                const QVariantMap &record) const override;
    void updateBlobRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &stored,
                                                const QVariantMap &record) const override;
    std::optional<QVariantMap> makeNoteRecordFields(const QVariantMap &note, const QVariantMap &blob,
                                                    const std::optional<QString> &categoryName) const override;
    bool shouldRemoveNoteFromDevice(const KxDatabaseRecordPtr &note, QString *reason) const override;
    std::optional<QStringList> categoryUUIDsFromDeviceInfo(const QVariantMap &note, KxDataStore &store) const override;

private:
    // Logs why a trashed or encrypted note is not synced; YES when it is one.
    bool refusesNote(const QVariantMap &note) const;
};
