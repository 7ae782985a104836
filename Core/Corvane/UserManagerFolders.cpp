// The user folders, the conduit folders and the card-slot folders.

#include "UserManager.h"

#include "UserManager_p.h"

#include "Bundle.h"
#include "Folders.h"
#include "PreferredLanguages.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace UserManagerKeys;

namespace {

// Both paths are relative: Kx::libraryPath() puts them under the user's own library folder or,
// with FolderDomain::Local, under the shared one.
const QString kConduitsFolder = QStringLiteral("Application Support/Palm HotSync/Conduits");
const QString kDisabledConduitsFolder = QStringLiteral("Application Support/Palm HotSync/Disabled Conduits");

// Programs outside the suite on a Japanese system see the conduit folder
// under its Japanese name.
const QString kJapaneseConduitsName = QStringLiteral(u"\u30b3\u30f3\u30c7\u30a3\u30c3\u30c8");

// Makes each missing folder of the path from the root; a component that
// cannot be made is skipped, and what follows it fails on its own.
void makePath(const QString &path)
{
    if (path.isEmpty() || QFileInfo(path).isDir())
        return;
    // The path is always built from "/", so it has to be absolute. "/a//b/../c" is cleaned to
    // "/a/c" and gives the parts "a" and "c", which are made as "/a" and then "/a/c".
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString built;
    for (const QString &part : parts) {
        built += QLatin1Char('/') + part;
        // A plain file of that name also counts as existing and is left alone; the mkdir of the
        // next component then fails.
        if (!QFileInfo(built).exists())
            QDir().mkdir(built);
    }
}

// The global folders are shared by the desktop's users.
void makeShared(const QString &path)
{
    // The POSIX calls take the name in the file system's byte encoding. The array is kept in a
    // variable so that its pointer stays valid for both calls. Mode 0775 lets owner and group
    // write and others only read and enter, and uid_t(-1) leaves the owner as it is.
    const QByteArray encoded = QFile::encodeName(path);
    ::chmod(encoded.constData(), 0775);
    // A user outside the group cannot hand the folder to it; the folder
    // stays the user's own, which is no reason to fail.
    if (const group *admin = ::getgrnam("admin"); admin && ::chown(encoded.constData(), uid_t(-1), admin->gr_gid) != 0)
        return;
}

QString withoutTrailingSlash(QString path)
{
    // The size test keeps the root folder "/" from becoming an empty string.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Whether two folders hold the same names with the same contents, all the
// way down. Links compare by their targets.
bool haveEqualContents(const QString &first, const QString &second)
{
    const QFileInfo a(first);
    const QFileInfo b(second);
    // Links are settled before anything else, because isDir() and size() follow them. Since a link
    // is never descended into, a link back to a parent folder cannot make the recursion endless.
    if (a.isSymLink() || b.isSymLink())
        return a.isSymLink() && b.isSymLink() && a.symLinkTarget() == b.symLinkTarget();
    if (a.isDir() != b.isDir() || !a.exists() || !b.exists())
        return false;
    if (!a.isDir()) {
        // Besides being a cheap early answer, equal sizes let the loop below watch only the first
        // file for its end.
        if (a.size() != b.size())
            return false;
        QFile fa(first);
        QFile fb(second);
        if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
            return false;
        // Reading in pieces of 65536 bytes keeps large files out of memory: a file of 150000 bytes
        // is compared in reads of 65536, 65536 and 18928 bytes.
        constexpr qint64 kChunk = 1 << 16;
        while (!fa.atEnd()) {
            if (fa.read(kChunk) != fb.read(kChunk))
                return false;
        }
        return true;
    }
    // Hidden and system entries count as contents too. Without NoDotAndDotDot the recursion would
    // go into "." and never end.
    const QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    // Both lists are sorted by name, so equal folders give equal lists and one list can drive the
    // comparison of both sides. Two empty folders are equal.
    const QStringList names = QDir(first).entryList(filters, QDir::Name);
    if (names != QDir(second).entryList(filters, QDir::Name))
        return false;
    for (const QString &name : names) {
        if (!haveEqualContents(first + QLatin1Char('/') + name, second + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

} // namespace

QString UserManager::getDirectoryStringFromUsername(const QString &userName)
{
    if (userName.isEmpty())
        return {};
    // "." and ".." would name the users folder itself or its parent.
    if (userName == QLatin1String(".") || userName == QLatin1String(".."))
        return QString(userName).replace(QLatin1Char('.'), QStringLiteral("\\2E"));
    // The backslash must be doubled first, or the backslashes brought in by the later replacements
    // would be doubled as well. For example a\b:c/d becomes a\\b:c/d, then a\\b\3Ac/d, then
    // a\\b\3Ac\2Fd. Doubling also keeps a name that really contains \2F apart from one that
    // contains a slash.
    QString folder = userName;
    folder.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    folder.replace(QLatin1Char(':'), QStringLiteral("\\3A"));
    folder.replace(QLatin1Char('/'), QStringLiteral("\\2F"));
    return folder;
}

QString UserManager::usersRootPath()
{
    return Kx::folderPath(Kx::Folder::Documents) + QStringLiteral("/Palm/Users");
}

QString UserManager::defaultUserDirectory(const QString &userName) const
{
    const QString folder = getDirectoryStringFromUsername(userName);
    if (folder.isEmpty())
        return {};
    return usersRootPath() + QLatin1Char('/') + folder;
}

QString UserManager::userDirectory(const QVariantMap &record) const
{
    // A path stored in the record wins over the folder derived from the name. An empty value, or
    // one that is not a string, counts as no path.
    const QVariant userPath = record.value(kUserPath);
    if (userPath.typeId() == QMetaType::QString && !userPath.toString().isEmpty())
        return userPath.toString();
    return defaultUserDirectory(record.value(kUsername).toString());
}

int32_t UserManager::copyUserDirectoryString(uint32_t userID, QString *oUserDirectory)
{
    const QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    const QString folder = userDirectory(*record);
    if (folder.isEmpty())
        return kUmErrUnknownUser;
    // Asking for the path also makes the folder. makePath() reports no failure, so kUmErrNone
    // means that the path is known, not that the folder exists; copyUserDirectory() tests that
    // itself.
    makePath(folder);
    if (oUserDirectory)
        *oUserDirectory = folder;
    return kUmErrNone;
}

int32_t UserManager::copyUserDirectory(uint32_t userID, QUrl *oUserDirectory)
{
    // The name is not wanted here, hence the null pointer; the call only makes sure the ID is
    // known before any folder is made.
    if (const int32_t error = getUserNameByID(userID, nullptr))
        return error;
    QString folder;
    if (const int32_t error = copyUserDirectoryString(userID, &folder))
        return error;
    if (!QFileInfo(folder).isDir())
        return kUmErrNoFolder;
    // The trailing slash marks the URL as a folder, so that a relative name resolved against it
    // lands inside the folder instead of replacing its last component.
    if (oUserDirectory)
        *oUserDirectory = QUrl::fromLocalFile(folder + QLatin1Char('/'));
    return kUmErrNone;
}

int32_t UserManager::copyRootDirectory(QUrl *oRootDirectory) const
{
    // Unlike the per-user methods, this one does not make a missing folder but reports
    // kUmErrNoFolder.
    const QString root = usersRootPath();
    if (!QFileInfo(root).isDir())
        return kUmErrNoFolder;
    if (oRootDirectory)
        *oRootDirectory = QUrl::fromLocalFile(root + QLatin1Char('/'));
    return kUmErrNone;
}

int32_t UserManager::copyFilesToInstallDirectoryString(uint32_t userID, QString *oDirectoryString)
{
    QString folder;
    if (const int32_t error = copyUserDirectoryString(userID, &folder))
        return error;
    const QString path = folder + QLatin1Char('/') + kFilesToInstall;
    makePath(path);
    if (oDirectoryString)
        *oDirectoryString = path;
    return kUmErrNone;
}

int32_t UserManager::conduitCopierSettingsDirectoryString(uint32_t userID, QString *oDirectoryString)
{
    QString folder;
    if (const int32_t error = copyUserDirectoryString(userID, &folder))
        return error;
    const QString path = folder + QLatin1Char('/') + kConduitSettings;
    makePath(path);
    if (oDirectoryString)
        *oDirectoryString = path;
    return kUmErrNone;
}

int32_t UserManager::copyPathToLogString(uint32_t userID, QString *oDirectoryString)
{
    QString folder;
    if (const int32_t error = copyUserDirectoryString(userID, &folder))
        return error;
    // Only the user folder is made on the way here; the log file itself may not exist yet.
    if (oDirectoryString)
        *oDirectoryString = folder + QLatin1Char('/') + kSyncLog;
    return kUmErrNone;
}

int32_t UserManager::copyPathToGlobalConduitsDirectoryString(QString *oPath) const
{
    QString path = Kx::libraryPath(kConduitsFolder, Kx::FolderDomain::Local);
    const QStringList languages = Kx::preferredLanguages();
    const QString language = languages.isEmpty() ? QStringLiteral("en") : languages.first();
    if (!Kx::Bundle::mainBundle().identifier().startsWith(QLatin1String("com.kestrix.corvane"))
        && language.compare(QLatin1String("ja"), Qt::CaseInsensitive) == 0)
        path = QFileInfo(path).path() + QLatin1Char('/') + kJapaneseConduitsName;
    // The folder has to exist before makeShared() can change its mode and group. Only this last
    // folder is changed, not the parents that makePath() may have made.
    makePath(path);
    makeShared(path);
    if (oPath)
        *oPath = path;
    return kUmErrNone;
}

int32_t UserManager::copyPathToUsersConduitsDirectoryString(QString *oPath) const
{
    const QString path = Kx::libraryPath(kConduitsFolder);
    makePath(path);
    if (oPath)
        *oPath = path;
    return kUmErrNone;
}

int32_t UserManager::copyPathToGlobalDisabledConduitsDirectoryString(QString *oPath) const
{
    const QString path = Kx::libraryPath(kDisabledConduitsFolder, Kx::FolderDomain::Local);
    makePath(path);
    makeShared(path);
    if (oPath)
        *oPath = path;
    return kUmErrNone;
}

int32_t UserManager::copyPathToUsersDisabledConduitsDirectoryString(QString *oPath) const
{
    const QString path = Kx::libraryPath(kDisabledConduitsFolder);
    makePath(path);
    if (oPath)
        *oPath = path;
    return kUmErrNone;
}

// Renames the user's folder in place: directoryName is only the new last component, and the parent
// stays the same. With a stored path "/x/Old" and the name "New" the target is "/x/New"; without a
// stored path the parent is the users folder.
int32_t UserManager::setUserDirectory(uint32_t userID, const QString &directoryName)
{
    if (directoryName.isEmpty())
        return kUmErrBadArgument;
    QVariantMap *record = userRecord(userID);
    if (!record)
        return kUmErrUnknownUser;
    QString source;
    QString target;
    const QVariant userPath = record->value(kUserPath);
    if (userPath.typeId() == QMetaType::QString && !userPath.toString().isEmpty()) {
        source = userPath.toString();
        target = QFileInfo(source).path() + QLatin1Char('/') + directoryName;
    } else {
        source = defaultUserDirectory(record->value(kUsername).toString());
        target = usersRootPath() + QLatin1Char('/') + directoryName;
    }
    const bool isMoved = !QFileInfo::exists(target) && QDir().rename(source, target);
    // The path is stored only after the move worked, so the record never points to a folder that
    // was not moved.
    if (isMoved)
        record->insert(kUserPath, target);
    setChanged(true);
    return isMoved ? kUmErrNone : kUmErrMoveFailed;
}

int32_t UserManager::getUserIDFromDirectory(const QUrl &directory, uint32_t *oUserID) const
{
    // Cleared before the first return, so a caller that ignores the error sees 0 and not an old
    // value.
    if (oUserID)
        *oUserID = 0;
    if (mUserList.isEmpty())
        return kUmErrNoUserList;
    // copyUserDirectory() hands out URLs that end in a slash, while the paths in the records
    // normally have none.
    const QString path = withoutTrailingSlash(directory.toLocalFile());
    // The whole list is checked before the search, so one element that is not a map fails the call
    // even if an earlier user would have matched.
    for (const QVariant &element : mUserList) {
        if (element.typeId() != QMetaType::QVariantMap)
            return kUmErrBadArgument;
    }
    // Paths first, over every user: two users' folders can hold the same
    // (say, nothing yet), so comparing contents is only the last resort.
    for (const QVariant &element : mUserList) {
        const QVariantMap record = element.toMap();
        const QString userPath = record.value(kUserPath).toString();
        const QString defaultPath = defaultUserDirectory(record.value(kUsername).toString());
        // A user matches by the stored path or by the default one, so the default path still finds
        // a user whose folder has been moved. Case is ignored in both tests.
        if ((!userPath.isEmpty() && withoutTrailingSlash(userPath).compare(path, Qt::CaseInsensitive) == 0)
            || (!defaultPath.isEmpty() && defaultPath.compare(path, Qt::CaseInsensitive) == 0)) {
            if (oUserID)
                *oUserID = lower32Bits(record.value(kUserID));
            return kUmErrNone;
        }
    }
    for (const QVariant &element : mUserList) {
        const QVariantMap record = element.toMap();
        const QString defaultPath = defaultUserDirectory(record.value(kUsername).toString());
        // This pass looks only at the default folders and takes the first user whose folder is
        // equal. It may read whole files, which is one more reason to run it last.
        if (!defaultPath.isEmpty() && !path.isEmpty() && haveEqualContents(defaultPath, path)) {
            if (oUserID)
                *oUserID = lower32Bits(record.value(kUserID));
            return kUmErrNone;
        }
    }
    return kUmErrUnknownUser;
}

void UserManager::createDirectories(const QString &userName) const
{
    const QString folder = defaultUserDirectory(userName);
    // A folder that already exists is left as it is, even if its subfolders are missing; the
    // methods that hand out those subfolders make them when asked.
    if (folder.isEmpty() || QFileInfo::exists(folder))
        return;
    makePath(folder);
    makePath(folder + QLatin1Char('/') + kFilesToInstall);
    makePath(folder + QLatin1Char('/') + kConduitSettings);
}

void UserManager::createDirectoriesToPath(const QString &path) const
{
    if (!path.isEmpty() && !QFileInfo::exists(path))
        makePath(path);
}

// Each subfolder of the install folder is one slot, and the slot number is its position in this
// sorted list. Adding "B" beside "A" and "C" moves "C" from slot 1 to slot 2, so a number holds
// only while the folders stay the same. The error pointer must not be null.
QStringList UserManager::slotNames(uint32_t userID, int32_t *error)
{
    QString folder;
    *error = copyFilesToInstallDirectoryString(userID, &folder);
    if (*error)
        return {};
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

int32_t UserManager::getSlotCount(uint32_t userID, uint16_t *oSlotCount)
{
    int32_t error = 0;
    const QStringList names = slotNames(userID, &error);
    // The count is capped at 65535, because a plain cast would turn 65536 into 0. After an error
    // the list is empty and the count is 0.
    if (oSlotCount)
        *oSlotCount = static_cast<uint16_t>(std::min<qsizetype>(names.size(), 0xffff));
    return error;
}

int32_t UserManager::copySlotName(uint32_t userID, uint16_t slot, QString *oSlotName)
{
    int32_t error = 0;
    const QStringList names = slotNames(userID, &error);
    // Every failure is reported as kUmErrNoSlot, an unknown user included. Slots count from 0, so
    // three folders allow 0 to 2.
    if (error || slot >= names.size())
        return kUmErrNoSlot;
    if (oSlotName)
        *oSlotName = names.at(slot);
    return kUmErrNone;
}

int32_t UserManager::getSlotFolderPathString(uint32_t userID, uint16_t slot, QString *oPathString)
{
    QString name;
    if (const int32_t error = copySlotName(userID, slot, &name))
        return error;
    QString folder;
    if (const int32_t error = copyFilesToInstallDirectoryString(userID, &folder))
        return error;
    if (oPathString)
        *oPathString = folder + QLatin1Char('/') + name;
    return kUmErrNone;
}
