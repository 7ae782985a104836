/*
 * Locates the desktop's music library and its program, and loads the library into one variant map
 * that the query methods read. A path goes from defaultPlaylistDataXMLFile() through readFile() to
 * libraryAt(), which accepts a folder of playlist files as well as a property list. Given a
 * progress object, readFile() loads on a worker thread while the calling thread keeps handling
 * events; otherwise it loads within the call. The queries work on the last data read, so a read
 * has to be complete before they are used.
 */
#include "KxITunes.h"

#include "Folders.h"
#include "KxIndeterminantProgress.h"
#include "KxWorkspace.h"
#include "MusicFolderLibrary.h"
#include "PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <chrono>
#include <thread>

namespace {

// The entry of `folder` whose name equals `name` ignoring case, as the
// desktop's file system finds it; empty when none.
QString findIgnoringCase(const QString &folder, const QString &name)
{
    // An exact match wins, which matters on a case-sensitive file system where two entries may
    // differ only in case.
    const QString exact = QDir(folder).filePath(name);
    if (QFileInfo::exists(exact))
        return exact;
    for (const QString &entry : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return QDir(folder).filePath(entry);
    }
    return {};
}

QString existing(const QString &path)
{
    return QFileInfo::exists(path) ? path : QString();
}

// The first key present decides, whatever its value, so the order sets the priority: a playlist
// with both "Folder" and "Smart Info" is a "Folder".
QString playlistType(const QVariantMap &playlist)
{
    for (const char *key : {"Master", "Folder", "Videos", "Podcasts", "Party Shuffle", "Purchased Music"}) {
        if (playlist.contains(QLatin1String(key)))
            return QLatin1String(key);
    }
    if (playlist.contains(QStringLiteral("Smart Info")))
        return QStringLiteral("Smart Playlist");
    return QStringLiteral("Regular");
}

} // namespace

QString KxITunes::defaultPlaylistDataXMLFile()
{
    const QString music = Kx::folderPath(Kx::Folder::Music);
    if (!music.isEmpty() && QFileInfo(music).isDir()) {
        const QString folder = music + QStringLiteral("/iTunes");
        if (QFileInfo(folder).isDir()) {
            for (const char *name : {"iTunes Music Library.xml", "iTunes Library.xml"}) {
                const QString found = existing(folder + QLatin1Char('/') + QLatin1String(name));
                if (!found.isEmpty())
                    return found;
            }
        }
    }
    // Also reached when the Music folder has an "iTunes" folder with neither library file in it.
    const QString documents = Kx::folderPath(Kx::Folder::Documents);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) {
        const QString found = existing(documents + QStringLiteral("/iTunes/iTunes Music Library.xml"));
        if (!found.isEmpty())
            return found;
    }
    // Without a library file the Music folder's playlist files are the library.
    return !music.isEmpty() && QFileInfo(music).isDir() ? music : QString();
}

QString KxITunes::ITunesVersion()
{
    // Each path component is matched ignoring case, so "iTunes.app" is found on a case-sensitive
    // file system too. The lookup by bundle identifier covers a program installed elsewhere.
    QString application = findIgnoringCase(Kx::folderPath(Kx::Folder::Applications), QStringLiteral("Itunes.app"));
    if (application.isEmpty())
        application = KxWorkspace::pathForApplicationWithIdentifier(QStringLiteral("com.apple.iTunes"));
    if (application.isEmpty())
        return {};
    const QString contents = findIgnoringCase(application, QStringLiteral("Contents"));
    // An empty folder must not reach findIgnoringCase(), because QDir would then search the
    // current directory.
    const QString info = contents.isEmpty() ? QString() : findIgnoringCase(contents, QStringLiteral("info.plist"));
    if (info.isEmpty())
        return {};
    const auto plist = Kx::readPropertyListFile(info);
    return plist ? plist->toMap().value(QStringLiteral("CFBundleVersion")).toString() : QString();
}

bool KxITunes::hasITunes()
{
    return !defaultPlaylistDataXMLFile().isEmpty();
}

QString KxITunes::localPathForLocation(const QString &location)
{
    const QUrl url(location);
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return {};
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    return url.path(QUrl::FullyDecoded);
}

QString KxITunes::iTunesMusicFolder()
{
    const QString library = defaultPlaylistDataXMLFile();
    if (library.isEmpty())
        return {};
    // A folder as library means no library file was found, so there is no "Music Folder" entry to
    // look up.
    if (QFileInfo(library).isDir())
        return library;
    const auto plist = Kx::readPropertyListFile(library);
    if (!plist)
        return {};
    return localPathForLocation(plist->toMap().value(QStringLiteral("Music Folder")).toString());
}

// An unreadable file gives an empty map, which callers cannot tell from a library without
// playlists.
QVariantMap KxITunes::libraryAt(const QString &path)
{
    if (QFileInfo(path).isDir())
        return MusicFolderLibrary::read(path);
    const auto plist = Kx::readPropertyListFile(path);
    return plist ? plist->toMap() : QVariantMap();
}

// Runs on the worker thread. Clearing the flag must stay the last step, as it ends the waiting
// loop in readFile().
void KxITunes::parseDataThread(const QString &path)
{
    mPlaylistData = libraryAt(path);
    mParsing.store(false, std::memory_order_release);
}

void KxITunes::readFile(const QString &path, KxIndeterminantProgress *progress, const QString &message)
{
    // An empty path keeps the data of the previous read. That is why initWithoutProgress() clears
    // the map first.
    if (path.isEmpty())
        return;
    if (!progress) {
        mPlaylistData = libraryAt(path);
        return;
    }
    // Set before the thread starts; otherwise a fast worker could clear the flag first and the
    // loop below would never end.
    mParsing.store(true, std::memory_order_relaxed);
    std::thread worker([this, path] { parseDataThread(path); });
    while (mParsing.load(std::memory_order_acquire)) {
        progress->setMessage(message);
        // Event handlers run here while the worker may be assigning mPlaylistData, so they must
        // not call the query methods. With no events pending this returns at once, and the sleep
        // keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Required even though the flag is already clear: destroying a std::thread that was not joined
    // terminates the program.
    worker.join();
}

void KxITunes::initWithProgress(KxIndeterminantProgress *progress, const QString &message)
{
    KxIndeterminantProgress silent;
    readFile(defaultPlaylistDataXMLFile(), progress ? progress : &silent, message);
}

void KxITunes::initWithoutProgress()
{
    mPlaylistData.clear();
    readFile(defaultPlaylistDataXMLFile(), nullptr, {});
}

QVariantList KxITunes::playlists() const
{
    return mPlaylistData.value(QStringLiteral("Playlists")).toList();
}

QVariantMap KxITunes::tracks() const
{
    return mPlaylistData.value(QStringLiteral("Tracks")).toMap();
}

QStringList KxITunes::playlistNames() const
{
    QStringList names;
    // A playlist without a name adds an empty string, so positions still match those in
    // playlists().
    for (const QVariant &playlist : playlists())
        names << playlist.toMap().value(QStringLiteral("Name")).toString();
    return names;
}

QVariantList KxITunes::playlistNamesAndIDs() const
{
    QVariantList list;
    for (const QVariant &item : playlists()) {
        const QVariantMap playlist = item.toMap();
        list << QVariantMap{{QStringLiteral("Name"), playlist.value(QStringLiteral("Name"))},
                            {QStringLiteral("Playlist Persistent ID"),
                             playlist.value(QStringLiteral("Playlist Persistent ID"))}};
    }
    return list;
}

QVariantList KxITunes::playlistNamesIDsTypesAndCount() const
{
    QVariantList list;
    for (const QVariant &item : playlists()) {
        const QVariantMap playlist = item.toMap();
        QVariantMap summary{
            {QStringLiteral("Name"), playlist.value(QStringLiteral("Name")).toString()},
            {QStringLiteral("Playlist Persistent ID"), playlist.value(QStringLiteral("Playlist Persistent ID")).toString()},
            {QStringLiteral("Type"), playlistType(playlist)},
            {QStringLiteral("Number of Tracks"),
             qulonglong(playlist.value(QStringLiteral("Playlist Items")).toList().size())}};
        // The key is added only when the playlist has it, since KxITunesPlaylistItem::setupItems()
        // takes a record without it as top level.
        if (playlist.contains(QStringLiteral("Parent Persistent ID")))
            summary.insert(QStringLiteral("Parent Persistent ID"),
                           playlist.value(QStringLiteral("Parent Persistent ID")).toString());
        list << summary;
    }
    return list;
}
