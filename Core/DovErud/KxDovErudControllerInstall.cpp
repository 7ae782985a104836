// The controller's start-up step for install folders of other localisations.

#include "KxDovErudController.h"

#include "FileOperations.h"
#include "UserManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

enum class ItemKind { Other, File, Folder };

ItemKind kindOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return ItemKind::Other;
    if (S_ISREG(info.st_mode))
        return ItemKind::File;
    if (S_ISDIR(info.st_mode))
        return ItemKind::Folder;
    return ItemKind::Other;
}

// Moves the queued items of `from` into `to`. A file whose name `to`
// already holds is queued there and goes; a folder of a name `to` already
// holds is merged into it one level down, which is all a card folder has.
void moveQueuedItems(const QString &from, const QString &to, bool mergeFolders)
{
    const std::optional<QStringList> names = Kx::folderEntryNames(from);
    if (!names)
        return;
    for (const QString &name : *names) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString source = from + QLatin1Char('/') + name;
        const QString destination = to + QLatin1Char('/') + name;
        const ItemKind kind = kindOf(source);
        if (kind == ItemKind::Other || (kind == ItemKind::Folder && !mergeFolders))
            continue;
        if (Kx::renameNoReplace(source, destination))
            continue;
        struct stat standingInfo {};
        if (::lstat(QFile::encodeName(destination).constData(), &standingInfo) != 0)
            continue; // the move failed for another reason: keep the file
        const ItemKind standing = kindOf(destination);
        if (kind == ItemKind::File) {
            (void)QFile::remove(source);
        } else if (kind == ItemKind::Folder && standing == ItemKind::Folder) {
            moveQueuedItems(source, destination, false);
            QDir().rmdir(source);
        }
    }
}

} // namespace

void KxDovErudController::moveLocalizedFilesToInstall()
{
    moveFilesToInstallFromFolderNamed(tr("Files To Install"));
}

void KxDovErudController::moveFilesToInstallFromFolderNamed(const QString &localizedName)
{
    // The name comes from a translation; it must stay one folder inside the
    // user's folder.
    if (localizedName.isEmpty() || localizedName.contains(QLatin1Char('/')) || localizedName == QLatin1String(".") ||
        localizedName == QLatin1String(".."))
        return;
    UserManager *users = UserManager::defaultManager();
    QString current;
    if (users->copyFilesToInstallDirectoryString(0, &current) != 0 || QFileInfo(current).fileName() == localizedName)
        return;
    for (uint16_t index = 0; index < users->numUsers(); ++index) {
        uint32_t userID = 0;
        QString installFolder;
        if (users->getUserID(index, &userID) != 0 || users->copyFilesToInstallDirectoryString(userID, &installFolder))
            continue;
        const QString localized = QFileInfo(installFolder).path() + QLatin1Char('/') + localizedName;
        if (kindOf(localized) == ItemKind::Folder)
            moveQueuedItems(localized, installFolder, true);
    }
}
