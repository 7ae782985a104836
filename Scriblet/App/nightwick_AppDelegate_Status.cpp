// The status sheet: one progress sheet on the main window that any thread
// may start, update and remove; shown at once or after a delay, updates
// throttled. Also the error alert and the user guide.
#include "nightwick_AppDelegate.h"
#include "nightwick_AppDelegate_Ui.h"

#include <Bundle.h>
#include <Clock.h>
#include <KxAlertPresenter.h>
#include <MainThread.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Runs a single status sheet through its life: initStatusWithText() starts it, updateProgress()
// changes it and removeStatus() ends it. These may be called from any thread and pass the widget
// work to the underscore methods on the main thread. mStatusInited means that a status is running
// and statusShown that its window is visible; they differ while a delayed sheet waits.
// progressTimeCheck() shows that sheet when its delay is over and afterwards holds back updates
// that come within this interval. Without mUi, only the flag and the progressUpdated signal
// remain.
constexpr std::chrono::milliseconds kUpdateInterval{200};

std::chrono::nanoseconds now()
{
    return Kx::clock().monotonicTime();
}

} // namespace

bool nightwick_AppDelegate::isStatusInited()
{
    if (!mUi)
        return mStatusInited;
    std::lock_guard lock(mUi->statusLock);
    return mStatusInited;
}

QDialog *nightwick_AppDelegate::statusWindow() const
{
    return mUi ? mUi->statusWindow.data() : nullptr;
}

bool nightwick_AppDelegate::isStatusShown() const
{
    return mUi && mUi->statusShown;
}

// Returns false and changes nothing if a status is already running, so only the caller that got
// true should remove it.
bool nightwick_AppDelegate::initStatusWithText(const QString &text, const QString &subtext, double percent,
                                               double delayToShow)
{
    if (isStatusInited())
        return false;
    if (!mUi) {
        mStatusInited = true;
        mStatusUserCanceled = false;
    } else {
        const QString main = text.isNull() ? QString(QLatin1String("")) : text;
        const QString detail = subtext.isNull() ? QString(QLatin1String("")) : subtext;
        // The lambda captures local strings by reference, so runOnMainThread() must not return
        // before it has run.
        Kx::runOnMainThread([&] { _initStatusWithText(main, detail, percent, delayToShow); });
    }
    emit progressUpdated(subtext.isEmpty() ? text : subtext, percent, true);
    return true;
}

void nightwick_AppDelegate::_initStatusWithText(const QString &text, const QString &subtext, double percent,
                                                double delay)
{
    std::lock_guard lock(mUi->statusLock);
    Ui &ui = *mUi;
    // Cleared for each new status, so a Stop from the previous one does not cancel this one.
    mStatusUserCanceled = false;
    ui.lastStatusUpdateTime = now();
    ui.hasLastStatusUpdate = true;
    ui.lastStatusPercentDone = percent;
    // Built once and reused: _removeStatus() only hides the window. The main window is its parent
    // and owns it.
    if (!ui.statusWindow) {
        ui.statusWindow = new QDialog(mMainWindow);
        ui.statusWindow->setObjectName(QStringLiteral("statusWindow"));
        ui.statusWindow->setWindowModality(Qt::WindowModal);
        auto *layout = new QVBoxLayout(ui.statusWindow);
        ui.statusText = new QLabel(ui.statusWindow);
        ui.subStatusText = new QLabel(ui.statusWindow);
        ui.statusProgress = new QProgressBar(ui.statusWindow);
        auto *stop = new QPushButton(localized("Stop"), ui.statusWindow);
        stop->setObjectName(QStringLiteral("statusStopButton"));
        // Stop only sets the flag. The running work has to look at it, and the sheet stays until
        // removeStatus().
        connect(stop, &QPushButton::clicked, this, [this] { mStatusUserCanceled = true; });
        layout->addWidget(ui.statusText);
        layout->addWidget(ui.subStatusText);
        layout->addWidget(ui.statusProgress);
        layout->addWidget(stop, 0, Qt::AlignRight);
    }
    ui.statusText->setText(text);
    ui.subStatusText->setText(subtext);
    // -1 stands for no known end; the range 0 to 0 makes the bar show a busy state.
    if (percent == -1) {
        ui.statusProgress->setRange(0, 0);
    } else {
        ui.statusProgress->setRange(0, 100);
        ui.statusProgress->setValue(int(percent));
    }
    // Shows the sheet now or stores the delay negated: 2 seconds become -2, which
    // progressTimeCheck() negates back. statusLock is still held here and _initStatus() takes it
    // again, so it must be recursive.
    if (delay == 0)
        _initStatus();
    else
        ui.delayToShow = -delay;
    mStatusInited = true;
}

void nightwick_AppDelegate::_initStatus()
{
    std::lock_guard lock(mUi->statusLock);
    // Two threads may both find the delay over; the second one stops here.
    if (mUi->statusShown || !mUi->statusWindow)
        return;
    mUi->statusWindow->show();
    mUi->statusShown = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

bool nightwick_AppDelegate::progressTimeCheck(bool force)
{
    if (!mUi || !isStatusInited())
        return false;
    std::unique_lock lock(mUi->statusLock);
    // While the sheet is hidden, this counts from initStatusWithText(), as the time is next set
    // only once the sheet shows.
    const auto elapsed = now() - mUi->lastStatusUpdateTime;
    if (!mUi->statusShown) {
        const auto delay = std::chrono::duration<double>(-mUi->delayToShow);
        if (!force && elapsed < delay)
            return false;
        // _initStatus() takes the same lock on the main thread. Waiting for it with the lock held
        // here would block both threads.
        lock.unlock();
        Kx::runOnMainThread([this] { _initStatus(); });
        return true;
    }
    // After 150 ms an update is dropped, after 250 ms it goes through; force skips the wait.
    return force || elapsed > kUpdateInterval;
}

bool nightwick_AppDelegate::updateProgress(const QString &text, double percent, bool forceUpdate)
{
    // Sent before the time check, so listeners get the updates that the sheet skips too.
    emit progressUpdated(text, percent, forceUpdate);
    if (!progressTimeCheck(forceUpdate))
        return true;
    // A null text leaves the shown line as it is, while an empty one clears it.
    const bool hasInfo = !text.isNull();
    Kx::runOnMainThread([&] { _updateProgress(text, hasInfo, percent); });
    return true;
}

void nightwick_AppDelegate::_updateProgress(const QString &info, bool hasInfo, double percent)
{
    Ui &ui = *mUi;
    // The status may have been removed between the time check and this call on the main thread.
    if (!ui.statusShown)
        return;
    if (hasInfo)
        ui.subStatusText->setText(info);
    if (percent != ui.lastStatusPercentDone) {
        if (percent != -1) {
            ui.statusProgress->setRange(0, 100);
            ui.statusProgress->setValue(int(percent));
        } else {
            ui.statusProgress->setRange(0, 0);
        }
        ui.lastStatusPercentDone = percent;
    }
    if (ui.lastStatusPercentDone == -1)
        _animateProgressBar();
    // User input is let in here, unlike in _initStatus(), so that a click on Stop gets through
    // while the main thread is busy. The lock is taken only afterwards, so other threads are not
    // held up by the event handling.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::lock_guard lock(ui.statusLock);
    ui.lastStatusUpdateTime = now();
}

void nightwick_AppDelegate::updateProgress()
{
    if (!progressTimeCheck(false))
        return;
    // The bar is a widget: from another thread its step goes to the main one.
    if (Kx::isMainThread())
        _animateProgressBar();
    else
        QMetaObject::invokeMethod(this, [this] { _animateProgressBar(); }, Qt::QueuedConnection);
}

void nightwick_AppDelegate::_animateProgressBar()
{
    Q_ASSERT(Kx::isMainThread());
    if (!mUi || !mUi->statusProgress)
        return;
    mUi->statusProgress->update();
    std::lock_guard lock(mUi->statusLock);
    // Counts as an update, so the next one waits the full interval again.
    mUi->lastStatusUpdateTime = now();
}

void nightwick_AppDelegate::removeStatus()
{
    // A call without a running status does nothing, so it may be repeated.
    if (!isStatusInited())
        return;
    if (!mUi) {
        mStatusInited = false;
        return;
    }
    Kx::runOnMainThread([this] { _removeStatus(); });
}

void nightwick_AppDelegate::_removeStatus()
{
    std::lock_guard lock(mUi->statusLock);
    Ui &ui = *mUi;
    ui.hasLastStatusUpdate = false;
    // A delayed sheet that was never shown has nothing to hide; the rest is reset all the same.
    if (ui.statusShown && ui.statusWindow)
        ui.statusWindow->hide();
    ui.statusShown = false;
    if (ui.statusText) {
        ui.statusText->clear();
        ui.subStatusText->clear();
        // Leaves the busy state, so the hidden bar does not stay in it until the next status.
        ui.statusProgress->setRange(0, 100);
    }
    mStatusInited = false;
}

void nightwick_AppDelegate::presentErrorMessage(const QVariantMap &message)
{
    // A key missing from the map gives an empty string, and the alert is still shown.
    runAlert(message.value(QStringLiteral("Primary Alert Message")).toString(),
             message.value(QStringLiteral("Secondary Alert Message")).toString(), {localized("OK")});
}

void nightwick_AppDelegate::openUserGuide()
{
    // The file name itself goes through localized(), so a translation can point to a guide of its
    // own.
    const QString guide =
        Kx::Bundle::mainBundle().pathForResource(localized("Kestrix Scriblet User Guide"), QStringLiteral("pdf"));
    if (guide.isEmpty()) {
        KxAlertPresenter::shared().runAlert(QStringLiteral("Kestrix Scriblet"),
                                            localized("The \"Kestrix Scriblet User Guide\" could not be found."),
                                            {localized("OK")});
        return;
    }
    // The desktop's PDF viewer shows it; without one the user hears why.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(guide)))
        KxAlertPresenter::shared().runAlert(QStringLiteral("Kestrix Scriblet"),
                                            localized("The \"Kestrix Scriblet User Guide\" could not be opened.")
                                                + QStringLiteral("\n\n") + guide,
                                            {localized("OK")});
}
