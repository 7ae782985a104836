/*
 * Turns a domain and a folder type into a path in two steps: the pair is matched to an entry of
 * the folder table, then that entry's location is checked, made if asked for, and stripped of
 * links. Resolving comes last, so it normally works on a folder that exists. The home and
 * temporary folder calls skip the matching and send their table entry straight through the same
 * link resolution.
 */
#include "FSFindFolder.h"

#include "FSRef.h"
#include "Folders.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace Kx {

namespace {

std::optional<Folder> userFolderFor(std::uint32_t type)
{
    switch (type) {
    case kApplicationSupportFolderType:
        return Folder::ApplicationSupport;
    case kPreferencesFolderType:
        return Folder::Preferences;
    case kDocumentsFolderType:
        return Folder::Documents;
    case kMusicDocumentsFolderType:
        return Folder::Music;
    case kPictureDocumentsFolderType:
        return Folder::Pictures;
    case kMovieDocumentsFolderType:
        return Folder::Movies;
    case kDesktopFolderType:
        return Folder::Desktop;
    case kDomainLibraryFolderType:
        return Folder::Library;
    default:
        return std::nullopt;
    }
}

// Pairs that match no case give nothing, which FSFindFolder reports as kFileNotFoundError without
// touching the disk.
std::optional<Folder> folderFor(std::int16_t domain, std::uint32_t type)
{
    if (domain == kOnAppropriateDisk && type == kApplicationsFolderType)
        return Folder::Applications;
    if (domain == kUserDomain)
        return userFolderFor(type);
    if (domain == kLocalDomain && type == kApplicationSupportFolderType)
        return Folder::ApplicationSupport;
    return std::nullopt;
}

bool isFolder(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

QString resolvedFolderPath(const QString &path)
{
    if (path.isEmpty())
        return {};
    QString existing = QDir::cleanPath(path);
    QString rest;
    char buffer[PATH_MAX];
    // realpath fails while any component is missing, so the last component moves from `existing`
    // to `rest` until the remainder resolves. With only /data present and linked to /mnt/d,
    // "/data/x/y" gives up "/y", then "/x", and ends as "/mnt/d/x/y".
    while (!::realpath(QFile::encodeName(existing).constData(), buffer)) {
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QDir::cleanPath(path);
        rest.prepend(existing.mid(slash));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    const QString real = QFile::decodeName(buffer);
    // The root already ends in a slash and `rest` starts with one; joining them would give "//x"
    // for a missing "/x".
    return real == QLatin1String("/") && !rest.isEmpty() ? rest : real + rest;
}

QString resolvedHomePath()
{
    return resolvedFolderPath(folderPath(Folder::Home));
}

int FSFindFolder(std::int16_t domain, std::uint32_t folderType, bool create, QString *path)
{
    const std::optional<Folder> folder = folderFor(domain, folderType);
    if (!folder)
        return kFileNotFoundError;
    const bool userFolder = domain == kUserDomain || *folder == Folder::Applications;
    const QString location = folderPath(*folder, userFolder ? FolderDomain::User : FolderDomain::Local);
    if (location.isEmpty())
        return kFileNotFoundError;
    // The applications folder is the user's to make, never the suite's.
    if (*folder == Folder::Applications)
        create = false;
    // The folder is tested again after mkpath, so success is reported only for something that stat
    // sees as a folder.
    if (!isFolder(location) && !(create && QDir().mkpath(location) && isFolder(location)))
        return kFileNotFoundError;
    if (path)
        *path = resolvedFolderPath(location);
    return kNoError;
}

Result<QString> userTemporaryFolder()
{
    const QString folder = resolvedFolderPath(folderPath(Folder::Temporary)) + QStringLiteral("/corvane-")
                           + QString::number(::getuid());
    const QByteArray encoded = QFile::encodeName(folder);
    // A folder left by an earlier call is the normal case, so EEXIST passes here and the checks
    // below decide whether it can be used.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return Result<QString>::failure(kIOError, QStringLiteral("cannot make %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st;
    // lstat is needed because stat would follow a link and describe its target; here a link fails
    // the folder test. The mask 077 rejects a mode such as 0750, which lets the group in.
    if (::lstat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077) != 0)
        return Result<QString>::failure(kIOError, QStringLiteral("%1 is no private folder of this user").arg(folder));
    return folder;
}

} // namespace Kx
