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
#include "PrivilegedRunner.h"
#include "PropertyList.h"
#include "ServiceURL.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QFile>
#include <QRegularExpression>

#include <chrono>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kMonitorAnswerTimeout = 2s;
// Exit codes of pkexec itself: 126 when the user dismisses the authentication dialog, 127 when
// authorization is not obtained.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
// The rule in force: the administrator's copy over the packaged one.
const char *const kUdevRulePaths[] = {"/etc/udev/rules.d/60-corvane-handhelds.rules",
                                      "/usr/lib/udev/rules.d/60-corvane-handhelds.rules",
                                      "/lib/udev/rules.d/60-corvane-handhelds.rules"};

// A file that cannot be read gives an empty map, which devicePairs turns into an empty list.
QVariantMap downloadedDeviceList()
{
    const auto list = Kx::readPropertyListFile(Kx::libraryPath(QStringLiteral("Application Support/Corvane"))
                                               + QStringLiteral("/DeviceList.plist"));
    return list ? list->toMap() : QVariantMap();
}

// "VENDOR:PRODUCT" in decimal for each handheld of a device list, sorted.
QStringList devicePairs(const QVariantMap &list)
{
    QStringList pairs;
    const QVariantMap vendors = list.value(QStringLiteral("PalmOSDevices")).toMap();
    for (auto vendor = vendors.constBegin(); vendor != vendors.constEnd(); ++vendor) {
        bool vendorOK = false;
        // Keys are read as decimal, so one written as "0x830" fails to convert and its products
        // are skipped. Both IDs must lie between 1 and 65535.
        const uint vendorID = vendor.key().toUInt(&vendorOK);
        const QVariantMap products = vendor.value().toMap();
        for (auto product = products.constBegin(); product != products.constEnd(); ++product) {
            bool productOK = false;
            const uint productID = product.key().toUInt(&productOK);
            if (vendorOK && productOK && vendorID >= 1 && vendorID <= 0xFFFF && productID >= 1 && productID <= 0xFFFF)
                pairs << QStringLiteral("%1:%2").arg(vendorID).arg(productID);
        }
    }
    // Sorted as text, so "10:1" comes before "9:1". That is fine as long as
    // devicePairsOfInstalledRule sorts the same way, since the two lists are compared element by
    // element.
    pairs.sort();
    pairs.removeDuplicates();
    return pairs;
}

// Reads the pairs back from the udev rule in the same form as devicePairs, so that the two can be
// compared. The pattern needs vendor and product side by side with exactly this spacing; a rule
// written in another layout yields no pairs.
QStringList devicePairsOfInstalledRule()
{
    static const QRegularExpression line(QStringLiteral(
        "ATTR\\{idVendor\\}==\"([0-9a-fA-F]{4})\", ATTR\\{idProduct\\}==\"([0-9a-fA-F]{4})\""));
    for (const char *path : kUdevRulePaths) {
        QFile file(QString::fromLatin1(path));
        // The first file that opens decides, even if it contains no pairs. Later paths are tried
        // only when the earlier ones cannot be opened.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QStringList pairs;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = line.globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            // The rule holds four hexadecimal digits and the device list decimal keys, so 0830 and
            // 0061 become "2096:97".
            pairs << QStringLiteral("%1:%2").arg(found.captured(1).toUInt(nullptr, 16)).arg(found.captured(2).toUInt(nullptr, 16));
        }
        pairs.sort();
        pairs.removeDuplicates();
        return pairs;
    }
    return {};
}

} // namespace

// Installs a udev rule for the downloaded list through the repair helper. Returns false only if
// the helper did not run or authorization was refused. An empty list returns true without running
// it, and a failure inside the helper is logged but also returns true.
bool KxDovErudController::updateKextFiles()
{
    const QStringList pairs = devicePairs(downloadedDeviceList());
    if (pairs.isEmpty())
        return true;
    // The notice announces the password dialog, which root does not need.
    if (::geteuid() != 0) {
        setDisplayModalDialog(true);
        (void)AlertPresenter::shared().runAlert(
            {tr("Corvane"),
             tr("In order to finish installing the updated device lists, unmount all Palm OS devices and then enter "
                "your administrator password in the next dialog."),
             {tr("OK")},
             Alert::Style::Informational});
        setDisplayModalDialog(false);
    }
    // The helper gets the command name "udev-rules" followed by one argument per pair.
    const int result = Kx::PrivilegedRunner::run(repairHelperPath(), QStringList{QStringLiteral("udev-rules")} + pairs);
    if (result == Kx::PrivilegedRunner::kNotRun || result == kPkexecDismissed || result == kPkexecNotAuthorized) {
        LogManager::logMessage(QStringLiteral("the udev rule for the updated device list was not installed: the rights were refused"));
        return false;
    }
    if (result != 0)
        LogManager::logMessage(QStringLiteral("the repair helper could not install the udev rule (%1)").arg(result));
    return true;
}

// Does nothing if no host is set, logs an unusable address and returns without an alert when run
// gives false. Once run has returned true, either outcome ends with an alert and
// removeExtensionFiles.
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
    // run returning true does not mean that the list was loaded; this result tells, with 0 for
    // success. The failure path leaves before the preferences, the monitor and the udev rule are
    // touched.
    if (update.deviceLoadResult() != 0) {
        alert(tr("Device List Update Failed"),
              Kx::format(tr("An error occurred (%d) while updating the device list.  Make sure you have an active "
                            "internet connection"),
                         update.deviceLoadResult()));
        update.removeExtensionFiles();
        return;
    }

    UserManager *users = userManager();
    // The updated flag is set and written before the monitor is told to load the new list.
    users->setDeviceListUpdated(true);
    users->writePreferences();
    const QString monitor = Kx::busNameFor(QStringLiteral("com.kestrix.corvane.monitor-%@"));
    // Waits at most two seconds for the monitor to answer. If it does not, the call is skipped and
    // the update still counts as successful. The call is one-way, so its outcome is not known
    // here.
    if (Kx::nameAnswers(monitor, kMonitorAnswerTimeout))
        (void)Kx::callOneWay(monitor, Kx::interfaceForProtocol(QStringLiteral("TransportMonitorProtocol")),
                             Kx::memberForSelector(QStringLiteral("loadDeviceList")), {});

    // The udev rule stands for the mass-storage extensions: it lets the
    // console user open the list's handhelds, so a list naming others needs
    // it installed anew.
    if (devicePairs(downloadedDeviceList()) != devicePairsOfInstalledRule()) {
        // A hook, when set, runs instead of updateKextFiles. The result of updateKextFiles is
        // ignored, so the success alert below appears even if the user refuses the password; it
        // speaks for the device list and not for the rule.
        if (mUpdateKextFilesHook)
            mUpdateKextFilesHook();
        else
            (void)updateKextFiles();
    }

    alert(tr("Device List Updated"), tr("The Device List was successfully updated."));
    update.removeExtensionFiles();
}
