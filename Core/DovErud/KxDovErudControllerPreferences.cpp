/*
 * Shows the preferences dialog, fills it from the user defaults and the login items, and stores
 * the choices when it ends with OK. The widgets live in a shared SettingsState, which is filled
 * when the dialog is built and read again when it closes. Each opening loads the controls afresh,
 * so edits left by a cancelled dialog do not come back. OK and Cancel both end the dialog with a
 * result code, and one handler for its finished signal does the storing. A chosen download folder
 * waits in the state until then. Changed listening settings are passed to the transport monitor
 * shortly after they are stored.
 */
#include "KxDovErudController.h"
#include "KxDovErudControllerSettingsState_p.h"

#include "AlertPresenter.h"

#include "HandheldWindowController.h"
#include "BluetoothAvailability.h"
#include "KxStoreDownloads.h"

#include "BusCall.h"
#include "BusNames.h"
#include "OpenPanelPresenter.h"
#include "Timing.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

// Counted from the end of the sheet's handler to the message that tells the monitor about new
// listening settings.
constexpr auto kRestartDelay = 100ms;
constexpr auto kMonitorProxyTimeout = 5s;

const QString kListenUSB = QStringLiteral("Listen on USB");
// updateBluetoothStatus writes this same key as a literal when Bluetooth goes away, so the two
// spellings must stay alike.
const QString kListenBluetooth = QStringLiteral("Listen on Bluetooth");
const QString kListenNetwork = QStringLiteral("Listen on Network");
const QString kNonCompliantBluetooth = QStringLiteral("Non compliant Bluetooth");
const QString kUnknownHandhelds = QStringLiteral("Allow Unknown Handhelds to Network Sync");
const QString kConnectionProfiles = QStringLiteral("Use connection based profiles");
const QString kRemindToSync = QStringLiteral("remind to sync");
const QString kDaysToRemind = QStringLiteral("days to remind to sync");
const QString kStartListening = QStringLiteral("Start Listening on Login");
const QString kCheckForUpdates = QStringLiteral("Check for updates");
const QString kLogMoreDetails = QStringLiteral("logMoreDetails");
const QString kConfirmDeletion = QStringLiteral("Confirm File Deletion");
// Has the opposite sense to its checkbox: true here means the assistants do not run. The user
// manager's handler reads the same key before it starts them.
const QString kSuppressAssistants = QStringLiteral("Suppress Setup Assistants for New Handhelds");
const QString kDownloadFolder = QStringLiteral("Download Folder");
const QString kNoListen = QStringLiteral("No Listen Connections");

Kx::UserDefaults &defaults()
{
    return Kx::UserDefaults::standardUserDefaults();
}

// Made without a parent; the layout it is added to gives it one, and with that its owner.
QCheckBox *checkBox(const QString &name, const QString &title)
{
    auto *box = new QCheckBox(title);
    box->setObjectName(name);
    return box;
}

QString reminderToolTip(int days)
{
    return days == 1 ? KxDovErudController::tr("Remind to sync every day")
                     : KxDovErudController::tr("Remind to sync every %1 days").arg(days);
}

// The extra option needs both a ticked and an enabled Bluetooth box. With no Bluetooth hardware
// the main box is disabled, and ticking it from code leaves this one disabled too.
void toggleBluetoothConnectionAction(KxDovErudController::SettingsState &state, bool on)
{
    state.nonCompliantBluetoothCheckbox->setEnabled(on && state.bluetoothConnectionCheckbox->isEnabled());
}

void toggleNetworkConnectionAction(KxDovErudController::SettingsState &state, bool on)
{
    state.unknownNetworkSyncCheckbox->setEnabled(on);
}

void syncReminderAction(KxDovErudController::SettingsState &state, bool on)
{
    // The casts give the slider and the labels one common type, without which the braced list
    // would not compile.
    for (QWidget *widget : {static_cast<QWidget *>(state.syncRemindSlider), static_cast<QWidget *>(state.syncRemind1dayText),
                            static_cast<QWidget *>(state.syncRemind7daysText),
                            static_cast<QWidget *>(state.syncRemind14daysText)})
        widget->setEnabled(on);
}

void syncReminderTimeAction(KxDovErudController::SettingsState &state, int days)
{
    state.syncRemindSlider->setToolTip(reminderToolTip(days));
}

// Builds the dialog and puts its widgets into the state. The parent window owns the dialog and the
// dialog owns the widgets, so the pointers in the state hold for as long as this dialog exists.
// The lambdas keep a reference to the state, which must therefore outlive the connections.
void buildConnectionsWindow(KxDovErudController *controller, KxDovErudController::SettingsState &state,
                            QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("connectionsWindow"));
    dialog->setWindowTitle(KxDovErudController::tr("Preferences"));
    auto *layout = new QVBoxLayout(dialog);

    auto *links = new QGroupBox(KxDovErudController::tr("Listen for handhelds on"));
    auto *linksLayout = new QGridLayout(links);
    state.usbConnectionCheckbox = checkBox(QStringLiteral("usbConnectionCheckbox"), KxDovErudController::tr("USB"));
    state.bluetoothConnectionCheckbox =
        checkBox(QStringLiteral("bluetoothConnectionCheckbox"), KxDovErudController::tr("Bluetooth"));
    state.nonCompliantBluetoothCheckbox = checkBox(QStringLiteral("nonCompliantBluetoothCheckbox"),
                                                   KxDovErudController::tr("Allow non-compliant Bluetooth handhelds"));
    state.networkConnectionCheckbox =
        checkBox(QStringLiteral("networkConnectionCheckbox"), KxDovErudController::tr("Network"));
    state.unknownNetworkSyncCheckbox = checkBox(QStringLiteral("unknownNetworkSyncCheckbox"),
                                                KxDovErudController::tr("Allow unknown handhelds to sync over the network"));
    state.useConnectionBasedProfiles = checkBox(QStringLiteral("useConnectionBasedProfiles"),
                                                KxDovErudController::tr("Use a conduit profile for each connection"));
    linksLayout->addWidget(state.usbConnectionCheckbox, 0, 0);
    linksLayout->addWidget(state.bluetoothConnectionCheckbox, 1, 0);
    linksLayout->addWidget(state.nonCompliantBluetoothCheckbox, 1, 1);
    linksLayout->addWidget(state.networkConnectionCheckbox, 2, 0);
    linksLayout->addWidget(state.unknownNetworkSyncCheckbox, 2, 1);
    linksLayout->addWidget(state.useConnectionBasedProfiles, 3, 0, 1, 2);
    layout->addWidget(links);

    auto *reminder = new QGroupBox(KxDovErudController::tr("Sync reminder"));
    auto *reminderLayout = new QGridLayout(reminder);
    state.syncRemindCheckbox =
        checkBox(QStringLiteral("syncRemindCheckbox"), KxDovErudController::tr("Remind me to sync"));
    state.syncRemindSlider = new QSlider(Qt::Horizontal);
    state.syncRemindSlider->setObjectName(QStringLiteral("syncRemindSlider"));
    // Whole days from 1 to 14. QSlider moves a value outside the range to the nearer end, so what
    // OK reads back lies within it.
    state.syncRemindSlider->setRange(1, 14);
    state.syncRemindSlider->setTickPosition(QSlider::TicksBelow);
    state.syncRemindSlider->setTickInterval(1);
    state.syncRemind1dayText = new QLabel(KxDovErudController::tr("1 day"));
    state.syncRemind7daysText = new QLabel(KxDovErudController::tr("7 days"));
    state.syncRemind7daysText->setAlignment(Qt::AlignHCenter);
    state.syncRemind14daysText = new QLabel(KxDovErudController::tr("14 days"));
    state.syncRemind14daysText->setAlignment(Qt::AlignRight);
    reminderLayout->addWidget(state.syncRemindCheckbox, 0, 0, 1, 3);
    reminderLayout->addWidget(state.syncRemindSlider, 1, 0, 1, 3);
    reminderLayout->addWidget(state.syncRemind1dayText, 2, 0);
    reminderLayout->addWidget(state.syncRemind7daysText, 2, 1);
    reminderLayout->addWidget(state.syncRemind14daysText, 2, 2);
    layout->addWidget(reminder);

    auto *general = new QGroupBox(KxDovErudController::tr("General"));
    auto *generalLayout = new QVBoxLayout(general);
    state.enableAtStartupCheckbox = checkBox(QStringLiteral("enableAtStartupCheckbox"),
                                             KxDovErudController::tr("Listen for handhelds when I log in"));
    state.showMenuBarStatusCheckbox = checkBox(QStringLiteral("showMenuBarStatusCheckbox"),
                                               KxDovErudController::tr("Show the connection status in the panel"));
    state.periodicCheckForUpdatesCheckbox = checkBox(QStringLiteral("periodicCheckForUpdatesCheckbox"),
                                                     KxDovErudController::tr("Check for updates"));
    state.logMoreDetailsCheckbox =
        checkBox(QStringLiteral("logMoreDetailsCheckbox"), KxDovErudController::tr("Log more details"));
    state.confirmFileDeleteCheckbox = checkBox(QStringLiteral("confirmFileDeleteCheckbox"),
                                               KxDovErudController::tr("Confirm removing files from the install list"));
    state.useSetupAssistantForNewHandheldsCheckbox =
        checkBox(QStringLiteral("useSetupAssistantForNewHandheldsCheckbox"),
                 KxDovErudController::tr("Run the setup assistants for new handhelds"));
    // The order of this list is the order of the boxes on the screen.
    for (QCheckBox *box : {state.enableAtStartupCheckbox, state.showMenuBarStatusCheckbox,
                           state.periodicCheckForUpdatesCheckbox, state.logMoreDetailsCheckbox,
                           state.confirmFileDeleteCheckbox, state.useSetupAssistantForNewHandheldsCheckbox})
        generalLayout->addWidget(box);
    auto *download = new QHBoxLayout;
    download->addWidget(new QLabel(KxDovErudController::tr("Download folder:")));
    // Item 0 the folder, then "Other..." which asks for another.
    state.downloadLocationPopup = new QComboBox;
    state.downloadLocationPopup->setObjectName(QStringLiteral("downloadLocationPopup"));
    state.downloadLocationPopup->addItem(QString());
    // The separator takes index 1, which makes "Other..." index 2, the number tested in the
    // handler below. An item added before it would need that test changed.
    state.downloadLocationPopup->insertSeparator(1);
    state.downloadLocationPopup->addItem(KxDovErudController::tr("Other..."));
    // activated comes from a choice by the user and not from setCurrentIndex, so setting the popup
    // back to item 0 does not call this again.
    QObject::connect(state.downloadLocationPopup, &QComboBox::activated, controller, [controller](int index) {
        if (index == 2)
            controller->setDownloadLocationAction();
    });
    download->addWidget(state.downloadLocationPopup, 1);
    generalLayout->addLayout(download);
    layout->addWidget(general);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The reset role neither accepts nor rejects, so this button leaves the dialog open as far as
    // the button box is concerned.
    QPushButton *debug = buttons->addButton(KxDovErudController::tr("Debug Settings..."), QDialogButtonBox::ResetRole);
    debug->setObjectName(QStringLiteral("debugButton"));
    QObject::connect(debug, &QPushButton::clicked, controller, &KxDovErudController::debugButton);
    layout->addWidget(buttons);
    QObject::connect(buttons->button(QDialogButtonBox::Ok), &QPushButton::clicked, controller,
                     &KxDovErudController::preferencesOKAction);
    QObject::connect(buttons->button(QDialogButtonBox::Cancel), &QPushButton::clicked, controller,
                     &KxDovErudController::preferencesCancelAction);
    // toggled is also sent when code changes a box, so these rules run while showConnectionsWindow
    // fills the dialog, though not for a box that already had the value.
    QObject::connect(state.bluetoothConnectionCheckbox, &QCheckBox::toggled, controller,
                     [&state](bool on) { toggleBluetoothConnectionAction(state, on); });
    QObject::connect(state.networkConnectionCheckbox, &QCheckBox::toggled, controller,
                     [&state](bool on) { toggleNetworkConnectionAction(state, on); });
    QObject::connect(state.syncRemindCheckbox, &QCheckBox::toggled, controller,
                     [&state](bool on) { syncReminderAction(state, on); });
    QObject::connect(state.syncRemindSlider, &QSlider::valueChanged, controller,
                     [&state](int days) { syncReminderTimeAction(state, days); });
    // finished comes with every way of ending the dialog. Escape rejects it with result 0 and so
    // counts as Cancel.
    QObject::connect(dialog, &QDialog::finished, controller, &KxDovErudController::preferencesSheetDidEnd);
    state.connectionsWindow = dialog;
}

} // namespace

QDialog *KxDovErudController::connectionsWindow() const
{
    return settingsState().connectionsWindow;
}

// Opens the preferences as a sheet on the small window if that is active, otherwise on the main
// window, after loading every control from the stored settings.
void KxDovErudController::showConnectionsWindow()
{
    SettingsState &state = settingsState();
    QWidget *parent = mSmallWindow && mSmallWindow->isActiveWindow() ? mSmallWindow : static_cast<QWidget *>(mWindow);
    // A dialog that is already open is left alone; loading the controls again would throw away
    // what the user has changed in it.
    if (state.connectionsWindow && state.connectionsWindow->isVisible())
        return;
    // The sheet belongs to its parent window, so it is built anew when the other window is now the
    // one in front. Deleting the old dialog destroys its widgets too, and the state's pointers
    // must be filled again by buildConnectionsWindow before anything uses them.
    if (!state.connectionsWindow || state.connectionsWindow->parentWidget() != parent) {
        delete state.connectionsWindow;
        buildConnectionsWindow(this, state, parent);
    }

    // Without a Bluetooth monitor object the hardware is taken to be there, so the box stays
    // usable.
    const bool bluetoothHardware = !mBluetooth || mBluetooth->isAvailable();
    state.usbConnectionCheckbox->setChecked(defaults().boolForKey(kListenUSB));
    state.bluetoothConnectionCheckbox->setChecked(defaults().boolForKey(kListenBluetooth));
    state.nonCompliantBluetoothCheckbox->setChecked(defaults().boolForKey(kNonCompliantBluetooth));
    state.networkConnectionCheckbox->setChecked(defaults().boolForKey(kListenNetwork));
    state.unknownNetworkSyncCheckbox->setChecked(defaults().boolForKey(kUnknownHandhelds));
    state.useConnectionBasedProfiles->setChecked(defaults().boolForKey(kConnectionProfiles));
    // Set outright, because toggled is not sent when the stored value equals what the box already
    // showed, and its rule would then not have run.
    state.unknownNetworkSyncCheckbox->setEnabled(defaults().boolForKey(kListenNetwork));
    state.bluetoothConnectionCheckbox->setEnabled(bluetoothHardware);
    // Worked out again after the line above, since enabling or disabling the main box sends no
    // toggled signal.
    state.nonCompliantBluetoothCheckbox->setEnabled(bluetoothHardware && defaults().boolForKey(kListenBluetooth));

    const bool remind = defaults().boolForKey(kRemindToSync);
    const int days = int(defaults().integerForKey(kDaysToRemind));
    state.syncRemindCheckbox->setChecked(remind);
    syncReminderAction(state, remind);
    {
        // Keeps valueChanged from firing while the slider is loaded; the tooltip is therefore set
        // by hand below, which also covers a value that did not change.
        const QSignalBlocker blocker(state.syncRemindSlider);
        state.syncRemindSlider->setValue(days);
    }
    syncReminderTimeAction(state, days);

    state.enableAtStartupCheckbox->setChecked(defaults().boolForKey(kStartListening));
    // Here false asks about the panel's status item; further down, true asks about the monitor
    // that starts at login.
    state.showMenuBarStatusCheckbox->setChecked(itemIsLoginItem(false));
    // A key that was never stored counts as on; boolForKey alone could not tell a missing value
    // from a stored false.
    state.periodicCheckForUpdatesCheckbox->setChecked(
        defaults().objectForKey(kCheckForUpdates).isValid() ? defaults().boolForKey(kCheckForUpdates) : true);
    state.logMoreDetailsCheckbox->setChecked(defaults().boolForKey(kLogMoreDetails));
    state.confirmFileDeleteCheckbox->setChecked(defaults().boolForKey(kConfirmDeletion));
    state.useSetupAssistantForNewHandheldsCheckbox->setChecked(!defaults().boolForKey(kSuppressAssistants));

    // The pending folder starts from the one in use, so a folder picked in a cancelled dialog is
    // forgotten here.
    state.mPrefsDownloadPath = KxStoreDownloads::downloadPath();
    setDownloadLocationText();

    state.connectionsWindow->setWindowModality(Qt::WindowModal);
    // open() returns at once. The rest happens in preferencesSheetDidEnd when the user ends the
    // sheet.
    state.connectionsWindow->open();
}

void KxDovErudController::preferencesOKAction()
{
    // 1 is the one result that makes preferencesSheetDidEnd store anything.
    if (QDialog *sheet = settingsState().connectionsWindow)
        sheet->done(1);
}

void KxDovErudController::preferencesCancelAction()
{
    if (QDialog *sheet = settingsState().connectionsWindow)
        sheet->done(0);
}

// Stores the choices of a dialog that ended with OK and passes them on to the login items, the
// toolbar, the handheld window and the monitor. Most comparisons with the old values must come
// before the new ones are written, so the order of the steps matters.
void KxDovErudController::preferencesSheetDidEnd(int returnCode)
{
    SettingsState &state = settingsState();
    if (state.connectionsWindow)
        state.connectionsWindow->hide();
    // For any other result the defaults, the login items and the monitor stay as they were.
    if (returnCode != 1 || !state.connectionsWindow)
        return;

    const bool suppress = !state.useSetupAssistantForNewHandheldsCheckbox->isChecked();
    if (suppress != defaults().boolForKey(kSuppressAssistants))
        defaults().setObject(suppress, kSuppressAssistants);

    // A new reminder goes to a running monitor; it needs no restart.
    const bool remind = state.syncRemindCheckbox->isChecked();
    const int days = state.syncRemindSlider->value();
    // The defaults are written and synchronized before the monitor is called, so the reminder is
    // kept even when no proxy is found or the call fails.
    if (remind != defaults().boolForKey(kRemindToSync) || days != defaults().integerForKey(kDaysToRemind)) {
        defaults().setObject(remind, kRemindToSync);
        defaults().setObject(days, kDaysToRemind);
        defaults().synchronize();
        // A reminder that is off is sent as 0 days while the slider's number stays in the
        // defaults: with 7 days and the box unticked the monitor gets 0, and the next opening
        // still shows 7.
        if (const std::optional<TransportMonitorProxy> proxy = getTransportMonitorProxy()) {
            (void)Kx::callMember(proxy->service, proxy->interface,
                                 Kx::memberForSelector(QStringLiteral("setReminderTime:")),
                                 {remind ? days : 0}, kMonitorProxyTimeout);
        }
    }

    const bool showMenuBar = state.showMenuBarStatusCheckbox->isChecked();
    // Compared with the login item itself, as no default holds this choice.
    if (showMenuBar != itemIsLoginItem(false))
        setShowMenubarStatus(showMenuBar);
    const bool startListening = state.enableAtStartupCheckbox->isChecked();
    if (startListening != defaults().boolForKey(kStartListening)) {
        defaults().setObject(startListening, kStartListening);
        // This follows the box alone; whether any link is on is looked at further down, which may
        // take the login item out again.
        setLoginItem(startListening, true);
    }

    const bool usb = state.usbConnectionCheckbox->isChecked();
    const bool bluetooth = state.bluetoothConnectionCheckbox->isChecked();
    const bool network = state.networkConnectionCheckbox->isChecked();
    const bool unknown = state.unknownNetworkSyncCheckbox->isChecked();
    const bool nonCompliant = state.nonCompliantBluetoothCheckbox->isChecked();
    // Must be worked out before the five writes below, after which each value would equal its
    // stored one and the monitor would not be told. With only Network switched from off to on, one
    // comparison differs and the result is true.
    const bool listeningChanged = usb != defaults().boolForKey(kListenUSB)
        || bluetooth != defaults().boolForKey(kListenBluetooth) || network != defaults().boolForKey(kListenNetwork)
        || unknown != defaults().boolForKey(kUnknownHandhelds)
        || nonCompliant != defaults().boolForKey(kNonCompliantBluetooth);
    defaults().setObject(unknown, kUnknownHandhelds);
    defaults().setObject(nonCompliant, kNonCompliantBluetooth);
    defaults().setObject(usb, kListenUSB);
    defaults().setObject(bluetooth, kListenBluetooth);
    defaults().setObject(network, kListenNetwork);
    // The three toolbar buttons are taken to exist together, so the first stands for all of them.
    if (state.toolbarUSBButton) {
        state.toolbarUSBButton->setChecked(usb);
        state.toolbarBluetoothButton->setChecked(bluetooth);
        state.toolbarNetworkButton->setChecked(network);
    }

    // These four are written without a comparison and play no part in listeningChanged, so
    // changing them alone does not notify the monitor.
    defaults().setObject(state.periodicCheckForUpdatesCheckbox->isChecked(), kCheckForUpdates);
    defaults().setObject(state.logMoreDetailsCheckbox->isChecked(), kLogMoreDetails);
    defaults().setObject(state.confirmFileDeleteCheckbox->isChecked(), kConfirmDeletion);
    defaults().setObject(state.useConnectionBasedProfiles->isChecked(), kConnectionProfiles);

    // The network-sync rule also covers the network profile column, so it
    // runs again after the others.
    if (HandheldWindowController *handhelds = mHandheldWindowController) {
        handhelds->hideShowSyncReminderColumn();
        handhelds->hideShowNetSyncColumn();
        handhelds->hideShowUSBProfileColumn();
        handhelds->hideShowBluetoothProfileColumn();
        handhelds->hideShowNetSyncColumn();
        handhelds->updateData();
    }

    // The monitor starts at login only while some link is on.
    if (usb || bluetooth || network) {
        defaults().setObject(false, kNoListen);
        // Reads the value of the login box stored above. This brings the login item back when a
        // link is switched on again after all of them were off.
        if (!itemIsLoginItem(true) && defaults().boolForKey(kStartListening))
            setLoginItem(true, true);
    } else {
        defaults().setObject(true, kNoListen);
        // Takes out the login item but leaves "Start Listening on Login" as it is. With the login
        // box newly ticked and every link off, the item is added above and removed here, and the
        // ticked box is still remembered for the day a link comes on.
        if (itemIsLoginItem(true))
            setLoginItem(false, true);
    }

    // No path is stored as a missing key, not as an empty string.
    if (!state.mPrefsDownloadPath.isEmpty())
        defaults().setObject(state.mPrefsDownloadPath, kDownloadFolder);
    else
        defaults().removeObjectForKey(kDownloadFolder);
    state.mPrefsDownloadPath.clear();
    // Everything must be written out before the monitor is told of the change below.
    defaults().synchronize();

    if (listeningChanged) {
        // With this controller as the context, the call is dropped if the controller is destroyed
        // before the delay ends.
        QTimer::singleShot(Kx::Timing::scaled(kRestartDelay), this,
                           [this] { notifyTransportMonitorForConnections(true); });
    }
}

// Shows the pending folder, which may not be stored yet, as item 0 of the popup.
void KxDovErudController::setDownloadLocationText()
{
    SettingsState &state = settingsState();
    if (!state.downloadLocationPopup)
        return;
    const QFileInfo folder(state.mPrefsDownloadPath);
    // A root folder or a path ending in a slash has no file name, so the absolute path is shown
    // instead: "/data/Downloads" reads "Downloads", while "/" reads "/".
    const QString name = folder.fileName().isEmpty() ? folder.absoluteFilePath() : folder.fileName();
    state.downloadLocationPopup->setItemText(0, name);
    state.downloadLocationPopup->setItemIcon(0, QFileIconProvider().icon(folder));
    state.downloadLocationPopup->setItemData(0, state.mPrefsDownloadPath, Qt::ToolTipRole);
    // Choosing "Other..." leaves the popup on that item; this puts it back on the folder, also
    // when the user picked nothing.
    state.downloadLocationPopup->setCurrentIndex(0);
}

// Asks for a download folder and keeps the answer in the state. It reaches the defaults when the
// preferences end with OK.
void KxDovErudController::setDownloadLocationAction()
{
    SettingsState &state = settingsState();
    Kx::OpenPanelRequest request;
    request.prompt = tr("Select");
    request.startFolder = KxStoreDownloads::downloadPath();
    request.canChooseFolders = true;
    request.canChooseFiles = false;
    request.canCreateFolders = true;
    request.allowsMultipleSelection = false;
    // Stays without a value when the user cancels the file dialog, which the check at the end
    // treats like an empty list.
    std::optional<QStringList> chosen;
    // A presenter that is set takes the place of the Qt file dialog and gets the same request.
    if (Kx::OpenPanelPresenter *presenter = Kx::OpenPanelPresenter::current()) {
        chosen = presenter->runModal(request);
    } else {
        // A sheet on the preferences window.
        QFileDialog panel(state.connectionsWindow, QString(), request.startFolder);
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::ShowDirsOnly);
        panel.setLabelText(QFileDialog::Accept, request.prompt);
        panel.setWindowModality(Qt::WindowModal);
        if (AlertPresenter::shared().exec(&panel) == QDialog::Accepted)
            chosen = panel.selectedFiles();
    }
    // An answer that is not an existing folder leaves the pending path unchanged. A good one is
    // made absolute, so it does not depend on the working directory.
    if (chosen && !chosen->isEmpty() && QFileInfo(chosen->first()).isDir())
        state.mPrefsDownloadPath = QFileInfo(chosen->first()).absoluteFilePath();
    // Item 0 again, the new folder or the old one.
    setDownloadLocationText();
}
