#pragma once

#include <KxFileInfo.h>
#include <ObjectContext.h>
#include <PersistentStore.h>
#include <StoreCoordinator.h>

#include <QLabel>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class Category;
class ManualCategory;
class Memo;


class QMimeData;
class SmartCategory;

namespace Kx {
class UserDefaults;
}

// The notes application's central object: it owns the note store and
// runs start-up, saving, backup and revert, import and export, and quit.
// Main thread only, except where a method says otherwise.
class nightwick_AppDelegate : public QObject
{
    Q_OBJECT
public:
    // What the delegate reads from its surroundings; the program fills it
    // from its bundle, tests from their fixtures.
    struct Environment {
        QString resourcesPath;              // holds the model file and "DefaultTextNote.txt"
        Kx::UserDefaults *defaults = nullptr; // the "com.kestrix.scriblet" domain
        int buildNumber = 1;
        bool showsWindow = true;
    };

    static constexpr int kCurrentDatabaseVersion = 1;
    enum SyncMode { FastSync = 1, SlowSync = 2, RefreshSync = 3, PullTheTruth = 4 };
    enum StatusBit { SyncingBit = 1, SavingBit = 2, ImportingBit = 4, StartingUpBit = 8 };

    explicit nightwick_AppDelegate(Environment environment, QObject *parent = nullptr);
    ~nightwick_AppDelegate() override;

    // ---- life (start-up and quit)
    // Construction's work: the crash flag, the rules, the store. False when
    // the application must quit (a prompt said so, or the store failed).
    [[nodiscard]] bool init();
    void applicationDidFinishLaunching();
    // The quit sequence; false cancels the quit.
    bool applicationShouldTerminate();
    void tearDown();
    bool applicationOpenFile(const QString &path, const QString &searchText = {});
    void selectObjectWithUUID(const QString &uuid);
    // A "scriblet:" link handed over by a second launch.
    void handleOpenLocation(const QString &url);
    void runAlertForInvalidURL(const QString &url);

    void updateMainStatus();
    void setMainStatus(const QString &text);
    QString mainStatus() const { return mMainStatusText; }
    void addDefaultNote();
    void checkShowUserGuide();
    int buildNumber() const { return mEnvironment.buildNumber; }
    int lastVersionRun() const;
    void updateLastVersionRun();
    QMainWindow *mainWindow() const { return mMainWindow; }

    // Sync actions and the sync client's settings the start-up sets; the
    // sync client itself comes with its own part of the application.
    void syncAction();
    void syncByPullingTheTruth();
    void syncByPushingTheTruth();
    int preferredSyncMode() const { return mPreferredSyncMode; }
    void setPreferredSyncMode(int mode) { mPreferredSyncMode = mode; }
    void setNeedsSync(bool needsSync) { mNeedsSync = needsSync; }
    bool needsSync() const { return mNeedsSync; }
    bool hasChanges() const { return false; }
    void _sync();
    void _waitUntilDoneSyncing() {}
    bool isSyncing() const { return mSyncing; }

    // ---- the store
    static QString libraryFolderName() { return QStringLiteral("Kestrix Scriblet"); }
    static QString libraryFileName(int storeType);
    static Kx::PersistentStore::Type storeTypeString(int storeType);
    static Kx::PersistentStore::Type storeTypeFromFileExtension(const QString &extension);
    std::optional<KxFileInfo> appSupportFolder() const;
    QString applicationSupportFolder() const;
    std::optional<KxFileInfo> databaseFileInfo();
    bool setupCoreDataStack();
    bool setupDefaultStore(const std::optional<KxFileInfo> &file);
    static int dbVersionInFile(const KxFileInfo &file);
    void updateDBVersionInMetaDataForStore(Kx::PersistentStore *store, Kx::StoreCoordinator *coordinator);
    bool promptToConvertDatabase(KxFileInfo &file, int fileVersion);
    bool databaseIsTooNew(KxFileInfo &file);
    void setupLibraryCategory();
    void setupUnfiledCategory();
    void resetCoreDataStack();
    void deallocObjectContext();

    Kx::ObjectContext *managedObjectContext() const { return mContext.get(); }
    Kx::StoreCoordinator *persistentStoreCoordinator() const { return mCoordinator.get(); }
    std::shared_ptr<Kx::ObjectModel> managedObjectModel() const { return mModel; }
    Kx::PersistentStore *primaryStore() const;
    Kx::PersistentStore *inMemoryStore() const;
    QString defaultStorePath() const { return mDefaultStorePath; }
    int fileStoreType() const { return mFileStoreType; }
    ManualCategory *unfiledCategory() const { return mUnfiledCategory; }
    SmartCategory *libraryCategory() const { return mLibraryCategory; }
    bool needsRefreshSync() const { return mNeedsRefreshSync; }
    bool appCrashedLastTime() const { return mAppCrashedLastTime; }

    std::optional<QList<Kx::ManagedObject *>> executeFetchRequest(const Kx::FetchRequest &request);
    QList<Category *> allCategories();
    QList<Memo *> allMemos();
    QList<Category *> fetchCategoriesWithPosition(int position);
    // "*" and "?" in the title stay wildcards.
    QList<Category *> fetchCategoriesWithTitle(const QString &title);
    // The literal test: a category whose title equals this one, ignoring case.
    bool categoryExistsWithTitle(const QString &title);
    Kx::ManagedObject *objectFromUUIDString(const QString &uuid);

    // ---- saving, backup and revert
    bool save(QString *error = nullptr);
    bool saveSource();
    bool revertSource() { return true; }
    void saveAction();
    void backupDatabase();
    static QString suggestedBackupFileName();
    // False, after an alert, when no backup was written; an older backup
    // at the target then stays as it was.
    bool backupDatabaseToFile(const KxFileInfo &target);
    void revertToBackup();
    void confirmRevertToBackupFile(const KxFileInfo &backup);
    bool revertToBackupFile(const KxFileInfo &backup);
    struct OpenedStore {
        std::shared_ptr<Kx::StoreCoordinator> coordinator;
        std::unique_ptr<Kx::ObjectContext> context;
        Kx::PersistentStore *store = nullptr;
    };
    static Kx::Result<OpenedStore> openDatabaseFile(const KxFileInfo &file, std::shared_ptr<Kx::ObjectModel> model);
    bool copyObjectsFromContext(Kx::ObjectContext *source, Kx::ObjectContext *destination,
                                Kx::PersistentStore *store, Kx::StoreCoordinator *coordinator, bool updateMetaData);
    static QList<Category *> allCategoriesInContext(Kx::ObjectContext *context);
    static void deleteEverythingInContext(Kx::ObjectContext *context);
    static void deleteMemosInCategory(Category *category, Kx::ObjectContext *context);

    // ---- notes and categories
    Memo *createNewMemoWithKind(int kind, Category *category);
    Memo *createNewMemoWithKind(int kind, const QString &title, Category *category);
    ManualCategory *createCategoryWithTitle(const QString &title);
    QString newCategoryName();
    QString newCategoryNameWithName(const QString &base);
    // Deletes the categories that can be deleted; unless `deleteNotes`,
    // their notes move to Unfiled first (deleting a category deletes its notes).
    void deleteCategories(const QList<Category *> &categories, bool deleteNotes);
    Category *curCategory() const;
    void setCurrentCategory(Category *category) { mCurrentCategory = category; }

    // ---- import, export and pasteboard
    void exportMemos(const QList<Memo *> &memos);
    bool exportMemoToFile(Memo *memo, const KxFileInfo &file);
    QList<KxFileInfo> exportMemosToFolder(const QList<Memo *> &memos, const KxFileInfo &folder);
    void exportCategory(Category *category);
    std::optional<KxFileInfo> exportCategoryToFolder(Category *category, const KxFileInfo &folder);
    void importFromFileOrFolder();
    void importFromMemoPad();
    static QList<KxFileInfo> findAllFilesInArray(const QList<KxFileInfo> &items);
    static int memoTypeForFile(const KxFileInfo &file);
    Category *bestCategoryFromFileInfoArray(const QList<KxFileInfo> &items);
    QList<Memo *> importMemosFromFiles(const QList<KxFileInfo> &files, Category *category);
    QList<Memo *> createMemoFromPasteboard(const QMimeData *pasteboard, Category *category, bool moveMemos);
    QList<Memo *> createMemosFromPasteboardIntoCategory(const QMimeData *pasteboard, Category *category,
                                                        bool moveMemos);
    QList<Memo *> createMemosFromPasteboardInCategory(const QMimeData *pasteboard, Category *category,
                                                      bool moveMemos);
    QList<Memo *> createMemosFromPasteboardInCurrentCategory(const QMimeData *pasteboard);
    QList<Memo *> importStickiesFileIntoCategory(Category *category);
    bool enableImport() const { return true; }
    bool enableCreateMemoFromPasteboard(const QMimeData *pasteboard) const;
    bool isImporting() const { return mImporting; }
    void setStatusUserCanceled(bool canceled) { mStatusUserCanceled = canceled; }

    // ---- status sheet (reports only, until the sheet itself is built)
    bool initStatusWithText(const QString &text, const QString &subtext, double percent, double delayToShow);
    void updateProgress(const QString &text, double percent, bool forceUpdate);
    void removeStatus();

signals:
    void syncRequested(int mode);
    void syncServicesCheckRequested();
    void progressUpdated(const QString &text, double percent, bool forced);
    void memoSelected(Memo *memo);
    void searchRequested(const QString &text);

private:
    int runAlert(const QString &title, const QString &message, const QStringList &buttons);
    QString localized(const char *key) const;
    void contextSaved(const Kx::ChangeSet &changes);

    Environment mEnvironment;
    bool mAppCrashedLastTime = false;
    int mFileStoreType = 2;
    QString mDefaultStorePath;
    std::shared_ptr<Kx::ObjectModel> mModel;
    std::shared_ptr<Kx::StoreCoordinator> mCoordinator;
    std::unique_ptr<Kx::ObjectContext> mContext;
    ManualCategory *mUnfiledCategory = nullptr;
    SmartCategory *mLibraryCategory = nullptr;
    Category *mCurrentCategory = nullptr;
    bool mNeedsSync = false;
    bool mImporting = false;
    bool mDoneStartingUp = false;
    bool mSaving = false;
    bool mSyncing = false;
    bool mNeedsRefreshSync = false;
    bool mStatusInited = false;
    bool mStatusUserCanceled = false;
    int mPreferredSyncMode = 0;
    unsigned mLastMainStatus = ~0u;
    QString mMainStatusText;
    QTimer mUpdateMainStatusTimer;
    QPointer<QMainWindow> mMainWindow;
    QPointer<QLabel> mMainStatus;
    int mAvailabilityObserver = 0;
};
