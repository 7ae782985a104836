/*
 * Identifies items by device and inode together with a path that has no links before its last
 * component. Making a reference enforces that form, reading one back checks that the same item is
 * still there, and resolving an alias walks from link to link while restoring the form at each
 * step. Items are examined with lstat throughout, so a link is seen as itself until the alias walk
 * follows it.
 */
#include "FSRef.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace Kx {

namespace {

QString realFolderPath(const QString &folder)
{
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(folder).constData(), buffer))
        return {};
    return QFile::decodeName(buffer);
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Both "/etc" (slash at 0) and a path without a slash give "/", so the result is never empty.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString lastComponentOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString joined(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

bool linkStat(const QString &path, struct stat *st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// Where one link points, named by the real folder of its target, so the
// next step starts from a path without links before its last component.
QString linkTarget(const QString &linkPath)
{
    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(linkPath).constData(), target.data(), target.size());
    // readlink cuts a long target off silently, so a completely filled buffer may hold only part
    // of it and counts as a failure.
    if (length <= 0 || length >= target.size())
        return {};
    target.truncate(length);
    QString path = QFile::decodeName(target);
    if (!path.startsWith(QLatin1Char('/')))
        path = joined(parentOf(linkPath), path);
    const QString name = lastComponentOf(path);
    // These endings name a folder, not an entry within one, so the whole path is resolved.
    // Otherwise only the parent is: in /a/b, a link to "../c/d" becomes /a/c/d when /a/c is a real
    // folder, and d may itself be a link for the next step.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return realFolderPath(path);
    const QString folder = realFolderPath(parentOf(path));
    return folder.isEmpty() ? QString() : joined(folder, name);
}

} // namespace

int FSPathMakeRef(const QString &path, FSRef *ref, bool *isFolder)
{
    if (path.isEmpty())
        return kParameterError;
    const QString absolute = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    if (absolute != QLatin1String("/")) {
        const QString parent = parentOf(absolute);
        // If /home links to /data/home, the parent of "/home/u" resolves to something else and the
        // path is refused. A missing parent resolves to an empty string and is refused as well.
        if (realFolderPath(parent) != parent)
            return kFileNotFoundError;
    }
    struct stat st;
    if (!linkStat(absolute, &st))
        return kFileNotFoundError;
    if (ref)
        *ref = FSRef{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), absolute};
    if (isFolder)
        *isFolder = S_ISDIR(st.st_mode);
    return kNoError;
}

int FSRefMakePath(const FSRef &ref, QString *path)
{
    struct stat st;
    if (ref.isNull())
        return kParameterError;
    // Comparing both numbers catches another item that has taken over the path; the inode alone is
    // unique only within one device.
    if (!linkStat(ref.path, &st) || std::uint64_t(st.st_dev) != ref.device || std::uint64_t(st.st_ino) != ref.inode)
        return kFileNotFoundError;
    if (path)
        *path = ref.path;
    return kNoError;
}

int FSResolveAliasFile(FSRef *ref, bool *targetIsFolder, bool *wasAliased)
{
    if (!ref || ref->isNull())
        return kParameterError;
    QString path;
    if (const int result = FSRefMakePath(*ref, &path); result != kNoError)
        return result;
    struct stat st;
    if (!linkStat(path, &st))
        return kFileNotFoundError;
    bool aliased = false;
    for (int step = 0; S_ISLNK(st.st_mode); ++step) {
        // The test runs only while the item is still a link, so a chain of exactly 32 links
        // resolves and one of 33 fails.
        if (step == kMaximumLinkSteps)
            return kFileNotFoundError;
        path = linkTarget(path);
        if (path.isEmpty() || !linkStat(path, &st))
            return kFileNotFoundError;
        aliased = true;
    }
    *ref = FSRef{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), path};
    if (targetIsFolder)
        *targetIsFolder = S_ISDIR(st.st_mode);
    if (wasAliased)
        *wasAliased = aliased;
    return kNoError;
}

} // namespace Kx
