/*
 * Finds application bundles under a set of installation prefixes and deletes those that are older
 * copies of the one being installed. A request decoded from a property list names the identifier,
 * the folder name and the copy to keep. Prefixes become candidate bundle paths, isOldCopy tests
 * each candidate, and removeOldCopies deletes those that pass. A failure leads to an empty result
 * or a skipped candidate, without an error for the caller.
 */
#include "OldApplicationRemover.h"

#include "Bundle.h"
#include "Folders.h"
#include "InstallationLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace Kx {

namespace {

bool isBelow(const QString &path, const QString &folder)
{
    // The added slash makes the match end at a whole component: "/mnt/x" is below "/mnt",
    // "/mntx/y" is not.
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

bool onMountedVolume(const QString &cleanPath)
{
    for (const char *mounts : {"/media", "/mnt", "/run/media"}) {
        if (isBelow(cleanPath, QLatin1String(mounts)))
            return true;
    }
    return false;
}

void appendOnce(QStringList &list, const QString &path)
{
    // Cleaning drops trailing and doubled slashes, so "/srv/a/" and "/srv/a" count as one entry.
    // Relative and empty paths are dropped silently.
    const QString clean = QDir::cleanPath(path);
    if (!clean.isEmpty() && QDir::isAbsolutePath(clean) && !list.contains(clean))
        list.append(clean);
}

} // namespace

std::optional<RemoveOldApplication> RemoveOldApplication::fromPropertyList(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    RemoveOldApplication request;
    const struct {
        const char *key;
        QString *field;
    } keys[] = {{"ApplicationIdentifier", &request.applicationIdentifier},
                {"PathToMainApp", &request.pathToMainApp},
                {"MainAppFolderName", &request.mainAppFolderName}};
    for (const auto &k : keys) {
        const QVariant v = map.value(QLatin1String(k.key));
        // A value of another type or an empty string rejects the whole request, as a missing key
        // does, so a caller never gets half-filled fields.
        if (v.typeId() != QMetaType::QString || v.toString().isEmpty())
            return std::nullopt;
        *k.field = v.toString();
    }
    return request;
}

bool isOnMountedVolume(const QString &path)
{
    if (onMountedVolume(QDir::cleanPath(path)))
        return true;
    // A link elsewhere can lead onto a mounted disk, so the resolved path is tested too. It is
    // empty when the path does not exist.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && onMountedVolume(canonical);
}

QStringList knownInstallationPrefixes()
{
    QStringList prefixes;
    appendOnce(prefixes, QStringLiteral("/usr/local"));
    appendOnce(prefixes, QStringLiteral("/opt/corvane"));
    appendOnce(prefixes, folderPath(Folder::Home) + QStringLiteral("/.local"));
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString &dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString clean = QDir::cleanPath(dir);
        // "/srv/b/share" gives "/srv/b"; the 1 taken off sizeof is the terminating zero. A plain
        // "/share" leaves an empty string, which appendOnce drops.
        if (clean.endsWith(QLatin1String("/share")))
            appendOnce(prefixes, clean.left(clean.size() - int(sizeof("/share") - 1)));
    }
    return prefixes;
}

QStringList applicationsInPrefixes(const QStringList &prefixes)
{
    QStringList applications;
    for (const QString &prefix : prefixes) {
        QStringList folders;
        // Where both folders come out as the same path, appendOnce keeps one and it is read once.
        appendOnce(folders, prefix + QLatin1Char('/') + InstallationLayout::bundleRootFromPrefix());
        appendOnce(folders, prefix + QStringLiteral("/lib/corvane"));
        for (const QString &folder : folders) {
            const QDir dir(folder);
            for (const QString &name : dir.entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
                appendOnce(applications, dir.filePath(name));
        }
    }
    return applications;
}

bool isOldCopy(const QString &candidate, const RemoveOldApplication &request)
{
    const QString path = QDir::cleanPath(candidate);
    const QFileInfo info(path);
    // isDir() follows links, so a link to a folder needs the separate test.
    if (!info.isDir() || info.isSymLink() || isOnMountedVolume(path))
        return false;
    const auto bundle = Bundle::open(path);
    if (!bundle || bundle->identifier().compare(request.applicationIdentifier, Qt::CaseInsensitive) != 0)
        return false;
    // Ignoring case errs towards keeping: a path that differs from the main application's only in
    // case stays.
    if (path.compare(QDir::cleanPath(request.pathToMainApp), Qt::CaseInsensitive) == 0)
        return false;
    // Resolved paths catch the kept copy when it is reached through a linked parent folder. If it
    // does not exist yet, this is empty and only the comparison above applies.
    const QString mainApp = QFileInfo(request.pathToMainApp).canonicalFilePath();
    if (!mainApp.isEmpty() && info.canonicalFilePath() == mainApp)
        return false;
    const QString parent = info.path();
    if (QFileInfo(parent).fileName().compare(request.mainAppFolderName, Qt::CaseInsensitive) != 0)
        return false;
    // The parent needs a component below the root, so "/<name>" is never
    // removed.
    return parent.split(QLatin1Char('/'), Qt::SkipEmptyParts).size() >= 2;
}

QStringList removeOldCopies(const QStringList &candidates, const RemoveOldApplication &request)
{
    QStringList removed;
    for (const QString &candidate : candidates) {
        if (!isOldCopy(candidate, request))
            continue;
        const QString path = QDir::cleanPath(candidate);
        std::error_code ec;
        // remove_all takes links inside the bundle away as links; it never
        // follows them out of it.
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
        // A copy that could not be removed completely is not reported and its folder is left, but
        // the remaining candidates are still tried.
        if (ec)
            continue;
        removed.append(path);
        // Other programs of the suite may share the folder: it goes only
        // once nothing is left in it.
        ::rmdir(QFile::encodeName(QFileInfo(path).path()).constData());
    }
    return removed;
}

} // namespace Kx
