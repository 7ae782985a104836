#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include "KxProcessNotifierProtocol.h"
#include "SyncOutcome.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QStringList>

class BluetoothAvailability;
class DragDropImageView;
class InstallFileController;
class KxFileDestController;
class KxFileToInstall;
class KxStoreDownloads;
class KxStoreView;
class QMimeData;
class QTemporaryDir;
class QTextBrowser;
class ConduitProfileController;
class ConduitStatusController;
class HandheldWindowController;
class KxConduitSettings;
class KxDovErudModel;
class KxTableView;
class LogWindowController;
class WindowFrameAutosave;
class QAction;
class QButtonGroup;
class QComboBox;
class QDialog;
class QDockWidget;
class QLabel;
class QMainWindow;
class QMenu;
class QPrinter;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;
class UserManager;

namespace Kx {
class StatusNotifierItem;
class UserDefaults;
}

// The main application's controller: registers the settings and migrates
// stored profiles, builds and switches the main and the small window, shows
// the sync layout, owns the sync status object, and decides whether the
// application may quit.
//
// Main thread only, except the flags read by the busy name's thread
// (preventSync(), killModalDialog()).
class KxDovErudController : public QObject
{
    Q_OBJECT
public:
    explicit KxDovErudController(QObject *parent = nullptr);
    ~KxDovErudController() override;

    // Writes the defaults that have no value yet and runs the profile
    // migrations the stored version calls for. `bundleVersion` stands for a
    // first run's stored version; the caller synchronizes nothing more.
    static void initializeDefaults(Kx::UserDefaults &defaults, int bundleVersion);
    // A profile's conduit list with every `from` removed and `to` appended.
    static QVariantList replaceConduits(const QVariantList &conduits, const QString &from, const QStringList &to);

    // The start-up sequence: false when the application must quit.
    bool awakeFromNib();
    // Launch completion: lets a waiting Conduitor start its sync.
    void applicationDidFinishLaunching();
    // False while a sync is shown, or when the user keeps running store
    // downloads; else saves what must survive the quit.
    bool applicationShouldTerminate();
    // The one-time question whether to open the user's guide.
    void askAboutUserGuideOnce();
    // Shows the read-me after an upgrade and writes "Prefs Version".
    void recordLaunchedVersion();

    QMainWindow *window() const { return mWindow; }
    QWidget *smallWindow() const { return mSmallWindow; }
    KxDovErudModel *model() const { return mModel; }
    UserManager *userManager() const;
    QTabWidget *tabView() const { return mTabView; }
    KxTableView *conduitsTable() const;
    QToolBar *toolbar() const { return mToolbar; }
    ConduitStatusController *conduitStatusController() const { return mConduitStatusController; }
    QAction *toolbarAction(const QString &identifier) const { return mToolbarItems.value(identifier); }

    // --- the toolbar's arrangement
    static QString toolbarIdentifier();
    static QStringList toolbarDefaultItemIdentifiers();
    static QStringList toolbarAllowedItemIdentifiers();
    // The stored arrangement, cleaned (the defaults when none is readable).
    QStringList currentToolbarIdentifiers() const;
    void applyToolbarIdentifiers(const QStringList &identifiers);
    // The application's items now on the toolbar, in order.
    QStringList shownToolbarIdentifiers() const;
    // The "Customize Toolbar" dialog, as a sheet; nothing during a sync.
    void customizeToolbar();
    void showStoreDownloadsWindow();
    void showAboutBox();

    bool doingSync() const { return mDoingSync; }
    void setDoingSync(bool doingSync);
    // Whether a conduit's settings are being edited (any thread).
    bool preventSync() const { return mEditingConduit; }
    // Set while the user edits a conduit's settings.
    void setEditingConduit(bool editing) { mEditingConduit = editing; }
    void setForceUpdate(bool forceUpdate) { mForceUpdate = forceUpdate; }
    bool forceUpdate() const { return mForceUpdate; }
    void setDisplayModalDialog(bool displaying) { mDisplayingModalDialog = displaying; }
    // Aborts a flagged alert and clears the flag (any thread).
    void killModalDialog();

    bool isSmall() const { return mIsSmall; }
    void selectTabView(const QString &identifier);
    // Switches between the small and the main window; refused during a sync.
    bool windowShouldZoom();
    void doZoom();
    // False during a sync; else quits.
    bool windowShouldClose();

    // The window's sync layout.
    void startSync();
    void endSync();
    void statusViewTimer();
    int statusViewRotateIncrement() const { return mStatusViewRotateIncrement; }
    bool isSpinning() const;

    // The unconditional refresh (no notification).
    void updateUserManagerNotification();
    // 0 the normal icon, 1 the icon of a running sync.
    void changeIcon(int mode, bool force = false);
    void showLogWindow();
    void buildDockMenu();
    // The tray item's tooltip and status: the last sync's time and result
    // (attention after a failed one).
    void showTrayLastSync();
    // Keeps how the sync that just ended went, for the suite's tray item.
    void noteSyncResult(SyncOutcome outcome);
    Kx::StatusNotifierItem *trayItem() const { return mTrayIcon; }
    int indexOfSelectedHandheld() const;

    // How the application quits; tests replace it.
    void setQuitHandler(std::function<void()> handler) { mQuitHandler = std::move(handler); }
    // The one road to quitting (File > Quit, closing a window, the tray):
    // asks applicationShouldTerminate() once and quits when it agrees.
    bool quitApplication();
    // Whether a question can be put to the user: false on a platform
    // without a display, unless something answers the dialogs.
    static bool canAskUser();

    // Runs the setup assistants for the current handheld during a sync; none
    // is installed until the setup-assistant engine provides one.
    void setSetupAssistantRunner(std::function<void()> runner) { mSetupAssistantRunner = std::move(runner); }
    const std::function<void()> &setupAssistantRunner() const { return mSetupAssistantRunner; }
    // The model's road to the setup assistants outside a sync (syncing flag,
    // user ID, run mode); empty until the assistants exist.
    using SetupAssistantHook = std::function<void(bool isSyncing, uint32_t userID, int runMode)>;
    void setSetupAssistantHook(SetupAssistantHook hook) { mSetupAssistantHook = std::move(hook); }
    const SetupAssistantHook &setupAssistantHook() const { return mSetupAssistantHook; }
    // Whether the setup-assistant window is up; unset means it never is.
    void setSetupWindowRunning(std::function<bool()> isRunning) { mSetupWindowRunning = std::move(isRunning); }
    // Installs the setup-assistant engine behind the three hooks above and
    // adds the Help items of the installed assistants.
    void installSetupAssistants();

    // Downloads the device list and the extension lists from the "device
    // list host" setting behind a modal status window, installs the list
    // and reports the outcome in an alert. Does nothing without a host.
    void updateDeviceListAction();
    // What replaces the installed mass-storage extensions' Info.plist files
    // when the downloaded lists differ from them; none by default.
    void setUpdateKextFilesHook(std::function<void()> hook) { mUpdateKextFilesHook = std::move(hook); }
    // Makes the weekly update checker (a child named "updateChecker").
    // Makes the store downloads (a child named "storeDownloads"), restores
    // their list and keeps it at quit.
    void installStoreDownloads();
    void installUpdateCheck();
    // The store downloads and the store tab's view; nullptr until
    // installStoreDownloads() made them (the view also without a window).
    KxStoreDownloads *storeDownloads() const;
    KxStoreView *storeView() const;
    bool storeLoaded() const { return mStoreLoaded; }
    // Loads the store's home page ("store host" and the preferred
    // language) in the store tab; the tab does it when first selected.
    void storeHomeAction();
    // Loads `url` in the store tab, unchanged.
    void gotoStoreURL(const QUrl &url);
    // Adds the Help menu's support item (a child helper named
    // "techSupportHelper").
    void installTechSupport();
    // Makes the four step-by-step assistant windows (children named
    // "internetWizard", "bluetoothWizard", "avantGoWizard" and
    // "networkSyncWizard") and their Help items.
    void installWizards();

    // --- handheld users and the current handheld
    QString getCurrentUsername() const;
    void setCurrentUser(int index);
    void updateHandheldPopups(const QString &currentName);
    // nullptr sender (or the controller) refreshes; an index chooses.
    void selectCurrentHandheld(std::optional<int> chosenIndex = std::nullopt);
    QMenu *currentHandheldMenu() const { return mCurrentHandheldMenu; }
    QMenu *toolbarHandheldMenu() const { return mToolbarHandheldMenu; }
    QComboBox *smallHandheldPopup() const { return mSmallHandheldPopup; }
    QStringList logFilesToGather() const { return mLogFilesToGather; }
    QWidget *handheldFileListUI() const { return mHandheldFileListUI; }
    QWidget *memoryCardFileListUI() const { return mMemoryCardFileListUI; }
    QList<QWidget *> cardDropTargets() const;
    QLabel *internalCardDropTarget() const { return mInternalCardDropTarget; }
    int indexOfSelectedMemoryCard() const;

    // --- periodic work and notifications
    void periodicTask();
    void updateUserManagerNotification(const QVariantMap *userInfo);
    void updateBluetoothStatus(bool available);
    bool checkConduitsFolderModificationDate();
    void forceRebuildConduitsList();
    void applicationWillBecomeActive();
    void conduitorDidTerminate();
    // Reads the conduit table now and again until no sync is under way.
    void reloadConduitsTableOnceSyncEnded(int pollsLeft);
    void applicationWillHide();
    void applicationDidUnhide();
    BluetoothAvailability *bluetoothAvailability() const { return mBluetooth; }

    // --- conduits table
    void reloadConduitsTable();
    void rebuildSortedConduitArray();
    // Row to the model's settings index; -1 for none.
    int convertRowToConduit(int row) const;
    int selectedConduit() const;
    KxTableView *filesToInstallOnHandheldTable() const { return mHandheldTable; }
    KxTableView *filesToInstallOnCardTable() const { return mCardTable; }
    void tableSetEnabled(int row, bool enabled, bool allModifier);
    void tableViewSelectionDidChange(QTableWidget *table);
    void tableViewBecameFirstResponder(QTableWidget *table);
    void tableViewDeleteSelection(QTableWidget *table);
    void conduitTableClicked(int row, int column);
    void tabViewDidSelect(const QString &identifier);
    void reloadInstallTables();
    void updateTotalFilesSizeTexts();
    void removeSelectedFilesFromInstall(KxTableView *table);

    // --- conduit settings, conflicts, removal
    void editSelectedConduitSettings();
    void editSettingsForConduit(const std::shared_ptr<KxConduitSettings> &settings);
    // The application's own sheet of the four sync actions, for conduits
    // without a settings window of their own.
    void showConduitSettingsSheet(const std::shared_ptr<KxConduitSettings> &settings);
    QDialog *conduitSettingsSheet() const { return mConduitSettingsSheet; }
    int connSyncAction() const { return mConnSyncAction; }
    void conduitSettingsMakeDefault();
    // Shows a PowerPC-host conduit's settings on a thread of their own while
    // the main thread waits in 0.1-second steps; the wait also ends when the
    // host's bus name goes away.
    void runCompatibilitySettings(const std::function<void()> &showSettings);
    void checkForConduitConflicts();
    void removeConduitSheetDidEnd(bool confirmed);
    // The `mv` exit status, or a refusal (PrivilegedRunner::kNotRun).
    int moveConduitWithAuthorization(const QString &source, const QString &destination);
    void displayNothing();
    void displayMultipleItems();
    void displayConduitInfo();
    QDockWidget *infoDrawer() const { return mInfoDrawer; }
    QString infoPage() const;
    QString infoText(const QString &field) const;
    // How long a conduit run by the PowerPC host is waited for, and the bus
    // name whose loss ends the wait (tests).
    void setCompatibilityHostName(const QString &busName) { mCompatibilityHostName = busName; }

    // --- conduit profiles
    void buildConduitProfilesMenu();
    void selectCurrentConduitProfile();
    QString currentProfileName();
    void selectConduitProfile(int index);
    void selectSmallConduitProfile(int index);
    void saveCurrentProfile();
    void editConduitProfiles();
    // Answers the name window (tests): the typed name, or a null string for
    // Cancel.
    void setProfileNameAsker(std::function<QString()> asker) { mProfileNameAsker = std::move(asker); }
    QComboBox *conduitProfilePopup() const { return mConduitProfilePopup; }
    QComboBox *smallConduitsPopup() const { return mSmallConduitsPopup; }
    ConduitProfileController *conduitProfileController();
    QStringList enabledConduitFileNames();

    // --- windows
    void showHandheldsWindow();
    void showHandheldsWindowForPopup();
    HandheldWindowController *handheldWindowController() const { return mHandheldWindowController; }
    LogWindowController *logWindowController() const { return mLogWindowController; }

    // --- menus
    bool validateMenuItem(QAction *item);
    QAction *menuAction(const QString &name) const { return mMenuActions.value(name); }
    void printAction();
    // Sets up the printer of the store page's Print instead of the print
    // dialog (tests); false cancels.
    void setStorePrinterSetup(std::function<bool(QPrinter &)> setup) { mStorePrinterSetup = std::move(setup); }
    void closeAction();
    void showHelp(int tag);
    // Opens the guide with the desktop's viewer (the opener tests set,
    // else xdg-open through QDesktopServices); an alert when it cannot.
    void openUserGuide();
    void setUrlOpener(std::function<bool(const QUrl &)> opener) { mUrlOpener = std::move(opener); }
    bool userGuideExistsInCorrectLanguage() const;
    QString userGuidePath() const;
    void showInfoAction();

    // --- background programs, connection and debug settings, installation
    // checks, preferences (the state lives in SettingsState)

    // The monitor's cancel name when it is registered; calls through it
    // wait at most 5 seconds.
    struct TransportMonitorProxy {
        QString service;
        QString interface;
    };
    std::optional<TransportMonitorProxy> getTransportMonitorProxy() const;
    // The monitor's connection mode (0 when it does not answer); `connected`
    // whether a link is up.
    int isMonitorRunning(bool *connected) const;
    void launchTransportMonitor();
    void terminateTransportMonitor();
    // Makes the monitor match the listening settings; `restart` quits a
    // running monitor and starts a new one once the old has exited.
    void notifyTransportMonitorForConnections(bool restart);
    // The restart's second step; called on the exit watcher's thread.
    void handleProcessNotifierEvent(KxKEvent event);
    void checkForTransportMonitorRunning();
    bool itemIsLoginItem(bool monitor);
    void setLoginItem(bool add, bool monitor);
    void setShowMenubarStatus(bool show);
    void detectPalmTransportMonitor();
    QString pathOfPalmTransportMonitorLoginItem() const;
    bool isBundleWithPathLoginItem(const QString &path) const;
    void removeLoginItemWithPath(const QString &path);
    // Where "Corvane Monitor.app" and "Corvane Menu Bar.app" lie: the main
    // bundle's SharedSupport unless a test sets another folder.
    QString sharedSupportPath() const;
    void setSharedSupportPath(const QString &path);
    // Whether a restart waits for the old monitor to exit.
    bool isWaitingForMonitorExit() const;

    void toggleConnectionCheckbox(QAction *sender);
    // Why the monitor listens on no network port (empty: it does again):
    // the Network toggle keeps its state, with a warning icon and the text
    // as tooltip and in the status bar.
    void showListenError(const QString &error);
    QString listenError() const { return mListenError; }
    QAction *toolbarConnectionButton(int kind) const; // 0 USB, 1 Bluetooth, 2 network
    void debugButton();
    void debugOKButton();
    void debugCancelButton();
    void toggleLogAction();
    void toggleAllowConduitConflicts();
    QDialog *debugWindow() const;
    // The encoding pop-up's items: title and tag, in menu order.
    static QList<QPair<QString, uint>> encodingMenuItems();
    void checkForUpdateAction();
    // The update check behind checkForUpdateAction (unset until it exists).
    void setUpdateChecker(std::function<void(bool quiet)> checker);

    bool checkPrivsOnMonitorFile(const QString &toolName) const;
    bool checkPrivsOnConduitsFolder(bool disabled) const;
    // Whether a global conduit folder with this mode and owner is sound: a
    // system folder only root may change and everyone may read (as the
    // package installs it) is; any other must give its group read and
    // write, which is how an administrator grants the right to add
    // conduits.
    static bool conduitFolderPrivilegesAreSound(uint32_t mode, uint32_t owner);
    // Start-up order: the three tools, then the two folders; a failure
    // repairs, and false means the application must quit.
    bool checkInstallation();
    bool repairInstallation();
    bool properOSVersion() const;
    bool updateKextFiles();
    // The privileged helper (lib/corvane/corvane-repair beside the main
    // bundle unless a test sets another).
    QString repairHelperPath() const;
    void setRepairHelperPath(const QString &path);

    void showConnectionsWindow();
    // The preferences sheet's download folder: item 0 of its pop-up shows
    // the folder chosen so far; "Other..." asks for another as a sheet.
    void setDownloadLocationText();
    void setDownloadLocationAction();
    void preferencesOKAction();
    void preferencesCancelAction();
    void preferencesSheetDidEnd(int returnCode);
    QDialog *connectionsWindow() const;

    // Serves the scripting properties on the session bus (main thread);
    // false when another copy of the application serves them already.
    bool startScriptingServer();

    // A waiting Conduitor's name answers and its sync has not started.
    static bool conduitorIsWaiting();

    // Start-up: gathers what an earlier localisation queued in its own
    // install folders into the users' "Files To Install".
    void moveLocalizedFilesToInstall();
    // The same with the install folder's name in that localisation: for
    // every handheld user, the files and card folders of the folder so
    // named in the user's folder move into "Files To Install"; a file whose
    // name is queued there already is deleted (the queue holds it), a card
    // folder of a name already there is merged file by file.
    static void moveFilesToInstallFromFolderNamed(const QString &localizedName);

    // --- queueing files
    // The two add-files panels; the answer is handled 0.1 s after they close.
    void addFileToInstallOnHandHeld();
    void addFileToInstallOnCard();
    void chooseFilesSheetDidEnd(const std::optional<QStringList> &files, KxTableView *context);
    // {"files": paths, "cardIndex": number}
    void installFile(const QVariantMap &request);
    // Queues the paths for the card index (0 main memory), taking archives,
    // folders and descriptors apart; true when anything was queued or an
    // archive, folder or descriptor was handled.
    bool addFiles(const QStringList &paths, int cardIndex, KxTableView *context);
    // A file handed to the application (`corvane FILE`).
    bool openFile(const QString &path);
    void removeSelectedFileFromInstallOnHandheld();
    void removeSelectedFileFromInstallOnCard();
    void removeFileSheetDidEnd(KxTableView *table, bool confirmed);
    void deleteItem();
    void updateMemoryCardPopup();
    void showFilesForSelectedCard();
    void changeInstallFileDestination();
    KxFileDestController *fileDestController();
    void displayDetailsForFile(const KxFileToInstall &file);
    void clearDetailsForFile();
    QComboBox *memoryCardPopup() const { return mMemoryCardPopup; }
    QLabel *totalFilesSizeOnHandheldText() const { return mHandheldTotalText; }
    QLabel *totalFilesSizeOnCardText() const { return mCardTotalText; }
    // The drop target of a card index (0 main memory, 1 to 3 a card).
    DragDropImageView *dropTarget(int cardIndex) const;
    // A drop on a drop target; the target keeps its own card index.
    bool queueFilesForDropTarget(const QStringList &paths, int cardIndex);
    // A double click on a drop target: the install tab on its folder.
    void showDropTargetFolder(int cardIndex);

    // --- archives, folders and install descriptors
    static bool canDecompressArchive(const QString &path);
    static QStringList compressedFileTypes();
    // The files to queue (possibly none), or nothing when the user
    // cancelled; a descriptor may change the card index.
    std::optional<QStringList> handleCompressedFileOrFolder(const QString &path, int handheld, int *cardIndex);
    // The private folder archives are expanded into; empty when none.
    QString tempFolderPath() const;
    void removeTempFolder();
    InstallFileController *installFileController();
    // The application's read-me (0) or release notes (1).
    void viewReadme(int segment);
    QWidget *readMeWindow() const { return mReadMeWindow; }
    QTextBrowser *readMeView() const { return mReadMeView; }

    // --- drag and drop
    // Starts a drag of the rows out of an install table or the conduit
    // table; false for any other table.
    bool tableViewWriteRows(KxTableView *table, const QList<int> &rows);
    // What such a drag carries: the paths under "installFilepaths" and
    // copies in a private folder as a URI list. The caller owns it; null
    // for a table that takes no part.
    QMimeData *dragDataForRows(KxTableView *table, const QList<int> &rows);
    // Copies what is being dragged into `folder` under free names and
    // answers the names.
    QStringList namesOfPromisedFilesDroppedAtDestination(const QString &folder);
    static QString generateUniqueFilename(const QString &path);
    // After a drag out: a move with delete (a trash) deletes the files.
    void draggedImageEnded(Qt::DropAction operation);
    Qt::DropAction validateDrop(KxTableView *table, const QMimeData *data, QObject *source);
    bool acceptDrop(KxTableView *table, const QMimeData *data);
    void performFileDrop(const QStringList &paths);
    KxTableView *dragTableView() const { return mDragTableView; }

    // --- conduit installation
    bool dropIsConduit(const QStringList &paths) const;
    static bool isConduitBundle(const QString &path);
    static bool isCodeFragmentConduit(const QString &path);
    // Runs conduitcopier once per path with administrator rights; 0, or
    // the failing status.
    int conduitCopierWithAuthorization(const QStringList &paths, const QString &folder);
    bool installConduit(const QString &path);
    bool acceptConduitDrop(const QStringList &paths);
    // Whether the user may write a folder (tests replace it).
    void setFolderWritableCheck(std::function<bool(const QString &)> check) { mFolderWritable = std::move(check); }
    struct SettingsState;

private:
    void setupLoginItems();
    void setupConnectionButtons();

signals:
    void doingSyncChanged(bool doingSync);
    // The application icon was set for a new connection mode.
    void applicationIconChanged(int mode);
    void logWindowRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindows();
    void buildConduitsTab();
    void buildInstallTab();
    void buildMenus();
    void buildInfoDrawer();
    void buildConduitSettingsSheet();
    void setupToolbar();
    void validateToolbarItems();
    void observeNotifications();
    void conduitSettingsSheetDidEnd();
    void setAllConduitsEnabled(bool enabled);
    void enableAllConduits();
    void applyProfile(int index, bool reportMissing);
    QList<QWidget *> visibleKeyWindows() const;
    KxTableView *tableWithSelection() const;
    static int selectedRowCount(QTableWidget *table);

    QMainWindow *mWindow = nullptr;
    QWidget *mSmallWindow = nullptr;
    QLabel *mSmallStatusLabel = nullptr;
    QTabWidget *mTabView = nullptr;
    KxTableView *mConduitsTable = nullptr;
    KxTableView *mHandheldTable = nullptr;
    KxTableView *mCardTable = nullptr;
    QWidget *mHandheldFileListUI = nullptr;
    QWidget *mMemoryCardFileListUI = nullptr;
    QWidget *mInstallArea = nullptr;
    QLabel *mInternalCardDropTarget = nullptr;
    QList<QLabel *> mCardDropTargets;
    QComboBox *mMemoryCardPopup = nullptr;
    QLabel *mHandheldTotalText = nullptr;
    QLabel *mCardTotalText = nullptr;
    QMenu *mCurrentHandheldMenu = nullptr;
    QMenu *mToolbarHandheldMenu = nullptr;
    QComboBox *mSmallHandheldPopup = nullptr;
    QComboBox *mConduitProfilePopup = nullptr;
    QComboBox *mSmallConduitsPopup = nullptr;
    QStringList mLogFilesToGather;
    QList<int> mSortedConduitArray;
    QDockWidget *mInfoDrawer = nullptr;
    QStackedWidget *mInfoPages = nullptr;
    QHash<QString, QLabel *> mInfoFields;
    QDialog *mConduitSettingsSheet = nullptr;
    QButtonGroup *mConnSettingsChoice = nullptr;
    QLabel *mConnSettingsDefaultField = nullptr;
    int mConnSyncAction = 0;
    std::shared_ptr<KxConduitSettings> mSheetSettings;
    QString mCompatibilityHostName;
    QHash<QString, QAction *> mMenuActions;
    QTimer *mPeriodicTimer = nullptr;
    BluetoothAvailability *mBluetooth = nullptr;
    std::optional<QDateTime> mConduitsFolderModificationDate;
    std::optional<QDateTime> mUsersConduitsFolderModificationDate;
    QList<QPointer<QWidget>> mVisibleWindows;
    HandheldWindowController *mHandheldWindowController = nullptr;
    LogWindowController *mLogWindowController = nullptr;
    ConduitProfileController *mConduitProfileController = nullptr;
    std::function<QString()> mProfileNameAsker;
    std::function<bool()> mSetupWindowRunning;
    SetupAssistantHook mSetupAssistantHook;
    std::function<void()> mUpdateKextFilesHook;
    bool mStoreLoaded = false;
    Qt::KeyboardModifiers mLastClickModifiers;
    QObject *mConduitsViewport = nullptr;
    QToolBar *mToolbar = nullptr;
    QHash<QString, QAction *> mToolbarItems;
    QList<QAction *> mToolbarFillers;
    std::function<bool(QPrinter &)> mStorePrinterSetup;
    std::function<bool(const QUrl &)> mUrlOpener;
    WindowFrameAutosave *mLargeFrame = nullptr;
    WindowFrameAutosave *mSmallFrame = nullptr;
    KxDovErudModel *mModel = nullptr;
    ConduitStatusController *mConduitStatusController = nullptr;
    QTimer *mStatusViewTimer = nullptr;
    Kx::StatusNotifierItem *mTrayIcon = nullptr;
    int mStatusViewRotateIncrement = 0;
    int mIconMode = -1;
    bool mIsSmall = false;
    bool mSmallBeforeSync = false;
    bool mConduitorWaiting = false;
    bool mNeedToShowMainWindow = false;
    bool mUsbButtonOn = true;
    bool mBtButtonOn = true;
    bool mNetworkButtonOn = true;
    QString mListenError;
    bool mForceUpdate = false;
    bool mDoingSync = false;
    std::atomic<bool> mEditingConduit{false};
    std::atomic<bool> mDisplayingModalDialog{false};
    std::function<void()> mQuitHandler;
    std::function<void()> mSetupAssistantRunner;

    // --- queueing files, archives, drag and drop
    void setUpInstallDragAndDrop();
    void runArchiveWorker(const std::function<bool()> &work);
    bool isFolderWritable(const QString &folder) const;
    bool copyConduit(const QString &path, const QString &folder);
    // The conduit folder a drop or an opened conduit goes to and whether
    // copying there takes administrator rights; nothing when refused.
    std::optional<std::pair<QString, bool>> chooseConduitDestination(const QStringList &paths);
    // An archive, folder or descriptor taken apart and queued for *card
    // (which a descriptor may change): the paths queued.
    QStringList queueArchiveOrFolder(const QString &path, int handheld, int *card);
    KxTableView *mLastTableAddContext = nullptr;
    KxFileDestController *mFileDestController = nullptr;
    InstallFileController *mInstallFileController = nullptr;
    std::unique_ptr<QTemporaryDir> mTempFolder;
    std::unique_ptr<QTemporaryDir> mDragFolder;
    QWidget *mReadMeWindow = nullptr;
    QTextBrowser *mReadMeView = nullptr;
    KxTableView *mDragTableView = nullptr;
    QList<int> mDragRows;
    QStringList mDragPaths;
    KxTableView *mDropTableView = nullptr;
    bool mInternalDrag = false;
    std::function<bool(const QString &)> mFolderWritable;
    std::atomic<bool> mDoneWithScript{false};
    std::atomic<bool> mHadScriptError{false};
    SettingsState &settingsState() const;
    mutable std::unique_ptr<SettingsState, void (*)(SettingsState *)> mSettingsState{nullptr, nullptr};
};
