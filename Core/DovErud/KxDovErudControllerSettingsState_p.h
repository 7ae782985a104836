/*
 * Gathers the windows, controls, paths and scripting objects that several sources of the
 * controller reach through settingsState(). The controller is handed in at construction because
 * the quit delegate forwards process events to it. Most other members start out null or empty and
 * are filled in when their feature is first used, so a null pointer means "not set up yet". The
 * bare pointers do not own what they point to and are not cleared when it is deleted.
 */
#pragma once

// Not part of the controller's interface: the state of its background-program,
// settings, installation and scripting methods, shared by their sources.

#include "KxDovErudController.h"

#include "BusServer.h"
#include "KxProcessQuitNotifier.h"

#include <QPointer>

#include <memory>

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QSlider;
class KxDovErudScripting;

struct KxDovErudController::SettingsState {
    // Hands the exit watcher's event to the controller.
    class QuitDelegate : public KxProcessNotifierProtocol
    {
    public:
        explicit QuitDelegate(KxDovErudController *controller) : mController(controller) {}
        void handleProcessNotifierEvent(KxKEvent event) override { mController->handleProcessNotifierEvent(event); }

    private:
        KxDovErudController *mController;
    };

    explicit SettingsState(KxDovErudController *controller) : quitDelegate(controller) {}

    QString sharedSupportPath;
    QString repairHelperPath;
    // Declared before monitorQuitNotifier on purpose of order: members are destroyed in reverse,
    // so the notifier goes first and the delegate outlives it.
    QuitDelegate quitDelegate;
    std::unique_ptr<KxProcessQuitNotifier> monitorQuitNotifier;
    QTimer *checkForTransportTimer = nullptr;

    QAction *toolbarUSBButton = nullptr;
    QAction *toolbarBluetoothButton = nullptr;
    QAction *toolbarNetworkButton = nullptr;

    // A QPointer turns null by itself when the dialog is deleted. The control pointers below do
    // not, so test the window before using them.
    QPointer<QDialog> debugWindow;
    QCheckBox *debugLog = nullptr;
    QCheckBox *logPackets = nullptr;
    QCheckBox *debugConduits = nullptr;
    QCheckBox *allowConduitConflicts = nullptr;
    QLineEdit *timeoutSecondsField = nullptr;
    QComboBox *debugDeviceEncodingButton = nullptr;
    std::function<void(bool quiet)> updateChecker;

    QPointer<QDialog> connectionsWindow;
    QCheckBox *usbConnectionCheckbox = nullptr;
    QCheckBox *bluetoothConnectionCheckbox = nullptr;
    QCheckBox *nonCompliantBluetoothCheckbox = nullptr;
    QCheckBox *networkConnectionCheckbox = nullptr;
    QCheckBox *unknownNetworkSyncCheckbox = nullptr;
    QCheckBox *useConnectionBasedProfiles = nullptr;
    QCheckBox *syncRemindCheckbox = nullptr;
    QSlider *syncRemindSlider = nullptr;
    QLabel *syncRemind1dayText = nullptr;
    QLabel *syncRemind7daysText = nullptr;
    QLabel *syncRemind14daysText = nullptr;
    QCheckBox *enableAtStartupCheckbox = nullptr;
    QCheckBox *showMenuBarStatusCheckbox = nullptr;
    QCheckBox *periodicCheckForUpdatesCheckbox = nullptr;
    QCheckBox *logMoreDetailsCheckbox = nullptr;
    QCheckBox *confirmFileDeleteCheckbox = nullptr;
    QCheckBox *useSetupAssistantForNewHandheldsCheckbox = nullptr;
    QComboBox *downloadLocationPopup = nullptr;
    QString mPrefsDownloadPath;

    // Set only once a server is really serving; after a failed start it keeps its earlier value,
    // and the next call of startScriptingServer tries again.
    std::unique_ptr<Kx::BusServer> scriptingServer;
    // Created once and reused by later attempts to start the server. It is not deleted through
    // this pointer.
    KxDovErudScripting *scriptingObject = nullptr;
};
