#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariantMap>

// The photo library of a desktop without an album-data file: the Pictures
// folder is the library, each folder below it (any depth) an album. Read
// into the shape the album-data file has, so the album data reads either
// the same way.
class PicturesFolderLibrary
{
public:
    static constexpr int kLibraryAlbumID = 999000;

    // Folder (relative path, "" for the root) -> modification time; a change
    // of any of them means the albums changed.
    using FolderStamps = QMap<QString, QDateTime>;

    // "Master Image List" (relative path -> {"ImagePath"}) and "List of
    // Albums": "Library" with every image, then one "Regular" album per
    // folder sorted by relative path, holding the images directly in it.
    static QVariantMap read(const QString &pictures, FolderStamps *stamps = nullptr);
    static FolderStamps folderStamps(const QString &pictures);
};
