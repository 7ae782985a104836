/*
 * Builds the album library from a folder tree. One walk collects the images and groups them by
 * parent folder; the albums are then made from the sorted folders, after a first album that holds
 * every image. Image paths relative to the top folder link the master list to the albums' key
 * lists. Folder times can be gathered in the same walk or on their own.
 */
#include "PicturesFolderLibrary.h"

#include "FolderTreeWalk.h"
#include "PathIdentifiers.h"

#include <QFileInfo>
#include <QImageReader>
#include <QSet>
#include <QVariantList>

#include <algorithm>

namespace {

QString key(const char *text)
{
    return QString::fromLatin1(text);
}

QVariantMap album(const QString &name, int id, const QString &type, const QVariantList &keys)
{
    return {{key("AlbumName"), name},
            {key("AlbumId"), id},
            {key("PhotoCount"), int(keys.size())},
            {key("Album Type"), type},
            {key("KeyList"), keys}};
}

} // namespace

QVariantMap PicturesFolderLibrary::read(const QString &pictures, FolderStamps *stamps)
{
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    QSet<QByteArray> extensions;
    for (const QByteArray &format : formats)
        extensions.insert(format.toLower());

    QVariantMap master;
    QVariantList all;
    QStringList folders;
    QMap<QString, QVariantList> byFolder;
    // The empty key stands for the top folder. Its time is taken before the walk, so a change made
    // there meanwhile shows as a later time.
    if (stamps)
        stamps->insert(QString(), QFileInfo(pictures).lastModified());
    for (const Kx::FolderTreeEntry &entry : Kx::walkFolderTree(pictures)) {
        if (entry.isFolder) {
            folders << entry.relativePath;
            if (stamps)
                stamps->insert(entry.relativePath, QFileInfo(entry.absolutePath).lastModified());
            continue;
        }
        // Chosen by extension alone, without opening the file; lower-casing lets "A.JPG" match
        // "jpg".
        if (!extensions.contains(QFileInfo(entry.relativePath).suffix().toLower().toUtf8()))
            continue;
        master.insert(entry.relativePath, QVariantMap{{key("ImagePath"), entry.absolutePath}});
        all << entry.relativePath;
        byFolder[Kx::parentFolderPath(entry.relativePath)] << entry.relativePath;
    }
    std::sort(folders.begin(), folders.end());

    QVariantList albums{album(key("Library"), kLibraryAlbumID, key("Library"), all)};
    QSet<int> used{kLibraryAlbumID};
    for (const QString &folder : std::as_const(folders)) {
        // A clash takes the next free number, in the sorted order, so the
        // same folders always get the same numbers.
        int id = Kx::albumIDForRelativePath(folder);
        // If 7 and 8 are taken, a folder hashing to 7 gets 9. Wrapping from 0x7FFFFFFF to 0 avoids
        // signed overflow and keeps IDs non-negative.
        while (used.contains(id))
            id = id == 0x7FFFFFFF ? 0 : id + 1;
        used.insert(id);
        // A folder without images still gets an album, with an empty key list and a count of 0.
        albums << album(folder, id, key("Regular"), byFolder.value(folder));
    }
    return {{key("Master Image List"), master}, {key("List of Albums"), albums}};
}

// Uses the same keys and times as read(), so the two maps can be compared.
PicturesFolderLibrary::FolderStamps PicturesFolderLibrary::folderStamps(const QString &pictures)
{
    FolderStamps stamps;
    stamps.insert(QString(), QFileInfo(pictures).lastModified());
    for (const Kx::FolderTreeEntry &entry : Kx::walkFolderTree(pictures)) {
        if (entry.isFolder)
            stamps.insert(entry.relativePath, QFileInfo(entry.absolutePath).lastModified());
    }
    return stamps;
}
