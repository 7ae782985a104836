#pragma once

#include "SyncingSource.h"

#include <KxFileInfo.h>
#include <KxQTUtils.h>
#include <ObjectContext.h>
#include <PersistentStore.h>
#include <StoreCoordinator.h>

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <QSet>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class Category;
class ManualCategory;
class Memo;


class CategoriesController;
class KxImageView;
class KxQTMovieView;
class KxTextView;
class KxToolbarItem;
class KxWaveformView;
class MemosController;
class QDialog;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QMimeData;
class QPrinter;
class QSplitter;
class QTableView;
class QToolBar;
class QTreeView;
class QUndoStack;
class SmartCategory;
class SyncIt;
class nightwickManagedObject;

namespace Kx {
class UserDefaults;
}

// The notes application's central object: it owns the note store and
// runs start-up, saving, backup and revert, import and export, and quit.
// Main thread only, except where a method says otherwise.
// The locks of the sync half, made when the program loads. A thread that
// needs the context lock too takes it before gChangesLock.
extern std::recursive_mutex gChangesLock;   // the four identifier sets
extern std::recursive_mutex gSyncTimerLock; // the sync timer
extern std::recursive_mutex gNeedsSyncLock; // the needs-sync flag

class nightwick_AppDelegate : public QObject, public SyncingSource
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
        // The notes schema bundle; "Scriblet.syncschema" in the resources
        // when empty.
        QString syncSchemaBundlePath;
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
    // The launch sequence; false, after the alert, when Sync Services could
    // not be reached and the application must quit (the store is closed).
    [[nodiscard]] bool applicationDidFinishLaunching();
    // The quit sequence; false cancels the quit.
    bool applicationShouldTerminate();
    void tearDown();
    bool applicationOpenFile(const QString &path, const QString &searchText = {});
    void selectObjectWithUUID(const QString &uuid);
    // A "scriblet:" link handed over by a second launch.
    void handleOpenLocation(const QString &url);
    void runAlertForInvalidURL(const QString &url);

    // The start-up window, shown until the launch ends.
    void showPleaseWait();
    void setPleaseWaitDetail(const QString &detail);
    void closePleaseWait();
    QDialog *pleaseWaitWindow() const { return mPleaseWait; }
    QString pleaseWaitDetail() const { return mPleaseWaitDetail; }

    void updateMainStatus();
    void setMainStatus(const QString &text);
    QString mainStatus() const { return mMainStatusText; }
    void addDefaultNote();
    void checkShowUserGuide();
    int buildNumber() const { return mEnvironment.buildNumber; }
    int lastVersionRun() const;
    void updateLastVersionRun();
    QMainWindow *mainWindow() const { return mMainWindow; }

    // Sync actions; the sync half itself is in the block below.
    void syncAction();
    void syncByPullingTheTruth();
    void syncByPushingTheTruth();
    int preferredSyncMode() const;
    void setPreferredSyncMode(int mode);
    bool isSyncing() const { return mSyncing.load(); }

    // ---- the sync half (a Sync Services client of the notes schema)
    static const QString kSyncClientIdentifier;
    static const QString kCategoryEntityName;
    static const QString kNoteEntityName;
    static QString changesFileName() { return QStringLiteral("com.kestrix.scriblet.changes.plist"); }
    SyncIt *syncIt() const { return _syncIt.get(); }

    QStringList schemaBundlePaths() override;
    QString clientIdentifier() override { return kSyncClientIdentifier; }
    QString clientDescriptionPath() override;
    QStringList entityNames() override;
    QVariantMap recordsForEntityName(const QString &entityName) override;
    std::optional<QVariantMap> changedRecordsForEntityName(const QString &entityName) override;
    std::optional<QStringList> deletedRecordsForEntityName(const QString &entityName) override;
    bool addObjectFromChange(const ISyncChange &change, const QString &entityName, ISyncSession &session,
                             std::optional<QVariantMap> &formattedRecord, QString &newRecordIdentifier) override;
    bool modifyObjectFromChange(const ISyncChange &change, const QString &entityName, ISyncSession &session,
                                std::optional<QVariantMap> &formattedRecord, QString &newRecordIdentifier) override;
    bool deleteObjectForRecordIdentifier(const QString &identifier) override;
    bool deleteAllObjectsForEntityName(const QString &entityName) override;
    bool hasChanges() override;
    bool saveSource() override;
    bool revertSource() override { return true; }
    void clientDidFinishPushing(ISyncClient &client) override;
    void clientDidFinishPulling(ISyncClient &client) override;
    void clientDidFinishSyncing(ISyncClient &client, bool success, const QString &error) override;
    bool updateProgress(const QString &text, double percent, bool forceUpdate) override;
    // Advances the indeterminate bar; from another thread on the main one.
    void updateProgress() override;
    void beginSessionWithClientFailed() override;

    std::optional<QVariantMap> syncRecordFromObject(nightwickManagedObject *object, const QString &entityName);
    std::optional<QVariantMap> syncRecordFromObjectID(const QString &identifier, const QString &entityName);
    std::optional<QList<nightwickManagedObject *>> allObjectsForEntityName(const QString &entityName);
    std::optional<QVariantMap> recordsForSet(const QSet<QString> &identifiers, const QString &entityName);
    static QSet<QString> uuidSetFromObjectSet(const QList<Kx::ManagedObject *> &objects);

    nightwickManagedObject *createObjectFromRecord(const QVariantMap &record, const QString &name,
                                                   const QString &recordID);
    void updateMemo(Memo *memo, const QVariantMap &record, const QString &name);
    void updateCategory(Category *category, const QVariantMap &record, const QString &name);
    // Literal titles: "*" and "?" in a pulled title are characters.
    QList<Category *> categoriesWithTitleIgnoringCase(const QString &title);
    void deleteItems(const QList<nightwickManagedObject *> &items, bool deleteNotesInCategories, bool showStatus);

    // The change journal.
    void readChangedObjects();
    void writeChangedObjects();
    void prepareChangesForSync();
    void clearAllSyncChanges();
    void keepAllSyncChanges();
    std::optional<KxFileInfo> changedObjectsFileInfo() const;
    QSet<QString> pendingChangedObjects() const;
    QSet<QString> pendingDeletedObjects() const;
    std::optional<QSet<QString>> changedObjectsForSync() const;
    std::optional<QSet<QString>> deletedObjectsForSync() const;

    // Scheduling.
    void setNeedsSync(bool needsSync);
    bool needsSync() const;
    void createSyncTimer();
    void postponeSyncTimer() { createSyncTimer(); }
    void removeSyncTimer();
    bool hasSyncTimer() const;
    void syncIfNeeded();
    // Keeps syncs from starting while it lives; the due sync waits for the timer.
    class SyncHold
    {
    public:
        explicit SyncHold(nightwick_AppDelegate &delegate) : mDelegate(delegate) { ++mDelegate.mSyncHolds; }
        ~SyncHold() { --mDelegate.mSyncHolds; }
        SyncHold(const SyncHold &) = delete;
        SyncHold &operator=(const SyncHold &) = delete;

    private:
        nightwick_AppDelegate &mDelegate;
    };
    bool _sync();
    void _syncInBackground();
    void _syncThreaded();
    void _waitUntilDoneSyncing();
    void _clientMightWantToSyncEntityNames(const QStringList &entityNames);
    bool _syncCategoryUUIDsWithTruth();
    bool fixCategories();
    bool syncSuccess() const { return mSyncSuccess.load(); }
    bool syncDone() const { return mSyncDone.load(); }
    void setSyncSuccess(bool success) { mSyncSuccess.store(success); }
    void setSyncDone(bool done) { mSyncDone.store(done); }
    bool checkForDuplicateCategories() const { return mCheckForDuplicateCategories.load(); }
    double checkSyncInterval() const { return mCheckSyncInterval; }
    void setImporting(bool importing) { mImporting = importing; }
    void setSaving(bool saving) { mSaving = saving; }

    // ---- desktop-search metadata files
    static QString metadataFileExtension() { return QStringLiteral("kestrixscribletitem"); }
    // The uuid as a file name: bytes outside [A-Za-z0-9_-] percent-encoded,
    // so a uuid from a peer never names a path outside the folder.
    static QString metadataFileNameForUUID(const QString &uuid);
    static QString uuidFromMetadataFileName(const QString &baseName);
    std::optional<KxFileInfo> metadataCacheFolder() const;
    void updateMetadataForMemo(Memo *memo, KxFileInfo &folder);
    void updateMetadataForUUID(const QString &uuid, KxFileInfo &folder);
    void updateMetadataForUUID(const QString &uuid);
    void deleteMetadataForUUID(const QString &uuid, KxFileInfo &folder);
    void deleteMetadataForUUID(const QString &uuid);
    void updateMetadata();
    void validateSpotlightCache();
    void rebuildSpotlightCacheFolder(const KxFileInfo &folder, const QList<Memo *> &memos);
    bool isRebuildingSpotlightCache() const { return mRebuildingSpotlightCache.load(); }
    void generateMetadataForStore(Kx::PersistentStore *store, Kx::StoreCoordinator *coordinator,
                                  Kx::ObjectContext *context);
    void addMetadataFromRequest(const Kx::FetchRequest &request, const QStringList &keys, QString *error,
                                QString &text, Kx::ObjectContext *context);
    void addStoresForPaths(const QStringList &paths);
    void removeStores(const QList<Kx::PersistentStore *> &stores);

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
    void saveAction();
    void backupDatabase();
    static QString suggestedBackupFileName();
    // False, after an alert, when no backup was written; an older backup
    // at the target then stays as it was.
    bool backupDatabaseToFile(const KxFileInfo &target);
    void revertToBackup();
    void confirmRevertToBackupFile(const KxFileInfo &backup);
    bool revertToBackupFile(const KxFileInfo &backup);
    void runAlertForUnopenableBackup(const KxFileInfo &backup, const QString &error);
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
    void removeStatus();


    // ---- the main window (its widgets live in the private Ui record)
    struct Ui;
    static constexpr int kShowHideCategoriesTag = 2000;
    // Builds the window, its panes, toolbar and menus, and the first layout.
    void awakeFromNib();
    QMainWindow *window() const { return mMainWindow; }
    int layout() const;
    void layoutMail();
    void layoutWidescreen();
    void layoutThreeView2();
    void layoutTwoViews();
    void layoutThreeView3();
    void unhookViews();
    void saveLayoutStyle();
    void restoreWindowSizeAndPosition();
    void saveWindowSizeAndPosition();
    void showMemosWindow();
    bool memosWindowIsNotKey() const;
    void updateWindowTitleFromCategory(Category *category);
    bool categoriesListIsShowing() const;
    void showCategoriesList();
    void hideCategoriesList();
    void showHideCategories();
    void updateShowHideCategoriesCommand();
    void updateFromPrefs();
    // "2 474 293": the pane count, then each pane's size; none when malformed.
    static std::optional<QList<double>> splitterSizesFromState(const QString &state);
    QSplitter *mainSplitter() const;
    QSplitter *listsSplitter() const;
    QSplitter *memoSplitter() const;
    QWidget *categoriesView() const;
    QWidget *memosTableView() const;
    QWidget *memoContentView() const;
    QTreeView *categoriesTree() const;
    QTableView *memosTable() const;
    CategoriesController *categoriesController() const;
    MemosController *memosController() const;
    QLineEdit *searchField() const;
    QToolBar *toolbar() const;
    QMenu *viewMenu() const;

    // ---- the content pane
    void updateMemoContentView();
    Memo *curMemo() const;
    void setCurMemo(Memo *memo);
    void checkContentDirty();
    void updateCurMemoFromText();
    void showMemoContentView(QWidget *view);
    void setTextInView(const QString &text);
    void setRichInView(const QByteArray &rtfd);
    void setImageInView(const QImage &image);
    void setMovieInView(const std::optional<KxQTUtils::Movie> &movie);
    void memoContentViewMakeFirstResponder(Memo *memo);
    void createTextViewTimer();
    void removeTextViewTimer();
    void checkTextViewDirty();
    void textDidChange();
    void textDidEndEditing();
    void imageHasNewData();
    void movieViewHasNewFile(const KxFileInfo &file);
    void startAudio();
    void stopAudio();
    void toggleAudioPlayback();
    QWidget *viewToPrint() const;
    bool isContentDirty() const;
    KxTextView *textView() const;
    KxImageView *imageView() const;
    KxQTMovieView *movieContainer() const;
    KxWaveformView *waveformView() const;
    QLabel *multipleItemsSelectedView() const;

    // ---- search and selection
    void searchWithString(const QString &text);
    void doSearch();
    void clearSearchField();
    void searchMemos();
    bool selectCategory(Category *category);
    bool selectLibraryCategory();
    bool selectCategoryWithUUID(const QString &uuid);
    bool restoreLastSelectedCategory();
    // The notes list's sort ("Notes Table Sort Descriptor") and selection
    // ("Selected Note IDs") kept from one launch to the next.
    void restoreMemosSort();
    void saveMemosSortAndSelection();
    // The notes list's selection, whatever has the focus.
    QList<Memo *> controllerSelectedMemos() const;
    void selectMemos(const QList<Memo *> &memos);
    // The lists' selections when that list has the focus, else empty.
    QList<Memo *> selectedMemos() const;
    bool hasSelectedMemos() const { return !selectedMemos().isEmpty(); }
    QList<Category *> selectedCategories() const;
    bool hasSelectedCategories() const { return !selectedCategories().isEmpty(); }
    void editCurCategory();
    void editCategory(Category *category);
    bool validateCategoryForNewName(Category *category, const QString &title);
    void editObjectDidEnd();
    void outlineViewSelectionDidChange();
    void tableViewSelectionDidChange();
    void reloadCategories();
    void reloadMemos();

    // ---- note and category commands
    void createCategoryAction();
    // A child of the selected manual category, named through the prompt.
    void createSubCategoryAction();
    bool canCreateSubCategory() const;
    ManualCategory *promptCreateCategoryWithTitle(const QString &title);
    void postCreateNewCategory(Category *category);
    void createMemoAction(int kind);
    void postCreateNewMemo(Memo *memo);
    void deleteAction();
    void confirmAlertDidDismiss(int answer, const QList<nightwickManagedObject *> &items, bool deletingCategory);
    void _deleteItems(const QList<nightwickManagedObject *> &items, bool deleteNotesInCategories, bool showStatus);
    Category *categoryInFrontOf(Category *category) const;
    void createMemoFromPasteboardAction();
    void paste();
    // The selected notes to the clipboard, in the drag's forms.
    void copy();
    void exportAction();

    // ---- status sheet and alerts (any thread unless noted)
    bool isStatusInited();
    bool progressTimeCheck(bool force = false);
    QDialog *statusWindow() const;
    bool isStatusShown() const;
    bool statusUserCanceled() const { return mStatusUserCanceled; }
    // Main thread.
    void presentErrorMessage(const QVariantMap &message);
    void openUserGuide();

    // ---- undo and redo (main thread)
    QUndoStack *undoStack() const;
    // The Edit menu's Undo and Redo: a focused text field's own, else the store's.
    void addUndoCommands(QMenu *edit);
    bool canStepUndo(bool redo) const;
    // After a change that cannot be undone (a revert, forgetting changes).
    void clearUndoSteps();

    // ---- menus, toolbar and keys (main thread)
    static const QString kNightWickToolbarIdentifier;
    static const QList<QVariantMap> &toolbarInfo();
    static QStringList toolbarDefaultItemIdentifiers();
    static QStringList toolbarAllowedItemIdentifiers();
    void setupToolbar();
    void applyToolbarIdentifiers(const QStringList &identifiers);
    KxToolbarItem *itemForItemIdentifier(const QString &identifier);
    bool validateToolbarItem(KxToolbarItem *item);
    void validateToolbar();
    void validateMenu(QMenu *menu);
    bool validateMenuItem(QAction *item);
    // A validation command by name; false for one that does not exist.
    bool enable(const QString &selector);
    bool perform(const QString &action);
    void hideToolbar();
    void customizeToolbar();
    bool keyDownSender(const QKeyEvent *event, QObject *controller);
    void allowUserEditOfItem(Memo *memo);
    void showHideMemosColumn(QAction *item);
    void aboutBox();

    // ---- preferences and advanced options
    bool promptWhenDeleting() const;
    bool useAlternatingRowColors() const;
    bool underlineLinksInText() const;
    // Runs the sheet; the advanced options button shows with Alt held.
    void preferences(bool advancedOptionsShown);
    QDialog *preferencesWindow() const { return mPrefsWindow; }
    void replaceTruth();
    void unregister();
    bool verifyAndFixSyncServices();

    // ---- printing
    bool enablePrint() const { return viewToPrint() != nullptr; }
    void print();
    // Prints the shown note to `printer` without a panel and answers the
    // number of pages; 0 when nothing is shown.
    int printToPrinter(QPrinter &printer);

    // ---- test hook
    // A fresh store gets a category of three notes, shown in the
    // widescreen layout with its first text note selected.
    void prepareScreenshot();
    bool saveScreenshot(const QString &path);
    // The same, with a sub-category holding an audio note shown and the
    // Sync menu open; the grab is of the screen, so the menu is in it.
    void prepareSyncMenuScreenshot();
    bool saveScreenGrab(const QString &path);

signals:
    // The Quit command; the program runs the quit sequence.
    void quitRequested();
    void syncRequested(int mode);
    void syncServicesCheckRequested();
    void progressUpdated(const QString &text, double percent, bool forced);
    void memoSelected(Memo *memo);
    void searchRequested(const QString &text);
    void pleaseWaitDetailChanged(const QString &detail);

private:
    int runAlert(const QString &title, const QString &message, const QStringList &buttons);
    QString localized(const char *key) const;
    void contextSaved(const Kx::ChangeSet &changes);
    void startSyncThread();
    void startSyncClient();
    void _rebuildSpotlightCacheFolder(KxFileInfo folder, QList<Memo *> memos);
    Kx::ManagedObject *objectFromUUIDStringLocked(const QString &uuid);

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
    std::atomic<bool> mImporting = false;
    bool mDoneStartingUp = false;
    std::atomic<bool> mSaving = false;
    std::atomic<bool> mSyncing = false;
    std::atomic<bool> mSavingForSync = false;
    // While a revert or a reset rebuilds the store, a sync would push it
    // half made: syncs wait (see SyncHold).
    std::atomic<int> mSyncHolds = 0;
    std::atomic<bool> mSaveDeferred = false; // a save came while a sync ran
    bool mQuitting = false;
    bool mNeedsRefreshSync = false;
    bool mStatusInited = false;
    bool mStatusUserCanceled = false;
    int mPreferredSyncMode = 1;
    unsigned mLastMainStatus = ~0u;
    QString mMainStatusText;
    QTimer mUpdateMainStatusTimer;
    QPointer<QMainWindow> mMainWindow;
    QPointer<QLabel> mMainStatus;
    int mAvailabilityObserver = 0;

    QPointer<QDialog> mPleaseWait;
    QPointer<QLabel> mPleaseWaitDetailLabel;
    QString mPleaseWaitDetail;

    std::unique_ptr<Ui> mUi;
    QPointer<QDialog> mPrefsWindow;
    void buildWindow();
    void switchLayout(int style);
    void buildLayout(int style);
    void restoreSplitter(QSplitter *splitter, const QString &name, const QString &fallback = {});
    void saveSplitter(QSplitter *splitter);
    void buildMenus();
    void buildContentPane();
    void _initStatusWithText(const QString &text, const QString &subtext, double percent, double delay);
    void _initStatus();
    void _updateProgress(const QString &info, bool hasInfo, double percent);
    void _removeStatus();
    void _animateProgressBar();
    void refreshAfterChange();
    QList<Category *> selectedCategoriesInList() const;

    std::unique_ptr<SyncIt> _syncIt;
    QSet<QString> mChangedObjects;
    QSet<QString> mDeletedObjects;
    std::optional<QSet<QString>> mChangedObjectsForSync;
    std::optional<QSet<QString>> mDeletedObjectsForSync;
    QTimer *mSyncTimer = nullptr;
    double mCheckSyncInterval = 30.0;
    std::atomic<bool> mSyncSuccess = false;
    std::atomic<bool> mSyncDone = false;
    std::atomic<bool> mCheckForDuplicateCategories = false;
    std::atomic<bool> mRebuildingSpotlightCache = false;
};
