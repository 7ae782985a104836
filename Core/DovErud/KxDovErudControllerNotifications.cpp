// Following what other programs change between syncs: the user manager's
// writes, the install folders, the conduit folders, Bluetooth, Conduitor's
// end, and hiding and showing the application.

#include "KxDovErudController.h"

#include "BluetoothAvailability.h"
#include "ConduitStatusController.h"
#include "HandheldWindowController.h"
#include "KxDovErudModel.h"
#include "KxTableView.h"

#include "Bundle.h"
#include "BusCall.h"
#include "BusNames.h"
#include "DistributedNotificationCenter.h"
#include "KxConduitSettings.h"
#include "KxPathLocator.h"
#include "LogManager.h"
#include "Timing.h"
#include "UserDefaults.h"
#include "UserManager.h"
#include "UserManagerSuspension.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QMainWindow>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>

#include <chrono>

namespace {

// Other programs post under this exact name, so a change to the string here cuts the controller
// off from their writes.
const QString kUserManagerNotification = QStringLiteral("com.kestrix.corvane.usermanager.updateNotification");

// How often, and how many times, the conduit table is read again while the
// Conduitor that gave up its name has not yet ended.
constexpr std::chrono::milliseconds kSyncEndPoll{250};
// 40 polls of 250 ms follow the process for about 10 seconds, before Timing::scaled is applied;
// after that the table stays as last read.
constexpr int kSyncEndPolls = 40;

Kx::UserDefaults &defaults()
{
    return Kx::UserDefaults::standardUserDefaults();
}

// An empty path and a folder that does not exist both give no date. The path is resolved first, so
// for a symbolic link the date is that of the folder it points to. canonicalFilePath() gives an
// empty string for a missing folder, which the exists() check then catches.
std::optional<QDateTime> folderDate(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(QFileInfo(path).canonicalFilePath());
    if (!info.exists())
        return std::nullopt;
    return info.lastModified();
}

} // namespace

// Connects each outside event to its handler. Each connection has this controller as its context
// or observer, and the D-Bus objects made here are its children.
void KxDovErudController::observeNotifications()
{
    Kx::DistributedNotificationCenter::defaultCenter()->addObserver(
        this, kUserManagerNotification, Kx::busNameFor(QStringLiteral("com.kestrix.corvane.usermanager-%@")),
        [this](const Kx::DistributedNotification &notification) {
            // The pointer is good for the length of this call, which is enough because the handler
            // reads the map before it returns and keeps no copy of the pointer.
            updateUserManagerNotification(&notification.userInfo);
        });

    // The monitor says when it cannot listen on the network port; one that
    // failed before this application started is asked once.
    const QString monitor = Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@"));
    Kx::DistributedNotificationCenter::defaultCenter()->addObserver(
        this, QStringLiteral("com.kestrix.corvane.monitor.updateNotification"), monitor,
        [this](const Kx::DistributedNotification &notification) {
            if (notification.userInfo.contains(QStringLiteral("Listen Error")))
                showListenError(notification.userInfo.value(QStringLiteral("Listen Error")).toString());
        });
    // Zero delay puts the question off until the event loop runs, so the bus call, which may wait
    // up to 500 ms, does not hold up the caller.
    QTimer::singleShot(0, this, [this, monitor] {
        const Kx::BusReply reply =
            Kx::callMember(monitor, Kx::interfaceForProtocol(QStringLiteral("TransportMonitorProtocol")),
                           QStringLiteral("ListenError"), {}, std::chrono::milliseconds(500));
        if (reply && reply.count() >= 1)
            showListenError(reply.value<QString>(0));
    });

    mBluetooth = new BluetoothAvailability(QDBusConnection::systemBus(), this);
    connect(mBluetooth, &BluetoothAvailability::availabilityChanged, this,
            &KxDovErudController::updateBluetoothStatus);

    // Watches for the name being given up and not for its being taken, so conduitorDidTerminate
    // runs at the end of a Conduitor and not at its start.
    auto *conduitor = new QDBusServiceWatcher(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@")),
                                              QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForUnregistration,
                                              this);
    connect(conduitor, &QDBusServiceWatcher::serviceUnregistered, this, &KxDovErudController::conduitorDidTerminate);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationWillBecomeActive();
    });
}

// Refreshes the install lists while the install tab is in front, a handheld is selected and the
// model has files to install; otherwise it returns without touching the tables. A table is
// reloaded just when the model reports a change, so an unchanged list keeps its selection.
void KxDovErudController::periodicTask()
{
    if (!mTabView || mTabView->currentWidget()->objectName() != QLatin1String("install"))
        return;
    const int handheld = indexOfSelectedHandheld();
    if (handheld < 0 || !mModel->filesToInstall())
        return;
    // Index 0 is the list of the handheld itself; cards are numbered from 1 up to
    // memoryCardCountOnHandheld.
    if (mModel->updateFilesToInstallListOnHandheld(handheld, 0)) {
        mHandheldTable->clearSelection();
        reloadInstallTables();
        updateTotalFilesSizeTexts();
    }
    if (mModel->memoryCardCountOnHandheld(handheld) >= 1) {
        const int card = indexOfSelectedMemoryCard();
        // The selected card is checked against the current count: with one card left, a selection
        // of 2 is passed over and not handed to the model.
        if (card >= 1 && card <= mModel->memoryCardCountOnHandheld(handheld)
            && mModel->updateFilesToInstallListOnHandheld(handheld, card)) {
            mCardTable->clearSelection();
            reloadInstallTables();
            updateTotalFilesSizeTexts();
        }
    }
}

void KxDovErudController::updateUserManagerNotification()
{
    updateUserManagerNotification(nullptr);
}

// Rereads the preferences and brings the lists up to date. A null userInfo means that nothing is
// known about the change, so the handheld list is rebuilt without conditions; otherwise the keys
// in the map choose one of three branches.
void KxDovErudController::updateUserManagerNotification(const QVariantMap *userInfo)
{
    // A notification that arrives during a sync or while a conduit is being edited is dropped, not
    // queued.
    if (mDoingSync || mEditingConduit)
        return;
    UserManager *manager = userManager();
    // Stays in scope to the end of the method, so it covers the rereading and every rebuild below.
    UserManagerSuspension suspended(manager, UserManagerSuspension::NotificationsOnly);
    manager->readPreferences();
    mModel->resetConduitUserPath();

    if (!userInfo) {
        // Taken before the rebuild, so that the popups can be set to the same user once the list
        // behind them is new.
        const QString name = getCurrentUsername();
        mModel->rebuildHandheldList();
        if (mHandheldWindowController)
            mHandheldWindowController->updateData();
        updateHandheldPopups(name);
    } else {
        // The fallback depends on the key being present, not on its value: a sender that passes an
        // empty name gets the empty name used.
        QString name = userInfo->value(QStringLiteral("Current User Name")).toString();
        if (!userInfo->contains(QStringLiteral("Current User Name")))
            name = getCurrentUsername();
        const QString sender = userInfo->value(QStringLiteral("App Sending Notification")).toString();
        const bool fromOtherProgram = sender != Kx::Bundle::mainBundle().identifier();
        // Tested first and whoever sent it, so a changed list is taken up even from this
        // application. The two branches below ask for another sender, except when an update is
        // forced.
        if (userInfo->value(QStringLiteral("User List Changed")).toBool()) {
            mModel->rebuildHandheldList();
            updateHandheldPopups(name);
            if (mHandheldWindowController)
                mHandheldWindowController->updateData();
            // The main window has been held back until there is a handheld to show. Clearing the
            // flag below makes this happen once, and the setup assistants run at that moment
            // unless the user has turned them off.
            if (mNeedToShowMainWindow && !mModel->handhelds().isEmpty()) {
                if (mIsSmall) {
                    mSmallWindow->show();
                    mSmallWindow->raise();
                } else {
                    mWindow->show();
                    mWindow->raise();
                }
                mNeedToShowMainWindow = false;
                if (!defaults().boolForKey(QStringLiteral("Suppress Setup Assistants for New Handhelds")))
                    mModel->runSetupAssistants(false, 0, 1);
            }
        } else if (mForceUpdate
                   || (userInfo->value(QStringLiteral("Current User Changed")).toBool() && fromOtherProgram)) {
            // Cleared here so that one request forces one rebuild; later notifications are again
            // judged by their keys and sender.
            setForceUpdate(false);
            mModel->rebuildHandheldList();
            if (mHandheldWindowController)
                mHandheldWindowController->updateData();
            updateHandheldPopups(name);
        } else if (userInfo->value(QStringLiteral("Conduits Enabled Changed")).toBool() && fromOtherProgram) {
            reloadConduitsTable();
            selectCurrentConduitProfile();
        }
    }
}

// Matches the toolbar button and the stored setting to the Bluetooth hardware. Losing Bluetooth
// also switches listening on it off in the defaults; its return enables the button but does not
// switch listening on again.
void KxDovErudController::updateBluetoothStatus(bool available)
{
    LogManager::logMessage(QStringLiteral("Bluetooth changed: %1").arg(int(available)));
    // What the button is once no sync holds the toolbar (validateToolbarItems).
    mBtButtonOn = available;
    if (QAction *button = toolbarConnectionButton(1)) {
        button->setEnabled(available && !mDoingSync);
        if (!available)
            button->setChecked(false);
    }
    if (!available) {
        defaults().setObject(false, QStringLiteral("Listen on Bluetooth"));
        defaults().synchronize();
    }
}

// Tells whether either conduit folder has a new date since the last call, and stores the dates it
// found. A difference counts when both the old and the new date exist, so the first call sets the
// starting point and returns false. Each change is reported once, so a caller that gets true must
// act on it.
bool KxDovErudController::checkConduitsFolderModificationDate()
{
    KxPathLocator *locator = KxPathLocator::sharedPathLocator();
    const std::optional<QDateTime> global = folderDate(locator->conduitsFolderPath());
    const std::optional<QDateTime> user = folderDate(locator->conduitsFolderPathForUser());
    const bool changed = (mConduitsFolderModificationDate && global && *mConduitsFolderModificationDate != *global)
        || (mUsersConduitsFolderModificationDate && user && *mUsersConduitsFolderModificationDate != *user);
    mConduitsFolderModificationDate = global;
    mUsersConduitsFolderModificationDate = user;
    return changed;
}

// The order matters: the model's list and settings first, then the table that shows them, then the
// selection, and last the handler for the selected row.
void KxDovErudController::forceRebuildConduitsList()
{
    mModel->rebuildConduitsList();
    mModel->rebuildConduitSettings();
    reloadConduitsTable();
    selectCurrentConduitProfile();
    tableViewSelectionDidChange(mConduitsTable);
}

void KxDovErudController::applicationWillBecomeActive()
{
    // With both windows hidden the dates are not read, so the stored ones stay as they are and the
    // change is still found at a later activation with a window showing.
    if ((mWindow->isVisible() || mSmallWindow->isVisible()) && checkConduitsFolderModificationDate())
        forceRebuildConduitsList();
}

void KxDovErudController::reloadConduitsTableOnceSyncEnded(int pollsLeft)
{
    reloadConduitsTable();
    // Conduitor gives up its bus name a moment before its process ends, and
    // while the process is there the Last Sync column reads empty: a table
    // read only then would show no conduit's last sync until the next one.
    if (pollsLeft > 0 && KxConduitSettings::syncUnderWay())
        QTimer::singleShot(Kx::Timing::scaled(kSyncEndPoll), this,
                           [this, pollsLeft] { reloadConduitsTableOnceSyncEnded(pollsLeft - 1); });
}

// Runs when Conduitor's bus name goes, whether or not a sync took place.
void KxDovErudController::conduitorDidTerminate()
{
    reloadConduitsTableOnceSyncEnded(kSyncEndPolls);
    // Started for a Conduitor that ended before it announced a sync: no
    // sync will end this sync state, and while it lasts the application
    // refuses to quit.
    if (mDoingSync && mConduitStatusController && !mConduitStatusController->doingSync()) {
        LogManager::logMessage(QStringLiteral("Conduitor ended without a sync"));
        // The sync state must end before quitApplication, which would otherwise be refused.
        setDoingSync(false);
        quitApplication();
    }
}

// Popups and tooltips are left out because they are not windows to be brought back later.
QList<QWidget *> KxDovErudController::visibleKeyWindows() const
{
    QList<QWidget *> windows;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip)
            windows.append(window);
    }
    // The active window first.
    if (QWidget *active = QApplication::activeWindow(); active && windows.removeOne(active))
        windows.prepend(active);
    return windows;
}

// Remembers the visible windows, the active one first, and hides them. With nothing visible it
// returns before clearing, so a second hide does not lose the windows remembered by the first.
void KxDovErudController::applicationWillHide()
{
    const QList<QWidget *> windows = visibleKeyWindows();
    if (windows.isEmpty())
        return;
    mVisibleWindows.clear();
    for (QWidget *window : windows) {
        mVisibleWindows.append(window);
        window->hide();
    }
}

void KxDovErudController::applicationDidUnhide()
{
    // Returns with the list intact, so the windows can still be brought back by a later call.
    if (mDoingSync)
        return;
    // Goes from back to front so that the window that was active is raised last and ends on top: a
    // list of A, B, C is shown as C, B, A.
    for (qsizetype i = mVisibleWindows.size() - 1; i >= 0; --i) {
        QWidget *window = mVisibleWindows.at(i);
        if (window && !window->isVisible()) {
            window->show();
            window->raise();
        }
    }
    mVisibleWindows.clear();
}
