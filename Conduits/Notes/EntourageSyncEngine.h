/*
 * Tells the shared notes sync engine how to treat one mail program's notes, through overrides of
 * its base class. Some answers are fixed here: the schema keys, the line ending, and the absence
 * of categories and UUIDs. The others are only declared here, among them the conversion of a
 * handheld memo into a sync record and the update of a stored note from an incoming one.
 */
#pragma once

#include "NotesSyncEngine.h"

// A mail program's notes: no categories, plain and HTML text.
class EntourageSyncEngine : public NotesSyncEngine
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
    QString noteEntityName() const override;
    bool usesCategories() const override { return false; }
    bool usesUUIDs() const override { return false; }
    int preferredLineEnding() const override { return 10; }
    // The record is not looked at, so even a null one counts as text.
    bool isTextNote(const KxDatabaseRecordPtr &) const override { return true; }
    QString failedToRegisterErrorString() const override;

    QString noteSyncKey_title() const override { return QStringLiteral("title"); }
    QString noteSyncKey_identity() const override { return QStringLiteral("client_record_id"); }
    QString noteSyncKey_content() const override { return QStringLiteral("text"); }

    QString noteContentStringFromNoteProperties(const QVariantMap &note, const QVariantMap &blob) const override;
    // The text is optional, which keeps an absent text distinct from an empty one.
    QVariant contentForSyncServicesWithString(const std::optional<QString> &text) const override;
    // The result is optional, so a caller must test it before use.
    std::optional<NotesConversion> convertPalmNoteToSyncRecord(const QVariantMap &memo, const QString &recordID,
                                                               KxDataStore &store,
                                                               const KxDatabaseRecordPtr &existingNote) override;
    void updateNoteRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &stored,
                                                const QVariantMap &record) const override;
};
