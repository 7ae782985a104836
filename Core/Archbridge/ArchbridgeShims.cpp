/*
 * Puts conduit sheets on the legacy window, forwards status texts over the bus and ends the
 * process on ExitToShell. The exported entry points cast and pass on to the My… functions, which
 * share gLegacyWindow and gCurrentModalSheet. The other two roads work once installArchbridgeShims
 * has run.
 */
#include "ArchbridgeShims.h"

#include "BusCall.h"
#include "BusNames.h"
#include "BusValues.h"
#include "CarbonShims.h"
#include "DesktopAlert.h"
#include "Timing.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

extern "C" {
QWidget *gLegacyWindow = nullptr;
}
MainController *gMainObject = nullptr;
QWidget *gCurrentModalSheet = nullptr;

namespace {

constexpr auto kStatusLookUp = std::chrono::seconds(2);

} // namespace

int32_t MyShowSheetWindow(QWidget *sheet, QWidget *)
{
    if (!sheet || !gLegacyWindow)
        return -1;
    gCurrentModalSheet = sheet;
    gLegacyWindow->resize(sheet->size());
    gLegacyWindow->show();
    gLegacyWindow->raise();
    gLegacyWindow->activateWindow();
    // setParent hides the widget, so the modality is set while it is hidden, as Qt requires, and
    // show() has to come last.
    sheet->setParent(gLegacyWindow, Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    return 0;
}

int32_t MyHideSheetWindow(QWidget *)
{
    if (!gCurrentModalSheet)
        return -1;
    QWidget *sheet = gCurrentModalSheet;
    // Cleared before hide(), so code that runs on the hide event finds no current sheet. The
    // argument plays no part.
    gCurrentModalSheet = nullptr;
    sheet->hide();
    return 0;
}

extern "C" __attribute__((visibility("default"))) int32_t ShowSheetWindow(void *sheet, void *parent)
{
    return MyShowSheetWindow(static_cast<QWidget *>(sheet), static_cast<QWidget *>(parent));
}

extern "C" __attribute__((visibility("default"))) int32_t HideSheetWindow(void *sheet)
{
    return MyHideSheetWindow(static_cast<QWidget *>(sheet));
}

bool sendStatusTextToMainApplication(const QString &text)
{
    const QString name = Kx::busNameFor(QStringLiteral("com.kestrix.corvane.conduitstatus-%@"));
    // A one-way call brings no reply, so the name is probed first.
    if (!Kx::nameAnswers(name, Kx::Timing::scaled(kStatusLookUp)))
        return false;
    return Kx::callOneWay(name, Kx::interfaceForProtocol(QStringLiteral("ConduitStatusProtocol")),
                          QStringLiteral("SetStatusText"), {Kx::presentTextForBus(text)});
}

void installArchbridgeShims()
{
    setStatusTextReceiver([](const QString &text) { (void)sendStatusTextToMainApplication(text); });
    // A conduit's ExitToShell: the alert, then Archbridge ends; the host
    // that handed it the conduit sees its call fail.
    ExitToShellHooks hooks;
    hooks.showCriticalAlert = [](const QString &title, const QString &text, const QString &button) {
        Kx::DesktopAlert alert(title, text, {button});
        alert.setUrgency(Kx::DesktopAlert::Urgency::Critical);
        alert.setIconName(QStringLiteral("dialog-error"));
        alert.show();
        alert.detach();
    };
    hooks.originalExitToShell = [] {
        // _Exit runs no atexit handlers or static destructors and need not flush stdio, so the
        // open streams are flushed first.
        std::fflush(nullptr);
        std::_Exit(0);
    };
    SetupExitToShellPatch(std::move(hooks));
}
