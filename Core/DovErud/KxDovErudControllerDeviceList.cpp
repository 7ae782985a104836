// The device-list download as the main controller runs it: the host from
// the settings, the modal download, the alerts and who is told afterwards.
#include "KxDovErudController.h"

#include "AlertPresenter.h"
#include "KxDeviceListUpdate.h"

#include "BusCall.h"
#include "BusNames.h"
#include "Folders.h"
#include "Format.h"
#include "LogManager.h"
#include "ServiceURL.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kMonitorAnswerTimeout = 2s;
const QString kPalmExtensionInfo =
    QStringLiteral("/System/Library/Extensions/IOCorvaneMassStorage.kext/Contents/Info.plist");
const QString kClieExtensionInfo = QStringLiteral("/System/Library/Extensions/SonyCLIEMSDriver.kext/Contents/Info.plist");

} // namespace

void KxDovErudController::updateDeviceListAction()
{
    const QString host = Kx::UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("device list host"));
    if (host.trimmed().isEmpty())
        return;
    const QUrl base = Kx::serviceBaseURL(host);
    if (!base.isValid()) {
        LogManager::logMessage(
            QStringLiteral("The device list host is not an HTTPS address (plain HTTP only to this computer)."));
        return;
    }

    KxDeviceListUpdate update(base, Kx::libraryPath(QStringLiteral("Application Support/Corvane")));
    if (!update.run())
        return;

    const auto alert = [this](const QString &title, const QString &text) {
        setDisplayModalDialog(true);
        (void)AlertPresenter::shared().runAlert({title, text, {tr("OK")}, Alert::Style::Informational});
        setDisplayModalDialog(false);
    };
    if (update.deviceLoadResult() != 0) {
        alert(tr("Device List Update Failed"),
              Kx::format(tr("An error occurred (%d) while updating the device list.  Make sure you have an active "
                            "internet connection"),
                         update.deviceLoadResult()));
        update.removeExtensionFiles();
        return;
    }

    UserManager *users = userManager();
    users->setDeviceListUpdated(true);
    users->writePreferences();
    const QString monitor = Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@"));
    if (Kx::nameAnswers(monitor, kMonitorAnswerTimeout))
        (void)Kx::callOneWay(monitor, Kx::interfaceForProtocol(QStringLiteral("TransportMonitorProtocol")),
                             Kx::memberForSelector(QStringLiteral("loadDeviceList")), {});

    const bool palm = update.extensionNeedsUpdate(KxDeviceListUpdate::PalmExtensionStage, kPalmExtensionInfo);
    const bool clie = update.extensionNeedsUpdate(KxDeviceListUpdate::ClieExtensionStage, kClieExtensionInfo);
    if ((palm || clie) && mUpdateKextFilesHook)
        mUpdateKextFilesHook();

    alert(tr("Device List Updated"), tr("The Device List was successfully updated."));
    update.removeExtensionFiles();
}
