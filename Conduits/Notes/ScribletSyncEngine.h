/*
 * Fills in the hooks of NotesSyncEngine for one notes application: the names of its entities and
 * files, the keys of notes and categories in sync records, and the conversions between device
 * notes and those records. The key methods return fixed strings and the class adds no fields, so
 * it holds no state of its own. Data passes both ways: convertPalmNoteToSyncRecord() builds a sync
 * record from a device note, and updateNoteRecordFromSyncServicesRecord() brings a sync record
 * back into a stored one.
 */
#pragma once

#include "NotesSyncEngine.h"

// The suite's notes application: categories, UTF-16 content in the note.
class ScribletSyncEngine : public NotesSyncEngine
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
    bool schemaHasPrivateField() const override { return true; }
    int preferredLineEnding() const override { return 10; }
    bool isTextNote(const KxDatabaseRecordPtr &note) const override;
    QString failedToRegisterErrorString() const override;

    QString categorySyncKey_title() const override { return QStringLiteral("title"); }
    QString categorySyncKey_uuid() const override { return QStringLiteral("uuid"); }
    QString categorySyncKey_notes() const override { return QStringLiteral("notes"); }
    // Unfiled sorts first, then the others in the order the desktop gives.
    std::optional<int> categoryPositionForHandheldCategory(bool unfiled) const override { return unfiled ? 10 : 1000; }
    QString noteSyncKey_title() const override { return QStringLiteral("title"); }
    QString noteSyncKey_category() const override { return QStringLiteral("category"); }
    QString noteSyncKey_uuid() const override { return QStringLiteral("uuid"); }
    // A note is identified by its uuid, not by its title. Forwarding keeps the two keys equal if
    // the uuid key is ever renamed.
    QString noteSyncKey_identity() const override { return noteSyncKey_uuid(); }
    QString noteSyncKey_content() const override { return QStringLiteral("content"); }

    QString noteContentStringFromNoteProperties(const QVariantMap &note, const QVariantMap &blob) const override;
    // The optional keeps absent text apart from an empty string, so an implementation has to
    // handle both.
    QVariant contentForSyncServicesWithString(const std::optional<QString> &text) const override;
    std::optional<NotesConversion> convertPalmNoteToSyncRecord(const QVariantMap &memo, const QString &recordID,
                                                               KxDataStore &store,
                                                               const KxDatabaseRecordPtr &existingNote) override;
    void updateNoteRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &stored,
                                                const QVariantMap &record) const override;
    QString noteTitleWithNoteProperties(const QVariantMap &note, const QVariantMap &blob) const override;
    // An empty optional and an empty list are different answers: test the optional before reading
    // the list.
    std::optional<QStringList> categoryUUIDsFromDeviceInfo(const QVariantMap &note, KxDataStore &store) const override;
};
