/*
 * Walks the Music folder once and turns the playlist files found into a map of the shape a library
 * file has. A first pass over the walked entries parses every playlist file and notes the folders
 * above it. A second pass over the same entries builds the playlist list in walk order and numbers
 * each track when its path first turns up. Folder entries get their tracks last, once the
 * playlists below them have all been gathered.
 */
#include "MusicFolderLibrary.h"

#include "FolderTreeWalk.h"
#include "PathIdentifiers.h"
#include "PlaylistFiles.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUrl>
#include <QVariantList>

namespace MusicFolderLibrary {

namespace {

QString key(const char *text)
{
    return QString::fromLatin1(text);
}

QString fileURL(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

QVariantMap read(const QString &music)
{
    struct Read {
        Kx::FolderTreeEntry entry;
        PlaylistFiles::Playlist playlist;
    };
    const QList<Kx::FolderTreeEntry> walked = Kx::walkFolderTree(music);
    QHash<QString, Read> playlists; // relative path -> what it holds
    // Filled by a pass of its own, so that the second pass can tell at the folder's own entry
    // whether a playlist lies anywhere below it, whatever order the walk gives.
    QSet<QString> holdingFolders;
    for (const Kx::FolderTreeEntry &entry : walked) {
        if (entry.isFolder || !PlaylistFiles::isPlaylistFile(entry.relativePath))
            continue;
        auto playlist = PlaylistFiles::read(entry.absolutePath);
        if (!playlist)
            continue;
        playlists.insert(entry.relativePath, {entry, *playlist});
        // Every level up to the root is noted: "Rock/Live/a.m3u" marks both "Rock/Live" and
        // "Rock", so no folder playlist lacks its parent's entry.
        for (QString folder = Kx::parentFolderPath(entry.relativePath); !folder.isEmpty();
             folder = Kx::parentFolderPath(folder))
            holdingFolders.insert(folder);
    }

    QVariantMap tracks;
    QHash<QString, int> trackIDs; // path -> ID, from 1 in order of first appearance
    QHash<QString, QVariantList> folderItems;
    QVariantList list;
    // Relative folder path to its position in the list. Entries are only appended, so a position
    // stays valid.
    QHash<QString, qsizetype> folderIndex;
    for (const Kx::FolderTreeEntry &entry : walked) {
        const QString parent = Kx::parentFolderPath(entry.relativePath);
        QVariantMap item{{key("Name"), QFileInfo(entry.relativePath).fileName()},
                         {key("Playlist Persistent ID"), Kx::playlistIDForRelativePath(entry.relativePath)}};
        if (!parent.isEmpty())
            item.insert(key("Parent Persistent ID"), Kx::playlistIDForRelativePath(parent));
        if (entry.isFolder) {
            if (!holdingFolders.contains(entry.relativePath))
                continue;
            item.insert(key("Folder"), true);
            folderIndex.insert(entry.relativePath, list.size());
            list << item;
            continue;
        }
        const auto found = playlists.constFind(entry.relativePath);
        if (found == playlists.cend())
            continue;
        const PlaylistFiles::Playlist &playlist = found->playlist;
        // Replaces the file name set above: an untitled "Mix.v2.m3u" becomes "Mix.v2".
        item.insert(key("Name"), playlist.title.isEmpty() ? QFileInfo(entry.relativePath).completeBaseName()
                                                          : playlist.title);
        QVariantList items;
        for (const QString &file : playlist.files) {
            // An unknown path gives 0, which is never an ID since numbering starts at 1. With two
            // paths known, a new one gets 3; a path met again keeps its number and adds no second
            // track.
            int id = trackIDs.value(file);
            if (id == 0) {
                id = int(trackIDs.size()) + 1;
                trackIDs.insert(file, id);
                tracks.insert(QString::number(id), QVariantMap{{key("Track ID"), id},
                                                               {key("Name"), QFileInfo(file).completeBaseName()},
                                                               {key("Location"), fileURL(file)}});
            }
            items << QVariantMap{{key("Track ID"), id}};
        }
        item.insert(key("Playlist Items"), items);
        list << item;
        // A folder lists the tracks of everything in it, as a library file does.
        for (QString folder = parent; !folder.isEmpty(); folder = Kx::parentFolderPath(folder))
            folderItems[folder] << items;
    }
    // The list holds values, so a folder's map is taken out, completed and put back. A track that
    // two playlists of the folder share appears twice in its items.
    for (auto it = folderIndex.cbegin(); it != folderIndex.cend(); ++it) {
        QVariantMap folder = list.at(it.value()).toMap();
        folder.insert(key("Playlist Items"), folderItems.value(it.key()));
        list[it.value()] = folder;
    }
    return {{key("Playlists"), list}, {key("Tracks"), tracks}, {key("Music Folder"), fileURL(music + QLatin1Char('/'))}};
}

} // namespace MusicFolderLibrary
