#pragma once

#include "KxFileInfo.h"

#include <QDateTime>
#include <QMap>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <optional>

class KxIndeterminantProgress;

// What the photo library's "AlbumData.xml" holds: its albums, its film rolls
// (shown as events, read when the file lists rolls) and its images; without
// that file, the same read from the Pictures folder's folders. The library
// is read on a worker thread while the constructing thread keeps its event
// loop turning.
class KxIPhotoAlbumData
{
public:
    static constexpr int kEventsFolderID = -999000;

    // Reads the file; `progress` (may be null) is told what is going on.
    explicit KxIPhotoAlbumData(KxIndeterminantProgress *progress);
    static std::unique_ptr<KxIPhotoAlbumData> initWithProgress(KxIndeterminantProgress *progress)
    {
        return std::make_unique<KxIPhotoAlbumData>(progress);
    }
    KxIPhotoAlbumData(const KxIPhotoAlbumData &) = delete;
    KxIPhotoAlbumData &operator=(const KxIPhotoAlbumData &) = delete;

    // The albums in file order; with rolls, then the Events folder and every
    // roll under it.
    QVariantList albums() const;
    // The albums whose "Type" is "Regular", ignoring case.
    QVariantList writableAlbums() const;
    // Image key -> image dictionary with its "photo index", for the albums
    // named (strings) or numbered (numbers).
    QVariantMap imagesWithAlbumNamesOrIDs(const QVariantList &namesOrIDs) const;
    // The first image matching the description's "file name", "file size"
    // and "file creation date".
    std::optional<QVariantMap> findPhoto(const QVariantMap &description) const;
    bool containsPhoto(const QVariantMap &description) const { return findPhoto(description).has_value(); }
    // -1 when no album has the name.
    int idFromName(const QString &name) const;
    // Null when no album or roll has the ID.
    QString nameFromID(int albumID) const;

    // The album-data file's modification date changed or, for the Pictures
    // folder, a folder's modification time.
    bool xmlFileHasChanged() const;
    // Whether the albums were read from the Pictures folder's folders.
    bool readFromPictures() const { return _readFromPictures; }
    static QDateTime albumDataXMLFileModDate();
    static std::optional<KxFileInfo> defaultAlbumDataXMLFileInfo();
    static QUrl defaultAlbumDataXMLFileURL();

private:
    void parseDataThread();
    void parseAlbumDataFile(const KxFileInfo &file);
    void parseAlbumData(const QVariantMap &data);

    QVariantList _albums;
    QVariantMap _masterImageList;
    bool _hasMasterImageList = false;
    bool _includeRolls = false;
    QVariantList _rolls;
    std::atomic<bool> _parsingFile{false};
    QDateTime _lastModDateOfXMLFile;
    bool _readFromPictures = false;
    QMap<QString, QDateTime> _folderStamps;
};
