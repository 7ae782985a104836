/*
 * Computes folder paths from environment variables, which are read again on each call, so a
 * changed variable counts at once. folderPath chooses between the user and the local table;
 * libraryPath looks at the first component of a path and goes back through folderPath, so both
 * give the same roots. No path is checked for existence.
 */
#include "Folders.h"

#include <QDir>
#include <QStandardPaths>

namespace Kx {

namespace {

QString homePath()
{
    return QDir::cleanPath(QDir::homePath());
}

// The XDG base-directory rule: a relative value is invalid and must be
// ignored, not resolved against the current folder.
QString xdgBase(const char *variable, const char *defaultBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return homePath() + QLatin1Char('/') + QLatin1String(defaultBelowHome);
}

// The user folders: the variable when the session exports it (the tests
// do), else what QStandardPaths reads from user-dirs.dirs.
QString xdgUserFolder(const char *variable, QStandardPaths::StandardLocation location)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QStandardPaths::writableLocation(location));
}

QString dataHome()
{
    return xdgBase("XDG_DATA_HOME", ".local/share");
}

// An override that is empty or relative is ignored, and the folder compiled into the program is
// returned just as the build defined it.
QString localDataFolder()
{
    const QString value = qEnvironmentVariable("CORVANE_LOCAL_DATA_DIR");
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QStringLiteral(CORVANE_INSTALL_DATADIR);
}

// Expects a folder that is not empty: an empty one would turn "Logs" into "/Logs", at the root of
// the file system.
QString joined(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

QString userFolder(Folder folder)
{
    switch (folder) {
    case Folder::Home:
        return homePath();
    case Folder::Documents:
        return xdgUserFolder("XDG_DOCUMENTS_DIR", QStandardPaths::DocumentsLocation);
    case Folder::Music:
        return xdgUserFolder("XDG_MUSIC_DIR", QStandardPaths::MusicLocation);
    case Folder::Pictures:
        return xdgUserFolder("XDG_PICTURES_DIR", QStandardPaths::PicturesLocation);
    case Folder::Movies:
        return xdgUserFolder("XDG_VIDEOS_DIR", QStandardPaths::MoviesLocation);
    case Folder::Desktop:
        return xdgUserFolder("XDG_DESKTOP_DIR", QStandardPaths::DesktopLocation);
    case Folder::Library:
        return joined(dataHome(), QStringLiteral("Library"));
    case Folder::Preferences:
        return joined(xdgBase("XDG_CONFIG_HOME", ".config"), QStringLiteral("kestrix"));
    case Folder::ApplicationSupport:
        return dataHome();
    case Folder::Caches:
        return xdgBase("XDG_CACHE_HOME", ".cache");
    case Folder::Logs:
        return joined(xdgBase("XDG_STATE_HOME", ".local/state"), QStringLiteral("Logs"));
    case Folder::Applications:
        return joined(dataHome(), QStringLiteral("Applications"));
    case Folder::Temporary: {
        // Qt answers nothing for a TMPDIR that does not exist.
        const QString temporary = QDir::tempPath();
        return temporary.isEmpty() ? QStringLiteral("/tmp") : QDir::cleanPath(temporary);
    }
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new folder lacks a case.
    return {};
}

// With /usr/share as data folder, Logs gives /usr/share/Library/Logs, while ApplicationSupport is
// /usr/share itself. Applications has no local form either and ends in the empty default.
QString localFolder(Folder folder)
{
    const QString library = joined(localDataFolder(), QStringLiteral("Library"));
    switch (folder) {
    case Folder::ApplicationSupport:
        return localDataFolder();
    case Folder::Library:
        return library;
    case Folder::Preferences:
        return joined(library, QStringLiteral("Preferences"));
    case Folder::Caches:
        return joined(library, QStringLiteral("Caches"));
    case Folder::Logs:
        return joined(library, QStringLiteral("Logs"));
    default:
        return {};
    }
}

} // namespace

QString folderPath(Folder folder, FolderDomain domain)
{
    return domain == FolderDomain::User ? userFolder(folder) : localFolder(folder);
}

QString libraryPath(const QString &relativePath, FolderDomain domain)
{
    // Leading slashes carry no meaning here: "/Logs" equals "Logs", and a path of slashes alone
    // counts as empty.
    QString path = relativePath;
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.isEmpty())
        return folderPath(Folder::Library, domain);

    // "Logs/a/b" has its slash at 4, giving first "Logs" and rest "a/b"; the result is the Logs
    // folder followed by "/a/b". Without a slash the whole path is the first component.
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString first = slash < 0 ? path : path.left(slash);
    const QString rest = slash < 0 ? QString() : path.mid(slash + 1);

    // Folders that do not simply lie below the user's Library folder. Names must match the whole
    // component, including case, so "Application Supportive" is not taken for "Application
    // Support".
    static const struct {
        const char *name;
        Folder folder;
    } kLibraryFolders[] = {
        {"Preferences", Folder::Preferences},
        {"Application Support", Folder::ApplicationSupport},
        {"Caches", Folder::Caches},
        {"Logs", Folder::Logs},
    };
    for (const auto &entry : kLibraryFolders) {
        if (first == QLatin1String(entry.name)) {
            const QString root = folderPath(entry.folder, domain);
            // "Logs/" leaves rest empty and gives the bare folder, without a trailing slash.
            return rest.isEmpty() ? root : joined(root, rest);
        }
    }
    // An unlisted first component is part of the result, so the whole path is appended, not just
    // rest.
    return joined(folderPath(Folder::Library, domain), path);
}

} // namespace Kx
