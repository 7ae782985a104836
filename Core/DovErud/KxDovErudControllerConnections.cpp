/*
 * Builds three checkable toolbar links for USB, Bluetooth and network listening and keeps them in
 * step with the user defaults. setupConnectionButtons creates the actions once and stores them in
 * the shared settings state, where the other methods find them. A click goes to
 * toggleConnectionCheckbox, which saves the new value, updates the handheld window, adjusts the
 * login item and queues a monitor restart. The code also shows network listening errors in the
 * toolbar and status bar, and holds the callback that runs an update check.
 */
#include "KxDovErudController.h"
#include "KxDovErudControllerSettingsState_p.h"

#include "BluetoothAvailability.h"
#include "HandheldWindowController.h"

#include "Timing.h"
#include "UserDefaults.h"

#include <QAction>
#include <QIcon>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

using namespace std::chrono_literals;

namespace {

// The monitor restarts this long after a connection change, from the main
// run loop.
constexpr auto kRestartDelay = 100ms;

Kx::UserDefaults &defaults()
{
    return Kx::UserDefaults::standardUserDefaults();
}

} // namespace

void KxDovErudController::setupConnectionButtons()
{
    SettingsState &state = settingsState();
    // The USB action doubles as the mark that setup has run, so a second call adds no duplicate
    // actions or connections. Without a toolbar nothing is created, and a later call can still do
    // the work.
    if (state.toolbarUSBButton || !mToolbar)
        return;
    // The three links are part of the connections item (placed with it by
    // applyToolbarIdentifiers).
    const auto add = [this](const QString &identifier, const QString &label, const QString &key) {
        auto *action = new QAction(label, mToolbar);
        action->setObjectName(identifier);
        action->setCheckable(true);
        action->setChecked(defaults().boolForKey(key));
        action->setToolTip(tr("Listen for handhelds on %1").arg(label));
        mToolbarItems.insert(identifier, action);
        // QAction emits triggered for a click but not for setChecked, so the setChecked calls
        // further down do not save settings or restart the monitor.
        connect(action, &QAction::triggered, this, [this, action] { toggleConnectionCheckbox(action); });
        return action;
    };
    state.toolbarUSBButton = add(QStringLiteral("usbConnection"), tr("USB"), QStringLiteral("Listen on USB"));
    state.toolbarBluetoothButton =
        add(QStringLiteral("bluetoothConnection"), tr("Bluetooth"), QStringLiteral("Listen on Bluetooth"));
    state.toolbarNetworkButton =
        add(QStringLiteral("networkConnection"), tr("Network"), QStringLiteral("Listen on Network"));
    applyToolbarIdentifiers(currentToolbarIdentifiers());
    if (QAction *preferences = toolbarAction(QStringLiteral("prerefences")))
        connect(preferences, &QAction::triggered, this, &KxDovErudController::showConnectionsWindow);

    // With no Bluetooth object the link counts as usable. If the object reports Bluetooth as
    // unavailable, the stored setting is turned off before the three settings are read back, so
    // the link ends up both disabled and unchecked.
    mBtButtonOn = !mBluetooth || mBluetooth->isAvailable();
    if (!mBtButtonOn) {
        state.toolbarBluetoothButton->setEnabled(false);
        defaults().setObject(false, QStringLiteral("Listen on Bluetooth"));
    }
    const bool usb = defaults().boolForKey(QStringLiteral("Listen on USB"));
    const bool bluetooth = defaults().boolForKey(QStringLiteral("Listen on Bluetooth"));
    const bool network = defaults().boolForKey(QStringLiteral("Listen on Network"));
    state.toolbarUSBButton->setChecked(usb);
    state.toolbarBluetoothButton->setChecked(bluetooth);
    state.toolbarNetworkButton->setChecked(network);
    if (!usb && !bluetooth && !network)
        defaults().setObject(true, QStringLiteral("Start Listening on Login"));
}

// Kinds are 0 for USB, 1 for Bluetooth and 2 for network. Other numbers give null, so callers must
// check the result.
QAction *KxDovErudController::toolbarConnectionButton(int kind) const
{
    const SettingsState &state = settingsState();
    switch (kind) {
    case 0: return state.toolbarUSBButton;
    case 1: return state.toolbarBluetoothButton;
    case 2: return state.toolbarNetworkButton;
    default: return nullptr;
    }
}

// QAction flips its checked state before it emits triggered, so isChecked already gives the new
// value here. A sender that is none of the three links changes nothing.
void KxDovErudController::toggleConnectionCheckbox(QAction *sender)
{
    SettingsState &state = settingsState();
    if (!sender)
        return;
    const bool on = sender->isChecked();
    HandheldWindowController *handhelds = mHandheldWindowController;
    if (sender == state.toolbarUSBButton) {
        defaults().setObject(on, QStringLiteral("Listen on USB"));
        if (handhelds)
            handhelds->hideShowUSBProfileColumn();
    } else if (sender == state.toolbarBluetoothButton) {
        defaults().setObject(on, QStringLiteral("Listen on Bluetooth"));
        if (handhelds)
            handhelds->hideShowBluetoothProfileColumn();
    } else if (sender == state.toolbarNetworkButton) {
        defaults().setObject(on, QStringLiteral("Listen on Network"));
        defaults().synchronize();
        if (handhelds)
            handhelds->hideShowNetSyncColumn();
    } else {
        return;
    }
    if (handhelds)
        handhelds->updateData();

    // A matched sender means setup has run, so all three actions exist. If USB was the only link
    // on and is clicked off, the login item is switched off too. "Start Listening on Login" keeps
    // its value, so clicking Network afterwards restores the login item if that setting is true.
    const bool anyOn = state.toolbarUSBButton->isChecked() || state.toolbarBluetoothButton->isChecked()
        || state.toolbarNetworkButton->isChecked();
    if (!anyOn) {
        defaults().setObject(true, QStringLiteral("No Listen Connections"));
        if (itemIsLoginItem(true))
            setLoginItem(false, true);
    } else {
        defaults().setObject(false, QStringLiteral("No Listen Connections"));
        if (!itemIsLoginItem(true) && defaults().boolForKey(QStringLiteral("Start Listening on Login")))
            setLoginItem(true, true);
    }
    defaults().synchronize();
    // The settings are flushed before the restart is queued. Passing this as the context drops the
    // callback if the controller is destroyed during the delay.
    QTimer::singleShot(Kx::Timing::scaled(kRestartDelay), this,
                       [this] { notifyTransportMonitorForConnections(true); });
}

// An empty error means that listening works again and resets the icon and tooltip. Repeating the
// current error returns early, so it does not put the status message back.
void KxDovErudController::showListenError(const QString &error)
{
    QAction *network = settingsState().toolbarNetworkButton;
    if (error == mListenError)
        return;
    mListenError = error;
    if (network) {
        network->setIcon(error.isEmpty() ? QIcon() : QIcon::fromTheme(QStringLiteral("dialog-warning")));
        network->setToolTip(error.isEmpty() ? tr("Listen for handhelds on %1").arg(network->text()) : error);
    }
    if (!mWindow)
        return;
    const QString line = tr("Not listening for network HotSyncs: %1").arg(error);
    if (!error.isEmpty())
        mWindow->statusBar()->showMessage(line);
    else if (mWindow->statusBar()->currentMessage().startsWith(tr("Not listening for network HotSyncs: ")))
        mWindow->statusBar()->clearMessage();
}

void KxDovErudController::setUpdateChecker(std::function<void(bool quiet)> checker)
{
    settingsState().updateChecker = std::move(checker);
}

void KxDovErudController::checkForUpdateAction()
{
    if (const auto &checker = settingsState().updateChecker)
        checker(false);
}
