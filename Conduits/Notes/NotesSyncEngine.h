#pragma once

#include "Bundle.h"
#include "ISyncFilter.h"
#include "KxDataStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class ISyncClient;

// What a handheld memo became: the Sync Services note record to push, the
// memo's category and, for targets that keep content apart, the stored
// content record.
struct NotesConversion {
    QVariantMap syncRecord;
    QVariantMap categoryInfo;
    KxDatabaseRecordPtr blobRecord;
};

// Knows one desktop notes application: its client identifier, schema,
// entities and keys, how a memo becomes a Sync Services note and back, how
// handheld categories map to the application's, and the filter that keeps
// the sync to the chosen categories. The abstract engine's target answers
// log that a subclass must give them. Used on the conduit's thread only.
class NotesSyncEngine
{
public:
    static constexpr int kCategorySlots = 16;
    static constexpr int kLabelSize = 16;
    static constexpr int kLabelsOffset = 2;
    static constexpr int kMemoAppInfoSize = 282;
    static constexpr quint8 kPrivateAttribute = 0x10;

    NotesSyncEngine() = default;
    virtual ~NotesSyncEngine() = default;
    NotesSyncEngine(const NotesSyncEngine &) = delete;
    NotesSyncEngine &operator=(const NotesSyncEngine &) = delete;

    // Targets.
    virtual QString appName() const;
    virtual QString itemNameToSync() const;
    virtual QString baseIdentifier() const;
    virtual QString descriptionFilename() const;
    virtual QString datastoreBasename() const;
    virtual QString schemaBundlepath(const Kx::Bundle &bundle) const;
    virtual QString parentEntityName() const;
    virtual QStringList entityNames() const;
    virtual QString categoryEntityName() const { return QString(""); }
    virtual QString noteEntityName() const;
    virtual QString blobEntityName() const { return QString(""); }
    virtual bool usesCategories() const { return true; }
    virtual bool usesUUIDs() const { return true; }
    virtual bool usesBlobs() const { return false; }
    virtual bool requiresJoinTable() const { return false; }
    virtual bool schemaHasPrivateField() const { return false; }
    virtual int preferredLineEnding() const;
    virtual bool isTextNote(const KxDatabaseRecordPtr &) const { return false; }
    virtual QString failedToRegisterErrorString() const;
    // Target trashed and encrypted notes are held back in the filter.
    virtual QStringList excludedNoteFlags() const { return {}; }

    // Record keys.
    virtual QString categorySyncKey_title() const { return QString(""); }
    virtual QString categorySyncKey_uuid() const { return QString(""); }
    virtual QString categorySyncKey_identity() const { return categorySyncKey_title(); }
    virtual QString categorySyncKey_notes() const { return QString(""); }
    // The "position" a category made from the handheld gets; none when the
    // schema has no such property.
    virtual std::optional<int> categoryPositionForHandheldCategory(bool) const { return std::nullopt; }
    virtual QString noteSyncKey_title() const;
    virtual QString noteSyncKey_category() const { return QString(""); }
    virtual QString noteSyncKey_uuid() const { return QString(""); }
    virtual QString noteSyncKey_identity() const;
    virtual QString noteSyncKey_content() const;
    virtual QString noteSyncKey_blob() const { return QString(""); }
    virtual QString noteSyncKey_joinTableName() const { return {}; }
    virtual QString noteSyncKey_categoryID() const { return {}; }
    virtual QString noteSyncKey_noteID() const { return {}; }
    virtual QString noteBlobSyncKey_data() const { return QString(""); }
    virtual QString noteBlobSyncKey_uuid() const { return QString(""); }
    virtual QString noteBlobSyncKey_ownernote() const { return QString(""); }
    virtual QString noteBlobSyncKey_identity() const { return noteBlobSyncKey_uuid(); }

    // Content.
    virtual QString noteContentStringFromNoteProperties(const QVariantMap &note, const QVariantMap &blob) const;
    virtual QVariant contentForSyncServicesWithString(const std::optional<QString> &text) const;
    virtual std::optional<NotesConversion> convertPalmNoteToSyncRecord(const QVariantMap &memo, const QString &recordID,
                                                                       KxDataStore &store,
                                                                       const KxDatabaseRecordPtr &existingNote);
    virtual void updateNoteRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &stored,
                                                        const QVariantMap &record) const;
    virtual void updateBlobRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &stored,
                                                        const QVariantMap &record) const;
    virtual std::optional<QVariantMap> makeNoteRecordFields(const QVariantMap &note, const QVariantMap &blob,
                                                            const std::optional<QString> &categoryName) const;
    virtual QString noteTitleWithNoteProperties(const QVariantMap &note, const QVariantMap &blob) const;
    virtual bool shouldRemoveNoteFromDevice(const KxDatabaseRecordPtr &note, QString *reason) const;
    virtual std::optional<QStringList> categoryUUIDsFromDeviceInfo(const QVariantMap &note, KxDataStore &store) const;
    bool oldMemoTextIsEqualToNewMemoText(const std::optional<QString> &stored, const QString &handheld) const;
    KxDatabaseRecordPtr newNoteRecordWithDataStore(KxDataStore &store) const;

    // Set-up.
    void setPluginBundle(const std::optional<Kx::Bundle> &bundle) { mPluginBundle = bundle; }
    const std::optional<Kx::Bundle> &pluginBundle() const { return mPluginBundle; }
    void setSyncAllCategories(bool flag) { mSyncAllCategories = flag; }
    bool syncAllCategories() const { return mSyncAllCategories; }
    void setCategories(const QVariantList &categories) { mCategories = categories; }
    const QVariantList &categories() const { return mCategories; }
    void setCategoriesToSync(const QVariantList &categories) { mCategoriesToSync = categories; }
    const QVariantList &categoriesToSync() const { return mCategoriesToSync; }
    // The first 282 bytes of the memo database's application block.
    void setPalmMemoAppInfo(const QByteArray &block);
    const QByteArray &palmMemoAppInfo() const { return mMemoAppInfo; }
    void setMaxNoteLength(int length) { mMaxNoteLength = length; }
    int maxNoteLength() const { return mMaxNoteLength; }
    QString schemaFilepath(const Kx::Bundle &bundle) const;

    // Identifiers.
    static QString generateUUID();
    static QString createUUIDWithRecordID(const QString &text);
    static QString categoryRecIDWithName(const QString &name, const QString &identifier);
    static QString GUIDFromSyncServicesIdentifier(const QString &identifier);

    // Categories.
    QVariantMap convertPalmCategoryToSyncRecord(const QVariantMap &category, const QString &deviceRecordID);
    QVariantList buildCategoriesWithDeviceCategories(const QVariantList &deviceCategories, ISyncClient *client,
                                                     KxDataStore *store);
    QVariantList categoriesFromSyncClient(ISyncClient *client, KxDataStore *store);
    KxDatabaseRecordPtr existingCategoryWithProperties(const QVariantMap &record, KxDataStore &store,
                                                       const QString &recordID) const;
    KxDatabaseRecordPtr newCategoryWithDataStore(KxDataStore &store, const QVariantMap &record,
                                                 const std::optional<QString> &syncServicesID,
                                                 const std::optional<QString> &deviceRecordID);
    void updateCategoryFromDeviceInfo(const QVariantMap &info);
    QVariantMap infoForCategoryWithTitle(const QString &title) const;
    QVariantMap infoForCategoryWithSafeTitle(const QString &title) const;
    QVariantMap infoForCategoryWithUUID(const QString &uuid) const;
    QVariantMap infoForCategoryWithRecordID(const QString &recordID) const;
    static bool categoriesContainUUID(const QVariantList &categories, const QString &uuid);
    static bool categoriesContainSafeTitle(const QVariantList &categories, const QString &title);
    bool syncCategoryWithSafeName(const QString &name) const;
    bool syncCategoryWithUUID(const QString &uuid) const;
    bool syncCategoryWithRecID(const QString &recordID) const;
    static bool syncCategoryWithSafeName(const QString &name, const QVariantList &categoriesToSync);
    // Null when every category is synced or the target has none.
    std::optional<QList<ISyncFilter>> syncFiltersWithDataStore(KxDataStore &store) const;
    // The slot of a category title among the handheld's labels, -1 when none.
    int categoryIndexWithName(const QString &title) const;
    // The uuids of a memo's category, from its slot's label.
    std::optional<QStringList> categoryUUIDsFromPalmRecord(const QVariantMap &memo) const;
    // The title made valid as a Windows file name, at most 15 characters.
    static QString safeTitle(const QString &title);
    // Case-insensitive order of two category infos by "title".
    static bool sortCategoriesByName(const QVariantMap &a, const QVariantMap &b);

protected:
    QString localized(const QString &text) const;
    void log(const QString &text) const;
    void subclassMustOverride(const char *operation) const;
    // The common part of the memo conversion.
    NotesConversion convertPalmNoteCommon(const QVariantMap &memo, const KxDatabaseRecordPtr &existingNote) const;
    void updateCategoryInStore(KxDataStore &store, const QVariantMap &record, const QString &identifier);
    QString labelText(int slot) const;
    int labelByteLength(int slot) const;

    std::optional<Kx::Bundle> mPluginBundle;
    bool mSyncAllCategories = true;
    QVariantList mCategories;
    QVariantList mCategoriesToSync;
    QByteArray mMemoAppInfo = QByteArray(kMemoAppInfoSize, '\0');
    int mMaxNoteLength = 4096;
};
