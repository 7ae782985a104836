/*
 * Shows one engine's run in a window and turns button clicks into engine steps: an optional intro,
 * the assistants' pages, then a closing message. The factory builds the window, fills it and
 * allows one at a time through gRunningWindow. The window is used either modeless, through
 * showWindow(), or modally, through runModalWithTimeout(), where a repeating timer counts idle
 * time and also ends the run once needToCancel is set. The controller owns the engine until
 * close() drops it; a controller destroyed without close() applies an unfinished run instead.
 */
#include "KxSetupWindowController.h"

#include "AlertPresenter.h"
#include "Clock.h"
#include "Format.h"
#include "KxSetupAssistant.h"
#include "KxSetupAssistantEngine.h"
#include "KxSetupAssistantsMenus.h"
#include "LogManager.h"
#include "Timing.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using namespace std::chrono_literals;

// One countdown step; Kx::Timing scales it before use, both for the timer and for measuring
// elapsed time.
constexpr std::chrono::milliseconds kAutoDismissTick = 1s;
// Added to the row number to make the widgets' object names: row 2 has bullet102, text202 and
// status302.
constexpr int kBulletTag = 100;
constexpr int kTextTag = 200;
constexpr int kStatusTag = 300;

// Set by the factory and cleared by close() or the destructor.
KxSetupWindowController *gRunningWindow = nullptr;

void debugMessage(const QString &text)
{
    LogManager::logMessage(text);
}

// The window's images carry their classic names; the resources are PNG.
QPixmap image(const QString &name)
{
    // The last extension is replaced: "DotBlue.tif" is loaded from
    // ":/SetupAssistants/DotBlue.png".
    return QPixmap(QStringLiteral(":/SetupAssistants/") + QFileInfo(name).completeBaseName() +
                   QStringLiteral(".png"));
}

// Closing the window from its title bar or with Escape is the
// configure-manually button, which asks first.
class SetupDialog : public QDialog
{
public:
    explicit SetupDialog(KxSetupWindowController *controller)
        : mController(controller)
    {
    }
    // QDialog::reject() is not called, so Escape alone cannot end exec(); the controller decides
    // when the dialog ends.
    void reject() override
    {
        if (mController)
            mController->closeSetup();
    }
    void closeEvent(QCloseEvent *event) override
    {
        // Ignoring the event keeps the window open until closeSetup() has settled the matter.
        event->ignore();
        reject();
    }

private:
    QPointer<KxSetupWindowController> mController;
};

} // namespace

bool KxSetupWindowController::isRunning()
{
    return gRunningWindow != nullptr;
}

KxSetupWindowController *KxSetupWindowController::runningWindow()
{
    return gRunningWindow;
}

int KxSetupWindowController::abortedResult()
{
    return AlertPresenter::kAborted;
}

KxSetupWindowController *KxSetupWindowController::setupWindowControllerWithEngine(
    std::unique_ptr<KxSetupAssistantEngine> engine, Intro intro)
{
    // With a window already up, the caller gets that one, and the engine passed in is destroyed
    // with the parameter.
    if (gRunningWindow)
        return gRunningWindow;
    if (!engine)
        return nullptr;
    auto *controller = new KxSetupWindowController(std::move(engine), intro);
    // Registered before the window is built, so isRunning() is already true when awakeFromNib()
    // brings up the first page.
    gRunningWindow = controller;
    controller->buildWindow();
    controller->awakeFromNib();
    return controller;
}

void KxSetupWindowController::cancelSetup()
{
    debugMessage(QStringLiteral("setup assistants, cancelSetup"));
    if (gRunningWindow)
        gRunningWindow->_cancelSetupAndClose();
}

KxSetupWindowController::KxSetupWindowController(std::unique_ptr<KxSetupAssistantEngine> engine, Intro intro)
    : m_Engine(std::move(engine))
    , showIntro(intro == Intro::Show)
{
    m_Engine->setUI(this);
}

KxSetupWindowController::~KxSetupWindowController()
{
    if (gRunningWindow == this)
        gRunningWindow = nullptr;
    // Released while it still has its run: the run is applied, as the user
    // left it.
    if (m_Engine) {
        // The engine is detached first, so that finishing the run does not call back into a
        // controller that is being destroyed.
        m_Engine->setUI(nullptr);
        if (!m_Engine->isFinished())
            m_Engine->finishSetup();
        m_Engine.reset();
    }
    // The dialog has no parent, so it is deleted here. The engine goes before it, while the view
    // enclosing the assistants' pages still exists.
    delete mWindow.data();
}

void KxSetupWindowController::buildWindow()
{
    mWindow = new SetupDialog(this);
    mWindow->setObjectName(QStringLiteral("setupAssistantsWindow"));
    mWindow->setWindowTitle(tr("Setup Assistants"));

    auto *rows = new QGridLayout;
    // All kRows rows are made whatever the size of the run; awakeFromNib() hides the ones it does
    // not need.
    for (int i = 0; i < kRows; ++i) {
        auto *bullet = new QLabel;
        bullet->setObjectName(QStringLiteral("bullet%1").arg(kBulletTag + i));
        bullet->setFixedSize(16, 16);
        auto *text = new QLabel;
        text->setObjectName(QStringLiteral("text%1").arg(kTextTag + i));
        auto *mark = new QLabel;
        mark->setObjectName(QStringLiteral("status%1").arg(kStatusTag + i));
        mark->setFixedSize(16, 16);
        rows->addWidget(bullet, i, 0);
        rows->addWidget(text, i, 1);
        rows->addWidget(mark, i, 2);
        bullets.append(bullet);
        texts.append(text);
        status.append(mark);
    }
    // The empty row after the last one takes the spare height and keeps the list at the top.
    rows->setRowStretch(kRows, 1);

    messageText = new QLabel;
    messageText->setObjectName(QStringLiteral("messageText"));
    messageText->setWordWrap(true);
    assistantView = new QFrame;
    assistantView->setObjectName(QStringLiteral("assistantView"));
    assistantView->setFrameShape(QFrame::StyledPanel);
    assistantView->setMinimumSize(420, 300);
    // This layout holds the intro; the same view is later given to the engine as the enclosure for
    // the assistants' pages.
    auto *boxLayout = new QVBoxLayout(assistantView);

    introView = new QWidget;
    introView->setObjectName(QStringLiteral("introView"));
    auto *introLayout = new QVBoxLayout(introView);
    auto *introText = new QLabel(
        tr("The setup assistants help you set up the conduits that synchronize your handheld with this computer.\n\n"
           "Click \"Proceed\" to begin."));
    introText->setWordWrap(true);
    introLayout->addWidget(introText);
    introLayout->addStretch();
    boxLayout->addWidget(introView);

    summaryText = new QLabel;
    summaryText->setObjectName(QStringLiteral("summaryText"));
    summaryText->setWordWrap(true);
    progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("progress"));
    progress->setTextVisible(false);
    autoDismissText = new QLabel;
    autoDismissText->setObjectName(QStringLiteral("autoDismissText"));

    configManuallyButton = new QPushButton(tr("Configure Manually"));
    configManuallyButton->setObjectName(QStringLiteral("configManuallyButton"));
    goBackButton = new QPushButton(tr("Go Back"));
    goBackButton->setObjectName(QStringLiteral("goBackButton"));
    continueButton = new QPushButton(tr("Continue"));
    continueButton->setObjectName(QStringLiteral("continueButton"));
    // Push buttons in a QDialog are auto-default, so Return typed in an assistant's field could
    // press one. The final OK is made the default explicitly in continueSetup().
    continueButton->setAutoDefault(false);
    goBackButton->setAutoDefault(false);
    configManuallyButton->setAutoDefault(false);
    connect(continueButton, &QPushButton::clicked, this, &KxSetupWindowController::continueSetup);
    connect(goBackButton, &QPushButton::clicked, this, &KxSetupWindowController::goBack);
    connect(configManuallyButton, &QPushButton::clicked, this, &KxSetupWindowController::closeSetup);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(configManuallyButton);
    buttons->addStretch();
    buttons->addWidget(goBackButton);
    buttons->addWidget(continueButton);

    auto *right = new QVBoxLayout;
    right->addWidget(messageText);
    right->addWidget(assistantView, 1);
    right->addWidget(summaryText);
    right->addWidget(progress);
    right->addWidget(autoDismissText);
    right->addLayout(buttons);

    // Installing this layout on the dialog gives the widgets created above without a parent their
    // owner.
    auto *main = new QHBoxLayout(mWindow);
    main->addLayout(rows);
    main->addLayout(right, 1);
}

bool KxSetupWindowController::introShown() const
{
    // isHidden() reflects an explicit hide(), so the answer is right even before the window itself
    // is on screen; isVisible() would be false until then.
    return introView && !introView->isHidden();
}

void KxSetupWindowController::awakeFromNib()
{
    progress->hide();
    summaryText->hide();
    // With the intro, the engine does not begin until Proceed is clicked; without it, beginSetup()
    // is called further down, once the rows are filled.
    if (showIntro) {
        introView->show();
        goBackButton->hide();
        continueButton->setText(tr("Proceed"));
    } else {
        introView->hide();
    }
    for (int i = 0; i < kRows; ++i) {
        status[i]->hide();
        if (i >= m_Engine->numAssistants()) {
            bullets[i]->hide();
            texts[i]->hide();
        } else {
            texts[i]->setText(m_Engine->assistantName(i));
        }
    }
    messageText->setText(m_Engine->setupMessage());
    autoDismissText->hide();
    if (!showIntro)
        m_Engine->beginSetup(assistantView);
    updateButtons();
}

void KxSetupWindowController::setBullet(const QString &name)
{
    // The index is -1 before the run begins, and a run may have more assistants than there are
    // rows; in both cases there is no bullet to change.
    const int index = m_Engine ? m_Engine->curAssistantIndex() : -1;
    if (index >= 0 && index < kRows)
        bullets[index]->setPixmap(image(name));
}

void KxSetupWindowController::updateButtons()
{
    // Done ahead of the early return, so the countdown restarts on the intro page too.
    resetAutoDismissTimer();
    if (introShown() || !m_Engine)
        return;
    goBackButton->show();
    goBackButton->setEnabled(!m_Engine->isFirstAssistant());
    // In a run of three, the button reads Continue at indexes 0 and 1 and Finish at index 2.
    continueButton->setText(m_Engine->isLastAssistant() ? tr("Finish") : tr("Continue"));
    continueButton->setEnabled(true);
    const int index = m_Engine->curAssistantIndex();
    if (index >= 0 && index < kRows) {
        setBullet(QStringLiteral("DotBlue.tif"));
        QFont bold = QApplication::font();
        bold.setBold(true);
        texts[index]->setFont(bold);
    }
    updateStatus();
    if (KxSetupAssistant *assistant = m_Engine->curAssistant())
        assistant->setUI(this);
}

void KxSetupWindowController::updateStatus()
{
    if (m_Engine) {
        // Asks the current assistant again, since its choice can change while its page is up.
        if (KxSetupAssistant *assistant = m_Engine->curAssistant())
            enableAssistant(assistant->willInstall());
    }
}

void KxSetupWindowController::enableAssistant(bool willInstall)
{
    // A change of the install state counts as user activity and restarts the countdown.
    resetAutoDismissTimer();
    const int index = m_Engine ? m_Engine->curAssistantIndex() : -1;
    if (index < 0 || index >= kRows)
        return;
    status[index]->setPixmap(image(willInstall ? QStringLiteral("install.tif") : QStringLiteral("noinstall.tif")));
    status[index]->show();
}

// Handles the one button in its three roles: OK after the run, Proceed on the intro, and Continue
// or Finish on an assistant's page.
void KxSetupWindowController::continueSetup()
{
    if (done) {
        if (mIsModal) {
            debugMessage(QStringLiteral("Calling stopModalWithCode"));
            // This just makes exec() return; runModalWithTimeout() then does the closing.
            mWindow->done(kModalOK);
        } else {
            close();
        }
        return;
    }
    if (introShown()) {
        introView->hide();
        m_Engine->beginSetup(assistantView);
        updateButtons();
        return;
    }
    // The bullet and the status mark are set before the step because both go to the row of the
    // current index, which the step may move.
    setBullet(QStringLiteral("DotGray.tif"));
    updateStatus();
    if (!m_Engine->continueSetup())
        return;
    if (!m_Engine->isFinished()) {
        updateButtons();
        return;
    }
    configManuallyButton->hide();
    goBackButton->hide();
    continueButton->setText(tr("OK"));
    continueButton->setEnabled(true);
    continueButton->setDefault(true);
    continueButton->setFocus();
    // A modal run is followed by the sync, so its text speaks of continuing; otherwise the user is
    // told how to start one.
    summaryText->setText(mIsModal ? tr("Your conduits are now configured.\n\nClick \"OK\" to continue synchronizing.")
                                  : tr("Your conduits are now configured.\n\nPress the HotSync button on your "
                                       "cradle/cable to synchronize. Or click \"OK\" to close this window and "
                                       "synchronize later."));
    summaryText->show();
    // From here on OK and the title bar both lead to closing without a question, and
    // _cancelSetupAndClose() leaves the engine alone.
    done = true;
}

void KxSetupWindowController::goBack()
{
    if (!m_Engine)
        return;
    setBullet(QStringLiteral("DotGray.tif"));
    updateStatus();
    // The assistant being left is detached before the step, while curAssistant() still answers it.
    // updateButtons() then attaches the one that becomes current.
    if (KxSetupAssistant *assistant = m_Engine->curAssistant())
        assistant->setUI(nullptr);
    m_Engine->goBack();
    updateButtons();
}

void KxSetupWindowController::showProgress(bool show, const QString &message)
{
    progress->setVisible(show);
    summaryText->setVisible(show);
    if (show) {
        goBackButton->setEnabled(false);
        configManuallyButton->setEnabled(false);
        continueButton->setEnabled(false);
        summaryText->setText(message);
        // An empty range turns the bar into a busy indicator, as the length of the work is not
        // known.
        progress->setRange(0, 0);
    }
}

// Decides what a request to close means: after the run it just closes, on the intro it cancels
// without asking, and on an assistant's page the user must confirm, as choices would be lost.
void KxSetupWindowController::closeSetup()
{
    if (done) {
        needToCancel = true;
        // Outside a modal run nothing ticks to act on the flag.
        if (!mIsModal)
            close();
        return;
    }
    if (introShown()) {
        needToCancel = true;
        _cancelSetupAndClose();
        return;
    }
    // The sheet runs a nested event loop in which another close request can arrive; this keeps a
    // second sheet from opening.
    if (confirmCloseShowing)
        return;
    confirmCloseShowing = true;
    const QString menuTitle = KxSetupAssistantsMenus::runSetupAssistantMenuItemString();
    QMessageBox sheet(mWindow);
    // The sheet lives on the stack. The pointer is set just while it is up, so that abortModal()
    // can end it from a timer tick.
    mConfirmSheet = &sheet;
    sheet.setObjectName(QStringLiteral("confirmCloseSheet"));
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setIcon(QMessageBox::Warning);
    sheet.setText(tr("Are you sure you wish to close the setup assistants and configure your conduits manually?"));
    // The menu title goes in as a value, so the finished text is shown as
    // it stands.
    sheet.setInformativeText(
        Kx::format(tr("Any configuration information and changes you have made will be lost. You can run the "
                      "assistants later by choosing the \"%@\" command from the \"Help\" menu or configure conduits "
                      "in the \"Corvane for Palm OS\" window."),
                   menuTitle));
    QPushButton *cancel = sheet.addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPushButton *closeButton = sheet.addButton(tr("Close"), QMessageBox::DestructiveRole);
    // Return picks Cancel, the choice that loses nothing.
    sheet.setDefaultButton(cancel);
    const int code = AlertPresenter::shared().exec(&sheet);
    mConfirmSheet = nullptr;
    // The sheet was ended from outside and not answered, so no choice is acted on.
    if (code == AlertPresenter::kAborted) {
        confirmCloseShowing = false;
        return;
    }
    // Anything other than the Close button counts as keeping the window.
    confirmCloseAlertDidEnd(sheet.clickedButton() == closeButton);
}

void KxSetupWindowController::confirmCloseAlertDidEnd(bool closeChosen)
{
    if (closeChosen) {
        needToCancel = true;
        _cancelSetupAndClose();
    } else {
        // The user chose to stay, so the countdown starts over in full.
        resetAutoDismissTimer();
    }
    confirmCloseShowing = false;
}

void KxSetupWindowController::_cancelSetupAndClose()
{
    debugMessage(QStringLiteral("_cancelSetupAndClose"));
    // A run that is done or finished has been applied, so there is nothing left to discard.
    if (!done && m_Engine && !m_Engine->isFinished()) {
        debugMessage(QStringLiteral("canceling the engine"));
        m_Engine->cancelSetup();
    }
    if (!mIsModal) {
        close();
    } else if (!autoDismissTimer) {
        // Without a time-out no tick would ever end the modal run.
        needToCancel = true;
        abortModal();
    } else {
        // The next timer tick sees the flag and ends the modal run, so the window goes up to one
        // tick later.
        needToCancel = true;
    }
}

void KxSetupWindowController::abortModal()
{
    // The sheet's event loop is nested in the window's, so it is ended first; the window's exec()
    // cannot return before the inner loop has.
    if (mConfirmSheet) {
        mConfirmSheet->done(AlertPresenter::kAborted);
        confirmCloseShowing = false;
    }
    if (mWindow)
        mWindow->done(AlertPresenter::kAborted);
}

void KxSetupWindowController::close()
{
    // Several paths lead here, and runModalWithTimeout() always calls this after exec(), so a
    // repeated call must do nothing.
    if (mClosed)
        return;
    mClosed = true;
    debugMessage(QStringLiteral("setup assistants 'close'. releasing the engine."));
    // Dropping the engine here means the destructor finds none and does not apply the run. That is
    // what separates closing from a plain delete.
    if (m_Engine) {
        m_Engine->setUI(nullptr);
        m_Engine.reset();
    }
    if (notifyOnClose)
        *notifyOnClose = true;
    debugMessage(QStringLiteral("calling [super close]"));
    if (mWindow)
        mWindow->hide();
    debugMessage(QStringLiteral("calling [self release]"));
    // Cleared now and not left to the destructor, which runs later, so a new setup window can be
    // opened straight away.
    if (gRunningWindow == this)
        gRunningWindow = nullptr;
    // Deletion waits for the event loop because callers further up the stack, such as a button's
    // slot or runModalWithTimeout(), are still using this object.
    deleteLater();
}

void KxSetupWindowController::showWindow()
{
    if (!mWindow)
        return;
    // The size has to be settled before the move, which centres the window by its own rectangle.
    mWindow->adjustSize();
    if (const QScreen *screen = QApplication::primaryScreen())
        mWindow->move(screen->availableGeometry().center() - mWindow->rect().center());
    mWindow->show();
    mWindow->raise();
}

// Runs the window until it is answered, cancelled or idle for too long, and closes it in every
// case. Zero seconds means no time-out and no timer. The result is kModalOK when OK was clicked
// after a finished run, and abortedResult() otherwise.
int KxSetupWindowController::runModalWithTimeout(int seconds)
{
    mIsModal = true;
    needToCancel = false;
    autoDismissSeconds = seconds;
    debugMessage(Kx::format(QStringLiteral("running the setup assistants modally with a timeout of %d seconds"), seconds));
    if (seconds != 0) {
        autoDismissText->clear();
        autoDismissText->show();
        // The start time must be set before the first tick, which measures from it. mIsModal is
        // already true here, as resetAutoDismissTimer() does nothing without it.
        resetAutoDismissTimer();
        // A Qt timer fires in nested loops as well, so the countdown runs
        // while the confirmation sheet or an assistant's alert is up.
        autoDismissTimer = new QTimer(this);
        autoDismissTimer->setInterval(Kx::Timing::scaled(kAutoDismissTick));
        connect(autoDismissTimer, &QTimer::timeout, this, &KxSetupWindowController::autoDismiss);
        autoDismissTimer->start();
    }
    mWindow->setWindowModality(Qt::ApplicationModal);
    int result = abortedResult();
    if (!needToCancel)
        result = mWindow->exec();
    if (autoDismissTimer) {
        debugMessage(QStringLiteral("removing the auto-dismiss timer"));
        // The timer goes before the window is closed, so no further tick can reach autoDismiss().
        autoDismissTimer->stop();
        delete autoDismissTimer;
        autoDismissTimer = nullptr;
    }
    close();
    debugMessage(QStringLiteral("returning from runModalWithTimeout"));
    return result == kModalOK ? kModalOK : abortedResult();
}

void KxSetupWindowController::resetAutoDismissTimer()
{
    // Monotonic time is used, so setting the computer's clock neither shortens nor extends the
    // countdown.
    if (mIsModal)
        autoDismissTimerStart = Kx::clock().monotonicTime();
}

QString KxSetupWindowController::autoDismissLine() const
{
    return autoDismissText ? autoDismissText->text() : QString();
}

// One tick of a modal run. A pending cancel is carried out first; otherwise the remaining time is
// shown, or the run is cancelled when the time is up.
void KxSetupWindowController::autoDismiss()
{
    if (needToCancel) {
        debugMessage(QStringLiteral("auto-dismiss needToCancel"));
        // With the sheet open the timer keeps running here; runModalWithTimeout() removes it once
        // both loops have ended.
        if (!confirmCloseShowing) {
            debugMessage(QStringLiteral("  removing the auto-dismiss timer"));
            autoDismissTimer->stop();
            debugMessage(QStringLiteral("    calling abortModal"));
        } else {
            debugMessage(QStringLiteral("  the confirm close sheet is open. calling abortModal..."));
        }
        abortModal();
        return;
    }
    // Seconds in the timing object's scale, so a test's shortened second
    // counts as one.
    const auto second = std::chrono::duration_cast<std::chrono::nanoseconds>(Kx::Timing::scaled(kAutoDismissTick));
    const double elapsed = double((Kx::clock().monotonicTime() - autoDismissTimerStart).count()) / double(second.count());
    if (elapsed < autoDismissSeconds) {
        // Whole elapsed seconds are taken off: with a time-out of 60 and 12.4 seconds idle, the
        // line says 48. At 59.9 it says 1, and at 60 the window has expired.
        autoDismissText->setText(Kx::format(tr("This window will automatically close in %d seconds."),
                                            int(autoDismissSeconds - int(elapsed))));
        return;
    }
    debugMessage(QStringLiteral("auto-dismiss timer has expired, canceling the engine..."));
    if (m_Engine)
        m_Engine->cancelSetup();
    // The modal run is not ended on this tick; the flag makes the next one call abortModal(),
    // which also takes down an open confirmation sheet.
    needToCancel = true;
}
