#pragma once

#include "KxFileInfo.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class KxIPhotoAlbumData;
class KxIndeterminantProgress;
namespace Kx {
class Bundle;
}

// The user's photo library, read without its application running: where
// the application, its version, its preferences and its library are, the
// library's albums and images, and imports into an album. A library with an
// album-data file changes only through its application, by the suite's
// script runner; without one the Pictures folder is the library, its folders
// the albums, and an import copies the photos into the album's folder.
class KxIPhoto
{
public:
    KxIPhoto();
    ~KxIPhoto();
    KxIPhoto(const KxIPhoto &) = delete;
    KxIPhoto &operator=(const KxIPhoto &) = delete;

    static std::unique_ptr<KxIPhoto> iPhoto() { return std::make_unique<KxIPhoto>(); }

    // The user's Pictures folder; null when there is none.
    static QString picturesFolderPath();
    // The application's preferences; nothing without them.
    static std::optional<QVariantMap> iPhotoPrefs();
    // The application's "CFBundleVersion"; null when it is not installed.
    static QString iPhotoVersion();
    // A library is readable: the album-data file, else the Pictures folder.
    static bool hasIPhoto();
    static bool hasIPhoto5OrLater();
    // The album-data file lists film rolls.
    static bool hasIPhoto7OrLater();
    // The preferences' "RootDirectory"; null without preferences.
    static QString currentIPhotoLibraryPath();
    // The album-data file exists.
    static bool hasIPhotoLibrary();
    // The Pictures folder when it is the library (it exists and there is no
    // album-data file); null otherwise.
    static QString folderLibraryPath();

    bool albumsChanged() const;
    // The album data, read again when its file changed.
    const KxIPhotoAlbumData &_iPhotoAlbumDataWithProgress(KxIndeterminantProgress *progress);
    QVariantList albumsWithProgress(KxIndeterminantProgress *progress);
    QVariantList albumArray();
    QVariantList exportableAlbumsWithProgress(KxIndeterminantProgress *progress);
    // The albums photos can be added to: "Type" missing, "Library" or
    // "Regular".
    QVariantList importableAlbumsWithProgress(KxIndeterminantProgress *progress);
    int numberOfAlbums();
    QVariantMap imagesWithAlbumNamesOrIDs(const QVariantList &namesOrIDs);
    int idWithAlbumOrEventName(const QString &name);
    QString nameWithAlbumOrEventID(int albumID);
    std::optional<QVariantMap> findPhoto(const QVariantMap &description);
    bool containsPhoto(const QVariantMap &description);

    // Imports each file (a folder of photos) into the album: into the
    // Pictures folder library by copying, otherwise with the bundle's
    // "iPhotoImport.applescript", running while `tickle` is called. The
    // error text of the last file that failed, or null. The file path and
    // album name are escaped for the template's quoted literals.
    static QString addPhotos(const QList<KxFileInfo> &files, const QString &albumName, const Kx::Bundle &bundle,
                             void (*tickle)());
    // The text as the inside of a quoted script literal.
    static QString escapedForScriptLiteral(const QString &text);

private:
    std::unique_ptr<KxIPhotoAlbumData> _albumData;
};
