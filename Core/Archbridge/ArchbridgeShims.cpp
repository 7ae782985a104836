#include "ArchbridgeShims.h"

#include "BusCall.h"
#include "BusNames.h"
#include "BusValues.h"
#include "CarbonShims.h"
#include "Timing.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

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
    hooks.showCriticalAlert = showCriticalDesktopAlert;
    hooks.originalExitToShell = endHostProcess;
    SetupExitToShellPatch(std::move(hooks));
}
