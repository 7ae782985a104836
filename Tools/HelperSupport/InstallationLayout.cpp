/*
 * Finds an installation's prefix from the path of an executable and builds the paths of its
 * folders and files. forRunningProgram() hands the kernel's link to forExecutable(), which takes a
 * known folder off the end of the path and keeps the rest as the prefix. The path getters only
 * join strings and don't check that anything exists there.
 */
#include "InstallationLayout.h"

#include <QDir>
#include <QFileInfo>

namespace Kx {

namespace {

const QString kMainApplicationName = QStringLiteral("Corvane for Palm OS.app");
const QString kHotSyncFolder = QStringLiteral("Palm HotSync");

// The root already ends in a slash; joined like the others it would give "//share".
QString fromPrefix(const QString &prefix, const QString &relative)
{
    return prefix == QLatin1String("/") ? QLatin1Char('/') + relative : prefix + QLatin1Char('/') + relative;
}

} // namespace

// Cleaning turns "/usr/" into "/usr", which the comparison in allUsersPreferencesFile() and the
// joining in fromPrefix() rely on.
InstallationLayout::InstallationLayout(const QString &prefix) : mPrefix(QDir::cleanPath(prefix)) {}

std::optional<InstallationLayout> InstallationLayout::forExecutable(const QString &executablePath,
                                                                    const QString &folderFromPrefix)
{
    if (!QDir::isAbsolutePath(executablePath))
        return std::nullopt;
    const QString folder = QFileInfo(QDir::cleanPath(executablePath)).path();
    // The leading slash makes whole folder names match: for "lib/corvane", "/opt/mylib/corvane" is
    // refused. "/opt/kx/lib/corvane/tool" leaves the prefix "/opt/kx".
    const QString suffix = QLatin1Char('/') + QDir::cleanPath(folderFromPrefix);
    if (!folder.endsWith(suffix))
        return std::nullopt;
    QString prefix = folder.left(folder.size() - suffix.size());
    // The folder lay directly below the root, as in "/lib/corvane/tool", and nothing was left
    // over.
    if (prefix.isEmpty())
        prefix = QStringLiteral("/");
    return InstallationLayout(prefix);
}

QString InstallationLayout::runningExecutable()
{
    // The kernel resolves this link itself, so it names the file that runs.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

std::optional<InstallationLayout> InstallationLayout::forRunningProgram(const QString &folderFromPrefix)
{
    const QString executable = runningExecutable();
    // The link couldn't be read, so there is no path to judge.
    if (executable.isEmpty())
        return std::nullopt;
    return forExecutable(executable, folderFromPrefix);
}

QString InstallationLayout::bundleRootFromPrefix()
{
    return QStringLiteral(CORVANE_INSTALL_LIBDIR "/corvane");
}

QString InstallationLayout::mainApplicationFromPrefix()
{
    return bundleRootFromPrefix() + QLatin1Char('/') + kMainApplicationName;
}

QString InstallationLayout::sharedSupportFromPrefix()
{
    return mainApplicationFromPrefix() + QStringLiteral("/Contents/SharedSupport");
}

QString InstallationLayout::globalConduitsFolder() const
{
    return fromPrefix(mPrefix, QStringLiteral(CORVANE_INSTALL_DATADIR "/") + kHotSyncFolder + QStringLiteral("/Conduits"));
}

QString InstallationLayout::disabledConduitsFolder() const
{
    return fromPrefix(mPrefix,
                      QStringLiteral(CORVANE_INSTALL_DATADIR "/") + kHotSyncFolder + QStringLiteral("/Disabled Conduits"));
}

QString InstallationLayout::hotSyncLibrariesFolder() const
{
    return fromPrefix(mPrefix, QStringLiteral(CORVANE_INSTALL_DATADIR "/Library/CFMSupport/HotSync Libraries"));
}

// For the prefix "/opt/kx" the file lies below "/opt/kx/etc", for "/" below "/etc".
QString InstallationLayout::allUsersPreferencesFile() const
{
    // The configuration of a /usr installation lives in /etc, as
    // GNUInstallDirs places it.
    const QString etc = mPrefix == QLatin1String("/usr") ? QStringLiteral("/etc") : fromPrefix(mPrefix, QStringLiteral("etc"));
    return etc + QStringLiteral("/kestrix/com.kestrix.corvane.palmos.plist");
}

QString InstallationLayout::coreLibrary() const
{
    return fromPrefix(mPrefix, QStringLiteral(CORVANE_INSTALL_LIBDIR "/libCorvane.so"));
}

QString InstallationLayout::mainApplicationBundle() const
{
    return fromPrefix(mPrefix, mainApplicationFromPrefix());
}

} // namespace Kx
