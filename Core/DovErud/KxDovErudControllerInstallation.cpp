/*
 * Checks the mode bits of the monitor's tools and the ownership and mode of the conduit folders,
 * and has a helper with root's rights put them right. checkInstallation is the way in: it stops at
 * the first failed check and only then calls repairInstallation, which tests the folders again to
 * pick those that need a change. A file or folder that does not exist passes its check, while one
 * that cannot be read fails it. The tools are sought in the shared-support folder and the helper
 * beside the application's bundle, unless the settings state names other paths.
 */
#include "KxDovErudController.h"
#include "KxDovErudControllerSettingsState_p.h"

#include "AlertPresenter.h"

#include "Bundle.h"
#include "KxPathLocator.h"
#include "KxSystemVersion.h"
#include "LogFunctions.h"
#include "PrivilegedRunner.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 10.4.8, the oldest system the application runs on.
constexpr uint32_t kOldestSystemVersion = 0x1048;

const QString kMonitorToolsFolder = QStringLiteral("Corvane Monitor.app/Contents/SharedSupport");
const QString kFolderGroupKey = QStringLiteral("Conduit Folder Group");

// pkexec's answers when the user dismissed the dialog or was not allowed.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// Missing and Unreadable are kept apart because the checks answer them in opposite ways: nothing
// there means nothing to repair, while a failed look counts as a failed check.
enum class Status { Missing, Present, Unreadable };

Status statusOf(const QString &path, mode_t *mode, gid_t *group = nullptr, uid_t *owner = nullptr)
{
    struct stat info {};
    // stat follows symbolic links, so the answer describes the target. ENOTDIR counts as missing
    // too, since a plain file in the middle of the path means nothing can lie below it. The out
    // parameters are written only when the result is Present.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Status::Missing : Status::Unreadable;
    *mode = info.st_mode;
    if (group)
        *group = info.st_gid;
    if (owner)
        *owner = info.st_uid;
    return Status::Present;
}

QString globalConduitsFolder(bool disabled)
{
    if (!disabled)
        return KxPathLocator::sharedPathLocator()->conduitsFolderPath();
    QString path;
    // A nonzero result becomes an empty path, which the callers take to mean that there is no such
    // folder to check or repair.
    if (UserManager::defaultManager()->copyPathToGlobalDisabledConduitsDirectoryString(&path) != 0)
        return {};
    return path;
}

// A refusal ends the repair at once, while other nonzero results are only logged. An exit code of
// 126 or 127 from the helper itself would be read as a refusal too.
bool wasRefused(int result)
{
    return result == Kx::PrivilegedRunner::kNotRun || result == kPkexecDismissed || result == kPkexecNotAuthorized;
}

// The group the repair gives the conduit folders: the setting, else the
// group that owns the folder now.
QString conduitFolderGroup(const QString &folder)
{
    const QString configured =
        Kx::UserDefaults::standardUserDefaults().stringForKey(kFolderGroupKey).trimmed();
    if (!configured.isEmpty())
        return configured;
    mode_t mode = 0;
    gid_t gid = 0;
    if (statusOf(folder, &mode, &gid) != Status::Present)
        return {};
    // A group id without an entry in the group database gives null here. The number then stands in
    // for the name, so gid 1234 is passed on as "1234".
    const struct group *entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

} // namespace

QString KxDovErudController::repairHelperPath() const
{
    const QString &path = settingsState().repairHelperPath;
    if (!path.isEmpty())
        return path;
    // The helper lies beside the application's bundle, root-owned.
    return QFileInfo(Kx::Bundle::mainBundle().path()).path() + QStringLiteral("/corvane-repair");
}

void KxDovErudController::setRepairHelperPath(const QString &path)
{
    settingsState().repairHelperPath = path;
}

bool KxDovErudController::checkPrivsOnMonitorFile(const QString &toolName) const
{
    const QString path = sharedSupportPath() + QLatin1Char('/') + kMonitorToolsFolder + QLatin1Char('/') + toolName;
    mode_t mode = 0;
    switch (statusOf(path, &mode)) {
    case Status::Missing: return true;
    case Status::Unreadable: return false;
    case Status::Present: break;
    }
    // Mode 04755 passes. 0755 fails because the set-user-ID bit is gone, and 04750 fails because
    // others can neither read nor execute the tool.
    return (mode & S_IRWXU) != 0 && (mode & S_ISUID) && (mode & S_IRGRP) && (mode & S_IXGRP) && (mode & S_IROTH)
        && (mode & S_IXOTH);
}

bool KxDovErudController::checkPrivsOnConduitsFolder(bool disabled) const
{
    const QString path = globalConduitsFolder(disabled);
    if (path.isEmpty())
        return true;
    mode_t mode = 0;
    uid_t owner = 0;
    switch (statusOf(path, &mode, nullptr, &owner)) {
    case Status::Missing: return true;
    case Status::Unreadable: return false;
    case Status::Present: break;
    }
    return conduitFolderPrivilegesAreSound(mode, owner);
}

bool KxDovErudController::conduitFolderPrivilegesAreSound(uint32_t mode, uint32_t owner)
{
    // The installed folder is root's alone: no one else can slip a conduit
    // into every user's sync, and nothing needs repairing.
    const bool rootsAlone = owner == 0 && !(mode & (S_IWGRP | S_IWOTH)) && (mode & S_IROTH) && (mode & S_IXOTH);
    // Either form is enough. Root's folder with 0755 passes by the first. With 0775 the group may
    // write, so the first fails, but the second holds. A folder with 0755 that belongs to another
    // user fails both.
    return rootsAlone || ((mode & S_IWGRP) && (mode & S_IRGRP));
}

bool KxDovErudController::checkInstallation()
{
    // The chain stops at the first tool that fails, and the folders are then not looked at,
    // because one failure already leads to the repair.
    bool passed = checkPrivsOnMonitorFile(QStringLiteral("peerscribe")) && checkPrivsOnMonitorFile(QStringLiteral("natarm"))
        && checkPrivsOnMonitorFile(QStringLiteral("natdisarm"));
    if (passed)
        passed = checkPrivsOnConduitsFolder(false) && checkPrivsOnConduitsFolder(true);
    Log("no backup exclusion on this system: the support folder is backed up like any other");
    return passed || repairInstallation();
}

bool KxDovErudController::repairInstallation()
{
    // Comes before any question to the user, so Palm's Transport Monitor is dealt with even when
    // the repair is refused afterwards.
    detectPalmTransportMonitor();
    // Root is not asked for a password, so the notice about the next dialog would be wrong there.
    if (::geteuid() != 0) {
        AlertPresenter::shared().runAlert(
            {tr("Corvane"), tr("Corvane needs to perform some repairs.\n\nEnter your administrator password in the next dialog."),
             {tr("OK")}, Alert::Style::Informational});
    }
    Log("no Carbon library to copy on this system");

    const QString helper = repairHelperPath();
    const QString tools = sharedSupportPath() + QLatin1Char('/') + kMonitorToolsFolder + QLatin1Char('/');
    QStringList toolPaths;
    for (const char *name : {"peerscribe", "natarm", "natdisarm", "pppkick"})
        toolPaths.append(tools + QLatin1String(name));
    // The first argument tells the helper which job to do, "tools" or "folders", and the paths
    // follow it. The folder job takes the group's name in between.
    const int toolsResult = Kx::PrivilegedRunner::run(helper, QStringList{QStringLiteral("tools")} + toolPaths);
    if (wasRefused(toolsResult)) {
        Log("the repair was refused (%d)", toolsResult);
        return false;
    }
    // Not a refusal, so the repair goes on and the folders still get their turn.
    if (toolsResult != 0)
        Log("the repair helper could not set the tools' rights (%d)", toolsResult);

    // Only a folder that fails its check is changed: one that is root's
    // alone stays so, rather than opening it to the group that owns it.
    QStringList folders;
    for (const bool disabled : {false, true}) {
        const QString folder = globalConduitsFolder(disabled);
        mode_t mode = 0;
        // The status is tested as well as the check because an unreadable folder fails the check
        // too, yet only a folder that can be examined is handed to the helper.
        if (!folder.isEmpty() && statusOf(folder, &mode) == Status::Present && !checkPrivsOnConduitsFolder(disabled))
            folders.append(QDir::cleanPath(folder));
    }
    if (!folders.isEmpty()) {
        // One group serves both folders. Without a configured group it is taken from the first
        // folder in the list, which is the enabled one if both need repair.
        const QString group = conduitFolderGroup(folders.first());
        const int foldersResult =
            Kx::PrivilegedRunner::run(helper, QStringList{QStringLiteral("folders"), group} + folders);
        if (wasRefused(foldersResult)) {
            Log("the repair was refused (%d)", foldersResult);
            return false;
        }
        if (foldersResult != 0)
            Log("the repair helper could not set the conduit folders' rights (%d)", foldersResult);
    }
    // True means that nobody refused, not that the rights were all set; the helper's failures are
    // found only in the log.
    return true;
}

bool KxDovErudController::properOSVersion() const
{
    // Versions packed this way compare as plain numbers: 10.5.0 would be 0x1050, which is above
    // 0x1048.
    return KxSystemVersion() >= kOldestSystemVersion;
}

