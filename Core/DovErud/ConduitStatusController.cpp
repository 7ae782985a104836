/*
 * Answers the sync host's bus calls during a HotSync and turns them into the status view, the
 * progress bars, the menu state and the result shown afterwards. A second bus name is served on
 * its own thread, so that the busy question gets through while a modal dialog is up. startSync
 * resets the state and starts a timer that checks whether the host still answers. A reported end,
 * a vanished host and a forced cancel all meet in localEndSync, which queues realLocalEndSync to
 * present the result. mDoingSync makes the ending happen once, and mSyncGeneration reveals a sync
 * started under the last result's alert.
 */
#include "ConduitStatusController.h"
#include "KxSetupWindowController.h"

#include "AlertPresenter.h"
#include "KxDovErudController.h"
#include "KxDovErudModel.h"
#include "NoHandheldDialog.h"
#include "SyncOutcomeReport.h"

#include "BusCall.h"
#include "BusNames.h"
#include "BusServer.h"
#include "Bundle.h"
#include "Clock.h"
#include "DesktopAlert.h"
#include "NotificationNames.h"
#include "LogManager.h"
#include "DistributedNotificationCenter.h"
#include "Format.h"
#include "LogManager.h"
#include "ProcessList.h"
#include "Timing.h"
#include "UnreadableSettingsAlert.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QStatusBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <QDBusConnection>
#include <QDBusReply>

#include <csignal>

using namespace std::chrono_literals;

namespace {

constexpr auto kPeriodicInterval = 500ms;
// Time from a press of Cancel until cancelTask kills Conduitor; a sync that ends sooner stops that
// timer.
constexpr auto kForcedCancelDelay = 240s;
// The checks run on the main thread, and one tick of periodicTask makes up to two of them.
constexpr auto kLivenessTimeout = 500ms;
constexpr auto kKeepAliveInterval = 1500ms;
constexpr auto kCountdownInterval = 1s;
constexpr auto kTerminateAfterCancelDelay = 100ms;
constexpr int kSelectUserSeconds = 30;
constexpr auto kPasswordTimeout = 120s;
constexpr int kStatusFieldMargin = 6;
// How long an application started for a sync stays for a result without
// buttons, which nobody needs to answer.
constexpr auto kPlainResultStay = 30s;
constexpr int kCapabilitiesTimeoutMs = 1000;

const char *const kStatusName = "com.kestrix.corvane.conduitstatus-%@";
const char *const kUIStatusName = "com.kestrix.corvane.palmos.uistatus-%@";
const char *const kConduitorName = "com.kestrix.corvane.conduitor-%@";
const char *const kMonitorCancelName = "com.kestrix.corvane.monitor.cancel-%@";
const char *const kSyncNotification = "com.kestrix.corvane.syncmanager.notification";

QString conduitorService()
{
    return Kx::busNameFor(QString::fromLatin1(kConduitorName));
}

QString conduitorInterface()
{
    return Kx::interfaceForProtocol(QStringLiteral("ConduitorProtocol"));
}

bool conduitorAnswers()
{
    return Kx::nameAnswers(conduitorService(), kLivenessTimeout);
}

// One-way with the result dropped: the caller does not learn whether the message arrived, and need
// not wait for a hung host.
void sendToConduitor(const char *selector)
{
    (void)Kx::callOneWay(conduitorService(), conduitorInterface(), Kx::memberForSelector(QString::fromLatin1(selector)),
                         {});
}

void postSyncNotification(const char *objectFormat)
{
    Kx::DistributedNotificationCenter::defaultCenter()->postNotification(
        QString::fromLatin1(kSyncNotification), Kx::busNameFor(QString::fromLatin1(objectFormat)));
}

// "(bs)": a presence flag and the text; absent reads as a null string.
QString optionalText(const QVariant &argument)
{
    // A plain string is taken as it is, and a missing argument ends up as a null string, the same
    // as an absent text.
    if (!argument.canConvert<QDBusArgument>())
        return argument.toString();
    const QDBusArgument dbus = argument.value<QDBusArgument>();
    bool present = false;
    QString text;
    dbus.beginStructure();
    dbus >> present >> text;
    dbus.endStructure();
    // Present but empty must not turn into null: setStatusText ignores a null text, while an empty
    // one clears the field.
    return present ? (text.isNull() ? QStringLiteral("") : text) : QString();
}

std::optional<uint32_t> optionalCreator(const QVariant &argument)
{
    // Anything but the structure reads as absent, which setDate takes to mean the user's own sync
    // date rather than one conduit's.
    if (!argument.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument dbus = argument.value<QDBusArgument>();
    bool present = false;
    uint creator = 0;
    dbus.beginStructure();
    dbus >> present >> creator;
    dbus.endStructure();
    return present ? std::optional<uint32_t>(creator) : std::nullopt;
}

// Whether the desktop's notification service can show a result with its
// buttons; without it the result is the application's own alert.
bool notificationsOfferActions()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Kx::Notifications::kService),
                                                       QLatin1String(Kx::Notifications::kPath),
                                                       QLatin1String(Kx::Notifications::kInterface),
                                                       QStringLiteral("GetCapabilities"));
    // Blocks for at most the timeout. A missing service, an error or a late reply all count as no
    // buttons, and the result falls back to the modal alert.
    const QDBusReply<QStringList> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kCapabilitiesTimeoutMs);
    return reply.isValid() && reply.value().contains(QLatin1String(Kx::Notifications::kActionsCapability));
}

QPixmap syncStatusIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(40, 110, 200), size / 8.0);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF box(size * 0.15, size * 0.15, size * 0.7, size * 0.7);
    // drawArc counts in sixteenths of a degree. The arcs run from 30 to 150 and from 210 to 330
    // degrees, which leaves a gap of 60 degrees on either side.
    painter.drawArc(box, 30 * 16, 120 * 16);
    painter.drawArc(box, 210 * 16, 120 * 16);
    painter.setBrush(QColor(40, 110, 200));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(size / 2.0, size / 2.0), size / 12.0, size / 12.0);
    return pixmap;
}

} // namespace

ConduitStatusController::ConduitStatusController(KxDovErudController *controller, QObject *parent)
    : QObject(parent)
    , mController(controller)
{
    buildStatusView();
    // The system version this platform emulates is always a later one.
    mFudgeFactor = 4;
    mDockProgressIndicator = std::make_unique<QProgressBar>();
    // With the factor 4 the bar is 512 by 80 pixels, exactly as wide as the icon badgeAppIcon
    // paints it on.
    mDockProgressIndicator->setGeometry(0, 0, 128 * mFudgeFactor, 20 * mFudgeFactor);
    mDockProgressIndicator->setTextVisible(false);

    mTimer = new QTimer(this);
    mTimer->setInterval(Kx::Timing::scaled(kPeriodicInterval));
    connect(mTimer, &QTimer::timeout, this, &ConduitStatusController::periodicTask);
    mCancelTimer = new QTimer(this);
    mCancelTimer->setSingleShot(true);
    connect(mCancelTimer, &QTimer::timeout, this, &ConduitStatusController::cancelTask);

    // A settings file this application found unreadable and set aside is
    // told once, here; Conduitor's Sync Log line follows at the next sync.
    Kx::UserDefaults::setUnreadableFileHandler([this](const QString &, const QString &aside) {
        // Queued to this object's event loop, so the alert is not opened from inside the settings
        // call that found the file.
        QMetaObject::invokeMethod(this, [this, aside] { reportUnreadableSettings(aside); }, Qt::QueuedConnection);
    });
}

void ConduitStatusController::reportUnreadableSettings(const QString &aside)
{
    const QString text = Kx::unreadableSettingsText(aside);
    showResultStatusLine(text);
    auto *alert = new Kx::DesktopAlert(Kx::unreadableSettingsTitle(), text, {tr("OK")}, this);
    alert->setIconName(QStringLiteral("dialog-warning"));
    // Nobody waits for this alert: it deletes itself once answered, and as a child of this object
    // it goes with it if still open.
    connect(alert, &Kx::DesktopAlert::answered, alert, &QObject::deleteLater);
    alert->show();
}

ConduitStatusController::~ConduitStatusController()
{
    // The handler holds a pointer to this object, so it is taken away before anything is torn
    // down.
    Kx::UserDefaults::setUnreadableFileHandler({});
    // Both servers' handlers use this object too, and this one runs on its own thread, so the
    // servers stop before the members go.
    if (mUIStatusServer)
        mUIStatusServer->stop();
    if (mStatusServer)
        mStatusServer->stop();
    // The view belongs to the main window once placed there.
    if (mStatusView && !mStatusView->parent())
        delete mStatusView;
}

void ConduitStatusController::buildStatusView()
{
    // Built without a parent and hidden at the end; until a window takes it over, the destructor
    // has to delete it.
    mStatusView = new QWidget;
    mStatusView->setObjectName(QStringLiteral("statusView"));
    mStatusView->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(mStatusView);
    mSyncIconView = new QLabel;
    mSyncIconView->setObjectName(QStringLiteral("syncIconView"));
    mSyncIconView->setFixedSize(48, 48);
    mSyncIconView->setPixmap(syncStatusIcon(48));
    row->addWidget(mSyncIconView, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    mUserField = new QLabel;
    mConduitNameField = new QLabel;
    QFont bold = mConduitNameField->font();
    bold.setBold(true);
    mConduitNameField->setFont(bold);
    mStatusField = new QLabel;
    // Plain text here and for the two fields below, so that angle brackets in a name or message
    // are shown and not read as markup.
    mStatusField->setTextFormat(Qt::PlainText);
    mStatusField->setMinimumWidth(200);
    // Ignoring the text's own width keeps a long status from widening the window; fittedStatusText
    // shortens it to the room there is.
    mStatusField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    mUserField->setTextFormat(Qt::PlainText);
    mConduitNameField->setTextFormat(Qt::PlainText);
    mProgressIndicator = new QProgressBar;
    mProgressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    mProgressIndicator->setTextVisible(false);
    mInConduitProgressIndicator = new QProgressBar;
    mInConduitProgressIndicator->setObjectName(QStringLiteral("inConduitProgressIndicator"));
    mInConduitProgressIndicator->setTextVisible(false);
    column->addWidget(mUserField);
    column->addWidget(mConduitNameField);
    column->addWidget(mInConduitProgressIndicator);
    column->addWidget(mStatusField);
    column->addWidget(mProgressIndicator);
    row->addLayout(column, 1);

    mCancelButton = new QPushButton(tr("Cancel"));
    mCancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(mCancelButton, &QPushButton::clicked, this, &ConduitStatusController::cancelSyncAction);
    row->addWidget(mCancelButton, 0, Qt::AlignBottom);
    mStatusView->hide();
}

bool ConduitStatusController::startServer()
{
    // Releases earlier servers first, so a second call does not compete with its own names.
    mStatusServer.reset();
    mUIStatusServer.reset();
    auto status = std::make_unique<Kx::BusServer>(Kx::busNameFor(QString::fromLatin1(kStatusName)));
    // Handled on the calling thread, which is why the setters behind handleStatusCall can touch
    // widgets directly.
    if (!status->serveOnCurrentThread([this](const QDBusMessage &call) { return handleStatusCall(call); })) {
        LogManager::logMessage(QStringLiteral("sync status name not registered: ") + status->errorString());
        return false;
    }
    mStatusServer = std::move(status);

    LogManager::logMessage(QStringLiteral("starting new thread to handle UI status server"));
    auto busy = std::make_unique<Kx::BusServer>(Kx::busNameFor(QString::fromLatin1(kUIStatusName)));
    // Runs on the server's own thread, so it must not touch widgets, and what it calls must stand
    // being called from there. In return it answers while the main thread is held up.
    const bool serving = busy->serveOnOwnThread([this](const QDBusMessage &call) {
        const QString member = call.member();
        if (member == QLatin1String("IsBusy"))
            return call.createReply(QVariantList{isBusy()});
        if (member == QLatin1String("StopModalDialogs")) {
            stopModalDialogs();
            return call.createReply();
        }
        return call.createErrorReply(QDBusError::UnknownMethod, member);
    });
    if (!serving) {
        LogManager::logMessage(QStringLiteral("UI status name not registered: ") + busy->errorString());
        // Both names or none: the status name is withdrawn again, so the host does not find a
        // half-working application.
        mStatusServer->stop();
        mStatusServer.reset();
        return false;
    }
    mUIStatusServer = std::move(busy);
    return true;
}

bool ConduitStatusController::isServing() const
{
    return mStatusServer && mStatusServer->isServing() && mUIStatusServer && mUIStatusServer->isServing();
}

// Maps the member name to a method. Calls that merely push state return an empty message. Those
// with a result, and those that may run a dialog before they return, create a reply when they are
// finished. An unknown member gets an error reply.
QDBusMessage ConduitStatusController::handleStatusCall(const QDBusMessage &call)
{
    const QString member = call.member();
    const QVariantList args = call.arguments();
    // A missing argument reads as an invalid variant, which converts to 0, false or an empty
    // value, so short argument lists need no checks of their own.
    const auto arg = [&args](int i) { return i < args.size() ? args.at(i) : QVariant(); };

    if (member == QLatin1String("StartSync"))
        return call.createReply(QVariantList{startSync()});
    if (member == QLatin1String("EndSyncConduitMessage")) {
        endSync(arg(0).toBool(), arg(1).toBool());
        return {};
    }
    if (member == QLatin1String("SetSyncOutcome")) {
        setSyncOutcome(arg(0).toUInt(), arg(1).toString());
        return {};
    }
    if (member == QLatin1String("SetStatusText")) {
        setStatusText(optionalText(arg(0)));
        return {};
    }
    if (member == QLatin1String("SetStatusTextWithProgressCurrentValueMaxValue")) {
        setStatusTextWithProgress(optionalText(arg(0)), arg(1).toDouble(), arg(2).toDouble());
        return {};
    }
    if (member == QLatin1String("SetUserText")) {
        setUserText(arg(0).toString());
        return {};
    }
    if (member == QLatin1String("SetConduitName")) {
        setConduitName(arg(0).toString());
        return {};
    }
    if (member == QLatin1String("SetProgressIndeterminate")) {
        setProgressIndeterminate();
        return {};
    }
    if (member == QLatin1String("SetProgressMaximumValue")) {
        setProgressMaximumValue(arg(0).toInt());
        return {};
    }
    if (member == QLatin1String("SetProgressCurrentValue")) {
        setProgressCurrentValue(arg(0).toInt());
        return {};
    }
    if (member == QLatin1String("SetLastSyncDateForConduit")) {
        setLastSyncDateForConduit(optionalCreator(arg(0)));
        return {};
    }
    if (member == QLatin1String("TerminateUI")) {
        terminateUI();
        return {};
    }
    if (member == QLatin1String("DisplayErrorAlert")) {
        displayErrorAlert(arg(0).toString());
        return call.createReply();
    }
    if (member == QLatin1String("VerifyPasswordOsVersion"))
        return call.createReply(QVariantList{verifyPassword(arg(0).toByteArray(), arg(1).toUInt())});
    if (member == QLatin1String("SelectUser"))
        return call.createReply(QVariantList{selectUser()});
    if (member == QLatin1String("CheckSetupAssistantsWithCurrentPalmUserID")) {
        checkSetupAssistantsWithCurrentPalmUserID();
        return call.createReply();
    }
    return call.createErrorReply(QDBusError::UnknownMethod, member);
}

// --- start and end

bool ConduitStatusController::startSync()
{
    mShowLog = false;
    // Refuses before timer, flags or menus are touched, so a blocked start leaves no sync to end.
    if (mController->preventSync())
        return false;
    KxSetupWindowController::cancelSetup();
    mController->killModalDialog();
    mTimer->setInterval(Kx::Timing::scaled(kPeriodicInterval));
    mTimer->start();
    mAbnormalTermination = false;
    mNormalTermination = false;
    mForcedCancel = false;
    mDoingSync = true;
    // Has to come before mMainWindowVisibleAtStart is worked out below: it may set
    // mLaunchedForClosedResult, which that line consumes.
    endResultWaitForNextSync();
    mOutcome.reset();
    // Tells a realLocalEndSync still waiting in its alert that the fields now belong to another
    // sync.
    ++mSyncGeneration;
    showResultStatusLine(QString());
    setupMenus(false);

    if (mController->window())
        mController->window()->activateWindow();
    mCancelButton->setEnabled(true);
    // False means the application was started for this sync and quits after it. That holds when
    // the controller already counted as syncing, or when this start closed the result of a sync
    // the application was started for. It must be read before setDoingSync(true) below, which
    // would make it false every time.
    mMainWindowVisibleAtStart = !mController->doingSync() && !std::exchange(mLaunchedForClosedResult, false);
    mHiddenAtStart = QGuiApplication::applicationState() == Qt::ApplicationHidden;

    mConduitNameField->clear();
    mStatusField->clear();
    mUserField->clear();
    setProgressIndeterminate();
    mProgressIndicator->setValue(0);
    mDockProgressIndicator->setValue(0);

    LogManager::logMessage(Kx::format(QStringLiteral("mainWindowVisibleAtStart: %d"), int(mMainWindowVisibleAtStart)));
    mController->setDoingSync(true);
    mController->startSync();
    // The sync's own icon: forced, since the monitor's modes are ignored
    // during a sync.
    mController->changeIcon(1, true);

    postSyncNotification("com.kestrix.corvane.syncmanager.syncstart-%@");
    LogManager::logMessage(QStringLiteral("end of startSync"));
    emit syncStarted();
    return true;
}

void ConduitStatusController::endSync(bool error, bool messages)
{
    LogManager::logMessage(QStringLiteral("endSync"));
    // A host that reports its end counts as normal even if it reports an error; that travels in
    // the code. Abnormal stands for a host that vanished or was killed.
    mAbnormalTermination = false;
    mNormalTermination = true;
    localEndSync(error, messages);
}

// The order decides: a vanished or killed host is a failure whatever outcome it told before, and a
// told outcome outranks the end code. Without one, codes 1 and 3 carry the error bit and fail, 2
// means messages and 0 a plain completion.
SyncOutcome ConduitStatusController::endedAs(int code) const
{
    if (mAbnormalTermination && !mNormalTermination)
        return SyncOutcome::Failed;
    if (mOutcome)
        return mOutcome->first;
    // A sync host that tells no outcome: the end code's error and message
    // bits.
    if (code & 1)
        return SyncOutcome::Failed;
    return (code & 2) ? SyncOutcome::CompletedWithMessages : SyncOutcome::Completed;
}

void ConduitStatusController::setSyncOutcome(uint32_t outcome, const QString &cause)
{
    // An unknown number leaves mOutcome as it was, so endedAs can still fall back to the end code.
    if (!isSyncOutcome(outcome)) {
        LogManager::logMessage(Kx::format(QStringLiteral("unknown sync outcome %d ignored"), outcome));
        return;
    }
    mOutcome = std::make_pair(SyncOutcome(outcome), cause);
}

void ConduitStatusController::showResultStatusLine(const QString &line)
{
    // Stored before the window check, so the line is kept even while there is no window to show
    // it.
    mResultStatusLine = line;
    if (!mController->window())
        return;
    QStatusBar *bar = mController->window()->statusBar();
    if (!line.isEmpty())
        bar->showMessage(line);
    else if (const QString listenError = mController->listenError(); !listenError.isEmpty())
        // A port not listened on stays said until a listen succeeds.
        bar->showMessage(tr("Not listening for network HotSyncs: %1").arg(listenError));
    else
        bar->clearMessage();
}

void ConduitStatusController::stopTimers()
{
    mTimer->stop();
    // Without this, a Cancel pressed in this sync could still fire cancelTask minutes later, in
    // the middle of the next one.
    mCancelTimer->stop();
}

void ConduitStatusController::localEndSync(bool error, bool messages)
{
    // Packs the flags as bits: error gives 1, messages 2, both 3.
    const int code = int(error) + 2 * int(messages);
    UserManager *manager = UserManager::defaultManager();
    manager->readPreferences();
    stopTimers();
    // The first ending wins. A later one, such as the host's own end message after a forced
    // cancel, puts the icon back and reports nothing again.
    if (!mDoingSync) {
        mController->changeIcon(0, true);
        return;
    }
    mDoingSync = false;
    mController->setDoingSync(false);
    mController->updateUserManagerNotification();

    if (mController->model())
        mController->model()->rebuildConduitSettings();
    mController->buildDockMenu();
    mController->changeIcon(0, true);

    setProgressCurrentValue(mProgressIndicator->maximum());
    setupMenus(true);
    for (QProgressBar *bar : {mProgressIndicator, mInConduitProgressIndicator, mDockProgressIndicator.get()}) {
        // Qt shows a bar with the range 0 to 0 as busy; 0 to 1 ends the animation.
        if (bar->maximum() == 0)
            bar->setRange(0, 1);
    }
    mController->setForceUpdate(true);

    // Writes are held back while the four flags are set, so they need not be stored one at a time.
    // The two calls must stay paired.
    manager->suspendWrites(true);
    manager->setConduitsEnabledChanged(true);
    manager->setChanged(true);
    manager->setCurrentUserChanged(true);
    manager->setLoggingChanged(true);
    manager->suspendWrites(false);

    // Stored before the stop is posted, so the menu-bar item that hears it
    // reads this sync's result.
    mController->noteSyncResult(endedAs(code));
    postSyncNotification("com.kestrix.corvane.syncmanager.syncstop-%@");
    mController->endSync();
    // The result step may sit in a modal alert, so it runs from the event loop: the host's end
    // call or the timer tick that led here returns first.
    QTimer::singleShot(0, this, [this, code] { realLocalEndSync(code); });
}

int ConduitStatusController::runAlert(const QString &title, const QString &text, const QStringList &buttons,
                                      Alert::Style style)
{
    // A result nobody can see must not hold an application started for the
    // sync: it is logged, the status line keeps it, and it counts as "OK".
    if (!KxDovErudController::canAskUser()) {
        LogManager::logMessage(Kx::format(QStringLiteral("no display to show the alert on: %@: %@"), title, text));
        return 0;
    }
    // The flag spans the blocking call and tells the controller that a dialog is up; a return
    // between the two would leave it set.
    mController->setDisplayModalDialog(true);
    const int answer = AlertPresenter::shared().runAlert({title, text, buttons, style});
    mController->setDisplayModalDialog(false);
    return answer;
}

// Presents the result and then decides whether to open the log, hide the window or quit. A
// vanished host gets its own alert. A told outcome becomes a notification, which leaves the
// remaining steps to showResultNotification, or else a modal alert. Without an outcome the end
// code picks the text, and code 0 shows nothing.
void ConduitStatusController::realLocalEndSync(int code)
{
    LogManager::logMessage(Kx::format(QStringLiteral("localEndSync; normalTermination: %d abnormalTermination: %d "
                                       "mainWindowVisibleAtStart: %d"),
                        int(mNormalTermination), int(mAbnormalTermination), int(mMainWindowVisibleAtStart)));
    if (mNormalTermination)
        mAbnormalTermination = false;

    // What this result step decides rests on the sync it reports: a
    // HotSync started while its alert is up changes these fields.
    const uint64_t generation = mSyncGeneration;
    const bool launchedForSync = !mMainWindowVisibleAtStart;
    const bool hiddenAtStart = mHiddenAtStart;
    bool aborted = false;
    bool showLog = false;

    if (mAbnormalTermination) {
        const QString text = tr("The conduitor has unexpectedly quit. Try to sync again.");
        showResultStatusLine(tr("Sync Error") + QStringLiteral(": ") + text);
        // After a forced cancel the user asked for the end, so the status line is enough.
        if (!mForcedCancel)
            aborted = runAlert(tr("Sync Error"), text, {tr("OK")}, Alert::Style::Critical) == AlertPresenter::kAborted;
    } else if (mOutcome) {
        const auto [outcome, cause] = *mOutcome;
        // Cleared before anything is shown: the next sync can store its own outcome while the
        // alert is up, and a later reset would wipe that one.
        mOutcome.reset();
        const SyncOutcomeReport report = SyncOutcomeReport::forOutcome(outcome, cause);
        if (notificationsOfferActions()) {
            showResultStatusLine(report.statusLine());
            showResultNotification(report, code, launchedForSync, hiddenAtStart);
            return;
        }
        showLog = presentOutcome(outcome, cause, code & 2, &aborted);
    } else if (code != 0) {
        // Both codes carry the error bit; code 2 has messages alone.
        const bool failed = code == 1 || code == 3;
        const QString title = failed ? tr("Sync Error") : tr("Sync complete");
        const QString text = failed
                                 ? tr("An error occurred during sync. Check the sync history for details.")
                                 : tr("Sync complete. One or more conduits logged messages. Check the sync history "
                                      "for details.");
        showResultStatusLine(title);
        // The answer is the button's index: 0 for OK, 1 for the sync history.
        const int answer = runAlert(title, text, {tr("OK"), tr("View Sync History")},
                                    failed ? Alert::Style::Critical : Alert::Style::Warning);
        aborted = answer == AlertPresenter::kAborted;
        showLog = answer == 1;
    }

    // Differs when startSync ran inside the alert's event loop. Without this check the steps below
    // could hide the window or quit in the middle of the new sync.
    if (mSyncGeneration != generation) {
        // The next sync is already shown; it ends this application when
        // this one would have.
        if (launchedForSync)
            mMainWindowVisibleAtStart = false;
        emit syncFinished(code);
        return;
    }
    if (showLog) {
        // Besides opening the log, this keeps an application started for the sync from quitting
        // below.
        mShowLog = true;
        if (hiddenAtStart && mController->window())
            mController->window()->show();
        if (launchedForSync || hiddenAtStart) {
            mController->buildDockMenu();
            mController->changeIcon(0, true);
        }
        mController->showLogWindow();
    }
    if (aborted) {
        // Only a starting HotSync closes the result (stopModalDialogs): the
        // application stays for it, and quits after it if it would have now.
        LogManager::logMessage(QStringLiteral("the result was closed by the next sync"));
        // Hands the duty to quit to the next sync: startSync reads it and marks that sync as one
        // the application was started for.
        mLaunchedForClosedResult = launchedForSync;
        emit syncFinished(code);
        return;
    }

    // The application was hidden when the sync began, so the window goes away again unless the log
    // was asked for.
    if (hiddenAtStart && !mShowLog && mController->window())
        mController->window()->hide();

    if ((mAbnormalTermination || !mShowLog) && launchedForSync) {
        LogManager::logMessage(QStringLiteral("(abnormalTermination OR !mShowLog) and !mainWindowVisibleAtStart"));
        mController->quitApplication();
    }
    emit syncFinished(code);
}

void ConduitStatusController::displayErrorAlert(const QString &text)
{
    // Both flags clear give code 0, so unless an outcome was told, the queued result step adds no
    // text of its own to this alert.
    endSync(false, false);
    showResultStatusLine(tr("Sync Error") + QStringLiteral(": ") + text);
    runAlert(tr("Sync Error"), text, {tr("OK")}, Alert::Style::Critical);
}

// Shows the result without blocking, unlike presentOutcome. If the application was not started for
// the sync, the step is over at once and syncFinished is emitted here. Otherwise a ResultWait is
// stored, and hiding, quitting and the signal wait for an answer, for the time limit or for the
// next sync.
void ConduitStatusController::showResultNotification(const SyncOutcomeReport &report, int code, bool launchedForSync,
                                                     bool hiddenAtStart)
{
    LogManager::logMessage(Kx::format(QStringLiteral("sync result: %@"), report.statusLine()));
    // One result at a time: this one takes the last one's place.
    if (mResultAlert) {
        // Taken before the old alert is deleted, so the new one can replace it on the desktop. It
        // is disconnected first, so its going cannot be taken for an answer.
        mResultNotificationId = mResultAlert->notificationId();
        mResultAlert->disconnect(this);
        delete mResultAlert;
    }
    auto *alert = new Kx::DesktopAlert(report.title, report.body, report.buttons, this);
    alert->setIconName(report.iconName);
    alert->setUrgency(Kx::DesktopAlert::Urgency(report.urgency));
    alert->setReplacesId(mResultNotificationId);
    mResultAlert = alert;
    const bool plain = report.buttons.isEmpty();
    connect(alert, &Kx::DesktopAlert::answered, this, [this, alert](const QString &answer) {
        // The answer arrives as the button's label, so this text must stay the same as the one the
        // report puts on its button.
        if (answer == tr("View Sync History")) {
            // Must be set before finishResultWait below, which quits the application when no log
            // was asked for.
            mShowLog = true;
            if (mController->window())
                mController->window()->show();
            mController->buildDockMenu();
            mController->changeIcon(0, true);
            mController->showLogWindow();
        }
        // An answer to an alert that is no longer the current one must not end the wait for its
        // successor.
        if (alert == mResultAlert)
            finishResultWait(answer);
    });
    mShowLog = false;
    alert->show();
    // Kept even after the alert is gone, so the next result still takes this one's place.
    mResultNotificationId = alert->notificationId();

    if (!launchedForSync) {
        if (hiddenAtStart && mController->window())
            mController->window()->hide();
        emit syncFinished(code);
        return;
    }
    // Set after show, and holds what the end of the wait needs, since the members may belong to
    // another sync by then.
    mResultWait = ResultWait{code, hiddenAtStart};
    if (plain) {
        // Created on first use and reused; starting it again restarts the full stay. A result with
        // buttons gets no limit and waits for its answer.
        if (!mResultWaitLimit) {
            mResultWaitLimit = new QTimer(this);
            mResultWaitLimit->setSingleShot(true);
            connect(mResultWaitLimit, &QTimer::timeout, this, [this] { finishResultWait(QString()); });
        }
        mResultWaitLimit->start(Kx::Timing::scaled(kPlainResultStay));
    }
}

void ConduitStatusController::finishResultWait(const QString &)
{
    if (mResultWaitLimit)
        mResultWaitLimit->stop();
    // The optional is the guard: whichever comes first of answer, time limit and next sync empties
    // it, and the others find nothing to do.
    if (!mResultWait)
        return;
    // Emptied before the quit and the signal, so a call that comes back here during either does
    // not repeat them.
    const ResultWait wait = *std::exchange(mResultWait, std::nullopt);
    if (wait.hiddenAtStart && !mShowLog && mController->window())
        mController->window()->hide();
    if (!mShowLog) {
        LogManager::logMessage(QStringLiteral("(abnormalTermination OR !mShowLog) and !mainWindowVisibleAtStart"));
        mController->quitApplication();
    }
    emit syncFinished(wait.code);
}

// Ends the wait without hiding or quitting, as a new sync needs the application. Calling it twice
// does no harm: stopModalDialogs queues it and startSync calls it again, and the second finds no
// wait.
void ConduitStatusController::endResultWaitForNextSync()
{
    if (mResultWaitLimit)
        mResultWaitLimit->stop();
    if (!mResultWait)
        return;
    // The application stays for the sync that is starting, and quits after
    // it as it would have now.
    const int code = std::exchange(mResultWait, std::nullopt)->code;
    LogManager::logMessage(QStringLiteral("the result was closed by the next sync"));
    mLaunchedForClosedResult = true;
    emit syncFinished(code);
}

bool ConduitStatusController::presentOutcome(SyncOutcome outcome, const QString &cause, bool conduitMessages,
                                             bool *aborted)
{
    const SyncOutcomeReport report = SyncOutcomeReport::forOutcome(outcome, cause);
    showResultStatusLine(report.statusLine());
    LogManager::logMessage(Kx::format(QStringLiteral("sync result: %@"), report.statusLine()));
    // No alert means no log request, and aborted stays untouched, so the caller has to set it to
    // false beforehand.
    if (!report.wantsModalAlert(conduitMessages))
        return false;
    const int answer = runAlert(report.title, report.body, report.buttons, report.style);
    *aborted = answer == AlertPresenter::kAborted;
    // Index 1, the second button, asks for the log.
    return answer == 1;
}

void ConduitStatusController::terminateUI()
{
    // Outside a sync the request is ignored, so a late call does not close an application the user
    // is working with.
    if (!mDoingSync)
        return;
    LogManager::logMessage(QStringLiteral("terminateUI"));
    mController->quitApplication();
}

// --- texts and progress

void ConduitStatusController::setUserText(const QString &name)
{
    mUserField->setText(Kx::format(tr("Synchronizing \"%@\"..."), name));
}

void ConduitStatusController::setConduitName(const QString &name)
{
    mConduitNameField->setText(name);
}

QString ConduitStatusController::fittedStatusText(const QString &text, const QFont &font, int fieldWidth)
{
    const QFontMetrics metrics(font);
    if (text.isEmpty() || metrics.horizontalAdvance(text) <= fieldWidth)
        return text;
    const QString dots = QStringLiteral("...");
    // Leaves room for the dots and the margin: a 200-pixel field with dots 9 pixels wide has 200 -
    // 9 - 6 = 185 for the text. In a field too narrow even for the dots this is negative, the loop
    // cuts everything and the dots alone are returned.
    const int room = fieldWidth - metrics.horizontalAdvance(dots) - kStatusFieldMargin;
    QString cut = text;
    while (!cut.isEmpty() && metrics.horizontalAdvance(cut) > room)
        cut.chop(1);
    return cut + dots;
}

void ConduitStatusController::showStatusText(const QString &text)
{
    // The tooltip keeps the full text, since the field may show a shortened one. The cut is
    // measured against the width at this moment and is not redone here on a resize.
    mStatusField->setToolTip(text);
    mStatusField->setText(fittedStatusText(text, mStatusField->font(), mStatusField->width()));
}

void ConduitStatusController::setStatusText(const QString &text)
{
    // Null means that no text was sent, so both the field and the bar stay as they are.
    if (text.isNull())
        return;
    // A text may carry progress between double percent signs: "%%3%%10%%Reading" splits into an
    // empty part, 3, 10 and Reading, so the bar shows 3 of 10 and the field Reading. The first
    // part, and those after the fourth, are ignored.
    const QStringList parts = text.split(QStringLiteral("%%"));
    if (parts.size() >= 4) {
        const int current = parts.at(1).trimmed().toInt();
        // A maximum that is negative or no number becomes 0, which turns the bar to its busy look.
        const int maximum = std::max(0, parts.at(2).trimmed().toInt());
        mInConduitProgressIndicator->setRange(0, maximum);
        mInConduitProgressIndicator->setValue(std::clamp(current, 0, maximum));
        showStatusText(parts.at(3));
        return;
    }
    // Two or three parts are no progress form: show the text as it came.
    mInConduitProgressIndicator->setRange(0, 0);
    showStatusText(text);
}

void ConduitStatusController::setStatusTextWithProgress(const QString &text, double currentValue, double maxValue)
{
    // Limited to the range of int before the conversion, which would be undefined for a larger
    // double.
    const int maximum = int(std::clamp(maxValue, 0.0, double(std::numeric_limits<int>::max())));
    // A value past the end is held at the maximum: 12 of 10 shows as 10.
    const int current = int(std::clamp(std::min(maxValue, currentValue), 0.0, double(maximum)));
    mInConduitProgressIndicator->setRange(0, maximum);
    mInConduitProgressIndicator->setValue(current);
    // The bar moves even when no text came along; the last text then stays.
    if (!text.isNull())
        showStatusText(text);
}

void ConduitStatusController::setProgressIndeterminate()
{
    // Qt draws a bar with the range 0 to 0 as busy, with no share shown.
    for (QProgressBar *bar : {mProgressIndicator, mInConduitProgressIndicator, mDockProgressIndicator.get()})
        bar->setRange(0, 0);
    badgeAppIcon();
}

void ConduitStatusController::setProgressMaximumValue(int maximum)
{
    // Covers the overall bar and its dock copy; the conduit's own bar gets its range from the
    // status texts.
    for (QProgressBar *bar : {mProgressIndicator, mDockProgressIndicator.get()})
        bar->setRange(0, std::max(0, maximum));
}

void ConduitStatusController::setProgressCurrentValue(int current)
{
    // QProgressBar ignores a value outside its range, so without the clamp an overshoot would
    // leave the bar standing at its last value.
    for (QProgressBar *bar : {mProgressIndicator, mDockProgressIndicator.get()})
        bar->setValue(std::clamp(current, bar->minimum(), bar->maximum()));
    badgeAppIcon();
}

void ConduitStatusController::badgeAppIcon()
{
    // The window icon stands in for the dock tile: the normal icon with the
    // overall bar across its bottom.
    const int side = 128 * mFudgeFactor;
    QPixmap icon = QIcon::fromTheme(QStringLiteral("corvane")).pixmap(side, side);
    // Without a themed icon the bar is painted on an empty square, so progress still shows.
    if (icon.isNull()) {
        icon = QPixmap(side, side);
        icon.fill(Qt::transparent);
    }
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Flush with the lower edge: a side of 512 and a height of 80 put it at 432. grab renders the
    // widget without it being on screen.
    painter.drawPixmap(0, side - mDockProgressIndicator->height(), mDockProgressIndicator->grab());
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    if (mController->window())
        mController->window()->setWindowIcon(QIcon(icon));
}

void ConduitStatusController::setupMenus(bool enabled)
{
    if (!mController->window())
        return;
    // Switches the top-level entries, which puts whole menus out of reach during a sync.
    for (QAction *action : mController->window()->menuBar()->actions())
        action->setEnabled(enabled);
}

// --- last sync dates

void ConduitStatusController::setLastSyncDateForConduit(std::optional<uint32_t> creator)
{
    // Calls arrive on the main thread already; the user manager is written
    // from here.
    setDate(creator);
}

void ConduitStatusController::setDate(std::optional<uint32_t> creator)
{
    UserManager *manager = UserManager::defaultManager();
    // Read first and written at the end, so the new date goes on top of what is stored now and not
    // over an older copy.
    manager->readPreferences();
    const uint32_t userID = manager->getCurrentPalmUserID();
    const QDateTime now = Kx::currentDateTime();
    if (creator) {
        // A creator no installed conduit has is dropped, and nothing is written.
        if (!mController->model() || !mController->model()->hasConduitWithCreator(*creator))
            return;
        manager->setLastSyncTime(userID, *creator, now);
    } else {
        // No creator stands for the sync as a whole, so the date goes to the user.
        manager->setLastUserSyncTime(userID, now);
    }
    manager->writePreferences();
}

// --- liveness and cancel

void ConduitStatusController::periodicTask()
{
    badgeAppIcon();
    if (!conduitorAnswers()) {
        // Set before localEndSync, which works out the result from it at once. That call also
        // stops this timer, so a dead host is reported one time.
        mAbnormalTermination = true;
        localEndSync(false, false);
        return;
    }
    // The host answers, but the name that takes the monitor's cancel does not. The sync ends here
    // as abnormal, and the host, still running, is told to cancel.
    if (!Kx::nameAnswers(Kx::busNameFor(QString::fromLatin1(kMonitorCancelName)), kLivenessTimeout)) {
        mAbnormalTermination = true;
        localEndSync(false, false);
        sendToConduitor("cancelSync");
    }
}

void ConduitStatusController::cancelSyncAction()
{
    // Started before the liveness check, so the forced end is on its way whatever that check
    // finds. Any localEndSync stops it again.
    mCancelTimer->setInterval(Kx::Timing::scaled(kForcedCancelDelay));
    mCancelTimer->start();
    const bool hostAnswers = conduitorAnswers();
    if (mDoingSync) {
        if (!hostAnswers) {
            // A host that is already gone cannot confirm, so the sync ends here as a normal one,
            // without the alert about an unexpected quit. What may be left of the process is
            // killed 100 ms later.
            endSync(false, false);
            QTimer::singleShot(Kx::Timing::scaled(kTerminateAfterCancelDelay), this,
                               &ConduitStatusController::terminateConduitor);
        } else {
            // One request is enough; startSync enables the button again.
            mCancelButton->setEnabled(false);
            sendToConduitor("cancelSync");
        }
    } else if (hostAnswers) {
        // No sync is shown, yet the host is up, so it is told to end rather than to cancel.
        sendToConduitor("terminateSync");
    }
}

void ConduitStatusController::cancelTask()
{
    const QDateTime now = Kx::currentLocalDateTime();
    const QString timeText = QString::asprintf("%02d:%02d:%02d", now.time().hour(), now.time().minute(),
                                               now.time().second());
    QString dateFormat = Kx::UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("NSShortTimeDateFormatString"));
    // A date format in the user's settings wins; without one the locale's short form is used.
    const QString dateText = dateFormat.isEmpty() ? QLocale().toString(now.date(), QLocale::ShortFormat)
                                                  : QLocale().toString(now.date(), dateFormat);
    const QString line = Kx::format(tr("Sync cancelled at %@"),
                                    Kx::format(QStringLiteral("%@ (%@)"), timeText, dateText));
    LogManager::logMessage(Kx::format(QStringLiteral("adding string to log: %@"), line));
    // Conduitor, the log's usual writer, is being stopped: the line is
    // this program's to write.
    if (!LogManager::manager()->appendEntryToUserLog(line, 0, false))
        LogManager::logMessage(QStringLiteral("could not add the cancel line to the sync log"));

    LogManager::logMessage(QStringLiteral("Canceling sync forcefully"));
    // All three flags must be set before localEndSync: noteSyncResult reads the first and the last
    // to store a failure, and mForcedCancel later keeps the alert away. A normal flag left
    // standing would outrank the abnormal one.
    mAbnormalTermination = true;
    mForcedCancel = true;
    mNormalTermination = false;
    terminateConduitor();
    localEndSync(false, false);
}

QString ConduitStatusController::conduitorExecutablePath() const
{
    // A path that has been set wins over the one inside the bundle. The result also decides which
    // processes terminateConduitor kills.
    if (!mConduitorExecutablePath.isEmpty())
        return mConduitorExecutablePath;
    return Kx::Bundle::mainBundle().sharedSupportPath() + QStringLiteral("/Conduitor.app/Contents/Linux/Conduitor");
}

void ConduitStatusController::terminateConduitor()
{
    // By executable path: a Conduitor that hangs may no longer own its bus
    // name, and another user's or another copy's program of that name is
    // not ours to end.
    for (const Kx::ProcessInfo &process : Kx::processesWithExecutable(conduitorExecutablePath())) {
        // SIGKILL cannot be caught, so even a hung Conduitor ends, but it gets no chance to tidy
        // up or to send its end message.
        if (!Kx::signalProcess(process, SIGKILL))
            LogManager::logMessage(Kx::format(QStringLiteral("could not end Conduitor (%@)"), QString::number(process.pid)));
    }
}

// --- UIStatusProtocol

bool ConduitStatusController::isBusy() const
{
    // The same test that startSync refuses on, so the busy answer and a start agree. It is called
    // from the busy name's thread as well as the main one.
    return mController->preventSync();
}

void ConduitStatusController::stopModalDialogs()
{
    // Called right here and not queued, as the main thread may be sitting in the very dialog to be
    // closed.
    mController->killModalDialog();
    // A result waited for in no modal loop ends the same way; queued, as
    // this runs on the busy name's thread. The next sync's start, which
    // follows, finds the wait over.
    QMetaObject::invokeMethod(this, [this] { endResultWaitForNextSync(); }, Qt::QueuedConnection);
}

// --- handheld questions

bool ConduitStatusController::verifyPassword(const QByteArray &password, uint32_t)
{
    // A handheld without a password has nothing to confirm.
    if (password.isEmpty())
        return true;
    // With no display and nobody watching the alerts the question could not be answered, so it
    // fails at once instead of holding the host up until the time limit.
    const QString platform = QGuiApplication::platformName();
    if ((platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) &&
        !AlertPresenter::shared().isWatched()) {
        LogManager::logMessage(QStringLiteral("no display to ask for the handheld's password on"));
        return false;
    }
    // The handheld stays awake while the user types.
    QTimer keepAlive;
    keepAlive.setInterval(Kx::Timing::scaled(kKeepAliveInterval));
    // The pings are sent from the dialog's own event loop and stop when the timer goes out of
    // scope on return.
    connect(&keepAlive, &QTimer::timeout, this, &ConduitStatusController::keepDeviceAliveTask);
    keepAlive.start();

    QInputDialog sheet(mController->window());
    sheet.setObjectName(QStringLiteral("passwordSheet"));
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setWindowTitle(tr("Handheld Password"));
    sheet.setLabelText(tr("This handheld has a password. Enter it to synchronize over the network:"));
    sheet.setTextEchoMode(QLineEdit::Password);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // An unanswered sheet is rejected after 120 seconds, which counts as a wrong password, so the
    // host is not left waiting.
    connect(&giveUp, &QTimer::timeout, &sheet, &QDialog::reject);
    giveUp.start(Kx::Timing::scaled(kPasswordTimeout));
    const int code = AlertPresenter::shared().exec(&sheet);
    giveUp.stop();
    // The handheld's password arrives encoded, so the typed one is encoded the same way and the
    // two byte arrays compared. A sheet that was not accepted fails whatever was typed.
    const bool matches =
        code == QDialog::Accepted && UserManager::encodePassword(sheet.textValue()) == password;
    // Empties the field as soon as the comparison is done.
    sheet.setTextValue(QString());
    return matches;
}

void ConduitStatusController::checkSetupAssistantsWithCurrentPalmUserID()
{
    if (Kx::UserDefaults::standardUserDefaults().boolForKey(
            QStringLiteral("Suppress Setup Assistants for New Handhelds")))
        return;
    // The runner is optional; without one the call does nothing.
    if (const auto &runner = mController->setupAssistantRunner())
        runner();
}

void ConduitStatusController::keepDeviceAliveTask()
{
    sendToConduitor("pingDevice");
}

bool ConduitStatusController::selectUser()
{
    QTimer keepAlive;
    keepAlive.setInterval(Kx::Timing::scaled(kKeepAliveInterval));
    connect(&keepAlive, &QTimer::timeout, this, &ConduitStatusController::keepDeviceAliveTask);
    // Lives on the stack for the whole call, so the handheld is pinged for as long as either
    // window is open.
    keepAlive.start();
    const bool known = mController->model() && !mController->model()->handhelds().isEmpty();
    return known ? runSelectUserWindow() : runNoUserWindow();
}

bool ConduitStatusController::runSelectUserWindow()
{
    QDialog window(mController->window());
    window.setObjectName(QStringLiteral("selectUserWindow"));
    window.setWindowTitle(tr("Select User"));
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(tr("Select the user for this handheld:")));
    auto *table = new QTableWidget(0, 1, &window);
    table->setObjectName(QStringLiteral("selectUserTable"));
    table->setHorizontalHeaderLabels({tr("Name")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(table);
    auto *countDown = new QLabel(&window);
    countDown->setObjectName(QStringLiteral("countDownField"));
    layout->addWidget(countDown);
    auto *buttons = new QDialogButtonBox(&window);
    QPushButton *newUser = buttons->addButton(tr("New User..."), QDialogButtonBox::ActionRole);
    newUser->setObjectName(QStringLiteral("newUserButton"));
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    QPushButton *ok = buttons->addButton(QDialogButtonBox::Ok);
    layout->addWidget(buttons);

    // Refills the whole table, also after a user was added, and selects the controller's current
    // handheld when its index lies within the list.
    const auto updateTable = [this, table] {
        const QStringList names = mController->model()->handheldNames();
        table->setRowCount(int(names.size()));
        for (int row = 0; row < names.size(); ++row)
            table->setItem(row, 0, new QTableWidgetItem(names.at(row)));
        const int selected = mController->indexOfSelectedHandheld();
        if (selected >= 0 && selected < names.size())
            table->selectRow(selected);
    };
    updateTable();

    int secondsRemaining = kSelectUserSeconds;
    QTimer countdownTimer;
    countdownTimer.setInterval(Kx::Timing::scaled(kCountdownInterval));
    const auto showRemaining = [&] {
        countDown->setText(Kx::format(tr("Seconds remaining: %d"), secondsRemaining));
    };
    showRemaining();
    // The first number is shown before the timer starts: 30 at once, 29 after one second and 1
    // after 29. The thirtieth tick finds 0 and closes the window.
    --secondsRemaining;
    // The lambdas use this function's locals by reference. That holds because the window runs in
    // exec below and the timer does not outlive the function.
    connect(&countdownTimer, &QTimer::timeout, &window, [&] {
        if (secondsRemaining > 0) {
            showRemaining();
            --secondsRemaining;
            return;
        }
        countdownTimer.stop();
        window.done(1);
    });
    countdownTimer.start();

    const auto accept = [&] {
        const QList<QTableWidgetItem *> selection = table->selectedItems();
        // With no row selected OK does nothing, and the window stays open.
        if (selection.isEmpty())
            return;
        UserManager *manager = UserManager::defaultManager();
        uint32_t userID = 0;
        // An answer of 0 means the name was found. The chosen user then becomes the current one
        // and is written out before the window closes.
        if (manager->getIDFromName(selection.first()->text(), &userID) == 0) {
            manager->setCurrentPalmUserID(userID);
            manager->writePreferences();
        }
        window.done(0);
    };
    connect(ok, &QPushButton::clicked, &window, accept);
    connect(table, &QTableWidget::cellDoubleClicked, &window, accept);
    connect(cancel, &QPushButton::clicked, &window, [&] { window.done(1); });
    connect(newUser, &QPushButton::clicked, &window, [&] {
        // The countdown rests while a name is typed, so the window cannot close beneath the sheet.
        // It starts again from the full 30 seconds, whether or not a name was given.
        countdownTimer.stop();
        QInputDialog sheet(&window);
        sheet.setObjectName(QStringLiteral("newuserSheet"));
        sheet.setWindowModality(Qt::WindowModal);
        sheet.setLabelText(tr("Name of the new handheld user:"));
        sheet.setTextValue(QString());
        const int code = AlertPresenter::shared().exec(&sheet);
        secondsRemaining = kSelectUserSeconds;
        countdownTimer.start();
        const QString name = sheet.textValue().trimmed();
        if (code == QDialog::Accepted && !name.isEmpty()) {
            mController->model()->addHandheldWithName(name);
            copyPalmAppToHandheld(name);
            // The sync flag is lowered for the update, which localEndSync likewise makes after
            // clearing it, and raised again at once because the sync is still going on.
            mController->setDoingSync(false);
            mController->updateUserManagerNotification();
            mController->setDoingSync(true);
            updateTable();
            // updateTable selected the controller's handheld, so the user just added is picked
            // here by name, ready for OK.
            for (int row = 0; row < table->rowCount(); ++row) {
                if (table->item(row, 0)->text() == name)
                    table->selectRow(row);
            }
        }
    });

    const int response = AlertPresenter::shared().exec(&window);
    countdownTimer.stop();
    return response == 0;
}

bool ConduitStatusController::runNoUserWindow()
{
    const std::optional<QString> added = NoHandheldDialog::run(mController->window(), [this](const QString &userName) {
        // A name already in use makes that existing user current.
        (void)mController->model()->addHandheldWithName(userName);
        UserManager *manager = UserManager::defaultManager();
        uint32_t userID = 0;
        // Looked up by name, so the ID is right for a new user and for one that existed; false
        // tells the dialog that no such user came about.
        if (manager->getIDFromName(userName, &userID) != 0)
            return false;
        manager->setCurrentPalmUserID(userID);
        manager->writePreferences();
        return true;
    });
    // Without a user there is nothing to synchronise with, and the host gets false.
    if (!added)
        return false;
    copyPalmAppToHandheld(*added);
    return true;
}

void ConduitStatusController::copyPalmAppToHandheld(const QString &userName)
{
    UserManager *manager = UserManager::defaultManager();
    uint32_t userID = 0;
    if (manager->getIDFromName(userName, &userID) != 0)
        return;
    bool installed = false;
    // The mark set at the end makes this a one-time step for each user; a lookup that fails ends
    // it too.
    if (manager->palmAppInstalled(userID, &installed) != 0 || installed)
        return;
    const QString source = Kx::Bundle::mainBundle().pathForResource(QStringLiteral("Corvane"), QStringLiteral("prc"));
    if (source.isEmpty())
        return;
    QString folder;
    // Placed in this user's install folder, so the file is meant for the handheld with that ID and
    // no other.
    if (manager->copyFilesToInstallDirectoryString(userID, &folder) != 0)
        return;
    (void)QFile::copy(source, folder + QLatin1Char('/') + QFileInfo(source).fileName());
    manager->setPalmAppInstalled(userID, true);
    manager->writePreferences();
}
