/*
 * Finds application bundles by scanning an ordered list of folders, and starts programs or the URL
 * opener as detached processes. Both look-ups walk the same listing of "*.app" directories and
 * return the first match, so the folder order decides between duplicates. A list set by the caller
 * lives in a function-local static and, while it is not empty, replaces the default folders whole.
 */
#include "KxWorkspace.h"

#include "Bundle.h"
#include "Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <dlfcn.h>

namespace {

QStringList &overrideFolders()
{
    static QStringList folders;
    return folders;
}

QString libraryBundleFolder()
{
    // Asks the dynamic linker which binary holds this very function, which gives the library's own
    // path: "/usr/lib/libx.so" leads to "/usr/lib/corvane".
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void *>(&libraryBundleFolder), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteDir().filePath(QStringLiteral("corvane"));
}

QStringList applicationBundles()
{
    QStringList bundles;
    for (const QString &folder : KxWorkspace::applicationFolders()) {
        const QDir dir(folder);
        for (const QString &entry : dir.entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoDotAndDotDot))
            bundles.append(dir.filePath(entry));
    }
    return bundles;
}

} // namespace

QStringList KxWorkspace::applicationFolders()
{
    if (!overrideFolders().isEmpty())
        return overrideFolders();
    QStringList folders;
    const QString mainBundle = Kx::Bundle::mainBundle().path();
    if (!mainBundle.isEmpty())
        folders.append(QFileInfo(mainBundle).absolutePath());
    const QString libraryFolder = libraryBundleFolder();
    // The test compares path strings, and keeps one folder from being listed and searched twice.
    if (!libraryFolder.isEmpty() && !folders.contains(libraryFolder))
        folders.append(libraryFolder);
    // The desktop's applications folder, where the user keeps other
    // programs' bundles.
    const QString applications = Kx::folderPath(Kx::Folder::Applications);
    if (!applications.isEmpty() && !folders.contains(applications))
        folders.append(applications);
    return folders;
}

void KxWorkspace::setApplicationFolders(const QStringList &folders)
{
    overrideFolders() = folders;
}

QString KxWorkspace::pathForApplicationWithIdentifier(const QString &identifier)
{
    if (identifier.isEmpty())
        return {};
    for (const QString &path : applicationBundles()) {
        const auto bundle = Kx::Bundle::open(path);
        if (bundle && bundle->identifier().compare(identifier, Qt::CaseInsensitive) == 0)
            return bundle->path();
    }
    return {};
}

QString KxWorkspace::pathForApplicationWithName(const QString &name)
{
    if (name.isEmpty())
        return {};
    // "Memo" and "Memo.app" both look for "Memo.app". Unlike the look-up by identifier, this one
    // minds the case.
    const QString wanted = name.endsWith(QLatin1String(".app")) ? name : name + QLatin1String(".app");
    for (const QString &path : applicationBundles()) {
        if (QFileInfo(path).fileName() == wanted)
            return path;
    }
    return {};
}

bool KxWorkspace::launchApplication(const QString &bundlePath)
{
    const auto bundle = Kx::Bundle::open(bundlePath);
    if (!bundle || bundle->executablePath().isEmpty())
        return false;
    return QProcess::startDetached(bundle->executablePath(), {});
}

bool KxWorkspace::openURL(const QString &url)
{
    // Text without a scheme is refused, because xdg-open would take it for the path of a local
    // file.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return false;
    return QProcess::startDetached(QStringLiteral("xdg-open"), {parsed.toString(QUrl::FullyEncoded)});
}
