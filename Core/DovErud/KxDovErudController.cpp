/*
 * Runs the main application's life cycle: start-up, its large and small windows, the layout during
 * a sync, the tray item and quitting. awakeFromNib() must come first, as it builds the model,
 * windows and status server that the later calls use; applicationDidFinishLaunching() then settles
 * whether a Conduitor is waiting and otherwise deals with an empty handheld list. mDoingSync is
 * the central lock: while it is set, closing, quitting and switching windows are refused. The tray
 * menu is a copy of the handheld menu and the profile popup, so buildDockMenu() has to run again
 * when they change.
 */
#include "KxDovErudController.h"

#include "AlertPresenter.h"
#include "BuildNumber.h"
#include "ConduitProfileController.h"
#include "ConduitStatusController.h"
#include "HandheldWindowController.h"
#include "KxDovErudModel.h"
#include "KxTableView.h"
#include "KxStoreDownloads.h"
#include "LogWindowController.h"
#include "NoHandheldDialog.h"
#include "TrayItemSharing.h"
#include "ConduitProfiles.h"
#include "StatusNotifierItem.h"
#include "WindowFrameAutosave.h"

#include "Bundle.h"
#include "BusCall.h"
#include "BusNames.h"
#include "LogManager.h"
#include "LogFunctions.h"
#include "NotificationNames.h"
#include "Timing.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QAction>
#include <QKeySequence>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QTransform>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

constexpr auto kSpinnerInterval = 100ms;
constexpr auto kPeriodicInterval = 4s;
constexpr int kSpinnerSteps = 13;
constexpr int kSpinnerDegreesPerStep = 30;
// Set by Conduitor in the environment of a main application it starts.
constexpr const char *kStartedForSyncVariable = "CORVANE_STARTED_FOR_SYNC";
// Conduitor's start-up delay is half a second; this is far past it. Not
// shortened by the timing factor: it is Conduitor's pace, not this program's.
constexpr auto kConduitorNameLimit = 10s;

Kx::UserDefaults &defaults()
{
    return Kx::UserDefaults::standardUserDefaults();
}

QIcon toolbarIcon(QStyle::StandardPixmap pixmap)
{
    return QApplication::style()->standardIcon(pixmap);
}

} // namespace

KxDovErudController::KxDovErudController(QObject *parent)
    : QObject(parent)
{
    // Kept as a replaceable function so that quitApplication() can be run without ending the
    // process.
    mQuitHandler = [] { QCoreApplication::quit(); };
}

KxDovErudController::~KxDovErudController()
{
    // The windows are created without a Qt parent, so they are deleted by hand. The controllers go
    // first, while the windows and the views in them still exist.
    delete mConduitStatusController;
    delete mHandheldWindowController;
    delete mLogWindowController;
    delete mConduitProfileController;
    delete mSmallWindow;
    delete mWindow;
}

UserManager *KxDovErudController::userManager() const
{
    return UserManager::defaultManager();
}

// False means that start-up must not go on: the system version or the installation check failed,
// and neither model nor windows exist yet. The model is made before the windows and popups that
// are filled from it.
bool KxDovErudController::awakeFromNib()
{
    // No real mode is -1, so the first changeIcon() call is never taken for a repeat.
    mIconMode = -1;
    if (!properOSVersion()) {
        AlertPresenter::shared().runAlert(
            {tr("Corvane for Palm OS"),
             tr("Corvane for Palm OS requires Mac OS 10.4.8 or later. Upgrade your operating system and try again."),
             {tr("Quit")},
             Alert::Style::Critical});
        return false;
    }
    LogManagerSetupLogging();
    if (!checkInstallation())
        return false;

    moveLocalizedFilesToInstall();
    mModel = new KxDovErudModel(this);
    mModel->setController(this);
    mIsSmall = defaults().boolForKey(QStringLiteral("useSmallWindow"));
    buildWindows();
    observeNotifications();
    setupLoginItems();
    setupConnectionButtons();
    (void)checkConduitsFolderModificationDate();
    buildConduitProfilesMenu();
    updateHandheldPopups(getCurrentUsername());
    mPeriodicTimer = new QTimer(this);
    mPeriodicTimer->setInterval(Kx::Timing::scaled(kPeriodicInterval));
    connect(mPeriodicTimer, &QTimer::timeout, this, &KxDovErudController::periodicTask);
    mPeriodicTimer->start();

    const QString lastTab = defaults().stringForKey(QStringLiteral("lastTabSelected"));
    if (!lastTab.isEmpty())
        selectTabView(lastTab);

    mConduitStatusController = new ConduitStatusController(this);
    auto *central = qobject_cast<QVBoxLayout *>(mWindow->centralWidget()->layout());
    // Goes in above the tabs and stays hidden until startSync() shows it. The server starts after
    // that, so the view already has its place when calls can arrive.
    central->insertWidget(0, mConduitStatusController->statusView());
    mConduitStatusController->statusView()->hide();
    mConduitStatusController->startServer();

    mConduitorWaiting = conduitorIsWaiting();
    // A waiting sync brings up the large window even for a user of the small one. mIsSmall keeps
    // its value, so the stored preference is untouched.
    if (mConduitorWaiting) {
        mSmallWindow->hide();
        mWindow->show();
        mWindow->raise();
        setDoingSync(true);
    } else if (!mModel->handhelds().isEmpty()) {
        if (mIsSmall) {
            mWindow->hide();
            mSmallWindow->show();
        } else {
            mSmallWindow->hide();
            mWindow->show();
        }
    }
    checkForTransportMonitorRunning();
    mNeedToShowMainWindow = false;
    (void)startScriptingServer();
    return true;
}

bool KxDovErudController::conduitorIsWaiting()
{
    const QString conduitor = Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@"));
    // Conduitor starts the main application while its own start-up delay
    // runs, before its name is on the bus: a copy started for a sync waits
    // for the name rather than take itself for one the user started. The
    // mark is not passed on to what this program starts.
    if (qEnvironmentVariableIsSet(kStartedForSyncVariable)) {
        qunsetenv(kStartedForSyncVariable);
        (void)Kx::waitForName(conduitor, kConduitorNameLimit);
    }
    const Kx::BusReply reply = Kx::callMember(
        conduitor,
        Kx::interfaceForProtocol(QStringLiteral("ConduitorProtocol")),
        Kx::memberForSelector(QStringLiteral("syncStarted")), {}, Kx::kWaitForCallee);
    // True just for a Conduitor that answers and says its sync has not started. No answer at all
    // gives false, as does a sync already under way.
    return reply && !reply.value<bool>(0);
}

void KxDovErudController::applicationDidFinishLaunching()
{
    installSetupAssistants();
    installStoreDownloads();
    installUpdateCheck();
    installWizards();
    installTechSupport();
    const QString conduitor = Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitor-%@"));
    const QString protocol = Kx::interfaceForProtocol(QStringLiteral("ConduitorProtocol"));
    const QString uiAvailable = Kx::memberForSelector(QStringLiteral("uiAvailable"));
    // Asked again because the state may have changed since awakeFromNib(). A started sync is told
    // at once that the interface is ready; no answer means that nobody waits any more. The answer
    // "not started" leaves mConduitorWaiting as it was, and a waiting Conduitor is then told
    // further down, once the menu is built.
    const Kx::BusReply started = Kx::callMember(conduitor, protocol, Kx::memberForSelector(QStringLiteral("syncStarted")),
                                                {}, Kx::kWaitForCallee);
    if (started && started.value<bool>(0)) {
        (void)Kx::callOneWay(conduitor, protocol, uiAvailable, {});
        mConduitorWaiting = false;
    } else if (!started) {
        mConduitorWaiting = false;
    }
    if (!mConduitorWaiting && !userManager()->deviceListUpdated())
        updateDeviceListAction();
    buildDockMenu();
    askAboutUserGuideOnce();

    if (mConduitorWaiting) {
        LogManager::logMessage(QStringLiteral("telling the waiting Conduitor that the status object is ready"));
        (void)Kx::callOneWay(conduitor, protocol, uiAvailable, {});
        LogManager::logMessage(QStringLiteral("told the waiting Conduitor that the status object is ready"));
        mConduitorWaiting = false;
    } else if (mModel && mModel->handhelds().isEmpty()) {
        mNeedToShowMainWindow = true;
        if (canAskUser()) {
            const std::optional<QString> added = NoHandheldDialog::run(
                nullptr, [this](const QString &name) { return mModel->addHandheldWithName(name); });
            // Cancelling the dialog means quitting. The early return also skips
            // recordLaunchedVersion(), so the next start still compares against the old build
            // number.
            if (!added) {
                (void)quitApplication();
                return;
            }
            updateHandheldPopups(*added);
        }
        // Without a display nobody can name a handheld: the window comes
        // up empty, as a sync will fill it.
        mNeedToShowMainWindow = false;
        if (mIsSmall)
            mSmallWindow->show();
        else
            mWindow->show();
    }
    notifyTransportMonitorForConnections(false);
    recordLaunchedVersion();
}

void KxDovErudController::askAboutUserGuideOnce()
{
    // Returning without setting the flag when nobody can answer keeps the question for a later
    // start with a display.
    if (defaults().boolForKey(QStringLiteral("User Manual Dialog Shown")) || !canAskUser())
        return;
    // Stored and written out before the question appears, so it is not repeated even if the
    // program ends while the alert is open.
    defaults().setObject(true, QStringLiteral("User Manual Dialog Shown"));
    defaults().synchronize();
    setDisplayModalDialog(true);
    const int answer = AlertPresenter::shared().runAlert(
        {tr("Corvane for Palm OS"),
         tr("Would you like to open the \"Corvane User's Guide\"? This message will not appear again. If you "
            "choose no and would like to review the User's Guide later you can choose \"Open Corvane User's "
            "Guide\" from the \"Help\" menu."),
         {tr("Yes"), tr("No")},
         Alert::Style::Informational});
    setDisplayModalDialog(false);
    if (answer == 0)
        openUserGuide();
}

void KxDovErudController::recordLaunchedVersion()
{
    const int current = BuildNumber::ofBundle(Kx::Bundle::mainBundle());
    const int last = defaults().integerForKey(QStringLiteral("Prefs Version"));
    // The readme appears just after a move to a higher build, for instance from 500 to 510, and
    // not on a repeated start of the same one.
    if (last < current && canAskUser()) {
        const QString shortVersion =
            Kx::Bundle::mainBundle().infoValue(QStringLiteral("CFBundleShortVersionString")).toString();
        // A lower-case a, b or d anywhere marks a pre-release: "2.0b3" opens the readme with 1,
        // "2.0" with 0.
        const bool preRelease = shortVersion.contains(QLatin1Char('a')) || shortVersion.contains(QLatin1Char('b'))
            || shortVersion.contains(QLatin1Char('d'));
        viewReadme(preRelease ? 1 : 0);
    }
    // Stored even when the readme was not shown, and also after going back to a lower build: from
    // 510 to 500 it becomes 500, so a return to 510 shows the readme again.
    defaults().setObject(current, QStringLiteral("Prefs Version"));
    defaults().synchronize();
}

// Both refusals come before anything is saved, so a refused quit leaves the stored settings alone.
// A sync refuses without asking; active downloads ask if somebody can answer, and otherwise do not
// hold up the quit.
bool KxDovErudController::applicationShouldTerminate()
{
    if (mDoingSync)
        return false;
    KxStoreDownloads *downloads = storeDownloads();
    if (downloads && downloads->currentNumberOfActiveStoreDownloads() > 0 && canAskUser()) {
        const int answer = AlertPresenter::shared().runAlert(
            {tr("Corvane"),
             tr("Corvane is currently downloading files. If you quit now, all downloads will be cancelled and you "
                "will need to restart them. Are you sure you want to quit?"),
             {tr("No"), tr("Yes")},
             Alert::Style::Warning});
        // The answer is the button's position: 0 is No and 1 is Yes. Anything but Yes keeps the
        // program running.
        if (answer != 1)
            return false;
    }
    if (downloads)
        downloads->saveStoreDownloads();
    // The page's object name is stored rather than its index, because selectTabView() looks pages
    // up by name at the next start.
    if (mWindow && (mWindow->isVisible() || (mSmallWindow && mSmallWindow->isVisible())))
        defaults().setObject(mTabView->currentWidget()->objectName(), QStringLiteral("lastTabSelected"));
    // Each window keeps its own last frame, the hidden one's included.
    if (mLargeFrame)
        mLargeFrame->save();
    if (mSmallFrame)
        mSmallFrame->save();
    defaults().synchronize();
    return true;
}

bool KxDovErudController::quitApplication()
{
    if (!applicationShouldTerminate())
        return false;
    // Reached after applicationShouldTerminate() has saved everything, so the handler may end the
    // program straight away.
    if (mQuitHandler)
        mQuitHandler();
    return true;
}

bool KxDovErudController::canAskUser()
{
    // Nobody sees a window on these platforms unless a test answers it.
    const QString platform = QGuiApplication::platformName();
    return (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        || AlertPresenter::shared().isWatched();
}

// --- windows

void KxDovErudController::buildWindows()
{
    mWindow = new QMainWindow;
    mWindow->setObjectName(QStringLiteral("window"));
    mWindow->setWindowTitle(tr("Corvane for Palm OS"));
    mWindow->resize(760, 520);
    // Routes the window's close event through eventFilter(), where closing becomes a request to
    // quit that can be refused.
    mWindow->installEventFilter(this);

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    mTabView = new QTabWidget;
    mTabView->setObjectName(QStringLiteral("tabView"));
    buildConduitsTab();
    buildInstallTab();
    auto *store = new QWidget;
    store->setObjectName(QStringLiteral("store"));
    // The store view goes in once the store exists (installStoreDownloads);
    // its downloads are the Store Downloads window's.
    new QVBoxLayout(store);
    mTabView->addTab(store, tr("Store"));
    layout->addWidget(mTabView);
    mWindow->setCentralWidget(central);
    // Connected after the pages are added, because a tab widget already reports a change when its
    // first page goes in, and the toolbar and menus do not exist at that point.
    connect(mTabView, &QTabWidget::currentChanged, this, [this](int index) {
        if (QWidget *page = mTabView->widget(index))
            tabViewDidSelect(page->objectName());
    });

    buildInfoDrawer();
    buildConduitSettingsSheet();
    setupToolbar();
    buildMenus();

    mSmallWindow = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    mSmallWindow->setObjectName(QStringLiteral("smallWindow"));
    mSmallWindow->setWindowTitle(tr("Corvane for Palm OS"));
    auto *smallLayout = new QVBoxLayout(mSmallWindow);
    mSmallStatusLabel = new QLabel(tr("Corvane for Palm OS"));
    smallLayout->addWidget(mSmallStatusLabel);
    mSmallHandheldPopup = new QComboBox;
    mSmallHandheldPopup->setObjectName(QStringLiteral("smallHandheldPopup"));
    smallLayout->addWidget(mSmallHandheldPopup);
    // activated comes just from the user's choice, so filling the popup in code does not select a
    // handheld. Entries carrying data are handhelds; one without data opens the Handhelds window.
    connect(mSmallHandheldPopup, &QComboBox::activated, this, [this](int index) {
        const QVariant tag = mSmallHandheldPopup->itemData(index);
        if (tag.isValid())
            selectCurrentHandheld(tag.toInt());
        else
            showHandheldsWindow();
    });
    mSmallConduitsPopup = new QComboBox;
    mSmallConduitsPopup->setObjectName(QStringLiteral("smallConduitsPopup"));
    smallLayout->addWidget(mSmallConduitsPopup);
    connect(mSmallConduitsPopup, &QComboBox::activated, this, &KxDovErudController::selectSmallConduitProfile);
    auto *mainWindowButton = new QPushButton(tr("Main Window"));
    mainWindowButton->setObjectName(QStringLiteral("mainWindowButton"));
    connect(mainWindowButton, &QPushButton::clicked, this, &KxDovErudController::doZoom);
    smallLayout->addWidget(mainWindowButton);
    mSmallWindow->resize(260, 120);
    mSmallWindow->installEventFilter(this);
    mLargeFrame = new WindowFrameAutosave(mWindow, QStringLiteral("Corvane Main Window"));
    mSmallFrame = new WindowFrameAutosave(mSmallWindow, QStringLiteral("Corvane Small Window"));
    setUpInstallDragAndDrop();

    // Created stopped; startSync() starts it and endSync() stops it, which is what isSpinning()
    // reports.
    mStatusViewTimer = new QTimer(this);
    mStatusViewTimer->setInterval(Kx::Timing::scaled(kSpinnerInterval));
    connect(mStatusViewTimer, &QTimer::timeout, this, &KxDovErudController::statusViewTimer);

    // The suite's one tray item is the menu-bar item's while it runs; this
    // one shows only while that one is not there.
    mTrayIcon = new Kx::StatusNotifierItem(QStringLiteral("corvane"), this);
    mTrayIcon->setTitle(tr("Corvane for Palm OS"));
    TrayItemSharing::showSuiteIcon(mTrayIcon);
    // The empty menu has to be attached before buildDockMenu() below, which fills the tray item's
    // existing context menu.
    mTrayIcon->setContextMenu(new QMenu(mWindow));
    // The tray item brings hidden windows back.
    connect(mTrayIcon, &Kx::StatusNotifierItem::activated, this, &KxDovErudController::applicationDidUnhide);
    buildDockMenu();
    TrayItemSharing::hideWhileMenuBarRuns(mTrayIcon, QLatin1String(Kx::Notifications::kMenuBarAlertName));
}

bool KxDovErudController::eventFilter(QObject *watched, QEvent *event)
{
    // Just notes the modifier keys and lets the event travel on to the table. The test for a null
    // watched object keeps it from matching a viewport that is not set.
    if (watched && watched == mConduitsViewport
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease))
        mLastClickModifiers = static_cast<QMouseEvent *>(event)->modifiers();
    if ((watched == mWindow || watched == mSmallWindow) && event->type() == QEvent::Close) {
        if (!windowShouldClose()) {
            // Both steps are needed: ignore() keeps the window open, and returning true stops the
            // window from handling the event itself.
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool KxDovErudController::windowShouldClose()
{
    if (mDoingSync)
        return false;
    // Closing either window quits the whole program instead of hiding one window.
    return quitApplication();
}

void KxDovErudController::selectTabView(const QString &identifier)
{
    for (int i = 0; i < mTabView->count(); ++i) {
        // A name that matches no page, such as one stored before a page was renamed, leaves the
        // current tab as it is.
        if (mTabView->widget(i)->objectName() == identifier)
            mTabView->setCurrentIndex(i);
    }
}

// Swaps the two windows and remembers the choice. It refuses during a sync, which is why
// startSync() and endSync() lower mDoingSync around their calls to doZoom().
bool KxDovErudController::windowShouldZoom()
{
    if (mDoingSync)
        return false;
    if (mIsSmall) {
        mSmallWindow->hide();
        mWindow->show();
        mWindow->raise();
    } else {
        mWindow->hide();
        mSmallWindow->show();
        mSmallWindow->raise();
    }
    mIsSmall = !mIsSmall;
    defaults().setObject(mIsSmall, QStringLiteral("useSmallWindow"));
    return true;
}

void KxDovErudController::doZoom()
{
    windowShouldZoom();
}

void KxDovErudController::setDoingSync(bool doingSync)
{
    // Listeners hear of real changes only, and the toolbar is already up to date when the signal
    // reaches them.
    if (mDoingSync == doingSync)
        return;
    mDoingSync = doingSync;
    validateToolbarItems();
    emit doingSyncChanged(doingSync);
}

void KxDovErudController::killModalDialog()
{
    // Reads and clears the flag in one step, so two calls for the same dialog abort it just once.
    if (mDisplayingModalDialog.exchange(false))
        AlertPresenter::shared().abortModal();
}

// --- the sync layout

void KxDovErudController::startSync()
{
    QWidget *statusView = mConduitStatusController->statusView();
    // mUsbButtonOn, mBtButtonOn and mNetworkButtonOn keep what the link
    // buttons are outside a sync; validateToolbarItems puts them back.
    mConduitsTable->clearSelection();
    mConduitsTable->setEnabled(false);
    // Starts at 1: the first page stays enabled and has just its table switched off above, while
    // the other pages are disabled whole.
    for (int i = 1; i < mTabView->count(); ++i)
        mTabView->widget(i)->setEnabled(false);
    statusView->show();
    validateToolbarItems();

    // Must be noted before doZoom() flips mIsSmall; endSync() relies on it to bring the small
    // window back.
    mSmallBeforeSync = mIsSmall;
    if (mIsSmall) {
        // doZoom() does nothing while mDoingSync is set, so the flag is lowered for the switch and
        // raised again. Listeners of doingSyncChanged can therefore see a short false in between.
        setDoingSync(false);
        doZoom();
        setDoingSync(true);
    }
    mStatusViewRotateIncrement = 0;
    // Draws the first frame now instead of leaving the icon unchanged until the timer's first
    // tick.
    statusViewTimer();
    mStatusViewTimer->setInterval(Kx::Timing::scaled(kSpinnerInterval));
    mStatusViewTimer->start();
}

void KxDovErudController::endSync()
{
    mConduitStatusController->statusView()->hide();
    mConduitsTable->setEnabled(true);
    for (int i = 1; i < mTabView->count(); ++i)
        mTabView->widget(i)->setEnabled(true);
    validateToolbarItems();
    // The switch works as a toggle and returns to the small window because doZoom() was refused
    // all through the sync. When the sync began in the large window, mDoingSync is left for the
    // caller to clear.
    if (mSmallBeforeSync) {
        setDoingSync(false);
        doZoom();
    }
    // Forced, because mDoingSync may still be set here and changeIcon() would otherwise ignore the
    // call.
    changeIcon(0, true);
    mStatusViewTimer->stop();
}

bool KxDovErudController::isSpinning() const
{
    return mStatusViewTimer && mStatusViewTimer->isActive();
}

void KxDovErudController::statusViewTimer()
{
    QLabel *icon = mConduitStatusController->syncIconView();
    const QSize size = icon->size();
    // Painted once, on the first call, and reused for each later frame; just the rotation differs.
    // It needs a running QApplication, so it cannot be made at load time.
    static const QPixmap base = [] {
        QPixmap pixmap(96, 96);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(40, 110, 200), 10);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // drawArc() counts in sixteenths of a degree: this arc starts at 30 degrees and spans 120,
        // and the next starts at 210, directly opposite.
        painter.drawArc(QRectF(14, 14, 68, 68), 30 * 16, 120 * 16);
        painter.drawArc(QRectF(14, 14, 68, 68), 210 * 16, 120 * 16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(40, 110, 200));
        painter.drawPolygon(QPolygonF({QPointF(82, 30), QPointF(92, 52), QPointF(70, 48)}));
        painter.drawPolygon(QPolygonF({QPointF(14, 66), QPointF(4, 44), QPointF(26, 48)}));
        return pixmap;
    }();
    QPixmap frame(size);
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Rotation works about the origin, so the origin is moved to the icon's centre and back
    // afterwards. The negative angle turns the picture counter-clockwise: step 3 is drawn at -90
    // degrees.
    painter.translate(size.width() / 2.0, size.height() / 2.0);
    painter.rotate(-mStatusViewRotateIncrement * kSpinnerDegreesPerStep);
    painter.translate(-size.width() / 2.0, -size.height() / 2.0);
    painter.drawPixmap(QRect(QPoint(0, 0), size), base);
    // Painting has to be finished before the pixmap is handed to the label.
    painter.end();
    icon->setPixmap(frame);
    mStatusViewRotateIncrement = (mStatusViewRotateIncrement + 1) % kSpinnerSteps;
}

void KxDovErudController::changeIcon(int mode, bool force)
{
    // Forgets the current mode so that a forced call is carried out even when the mode is
    // unchanged.
    if (force)
        mIconMode = -1;
    // The monitor's modes do not touch the icon while a sync shows its own.
    if ((mDoingSync && !force) || mode == mIconMode)
        return;
    mIconMode = mode;
    // Mode 1 is the sync display. Other modes go back to the application's icon, or to the suite's
    // if none is set, and clear the tray overlay with an empty icon.
    QIcon icon = mode == 1 ? toolbarIcon(QStyle::SP_BrowserReload) : QApplication::windowIcon();
    if (icon.isNull())
        icon = TrayItemSharing::suiteIcon();
    if (mWindow)
        mWindow->setWindowIcon(icon);
    if (mTrayIcon) {
        // The tray keeps the suite's icon; a sync shows over it.
        mTrayIcon->setOverlayIcon(mode == 1 ? icon : QIcon());
        if (mode == 1)
            mTrayIcon->setToolTip(tr("Corvane for Palm OS"), tr("Synchronizing"));
        else
            showTrayLastSync();
    }
    emit applicationIconChanged(mode);
}

void KxDovErudController::showLogWindow()
{
    // Created on first use and kept, so later calls show the same log window again.
    if (!mLogWindowController)
        mLogWindowController = new LogWindowController(this, this);
    mLogWindowController->showLog();
    emit logWindowRequested();
}

void KxDovErudController::buildDockMenu()
{
    if (!mTrayIcon)
        return;
    QMenu *menu = mTrayIcon->contextMenu();
    // Emptied and refilled as a whole, so ticks and entries left from the last build cannot
    // linger.
    menu->clear();
    QMenu *handhelds = menu->addMenu(tr("Handhelds"));
    if (mCurrentHandheldMenu) {
        for (QAction *item : mCurrentHandheldMenu->actions()) {
            if (item->isSeparator()) {
                handhelds->addSeparator();
                continue;
            }
            QAction *copy = handhelds->addAction(item->text());
            copy->setCheckable(item->isCheckable());
            copy->setChecked(item->isChecked());
            // Copied by value into the handler, because the source action may be gone by the time
            // the copy is clicked.
            const QVariant tag = item->data();
            connect(copy, &QAction::triggered, this, [this, tag] {
                if (tag.isValid())
                    selectCurrentHandheld(tag.toInt());
                else
                    showHandheldsWindowForPopup();
            });
        }
    }
    QMenu *profiles = menu->addMenu(tr("Conduit Profile"));
    if (mConduitProfilePopup) {
        for (int i = 0; i < mConduitProfilePopup->count(); ++i) {
            const QString title = mConduitProfilePopup->itemText(i);
            const int tag = mConduitProfilePopup->itemData(i).toInt();
            // "Save profile..." needs the main window's sheet.
            if (tag == ConduitProfiles::kSaveProfileTag)
                continue;
            // A separator in a combo box has no text, so an empty title becomes a separator in the
            // menu.
            if (title.isEmpty()) {
                profiles->addSeparator();
                continue;
            }
            QAction *item = profiles->addAction(title);
            // Profiles are a choice, "Edit profiles..." a plain command.
            if (tag != ConduitProfiles::kEditProfilesTag) {
                item->setCheckable(true);
                item->setChecked(i == mConduitProfilePopup->currentIndex());
            }
            // The handler keeps the popup's own index, not the position in this menu, where an
            // entry may have been left out. If "Save profile..." were at 3 and "Edit profiles..."
            // at 4, the latter would still pass 4. The index holds until the popup changes.
            connect(item, &QAction::triggered, this, [this, i] { selectConduitProfile(i); });
        }
    }
    menu->addSeparator();
    connect(menu->addAction(tr("Open Corvane for Palm OS")), &QAction::triggered, this,
            &KxDovErudController::applicationDidUnhide);
    QAction *quit = menu->addAction(tr("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &KxDovErudController::quitApplication);
    showTrayLastSync();
}

void KxDovErudController::showTrayLastSync()
{
    if (!mTrayIcon)
        return;
    const std::optional<TrayItemSharing::LastSync> sync = TrayItemSharing::lastSync();
    // The recorded result of the last sync takes precedence over the date kept with the selected
    // handheld.
    if (sync) {
        TrayItemSharing::showLastSync(mTrayIcon, tr("Corvane for Palm OS"), sync);
        return;
    }
    // Before the first sync recorded here: the selected handheld's own date.
    QString lastSync;
    const int index = indexOfSelectedHandheld();
    // The index comes from a menu entry and may be -1 or out of step with the model's list, so it
    // is checked before use.
    if (mModel && index >= 0 && index < mModel->handhelds().size()) {
        KxUserProfile profile = mModel->handhelds().at(index);
        lastSync = profile.lastSyncDateString();
    }
    mTrayIcon->setToolTip(tr("Corvane for Palm OS"), lastSync.isEmpty() ? QString() : tr("Last sync: %1").arg(lastSync));
    mTrayIcon->setStatus(Kx::StatusNotifierItem::Status::Active);
}

void KxDovErudController::noteSyncResult(SyncOutcome outcome)
{
    // A failure to store is just logged; the tray is refreshed either way and then shows whatever
    // was recorded before.
    if (!TrayItemSharing::recordLastSync({outcome, QDateTime::currentDateTime()}))
        LogManager::logMessage(QStringLiteral("the last sync's result could not be stored for the tray"));
    showTrayLastSync();
}

int KxDovErudController::indexOfSelectedHandheld() const
{
    if (!mCurrentHandheldMenu)
        return -1;
    for (QAction *item : mCurrentHandheldMenu->actions()) {
        // An entry counts only if it is ticked and carries data, which rules out separators and
        // plain commands. The number is a position in the model's handheld list; -1 means no menu
        // or no selection.
        if (item->isChecked() && item->data().isValid())
            return item->data().toInt();
    }
    return -1;
}

KxTableView *KxDovErudController::conduitsTable() const
{
    return mConduitsTable;
}
