/*
 * Carries out the monitor's start-up chores: it passes the configured host to the device-list
 * download, arms one sync reminder for the process, and checks the mode bits of the network tools.
 * The reminder's functions look up gTransportController and the settings each time they run, so
 * they follow a controller that appears or goes later and a setting changed meanwhile.
 */
#include "StartupSteps.h"

#include "DeviceLayer.h"
#include "DeviceList.h"
#include "SyncReminder.h"
#include "TransportMonitorController.h"

#include "UserDefaults.h"

#include "MonitorLog.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace StartupSteps {

bool isCoreFrameworkPresent()
{
    return true;
}

void detectOtherTransportMonitor() {}
void checkForSyncToolAndFix() {}
void removeOtherMonitorLoginItems() {}
namespace {

const QString kSettingsDomain = QStringLiteral("com.kestrix.corvane.palmos");

QVariantMap settings()
{
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    defaults.synchronize();
    // A missing domain gives an empty map, so the days then read as 0 and the host as empty.
    return defaults.persistentDomainForName(kSettingsDomain).value_or(QVariantMap());
}

} // namespace

void downloadDeviceListIfNeeded()
{
    // The maker's server is a setting, empty unless the user names one, so a
    // fresh install fetches nothing on its own.
    DeviceList::downloadIfNeeded(settings().value(QStringLiteral("device list host")).toString());
}

SyncReminder::AlertFunction reminderAlert()
{
    return [](const QString &title, const QString &text, bool offerDontRemind, SyncReminder::AlertDone done) {
        TransportMonitorController *controller = gTransportController.load();
        // With no controller, `done` must still be called here: SyncReminder counts its check as
        // running until then.
        if (!controller) {
            MonitorLog::log(title + QStringLiteral(": ") + text);
            done(false);
            return;
        }
        QStringList buttons{QStringLiteral("OK")};
        if (offerDontRemind)
            buttons << QStringLiteral("OK & Don't Remind");
        // Buttons count from 0, so 1 is the second one, present only when the user may turn the
        // reminder off.
        controller->showAlert(title, text, buttons, [done](int button) { done(button == 1); });
    };
}

// The first call builds and wires the reminder; later ones rearm the same object. `days` only
// switches it on or off here, since the threshold is read from the settings at each check.
void setReminderTime(int days)
{
    // Lives for the whole process, as the timer it holds.
    static SyncReminder *reminder = [] {
        auto *made = new SyncReminder;
        made->setConnectedFunction([] {
            TransportMonitorController *controller = gTransportController.load();
            return controller && controller->isConnected();
        });
        made->setDaysFunction([] { return settings().value(QStringLiteral("days to remind to sync")).toInt(); });
        made->setAlertFunction(reminderAlert());
        return made;
    }();
    reminder->setReminderTime(days);
}

bool checkPrivsOnFile(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return true;
    const mode_t mode = info.st_mode;
    const bool ownerBit = (mode & S_IRWXU) != 0;
    const bool setUid = (mode & S_ISUID) != 0;
    // Both bits of a pair are needed: mode 04755 passes, 04750 fails for others, and 0755 fails
    // for lack of set-user-ID.
    const bool group = (mode & (S_IRGRP | S_IXGRP)) == (S_IRGRP | S_IXGRP);
    const bool other = (mode & (S_IROTH | S_IXOTH)) == (S_IROTH | S_IXOTH);
    return ownerBit && setUid && group && other;
}

bool checkPrivsOnSetupSharing(const QString &folder)
{
    for (const char *tool : {"peerscribe", "natarm", "natdisarm"}) {
        if (!checkPrivsOnFile(folder + QLatin1Char('/') + QLatin1String(tool)))
            return false;
    }
    return true;
}

} // namespace StartupSteps
