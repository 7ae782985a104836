/*
 * Loads a photo library into lists of albums and rolls and a dictionary of images, then answers
 * lookups from them. The constructor parses on a worker thread and returns only when that is
 * finished, so the const methods find complete data. Both sources, the album-data file and the
 * Pictures folder, pass through parseAlbumData and so share one shape of entry. An object is not
 * refreshed in place: the file date or folder stamps noted at load let xmlFileHasChanged tell the
 * owner to build a new one.
 */
#include "KxIPhotoAlbumData.h"

#include "KxFrameworkStrings.h"
#include "KxIPhoto.h"
#include "KxIndeterminantProgress.h"
#include "PicturesFolderLibrary.h"
#include "PropertyList.h"
#include "__LogDebug.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>
#include <future>

namespace {

QString key(const char *text)
{
    return QString::fromLatin1(text);
}

// Numbers compare by value whatever their stored type.
bool sameNumber(const QVariant &a, const QVariant &b)
{
    // Without the validity tests a missing ID would convert to 0 and match a wanted 0.
    return a.isValid() && b.isValid() && a.toLongLong() == b.toLongLong();
}

} // namespace

KxIPhotoAlbumData::KxIPhotoAlbumData(KxIndeterminantProgress *progress)
    : _lastModDateOfXMLFile(QDateTime::fromSecsSinceEpoch(-62135596800LL)) // the distant past
{
    _parsingFile = true;
    // The parsed members belong to the worker until it is joined; in the loop below this thread
    // looks only at _parsingFile.
    auto worker = std::async(std::launch::async, [this] { parseDataThread(); });
    const QString message = kxFrameworkString("Reading iPhoto albums...");
    while (_parsingFile) {
        if (progress)
            progress->setMessage(message);
        // Keeps the interface alive during a long read, so event handlers can run before this
        // object is complete. Without an application object the loop just waits in steps of 10 ms.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        worker.wait_for(std::chrono::milliseconds(10));
    }
    // The flag falls shortly before the worker ends, so the thread is joined before its results
    // are used.
    worker.get();
}

void KxIPhotoAlbumData::parseDataThread()
{
    const auto file = defaultAlbumDataXMLFileInfo();
    if (file && file->exists()) {
        // The date is noted before parsing: a file rewritten meanwhile then differs from it and is
        // read again at the next query. A file that cannot be parsed leaves the lists empty and is
        // not tried again until its date changes.
        _lastModDateOfXMLFile = file->modificationDate();
        parseAlbumDataFile(*file);
    } else if (const QString pictures = KxIPhoto::folderLibraryPath(); !pictures.isEmpty()) {
        // From here on the folder stamps, not the file date, are what xmlFileHasChanged compares.
        _readFromPictures = true;
        parseAlbumData(PicturesFolderLibrary::read(pictures, &_folderStamps));
    }
    _parsingFile = false;
}

void KxIPhotoAlbumData::parseAlbumDataFile(const KxFileInfo &file)
{
    const auto read = Kx::readPropertyListFile(file.resolvedFileInfo().path());
    if (!read || read->typeId() != QMetaType::QVariantMap)
        return;
    parseAlbumData(read->toMap());
}

void KxIPhotoAlbumData::parseAlbumData(const QVariantMap &data)
{
    // Rolls are the later libraries' events; a file that lists them has them.
    _includeRolls = data.contains(key("List of Rolls"));
    if (data.contains(key("Master Image List"))) {
        _masterImageList = data.value(key("Master Image List")).toMap();
        _hasMasterImageList = true;
    }
    for (const QVariant &value : data.value(key("List of Albums")).toList()) {
        const QVariantMap entry = value.toMap();
        if (!entry.contains(key("AlbumName")))
            continue;
        QVariantMap album;
        album.insert(key("Name"), entry.value(key("AlbumName")));
        if (entry.contains(key("AlbumId"))) {
            album.insert(key("ID"), entry.value(key("AlbumId")));
            if (entry.contains(key("PhotoCount"))) {
                album.insert(key("Num Photos"), entry.value(key("PhotoCount")));
                // Set only for an entry with both an ID and a count. AlbumName "Trip", AlbumId 7
                // and PhotoCount 3 without an Album Type give Name "Trip", ID 7, Num Photos 3 and
                // Type "Regular".
                album.insert(key("Type"), entry.value(key("Album Type"), key("Regular")));
            }
        }
        if (entry.contains(key("Parent")))
            album.insert(key("Parent"), entry.value(key("Parent")));
        // The entry's own keys are merged last: KeyList comes along for the image lookup, and
        // where both maps have a key, the entry's value wins.
        album.insert(entry);
        _albums.append(album);
    }
    if (!_includeRolls)
        return;
    for (const QVariant &value : data.value(key("List of Rolls")).toList()) {
        const QVariantMap entry = value.toMap();
        if (!entry.contains(key("RollName")))
            continue;
        QVariantMap roll;
        roll.insert(key("Name"), entry.value(key("RollName")));
        roll.insert(key("Type"), key("FilmRoll"));
        if (entry.contains(key("RollID")))
            roll.insert(key("ID"), entry.value(key("RollID")));
        // Unlike an album, a roll always gets a count, 0 when the entry gives none.
        roll.insert(key("Num Photos"), entry.value(key("PhotoCount"), 0));
        if (entry.contains(key("Parent")))
            roll.insert(key("Parent"), entry.value(key("Parent")));
        roll.insert(entry);
        _rolls.append(roll);
    }
}

// Builds the list anew at each call: the albums and, when the source lists rolls, an events folder
// made up here, followed by the rolls as its children. The folder appears even when the list of
// rolls is empty.
QVariantList KxIPhotoAlbumData::albums() const
{
    QVariantList all = _albums;
    if (!_includeRolls)
        return all;
    const QString events = kxFrameworkString("Events");
    // Both the short keys and the file's own spellings are set, because parsed albums carry both.
    all.append(QVariantMap{{key("Name"), events},
                           {key("AlbumName"), events},
                           {key("ID"), kEventsFolderID},
                           {key("AlbumId"), kEventsFolderID},
                           {key("Type"), key("Events Folder")},
                           {key("Album Type"), key("Events Folder")}});
    for (const QVariant &roll : _rolls) {
        QVariantMap copy = roll.toMap();
        // Replaces any Parent the roll had, but only in this copy; _rolls keeps the original
        // value.
        copy.insert(key("Parent"), kEventsFolderID);
        all.append(copy);
    }
    return all;
}

QVariantList KxIPhotoAlbumData::writableAlbums() const
{
    QVariantList writable;
    for (const QVariant &album : albums()) {
        // An album without a Type is left out here, whereas KxIPhoto::importableAlbumsWithProgress
        // accepts it.
        if (album.toMap().value(key("Type")).toString().compare(key("Regular"), Qt::CaseInsensitive) == 0)
            writable.append(album);
    }
    return writable;
}

QVariantMap KxIPhotoAlbumData::imagesWithAlbumNamesOrIDs(const QVariantList &namesOrIDs) const
{
    QVariantMap result;
    if (!_hasMasterImageList)
        return result;
    const QVariantList all = albums();
    quint64 counter = 1;
    for (const QVariant &wanted : namesOrIDs) {
        // A string is always taken as a name: "12" finds an album called 12, not the one whose ID
        // is 12.
        const bool byName = wanted.typeId() == QMetaType::QString;
        const bool byID = !byName && wanted.canConvert<qlonglong>() && wanted.typeId() != QMetaType::QVariantMap &&
                          wanted.typeId() != QMetaType::QVariantList && wanted.typeId() != QMetaType::QByteArray;
        // The first matching album is used; without a match this stays empty and adds no images.
        QVariantMap album;
        for (const QVariant &candidate : all) {
            const QVariantMap map = candidate.toMap();
            if ((byName && map.value(key("Name")).toString() == wanted.toString()) ||
                (byID && sameNumber(map.value(key("ID")), wanted))) {
                album = map;
                break;
            }
        }
        QVariantMap found;
        for (const QVariant &imageKey : album.value(key("KeyList")).toList()) {
            const QString k = imageKey.toString();
            // A key listed twice in the album, or absent from the master list, is skipped and uses
            // up no index.
            if (found.contains(k) || !_masterImageList.contains(k))
                continue;
            QVariantMap image = _masterImageList.value(k).toMap();
            // The counter runs on across albums. When A holds images 1 and 2 and B holds 2 and 3,
            // their indexes end as 1, 3 and 4: image 2 is numbered again for B, and that copy
            // replaces A's in the result.
            image.insert(key("photo index"), counter++);
            found.insert(k, image);
        }
        result.insert(found);
    }
    return result;
}

// A photo must meet every criterion the description holds, and a description with none of the
// three finds nothing rather than the first image. The name is compared first, since it needs no
// access to the file.
std::optional<QVariantMap> KxIPhotoAlbumData::findPhoto(const QVariantMap &description) const
{
    if (!_hasMasterImageList)
        return std::nullopt;
    const bool byName = description.contains(key("file name"));
    const bool bySize = description.contains(key("file size"));
    const bool byDate = description.contains(key("file creation date"));
    if (!byName && !bySize && !byDate)
        return std::nullopt;
    for (auto it = _masterImageList.cbegin(); it != _masterImageList.cend(); ++it) {
        const QVariantMap image = it.value().toMap();
        if (!image.contains(key("ImagePath")))
            continue;
        const QString path = image.value(key("ImagePath")).toString();
        if (byName && QFileInfo(path).fileName().compare(description.value(key("file name")).toString(),
                                                         Qt::CaseInsensitive) != 0)
            continue;
        const KxFileInfo file = KxFileInfo::fileInfoResolveAliasesWithPath(path);
        if (!file.exists())
            continue;
        // The file's size is narrowed to 32 bits to compare with the int on the other side.
        if (bySize && qint32(file.size()) != description.value(key("file size")).toInt())
            continue;
        if (byDate) {
            // A file whose creation date is unknown is not ruled out by the date.
            const QDateTime created = file.creationDate();
            if (created.isValid() && created != description.value(key("file creation date")).toDateTime())
                continue;
        }
        return image;
    }
    return std::nullopt;
}

// Case is ignored, and the first of several albums with the same name wins. A null name gives -1
// without a search.
int KxIPhotoAlbumData::idFromName(const QString &name) const
{
    if (name.isNull())
        return -1;
    for (const QVariant &album : _albums) {
        const QVariantMap map = album.toMap();
        if (map.value(key("Name")).toString().compare(name, Qt::CaseInsensitive) == 0)
            return map.value(key("ID")).toInt();
    }
    return -1;
}

QString KxIPhotoAlbumData::nameFromID(int albumID) const
{
    // Albums come before rolls, so an album wins where both use the same ID.
    for (const QVariantList *list : {&_albums, &_rolls}) {
        for (const QVariant &album : *list) {
            const QVariantMap map = album.toMap();
            // The contains test keeps an entry without an ID from matching 0.
            if (map.contains(key("ID")) && map.value(key("ID")).toLongLong() == albumID)
                return map.value(key("Name")).toString();
        }
    }
    return {};
}

bool KxIPhotoAlbumData::xmlFileHasChanged() const
{
    if (_readFromPictures) {
        // A file that appeared since takes over from the folders.
        const QString pictures = KxIPhoto::folderLibraryPath();
        return pictures.isEmpty() || PicturesFolderLibrary::folderStamps(pictures) != _folderStamps;
    }
    // A file that has gone gives an invalid date, which differs from the one noted. When no source
    // was found at load, the distant past still stands, so each query tries again.
    return albumDataXMLFileModDate() != _lastModDateOfXMLFile;
}

QDateTime KxIPhotoAlbumData::albumDataXMLFileModDate()
{
    const auto file = defaultAlbumDataXMLFileInfo();
    if (!file || !file->exists())
        return {};
    return file->modificationDate();
}

// Takes the library folder named in the preferences when it exists, else "iPhoto Library" in the
// Pictures folder. Nothing is returned only when that folder is missing; the AlbumData.xml it
// names may itself not exist, so code that reads it has to test for the file first.
std::optional<KxFileInfo> KxIPhotoAlbumData::defaultAlbumDataXMLFileInfo()
{
    std::optional<KxFileInfo> library;
    const QString current = KxIPhoto::currentIPhotoLibraryPath();
    if (!current.isEmpty()) {
        const KxFileInfo resolved = KxFileInfo::fileInfoResolveAliasesWithPath(current);
        if (resolved.exists())
            library = resolved;
    }
    if (!library) {
        const QString pictures = KxIPhoto::picturesFolderPath();
        if (pictures.isEmpty()) {
            __LogDebug(QStringLiteral("Couldn't find '~/Pictures'?"));
        } else {
            const KxFileInfo folder = KxFileInfo::fileInfoResolveAliasesWithPath(pictures);
            library = KxFileInfo::fileInfoResolveAliasesWithPath(folder.find(QStringLiteral("iPhoto Library")).path());
        }
    }
    if (!library || !library->exists()) {
        __LogDebug(QStringLiteral("Couldn't find iPhoto Library."));
        return std::nullopt;
    }
    return KxFileInfo::fileInfoResolveAliasesWithPath(library->find(QStringLiteral("AlbumData.xml")).path());
}

QUrl KxIPhotoAlbumData::defaultAlbumDataXMLFileURL()
{
    const auto file = defaultAlbumDataXMLFileInfo();
    return file ? file->URL() : QUrl();
}
