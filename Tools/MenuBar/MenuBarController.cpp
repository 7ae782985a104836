/*
 * Runs a tray item whose menu selects the handheld and conduit profile, starts helper applications
 * and reflects the transport monitor's state. awakeFromNib() connects the observers, the timer and
 * the status item. Timer ticks go through updateMenu(), which rebuilds only after a change, while
 * notifications can rebuild directly. buildMenu() fills the whole menu anew from the user manager,
 * the shared domain and mHelperAppArray; the actions change settings without rebuilding it
 * themselves. Entries that change settings are disabled while a handheld is connected.
 */
#include "MenuBarController.h"

#include "ConduitUtilities.h"
#include "KxConduitAccessor.h"
#include "KxWorkspace.h"
#include "UserManager.h"

#include "BusCall.h"
#include "BusNames.h"
#include "Bundle.h"
#include "DistributedNotificationCenter.h"
#include "ScriptRunner.h"
#include "StatusNotifierItem.h"
#include "TrayItemSharing.h"
#include "UserDefaults.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QProcess>
#include <QCoreApplication>
#include <QKeySequence>
#include <QTimer>

#include <algorithm>

namespace {

const QString kMonitorInterface = QStringLiteral("com.kestrix.corvane.TransportMonitorProtocol");
const QString kMainApplicationName = QStringLiteral("Corvane for Palm OS.app");
const QString kMonitorBundleName = QStringLiteral("Corvane Monitor.app");

// Questions about the state (IsConnected, CurrentMode) go to this name, while orders
// (SetCurrentMode, Quit) go to monitorName().
QString cancelName()
{
    return Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor.cancel-%@"));
}

QString monitorName()
{
    return Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@"));
}

QString localized(const char *text)
{
    return Kx::Bundle::mainBundle().localizedString(QString::fromUtf8(text));
}

QVariantList conduitProfiles()
{
    Kx::UserDefaults shared{QLatin1String(MenuBarController::kSharedDomain)};
    // A missing domain or key ends as an empty list, which the menu shows as having no profiles of
    // its own.
    return shared.persistentDomainForName(QLatin1String(MenuBarController::kSharedDomain))
        .value_or(QVariantMap())
        .value(QStringLiteral("conduitProfiles"))
        .toList();
}

// The list is taken by value, so sorting leaves the caller's list as it was.
QStringList sortedIgnoringCase(QStringList names)
{
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

} // namespace

// The sources are functions, not stored lists, so each call lists the conduits anew.
MenuBarSources MenuBarSources::installed()
{
    MenuBarSources sources;
    sources.installedConduits = [] {
        KxConduitList list;
        // Only the file name of each conduit is needed here, so the conduits are listed with
        // deferred loading; helperAnswers below asks them questions and loads them at once.
        ConduitUtilities::sharedConduitUtilities()->populateConduitsList(list, KxConduitAccessor::LoadMode::Deferred);
        QStringList names;
        for (const auto &accessor : list)
            names.append(QFileInfo(accessor->conduitPath()).fileName());
        return names;
    };
    sources.helperAnswers = [] {
        KxConduitList list;
        ConduitUtilities::sharedConduitUtilities()->populateConduitsList(list, KxConduitAccessor::LoadMode::LoadNow);
        QList<HelperAnswer> answers;
        for (const auto &accessor : list) {
            HelperAnswer answer;
            KxConduitAccessor::HelperKind kind = KxConduitAccessor::HelperApplicationPath;
            answer.path = accessor->helperAppPath(&kind, KxConduitAccessor::HelperPurpose::Icon, &answer.ourApp);
            // Stored before the second query below, which writes to the same variable.
            answer.kind = kind;
            // A script helper needs two answers: the path from the icon query stays in
            // answer.path, and the launch query gives the script to run.
            if (kind == KxConduitAccessor::HelperScript)
                answer.script = accessor->helperAppPath(&kind, KxConduitAccessor::HelperPurpose::Launch, nullptr);
            answers.append(answer);
        }
        return answers;
    };
    return sources;
}

MenuBarController::MenuBarController(MenuBarSources sources, QObject *parent)
    : QObject(parent), mSources(std::move(sources)), mMenu(std::make_unique<QMenu>())
{
}

MenuBarController::~MenuBarController()
{
    // The callbacks capture this, so they must be gone before the object is. The center can be
    // null here.
    if (auto *center = Kx::DistributedNotificationCenter::defaultCenter()) {
        for (int id : mObservers)
            center->removeObserver(id);
    }
}

void MenuBarController::awakeFromNib()
{
    auto *center = Kx::DistributedNotificationCenter::defaultCenter();
    mObservers.append(center->addObserver(this, QLatin1String(UserManager::kUpdateNotification),
                                          Kx::busNameFor(QStringLiteral("com.kestrix.corvane.usermanager-%@")),
                                          [this](const Kx::DistributedNotification &) {
                                              // Nothing changes under a sync in progress.
                                              if (!isConnected())
                                                  buildMenu();
                                          }));
    mObservers.append(center->addObserver(this, QStringLiteral("com.kestrix.corvane.palmos"), QStringLiteral("ConduitUpdated"),
                                          [this](const Kx::DistributedNotification &) {
                                              // The array comes first, because the menu items hold
                                              // indexes into it.
                                              rebuildHelperAppArray();
                                              buildMenu();
                                          }));
    mObservers.append(center->addObserver(this, QStringLiteral("com.kestrix.corvane.monitor.updateNotification"), monitorName(),
                                          [this](const Kx::DistributedNotification &) {
                                              // updateMenu() refreshes the status picture but
                                              // returns early when mode and connection are
                                              // unchanged; the second call rebuilds the menu in
                                              // that case too.
                                              updateMenu();
                                              buildMenu();
                                          }));

    mMainTimer = new QTimer(this);
    mMainTimer->setInterval(kTimerInterval);
    // Polling also notices a monitor that went away without sending a notification.
    connect(mMainTimer, &QTimer::timeout, this, &MenuBarController::updateMenu);
    connect(mMainTimer, &QTimer::timeout, this, &MenuBarController::showLastSync);
    mMainTimer->start();

    mStatusItem = new Kx::StatusNotifierItem(QStringLiteral("corvane-menubar"), this);
    mStatusItem->setTitle(localized("Corvane Menu Bar"));
    TrayItemSharing::showSuiteIcon(mStatusItem);
    // Never shown without its state: the state's picture comes with the
    // first update.
    setStatusPicture(statusPictureName(false, 0, QString()));
    // The item gets this menu once; buildMenu() clears and refills the same object, so it need not
    // be set again.
    mStatusItem->setContextMenu(mMenu.get());
    // A click opens the menu, as a status item's does.
    mStatusItem->setItemIsMenu(true);
    showLastSync();
    mStatusItem->setVisible(true);
    // The main application tells of each sync's end; its result is then
    // in the shared domain.
    mObservers.append(center->addObserver(this, QStringLiteral("com.kestrix.corvane.syncmanager.notification"),
                                          Kx::busNameFor(QStringLiteral("com.kestrix.corvane.syncmanager.syncstop-%@")),
                                          [this](const Kx::DistributedNotification &) { showLastSync(); }));

    // Filled before updateMenu(), since a menu built there reads the helper array.
    rebuildHelperAppArray();
    updateMenu();
}

QString MenuBarController::bundlePath() const
{
    return Kx::Bundle::mainBundle().path();
}

bool MenuBarController::isConnected() const
{
    // A call that fails, for instance because no monitor runs, counts as not connected and leaves
    // the menu entries enabled.
    const Kx::BusReply reply =
        Kx::callMember(cancelName(), kMonitorInterface, QStringLiteral("IsConnected"), {}, kMonitorTimeout);
    return reply && reply.value<bool>(0);
}

// Despite its name this answers the mode. 0 stands both for a monitor that does not answer and for
// one that reports mode 0.
int MenuBarController::isMonitorRunning(bool *connected) const
{
    if (connected)
        *connected = false;
    const Kx::BusReply mode =
        Kx::callMember(cancelName(), kMonitorInterface, QStringLiteral("CurrentMode"), {}, kMonitorTimeout);
    if (!mode)
        return 0;
    // Asked only after the monitor has answered once, so an absent monitor costs one failed call,
    // not two.
    if (connected)
        *connected = isConnected();
    return mode.value<int>(0);
}

void MenuBarController::updateMenu()
{
    bool connected = false;
    mSynchronizationMode = isMonitorRunning(&connected);
    // With mode 1 and no connection on two ticks in a row, the second tick ends here and the menu
    // is left alone.
    if (mSynchronizationMode == mLastMode && connected == mLastConnected)
        return;
    mLastMode = mSynchronizationMode;
    mLastConnected = connected;
    setStatusPicture(statusPictureName(connected, mSynchronizationMode, mStatusPicture));
    buildMenu();
}

void MenuBarController::setStatusPicture(const QString &name)
{
    // The name is kept even before the status item exists, because updateMenu() passes the
    // previous one to statusPictureName.
    mStatusPicture = name;
    if (!mStatusItem)
        return;
    // The suite's icon stays; the state shows over it, nothing while no
    // handheld is connected.
    const QString file = Kx::Bundle::mainBundle().pathForResource(name, QStringLiteral("png"));
    // A picture missing from the bundle also clears the overlay, so the picture of an earlier
    // state does not linger.
    mStatusItem->setOverlayIcon(name == QLatin1String("configfornothing") || file.isEmpty() ? QIcon() : QIcon(file));
}

void MenuBarController::showLastSync()
{
    if (mStatusItem)
        TrayItemSharing::showLastSync(mStatusItem, localized("Corvane Menu Bar"), TrayItemSharing::lastSync());
}

// This form hands the clicked item to the action, which reads its text or data to learn what was
// chosen; the other form is for actions that need no item.
QAction *MenuBarController::constructMenuItem(QMenu *menu, const QString &title, void (MenuBarController::*action)(QAction *))
{
    QAction *item = menu->addAction(title);
    // A null action makes an entry that only shows text.
    item->setEnabled(action != nullptr);
    if (action)
        connect(item, &QAction::triggered, this, [this, item, action] { (this->*action)(item); });
    return item;
}

QAction *MenuBarController::constructMenuItem(QMenu *menu, const QString &title, void (MenuBarController::*action)())
{
    QAction *item = menu->addAction(title);
    item->setEnabled(action != nullptr);
    if (action)
        connect(item, &QAction::triggered, this, action);
    return item;
}

void MenuBarController::buildMenu()
{
    const QVariantList profiles = conduitProfiles();
    // Asked once for the whole build, so all entries agree even if the connection changes
    // meanwhile.
    const bool connected = isConnected();
    mMenu->clear();

    constructMenuItem(mMenu.get(), localized("Open Corvane for Palm OS"), &MenuBarController::openCorvane)->setEnabled(!connected);
    mMenu->addSeparator();

    QMenu *handheldMenu = mMenu->addMenu(localized("Handhelds"));
    handheldMenu->menuAction()->setEnabled(!connected);
    // This reads the user manager's preferences again, so it comes before the current user is
    // looked up.
    rebuildHandheldList();
    UserManager *users = UserManager::defaultManager();
    // If the lookup leaves this empty, no named handheld is checked.
    QString currentUser;
    (void)users->getUserNameByID(users->getCurrentPalmUserID(), &currentUser);
    for (const QString &name : mHandhelds) {
        QAction *item = constructMenuItem(handheldMenu, name, &MenuBarController::selectCurrentHandheld);
        item->setEnabled(!connected);
        item->setCheckable(true);
        item->setChecked(name == currentUser);
    }

    QMenu *profileMenu = mMenu->addMenu(localized("Conduit Profile"));
    profileMenu->menuAction()->setEnabled(!connected);
    const QString current = currentConduitProfileName();
    bool checked = false;
    // Besides adding the entry, this records whether any title matched the current profile, which
    // decides about the extra entry below.
    auto addProfile = [&](const QString &title) {
        QAction *item = constructMenuItem(profileMenu, title, &MenuBarController::selectCurrentProfile);
        item->setEnabled(!connected);
        item->setCheckable(true);
        item->setChecked(title == current);
        checked = checked || title == current;
    };
    // The same localized text is passed to the function that works out the current profile, so the
    // titles match in every language.
    addProfile(localized("All Conduits"));
    if (!profiles.isEmpty())
        profileMenu->addSeparator();
    for (const QVariant &profile : profiles)
        addProfile(profile.toMap().value(QStringLiteral("conduitProfileName")).toString());
    // When no entry matches, as with "No Profile", the current name is added as a checked entry
    // that cannot be chosen.
    if (!checked) {
        profileMenu->addSeparator();
        // A bare nullptr would fit both overloads, so the cast picks one.
        QAction *item = constructMenuItem(profileMenu, current, static_cast<void (MenuBarController::*)()>(nullptr));
        item->setCheckable(true);
        item->setChecked(true);
    }

    addHelperAppsToMenu();
    // The suite's one tray item can be let go of.
    mMenu->addSeparator();
    QAction *quit = constructMenuItem(mMenu.get(), localized("Quit"), &MenuBarController::quit);
    quit->setShortcut(QKeySequence::Quit);
    emit menuBuilt();
}

void MenuBarController::quit()
{
    QCoreApplication::quit();
}

void MenuBarController::addHelperAppsToMenu()
{
    // Leaving early also avoids a separator with nothing below it.
    if (mHelperAppArray.isEmpty())
        return;
    mMenu->addSeparator();
    QFileIconProvider icons;
    for (qsizetype i = 0; i < mHelperAppArray.size(); ++i) {
        QAction *item = constructMenuItem(mMenu.get(), mHelperAppArray[i].name, &MenuBarController::launchHelperApp);
        // The item carries the position in mHelperAppArray, so the array must not be rebuilt
        // without rebuilding the menu after it.
        item->setData(int(i));
        item->setIcon(icons.icon(QFileInfo(mHelperAppArray[i].path)));
    }
}

void MenuBarController::rebuildHandheldList()
{
    mHandhelds.clear();
    UserManager *users = UserManager::defaultManager();
    users->readPreferences();
    for (uint16_t i = 0; i < users->numUsers(); ++i) {
        QString name;
        // A user whose name cannot be read is left out, and the list is sorted afterwards, so
        // positions in it do not match the user manager's indexes. Selection therefore goes by
        // name.
        if (users->getUserName(i, &name) == 0)
            mHandhelds.append(name);
    }
    mHandhelds = sortedIgnoringCase(mHandhelds);
}

void MenuBarController::rebuildHelperAppArray()
{
    // An unset source gives an empty array, and the menu then has no helper section.
    mHelperAppArray = helperAppArray(mSources.helperAnswers ? mSources.helperAnswers() : QList<HelperAnswer>());
}

QString MenuBarController::currentConduitProfileName() const
{
    const QStringList installed = mSources.installedConduits ? mSources.installedConduits() : QStringList();
    // When there is no list of disabled conduits, none counts as disabled.
    const QStringList disabled = UserManager::defaultManager()->getDisabledConduits(0).value_or(QStringList());
    // The leading colons are needed because this method hides the free function of the same name.
    return ::currentConduitProfileName(installed, disabled, conduitProfiles(), localized("All Conduits"), localized("No Profile"));
}

void MenuBarController::selectCurrentHandheld(QAction *sender)
{
    if (!sender)
        return;
    UserManager *users = UserManager::defaultManager();
    uint32_t userID = 0;
    // The item holds only a name. If it no longer belongs to a user, the current handheld stays as
    // it is.
    if (users->getIDFromName(sender->text(), &userID) == 0)
        users->setCurrentPalmUserID(userID);
}

void MenuBarController::selectCurrentProfile(QAction *sender)
{
    if (!sender)
        return;
    const QStringList installed = mSources.installedConduits ? mSources.installedConduits() : QStringList();
    UserManager *users = UserManager::defaultManager();
    // Conduits are switched one by one below; writes and notifications are held back meanwhile so
    // that a half-applied profile is not passed on.
    users->suspendWrites(true);
    users->suspendNotifications(true);
    // Stays unset when no stored profile has the chosen title, which is how "All Conduits" enables
    // everything. A profile found with an empty list is different: it disables every installed
    // conduit.
    std::optional<QStringList> chosen;
    for (const QVariant &entry : conduitProfiles()) {
        const QVariantMap profile = entry.toMap();
        if (profile.value(QStringLiteral("conduitProfileName")).toString() == sender->text()) {
            chosen = profile.value(QStringLiteral("conduitProfileConduits")).toStringList();
            break;
        }
    }
    // With A, B and C installed and a profile of A and C, B is disabled and the others enabled.
    // Names in the profile that are not installed are ignored.
    for (const QString &name : installed) {
        if (!chosen || chosen->contains(name))
            users->enableConduit(0, name);
        else
            users->disableConduit(0, name);
    }
    users->suspendNotifications(false);
    users->suspendWrites(false);
}

void MenuBarController::launchHelperApp(QAction *sender)
{
    if (!sender)
        return;
    bool ok = false;
    const int index = sender->data().toInt(&ok);
    // Rejects an item without a number and an index beyond the present array.
    if (!ok || index < 0 || index >= mHelperAppArray.size())
        return;
    const HelperApp &app = mHelperAppArray[index];
    // A script takes precedence over the path.
    if (!app.script.isEmpty()) {
        // As the conduit framework does: without a configured runner the
        // script is "not available", and a failing script changes nothing.
        (void)Kx::ScriptRunner().run(app.script);
        return;
    }
    (void)KxWorkspace::launchApplication(app.path);
}

void MenuBarController::openCorvane()
{
    // Contents/SharedSupport/Corvane Menu Bar.app lies inside the main
    // application's bundle.
    QDir dir(bundlePath());
    // Three steps up from "X.app/Contents/SharedSupport/Corvane Menu Bar.app" lead to "X.app". An
    // empty bundle path is refused because QDir would take it as the current folder.
    if (bundlePath().isEmpty() || !dir.cd(QStringLiteral("../../..")))
        return;
    const QString mainApp = dir.absolutePath();
    // Run from any other place, three steps up lead to an unrelated folder; the name test keeps
    // that from being launched.
    if (QFileInfo(mainApp).fileName() != kMainApplicationName || !QFileInfo(mainApp).isDir())
        return;
    (void)KxWorkspace::launchApplication(mainApp);
}

void MenuBarController::setConnectionMode(int mode, const char *name)
{
    // launchTransportMonitor() sends this number, so it has to be set before that call.
    mSynchronizationMode = mode;
    // One key, under the domain's lock: a copy of the whole domain written
    // back would undo what the user manager wrote meanwhile.
    Kx::UserDefaults shared{QLatin1String(kSharedDomain)};
    // The domain stores the mode's name, not its number.
    shared.setObject(QLatin1String(name), QLatin1String(kConnectionModeKey));
}

void MenuBarController::doSynchronize()
{
    if (isConnected())
        return;
    // The mode is stored before the launch: a running monitor is sent the number, but a new one is
    // started without arguments.
    setConnectionMode(1, "HotSync");
    launchTransportMonitor();
}

void MenuBarController::doInternetSharing()
{
    if (isConnected())
        return;
    setConnectionMode(2, "PPP");
    launchTransportMonitor();
}

void MenuBarController::doNothing()
{
    if (isConnected())
        return;
    // Only the field changes here; the mode name in the shared domain stays as last stored.
    mSynchronizationMode = 0;
    terminateTransportMonitor();
}

void MenuBarController::launchTransportMonitor()
{
    const Kx::BusReply reply = Kx::callMember(monitorName(), kMonitorInterface, QStringLiteral("SetCurrentMode"),
                                              {mSynchronizationMode}, kMonitorTimeout);
    // Only a missing bus name shows that no monitor is running. After a timeout or another error
    // one may still exist, so no second one is started.
    if (reply || reply.error() != Kx::BusCallError::NoSuchName)
        return;
    // The monitor is looked for beside this application, so "SharedSupport/Corvane Menu Bar.app"
    // leads to "SharedSupport/Corvane Monitor.app".
    const QString monitor = QFileInfo(bundlePath()).absolutePath() + QLatin1Char('/') + kMonitorBundleName;
    const auto bundle = Kx::Bundle::open(monitor);
    const QString executable = bundle ? bundle->executablePath() : QString();
    // Started detached, so the monitor keeps running when the menu-bar item quits.
    if (!executable.isEmpty())
        QProcess::startDetached(executable, {});
}

// Sent one way, so the menu does not wait for the monitor to end. A later timer tick finds it no
// longer answering and updates the picture and the menu.
void MenuBarController::terminateTransportMonitor()
{
    (void)Kx::callOneWay(monitorName(), kMonitorInterface, QStringLiteral("Quit"), {});
}
