#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>

class ConduitStatusController;
class KxDovErudModel;
class QAction;
class QLabel;
class QMainWindow;
class QSystemTrayIcon;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolBar;
class QWidget;
class UserManager;

namespace Kx {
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
    // False while a sync is shown.
    bool applicationShouldTerminate();

    QMainWindow *window() const { return mWindow; }
    QWidget *smallWindow() const { return mSmallWindow; }
    KxDovErudModel *model() const { return mModel; }
    UserManager *userManager() const;
    QTabWidget *tabView() const { return mTabView; }
    QTableWidget *conduitsTable() const { return mConduitsTable; }
    QToolBar *toolbar() const { return mToolbar; }
    ConduitStatusController *conduitStatusController() const { return mConduitStatusController; }
    QAction *toolbarAction(const QString &identifier) const { return mToolbarItems.value(identifier); }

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

    void updateUserManagerNotification();
    // 0 the normal icon, 1 the icon of a running sync.
    void changeIcon(int mode, bool force = false);
    void showLogWindow();
    void buildDockMenu();
    int indexOfSelectedHandheld() const;

    // How the application quits; tests replace it.
    void setQuitHandler(std::function<void()> handler) { mQuitHandler = std::move(handler); }
    void quitApplication();

    // Runs the setup assistants for the current handheld during a sync; none
    // is installed until the setup-assistant engine provides one.
    void setSetupAssistantRunner(std::function<void()> runner) { mSetupAssistantRunner = std::move(runner); }
    const std::function<void()> &setupAssistantRunner() const { return mSetupAssistantRunner; }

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

signals:
    void doingSyncChanged(bool doingSync);
    void logWindowRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindows();
    void setupToolbar();
    void validateToolbarItems();

    QMainWindow *mWindow = nullptr;
    QWidget *mSmallWindow = nullptr;
    QLabel *mSmallStatusLabel = nullptr;
    QTabWidget *mTabView = nullptr;
    QTableWidget *mConduitsTable = nullptr;
    QToolBar *mToolbar = nullptr;
    QHash<QString, QAction *> mToolbarItems;
    KxDovErudModel *mModel = nullptr;
    ConduitStatusController *mConduitStatusController = nullptr;
    QTimer *mStatusViewTimer = nullptr;
    QSystemTrayIcon *mTrayIcon = nullptr;
    int mStatusViewRotateIncrement = 0;
    int mIconMode = -1;
    bool mIsSmall = false;
    bool mSmallBeforeSync = false;
    bool mConduitorWaiting = false;
    bool mNeedToShowMainWindow = false;
    bool mUsbButtonOn = true;
    bool mBtButtonOn = true;
    bool mNetworkButtonOn = true;
    bool mForceUpdate = false;
    bool mDoingSync = false;
    std::atomic<bool> mEditingConduit{false};
    std::atomic<bool> mDisplayingModalDialog{false};
    std::function<void()> mQuitHandler;
    std::function<void()> mSetupAssistantRunner;
};
