/*
 * Ties the sync template to a NotesSyncEngine: the overridden hooks run the phases, while the
 * engine supplies entity names, attribute keys and conversions for the chosen application. In
 * syncDataStoreWithDevice the memo app info comes first, then the categories, then the memos; the
 * device readers fill maps, and the updateDataStore steps turn these into local records and queued
 * device changes. The application, the category choice and the sync mode decide which of these
 * steps run. The engine must exist before that phase starts, because the steps dereference it
 * directly.
 */
#pragma once

#include "MemoAppInfo.h"
#include "NotesSyncEngine.h"
#include "SyncServicesConduit.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QDialog>
#include <QListView>
#include <QRadioButton>
class NotesCategoryModel;

// The notes conduit: the handheld's memo database with the notes of one
// desktop application (0 Scriblet, 1 Entourage, 2 Yojimbo) through a local
// record store and Sync Services. Runs wholly on the conduit host's main
// thread; the settings window needs a QApplication.
class NotesConduit : public SyncServicesConduit
{
    Q_OBJECT
    Q_PROPERTY(int syncApp READ syncApp WRITE setSyncApp NOTIFY syncAppChanged)
    Q_PROPERTY(int syncType READ syncType WRITE setSyncType NOTIFY syncTypeChanged)
    Q_PROPERTY(int syncCategories READ syncCategories WRITE setSyncCategories NOTIFY syncCategoriesChanged)
    Q_PROPERTY(bool syncAllCategories READ syncAllCategories NOTIFY syncCategoriesChanged)
    Q_PROPERTY(bool willSyncSelectedCategories READ willSyncSelectedCategories NOTIFY syncCategoriesChanged)
    Q_PROPERTY(bool canSyncSelectedCategories READ canSyncSelectedCategories NOTIFY canSyncSelectedCategoriesChanged)
    Q_PROPERTY(bool tooManyCategories READ tooManyCategories NOTIFY tooManyCategoriesChanged)

public:
    static constexpr uint32_t kCreatorID = 0x4376'4E74; // 'CvNt'
    static constexpr int kMaxCategories = 16;
    static constexpr int kPluginDatabaseVersion = 8;
    static constexpr int kPluginSchemaVersion = 2;
    static constexpr int32_t kOldEntryResult = 16385;
    static constexpr uint32_t kRecordBufferSize = 50000;
    // syncDataStoreWithDevice gives this limit to the engine unless getMemoAppInfo reports the
    // extended form; then the limit is 32768.
    static constexpr int kMaxNoteLength = 4096;
    static constexpr int kMaxNoteLengthExtended = 32768;
    static constexpr const char *kWindowFrameKey = "com.kestrix.corvane.palmos.notes.windowframe";

    NotesConduit();
    ~NotesConduit() override;

    // Conduit entry points.
    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;
    int32_t openConduit(CorvaneConduitProgressFn progress, CSyncProperties *syncProperties) override;
    QString getActionString(CSyncPreference *syncPreference, const QString &dirPath) override;
    QVariantMap getConduitInformation() override;

    // Template hooks.
    QString conduitDomain() const override { return QStringLiteral("com.kestrix.corvane.palmos.notes"); }
    QString settingsFilename() const override { return QStringLiteral("Kestrix Notes Conduit Settings.plist"); }
    QString displayName() const override { return QStringLiteral("Kestrix Palm Notes"); }
    QString displayImagePath() const override;
    std::optional<QVariantMap> configureConduitAndReturnSettings(QObject *parentWindow,
                                                                 const QVariantMap &settings) override;
    std::optional<QVariantMap> dataStoreInfo() override;
    bool openDataStore() override;
    bool registerClient() override;
    void clearDevice() override;
    bool deleteAllRecordsFromEntityName(const QString &entityName) override;
    bool deleteRecordFromEntityWithClientIdentifier(const QString &entityName, const QString &identifier) override;
    // Returning false means that the selection was empty, the user cancelled or a step failed. It
    // reads the settings and the engine but opens nothing itself, so the memo database handle and
    // the data store must be ready.
    bool syncDataStoreWithDevice() override;
    void prepareToPush() override;
    void setFilters() override;
    bool pullSyncServicesChanges() override;
    bool updateDeviceFromDataStore() override;

    // Settings and derived properties.
    int syncApp() const { return mSyncApp; }
    void setSyncApp(int app);
    int syncType() const { return mSyncType; }
    void setSyncType(int type);
    int syncCategories() const { return mSyncCategories; }
    void setSyncCategories(int value);
    // The two predicates split one integer: 0 means all categories and 1 the selected ones. With
    // any other value both are false, so they are not opposites of each other.
    bool syncAllCategories() const { return mSyncCategories == 0; }
    bool willSyncSelectedCategories() const { return mSyncCategories == 1; }
    // Application 1 is the only one for which a selection of categories is not offered.
    bool canSyncSelectedCategories() const { return mSyncApp != 1; }
    bool tooManyCategories() const;
    const QVariantList &categories() const { return mCategories; }
    void setCategories(const QVariantList &categories);
    // Each entry is a map whose "title" is compared with the titles the engine knows when only
    // selected categories are synced.
    const QVariantList &categoriesToSync() const { return mCategoriesToSync; }
    void setCategoriesToSync(const QVariantList &categories);
    bool forceRefreshSync() const { return mForceRefreshSync; }
    // After the device phase has run this is the opposite of its result: a failed read of the
    // handheld sets it, a successful one clears it.
    bool forcePushAllRecords() const { return mForcePushAllRecords; }
    // syncDataStoreWithDevice compares this with syncApp; a difference makes it read all memos
    // even in fast mode.
    int lastSyncApp() const { return mLastSyncApp; }
    void readPreferences();
    void writePreferences();

    // Sets the template's option, mode and flags from the settings and the
    // sync properties.
    void setSyncOptionAndMode(const CSyncProperties &properties);
    void createNotesEngine();
    void setupForSyncWithEngine(NotesSyncEngine &engine);
    // Lends the engine without giving up ownership; the pointer is null while no engine is held
    // and goes stale when the engine is replaced.
    NotesSyncEngine *notesEngine() const { return mNotesEngine.get(); }

    // The window's actions and the category list.
    void configureConduitOK();
    void configureConduitCancel();
    void resetSyncHistory();
    void updateCategoriesList();
    QVariantList categoriesFromDevice() const { return mDeviceOnlyCategories; }
    QDialog *configureWindow() const { return mConfigureWindow; }

    // Memo database.
    uint32_t openDeviceDatabase(uint8_t *handle, bool *dbIsNew);
    uint32_t getMemoAppInfo(MemoAppInfoType *info, bool *extended, uint8_t handle);
    uint32_t setMemoAppInfo(const MemoAppInfoType &info, uint8_t handle);
    // Fills changed with memo maps keyed by the device record ID as text, and deleted with maps
    // that hold a "device_record_id". The later steps look up local notes by these values, so both
    // outputs must use the same form of ID.
    void readDeviceRecords(QVariantMap *changed, QVariantList *deleted);
    // Same outputs as readDeviceRecords; chosen only in fast mode with an unchanged application.
    void readDeviceChangedRecords(QVariantMap *changed, QVariantList *deleted);
    // The keys of the result are category indexes as text; they become the "device_record_id" of
    // the local category records.
    QVariantMap readDeviceCategoryRecords();
    uint32_t deleteDeviceRecordWithID(uint32_t recordID);
    int categoryIndexForDeviceMemo(uint32_t recordID);
    // Ignores the record ID and accepts every memo.
    bool shouldSyncDeviceNote(uint32_t) const { return true; }
    static int deviceRecordIDFromString(const QString &text);
    static int deviceRecordIDFromNoteRecord(const KxDatabaseRecordPtr &note);
    static QString stringWithCategoryIndex(int index);
    const MemoAppInfoType &memoAppInfo() const { return mMemoAppInfo; }
    bool memoAppInfoExtended() const { return mMemoAppInfoExtended; }
    uint8_t dbHandle() const { return mDbHandle; }
    void setDbHandle(uint8_t handle) { mDbHandle = handle; }

    // Phases, as their own steps.
    bool updateDataStoreWithDeviceCategoryRecords(const QVariantMap &categories);
    // Returns false when cancelled or when something outside the handling of a single memo fails;
    // a memo that cannot be converted is skipped and does not change the result.
    bool updateDataStoreWithDeviceNoteRecords(const QVariantMap &records);
    // Deletes the local notes and returns the matching delete changes without queueing them; the
    // caller passes them to addDeviceChanges.
    QList<KxChangeRecordPtr> processDeletedDeviceRecords(const QVariantList &deleted);
    static bool deviceCategoryNameIsEqualToDesktopCategoryName(const QString &device, const QString &desktop);
    void changeNotesForCategoryID(const QString &identifier);
    KxRecordList notesWithCategory(const QString &identifier);
    void removeNoteRecord(const KxDatabaseRecordPtr &note, const QString &reason);

    // The folder "Conduit Settings" of the current handheld user.
    QString conduitSupportFolder() const;
    // Calls SyncYieldCycles at most once a second, process-wide.
    static void syncYieldCycles();

signals:
    void syncAppChanged();
    void syncTypeChanged();
    // Notifies for syncCategories and for both booleans derived from it, so bindings to all three
    // refresh together.
    void syncCategoriesChanged();
    void canSyncSelectedCategoriesChanged();
    void tooManyCategoriesChanged();
    void categoriesChanged();

private:
    void handleArchivedRecord(const CRawRecordInfo &info, const QString &text, QVariantList *deleted);
    void readRecords(bool modifiedOnly, QVariantMap *changed, QVariantList *deleted);
    QString memoTextFromRecord(const CRawRecordInfo &info, const QByteArray &buffer) const;
    bool hasSyncChange(const KxChangeRecordPtr &change) const;
    void addPendingSyncChange(const KxChangeRecordPtr &change);
    void updateCategoriesOnDevice();
    KxRecordList categoryRecordsWithInfos(const QVariantList &infos);
    KxDatabaseRecordPtr blobRecordForNoteRecord(const KxDatabaseRecordPtr &note);
    void loadCategories();
    void applySelectionRule();
    void buildWindow(QWidget *parent);
    void logWarningText(const QString &text) const { logWarning(text); }

    // A QPointer turns null when the widget it watches is destroyed, so these members can outlive
    // the window without dangling.
    QPointer<QDialog> mConfigureWindow;
    QPointer<QRadioButton> mSyncSelectedCategoriesRadio;
    QPointer<QListView> mCategoriesMatrix;
    // A raw pointer, unlike its neighbours: it is not reset by itself when the object goes away.
    NotesCategoryModel *mCategoriesController = nullptr;
    QPointer<QAbstractButton> mResetSyncHistory;

    int mSyncApp = 0;
    // With 1 or 2 the category step of syncDataStoreWithDevice is skipped; memos are still read.
    int mSyncType = 0;
    int mSyncCategories = 0;
    QVariantList mCategories;
    QVariantList mCategoriesToSync;
    // Sole owner of the engine, which is destroyed with the conduit.
    std::unique_ptr<NotesSyncEngine> mNotesEngine;
    QVariantList mDeviceOnlyCategories;
    QSet<QString> mNotesWrittenToDevice;
    uint8_t mDbHandle = 0;
    bool mDbIsNewerStyle = false;
    // Refreshed at the start of syncDataStoreWithDevice together with mMemoAppInfoExtended; zeroed
    // until the first read.
    MemoAppInfoType mMemoAppInfo{};
    bool mMemoAppInfoExtended = false;
    bool mForcePushAllRecords = false;
    // The start value -1 equals none of the applications 0 to 2, so until a real value is stored
    // the application counts as changed and all memos are read.
    int mLastSyncApp = -1;
    int mOldSyncCategories = 0;
    bool mForceRefreshSync = false;
};
