/*
 * Finds the current handheld user's settings folder, reads and writes the settings dictionary kept
 * there, and converts paths to and from the "~" form. Reading and storing both start at
 * userSupportFolder, so without a user folder a read gives an empty map and a store gives false.
 * Storing goes through conduitSupportFolder, which may create the subfolder; reading looks it up
 * without creating it.
 */
#include "VideoConduitPrefs.h"

#include "Folders.h"
#include "PropertyList.h"
#include "UserManager.h"

#include <QDir>

std::optional<KxFileInfo> VideoConduitPrefs::userSupportFolder()
{
    QString path;
    if (UserManager::defaultManager()->copyUserDirectoryString(0, &path) != 0 || path.isEmpty())
        return std::nullopt;
    return KxFileInfo(path);
}

std::optional<KxFileInfo> VideoConduitPrefs::conduitSupportFolder()
{
    const auto user = userSupportFolder();
    if (!user)
        return std::nullopt;
    const KxFileInfo folder = user->find(QString::fromUtf8(kFolderName));
    if (folder.isFolder())
        return folder;
    auto made = KxFileInfo(*user).createFolder(QString::fromUtf8(kFolderName));
    if (!made || !made->isFolder())
        return std::nullopt;
    return made;
}

QVariantMap VideoConduitPrefs::readSettingsForConduit()
{
    const auto user = userSupportFolder();
    if (!user)
        return {};
    const KxFileInfo file = user->find(QString::fromUtf8(kFolderName)).find(QString::fromUtf8(kFileName));
    if (!file.isFile())
        return {};
    // A property list can have another type at its root, such as an array; that counts as no
    // settings.
    const auto read = Kx::readPropertyListFile(file.path());
    if (!read || read->typeId() != QMetaType::QVariantMap)
        return {};
    return read->toMap();
}

bool VideoConduitPrefs::storeSettingsForConduit(const QVariantMap &settings)
{
    const auto folder = conduitSupportFolder();
    if (!folder)
        return false;
    return bool(Kx::writePropertyListFile(folder->find(QString::fromUtf8(kFileName)).path(), settings,
                                          Kx::PropertyListFormat::Xml));
}

QString VideoConduitPrefs::abbreviatedPath(const QString &path)
{
    const QString home = QDir::cleanPath(Kx::folderPath(Kx::Folder::Home));
    const QString clean = QDir::cleanPath(path);
    // An empty home would match each absolute path below and turn /a/b into ~/a/b.
    if (home.isEmpty() || home == QLatin1String("/"))
        return clean;
    if (clean == home)
        return QStringLiteral("~");
    // The slash keeps siblings apart: with the home /home/ada, /home/ada/x becomes ~/x but
    // /home/adam/x stays whole.
    if (clean.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + clean.mid(home.size());
    return clean;
}

QString VideoConduitPrefs::expandedPath(const QString &path)
{
    const QString home = QDir::cleanPath(Kx::folderPath(Kx::Folder::Home));
    if (path == QLatin1String("~"))
        return home;
    if (path.startsWith(QLatin1String("~/")))
        return home + path.mid(1);
    return path;
}

QString VideoConduitPrefs::defaultImportFolderPath()
{
    return Kx::folderPath(Kx::Folder::Movies);
}
