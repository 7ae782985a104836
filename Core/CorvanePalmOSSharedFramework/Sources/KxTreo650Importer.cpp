/*
 * Finds pictures and videos by walking folders on the handheld's volumes, then copies them to a
 * desktop folder. Listing produces one entry per accepted file and notes in a member map which
 * folder it came from; downloading runs the listing first and uses that map to rebuild each
 * handheld path. JPEG data goes through the JPEG writer, while the other accepted kinds are
 * written byte for byte. A source file is deleted only on request and after its copy passes the
 * whole-file check. The remaining routines log a volume's contents or dump a file or database to
 * the temporary folder.
 */
#include "KxTreo650Importer.h"

#include "AtomicFile.h"
#include "Clock.h"
#include "KxDateExtensions.h"
#include "KxEncodingUtilities.h"
#include "KxFrameworkLog.h"
#include "KxPercentDoneReceiver.h"
#include "KxPhotoImporterDelegate.h"
#include "KxProgressHelper.h"
#include "LogManager.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "VFSFunctions.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace {

// Packs four characters into one number with the first in the highest byte, so "appl" gives
// 0x6170706C. The array type accepts only literals of four characters, and the unsigned casts keep
// a byte above 0x7F from spreading its sign into the others.
constexpr uint32_t code(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

constexpr uint16_t kVfsModeRead = 2;
constexpr uint32_t kDirectoryAttribute = 0x10;
constexpr uint32_t kIteratorStart = 0;
constexpr uint32_t kIteratorStop = 0xFFFFFFFF;
constexpr int kNameBufferSize = 256;
constexpr uint16_t kPathLimit = 1023;
constexpr uint16_t kFindHiddenVolume = 1;
constexpr char kDeletingKey[] = "Deleting photo \"%@\" from handheld (%d/%d)...";

// Adds a slash only where one is missing: "/" and "a" give "/a", "/b" and "a" give "/b/a". An
// empty folder also gives "/a".
QByteArray joinedPath(const QByteArray &folder, const QByteArray &name)
{
    if (folder.endsWith('/'))
        return folder + name;
    return folder + '/' + name;
}

QString encodedName(const char *name)
{
    return KxEncodingUtilities::sharedUtilities()->convertFromCString(name);
}

QByteArray cPath(const QString &path)
{
    QByteArray bytes = KxEncodingUtilities::sharedUtilities()->convertToCString(path);
    // Cuts at the first zero byte so that the length matches what a C string call will see;
    // otherwise appending a name to a longer array would put it behind the terminator.
    bytes.truncate(qsizetype(qstrnlen(bytes.constData(), bytes.size())));
    return bytes;
}

} // namespace

int KxTreo650Importer::getModel() const
{
    return 2;
}

// Asks a program on the handheld for the volume through a remote call. The answer counts only if
// the call succeeds, the program reports 0 and at least two bytes came back; 0 stands for no
// hidden volume.
uint16_t KxTreo650Importer::hiddenVolumeRef()
{
    uint8_t result[2] = {};
    CCallModuleParams params{};
    params.m_Creator = code("CORV");
    params.m_Type = code("appl");
    params.m_ActionCode = kFindHiddenVolume;
    params.m_ResultBufSize = sizeof result;
    params.m_pResultBuf = result;
    if (mSyncMgr->callRemoteModule(&params) == kSyncErrNone && params.m_ResultCode == 0 &&
        params.m_ActualResultSize >= 2) {
        // The handheld answers in big-endian order: bytes 00 03 mean volume 3.
        const uint16_t volume = qFromBigEndian<quint16>(result);
        kxFrameworkLog(QStringLiteral("Found a hidden volume on Treo 650, %1").arg(volume));
        return volume;
    }
    kxFrameworkLog(QStringLiteral("Couldn't find a hidden volume on Treo 650."));
    return 0;
}

// Answers an empty path if the lookup fails. The buffer has one zeroed byte beyond the limit
// passed in, and the returned length is clamped so that the scan stays inside it.
QByteArray KxTreo650Importer::photoFolderOf(uint16_t volRefNum) const
{
    char path[kPathLimit + 1] = {};
    uint16_t length = kPathLimit;
    if (photosPathOnHandheld(volRefNum, path, &length) != kSyncErrNone)
        return {};
    return QByteArray(path, qsizetype(qstrnlen(path, std::min<uint16_t>(length, kPathLimit))));
}

// Identifies a listed file by volume, album, name, size and modification time in whole seconds.
// The key is built once when listing and again when downloading, so these fields must not change
// in between.
QString KxTreo650Importer::folderKey(const QVariantMap &photo)
{
    return QStringLiteral("%1\n%2\n%3\n%4\n%5")
        .arg(photo.value(KxPhotoEntry::kVolRefNum).toUInt())
        .arg(photo.value(KxPhotoEntry::kAlbumName).toString(), photo.value(KxPhotoEntry::kName).toString())
        .arg(photo.value(KxPhotoEntry::kSize).toUInt())
        .arg(photo.value(KxPhotoEntry::kModificationDate).toDateTime().toSecsSinceEpoch());
}

uint32_t KxTreo650Importer::getPhotosListFromHandheld(QList<QVariantMap> *photos)
{
    QList<QVariantMap> found;
    // Entries gathered before an error are still handed over, and they replace whatever the
    // caller's list held.
    const uint32_t result = getPhotosListByWalkingVolumes(&found);
    *photos = found;
    return result;
}

// Walks the hidden volume first and then the others. Each volume's result replaces the one before,
// so the answer is that of the last volume walked; errors from earlier ones appear only in the
// log.
uint32_t KxTreo650Importer::getPhotosListByWalkingVolumes(QList<QVariantMap> *photos)
{
    // Folders noted by an earlier listing must not be matched with entries from this one.
    mFolderPaths.clear();
    uint16_t count = 0;
    // The first call passes no array and only learns the count. If it fails, the hidden volume is
    // still tried, and its result then replaces this error.
    const uint32_t counted = VFSVolumeEnumerate(&count, nullptr);
    std::vector<uint16_t> volumes;
    if (counted == kSyncErrNone && count > 0) {
        try {
            volumes.resize(count);
        } catch (const std::bad_alloc &) {
            mLogMgr->addEntryToCurrentUser(
                localizedString("The Photos conduit couldn't allocate memory for a list of volumes."), 0, false);
            return kOutOfMemory;
        }
        const uint32_t listed = VFSVolumeEnumerate(&count, volumes.data());
        if (listed != kSyncErrNone) {
            mLogMgr->addEntryToCurrentUser(
                fillFormat(localizedString("The Photos conduit couldn't get the list of volumes (err=%d)."),
                           {QString::number(listed)}),
                0, false);
            return listed;
        }
        // The second call may change the count, so the list is set to the number it reported.
        volumes.resize(count);
    }
    uint32_t result = counted;
    const uint16_t hidden = hiddenVolumeRef();
    if (hidden != 0)
        result = getPhotosListFromVolume(hidden, photos);
    for (uint16_t volume : volumes) {
        // The hidden volume may be enumerated as well; without this test its photos would be
        // listed twice.
        if (volume == hidden)
            continue;
        result = getPhotosListFromVolume(volume, photos);
    }
    return result;
}

uint32_t KxTreo650Importer::getPhotosListFromVolume(uint16_t volRefNum, QList<QVariantMap> *photos)
{
    const uint32_t result = getPhotosListFromHandheldOld(photos, volRefNum);
    if (result != kSyncErrNone) {
        mLogMgr->addEntryToCurrentUser(
            fillFormat(localizedString(
                           "The Photos conduit got an error reading the photos list from a volume (err=%d)."),
                       {QString::number(result)}),
            0, false);
    }
    return result;
}

uint32_t KxTreo650Importer::getPhotosListFromHandheldOld(QList<QVariantMap> *photos, uint16_t volRefNum)
{
    char path[kNameBufferSize] = {};
    // One byte is held back for the terminator, which is also set by hand below in case the path
    // fills the buffer.
    uint16_t length = kNameBufferSize - 1;
    const uint32_t result = photosPathOnHandheld(volRefNum, path, &length);
    if (result != kSyncErrNone)
        return result;
    path[kNameBufferSize - 1] = '\0';
    return getPhotosListFromHandheldOld(photos, volRefNum, path, QString());
}

// Walks one folder and calls itself for each subfolder. The album name is that of the innermost
// folder only, so a file in A/B belongs to album "B", and files directly in the starting folder
// have an empty one.
uint32_t KxTreo650Importer::getPhotosListFromHandheldOld(QList<QVariantMap> *photos, uint16_t volRefNum,
                                                         const char *photosPath, const QString &albumName)
{
    uint32_t folderRef = 0;
    // A folder that can't be opened counts as empty, so a volume without a photos folder is no
    // error.
    if (VFSFileOpen(volRefNum, photosPath, kVfsModeRead, &folderRef) != kSyncErrNone)
        return kSyncErrNone;
    const QByteArray folder(photosPath);
    uint32_t iterator = kIteratorStart;
    while (iterator != kIteratorStop) {
        char name[kNameBufferSize] = {};
        FileInfoTag info{0, name, kNameBufferSize - 1};
        if (VFSDirEntryEnumerate(folderRef, &iterator, &info) != kSyncErrNone)
            break;
        name[kNameBufferSize - 1] = '\0';
        const QByteArray entryName(name);
        const QByteArray entryPath = joinedPath(folder, entryName);
        if (info.attributes & kDirectoryAttribute) {
            // The first test matches a prefix and the second a whole name. Nothing below a skipped
            // folder is listed.
            if (entryName.startsWith("Kestrix") || entryName == "#Thumbnail") {
                kxFrameworkLog(QStringLiteral("   ---Skipping folder '%1'.").arg(encodedName(name)));
                continue;
            }
            // This folder stays open during the recursion, so one folder reference is held per
            // level.
            getPhotosListFromHandheldOld(photos, volRefNum, entryPath.constData(), encodedName(name));
            continue;
        }
        if (!_isSupportedFileExtension(QFileInfo(encodedName(name)).suffix())) {
            kxFrameworkLog(QStringLiteral("   ---Skipping item '%1'").arg(encodedName(name)));
            continue;
        }
        // The current time stands in for any date that can't be read from the file.
        QDateTime created = QDateTime::currentDateTime();
        QDateTime modified = created;
        uint32_t size = 0;
        uint32_t fileRef = 0;
        if (VFSFileOpen(volRefNum, entryPath.constData(), kVfsModeRead, &fileRef) != kSyncErrNone)
            break; // as the handheld's own listing does: the rest of the folder is not read
        uint32_t date = 0;
        VFSFileSize(fileRef, &size);
        if (VFSFileGetDate(fileRef, 1, &date) == kSyncErrNone)
            created = KxDateExtensions::dateWithMacDate(date);
        if (VFSFileGetDate(fileRef, 2, &date) == kSyncErrNone)
            modified = KxDateExtensions::dateWithMacDate(date);
        // The file is still added when closing fails, but the rest of the folder is then left
        // unread.
        const bool closed = VFSFileClose(fileRef) == kSyncErrNone;
        // Walking a subfolder leaves that folder's path in the member, so it has to be set again
        // before each file is handled.
        mCurrentFolder = folder;
        handleFile(photos, name, albumName, created, modified, size, volRefNum);
        if (!closed)
            break;
    }
    VFSFileClose(folderRef);
    return kSyncErrNone;
}

// Answers false when the delegate explicitly declines the file, which then gets neither a list
// entry nor a noted folder. A missing answer counts as consent.
bool KxTreo650Importer::handleFile(QList<QVariantMap> *photos, const char *itemName, const QString &albumName,
                                   const QDateTime &createDate, const QDateTime &modDate, uint32_t size,
                                   uint16_t volRefNum)
{
    QVariantMap photo;
    photo.insert(KxPhotoEntry::kName, encodedName(itemName));
    photo.insert(KxPhotoEntry::kCreationDate, createDate);
    photo.insert(KxPhotoEntry::kModificationDate, modDate);
    photo.insert(KxPhotoEntry::kSize, size);
    photo.insert(KxPhotoEntry::kVolRefNum, uint(volRefNum));
    photo.insert(KxPhotoEntry::kAlbumName, albumName);
    if (_delegate) {
        const std::optional<bool> wanted = _delegate->downloadPhoto(photo);
        if (wanted && !*wanted)
            return false;
    }
    photos->append(photo);
    // The folder is kept beside the entry rather than in it, so the map passed to the delegate
    // does not carry it.
    if (!mCurrentFolder.isEmpty())
        mFolderPaths.insert(folderKey(photo), mCurrentFolder);
    return true;
}

// A null optional means that a handheld path was too long; a cancel answers an empty list instead.
// In both cases files already written stay on disk.
std::optional<QList<KxFileInfo>> KxTreo650Importer::downloadPhotosToFolder(const QString &folderPath,
                                                                           KxPercentDoneReceiver *progress,
                                                                           bool remove)
{
    const uint32_t started = Kx::tickCount();
    QList<KxFileInfo> written;
    QList<QVariantMap> photos;
    // A listing error does not stop the download, since the entries gathered from other volumes
    // can still be fetched.
    if (getPhotosListFromHandheld(&photos) != kSyncErrNone)
        kxFrameworkLog(QStringLiteral("Listing the photos reported an error."));
    const qsizetype n = photos.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QVariantMap &photo = photos[i];
        const QString name = photo.value(KxPhotoEntry::kName).toString();
        if (isCancelled()) {
            kxFrameworkLog(QStringLiteral("User canceled sync."));
            written.clear();
            break;
        }
        // The division is sound because the loop body is not entered when the list is empty.
        updateProgress(progress, float(i) / float(n), name, int(i + 1), int(n));
        const auto destination = destinationForPhoto(photo, folderPath, fileNameForHandheldName(name));
        if (!destination)
            continue;

        const uint16_t volume = static_cast<uint16_t>(photo.value(KxPhotoEntry::kVolRefNum).toUInt());
        QByteArray folder = mFolderPaths.value(folderKey(photo));
        // With no noted folder, the path is rebuilt from the volume's photos folder and the album
        // name, which reaches only albums directly below that folder.
        if (folder.isEmpty()) {
            folder = photoFolderOf(volume);
            const QString album = photo.value(KxPhotoEntry::kAlbumName).toString();
            if (!album.isEmpty())
                folder = joinedPath(folder, cPath(album).left(255));
        }
        const QByteArray handheldPath = joinedPath(folder, cPath(name).left(255));
        // One path over 1023 bytes ends the whole download, not just this photo.
        if (handheldPath.size() > kPathLimit) {
            kxFrameworkLog(QStringLiteral("The path to the photos directory is too long."));
            return std::nullopt;
        }

        std::optional<QByteArray> data;
        if (progress) {
            // The helper gets the start and width of this photo's share: for the third of four
            // photos, 0.5 and 0.25.
            KxProgressHelper helper(progress, float(i) / float(n), 1.0f / float(n));
            data = fileContents(handheldPath.constData(), volume, &helper);
        } else {
            data = fileContents(handheldPath.constData(), volume);
        }
        if (!data)
            continue;

        // Lower-casing makes the comparisons below ignore case: "Clip.3GP" gives "3gp" and is
        // written unchanged as a video.
        const QString extension = QFileInfo(name).suffix().toLower();
        bool done = false;
        if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")) {
            done = writeJpeg(*data, *destination, photo.value(KxPhotoEntry::kCreationDate).toDateTime());
        } else if (extension == QLatin1String("bmp") || extension == QLatin1String("gif") ||
                   extension == QLatin1String("3gp") || extension == QLatin1String("3g2") ||
                   extension == QLatin1String("avi") || extension == QLatin1String("mpg")) {
            const bool video = extension != QLatin1String("bmp") && extension != QLatin1String("gif");
            kxFrameworkLog((video ? QStringLiteral("Downloading a video \"%1\"")
                                  : QStringLiteral("Downloading a graphics file \"%1\""))
                               .arg(name));
            done = bool(Kx::writeFileAtomically(*destination, *data));
            // The dates can be set only once the file exists, so this waits for a successful
            // write.
            if (done) {
                KxFileInfo file(*destination);
                file.setCreationDate(photo.value(KxPhotoEntry::kCreationDate).toDateTime());
                file.setModificationDate(photo.value(KxPhotoEntry::kModificationDate).toDateTime());
            }
        } else if (extension == QLatin1String("thb") || extension == QLatin1String("db")) {
            // Thumbnail and database files are passed over without a log entry, unlike the unknown
            // extensions below.
            continue;
        } else {
            kxFrameworkLog(QStringLiteral("Can't import file \"%1\" with extension \"%2\".").arg(name, extension));
            continue;
        }
        if (!done)
            continue;
        written.append(KxFileInfo(*destination));
        if (_delegate) {
            // The delegate gets a copy without the volume reference, although the entry it was
            // asked about while listing had one.
            QVariantMap registered = photo;
            registered.remove(KxPhotoEntry::kVolRefNum);
            _delegate->photoDownloaded(registered);
        }
        if (!remove || !isWholeFile(*destination))
            continue;
        if (progress)
            progress->setPercentDone(float(i) / float(n),
                                     fillFormat(localizedString(kDeletingKey),
                                                {name, QString::number(i + 1), QString::number(n)}));
        // A failed deletion is only logged; the photo still counts as written.
        const uint32_t deleted = VFSFileDelete(volume, handheldPath.constData());
        kxFrameworkLog(QStringLiteral("Deleted \"%1\" from the device, result=%2").arg(name).arg(deleted));
    }
    const uint32_t ticks = Kx::tickCount() - started;
    // Sixty ticks make a second, so 90 ticks are logged as 1.5 seconds.
    kxFrameworkLog(QStringLiteral("Downloading took %1 ticks (%2 seconds)").arg(ticks).arg(double(ticks) / 60.0));
    return written;
}

void KxTreo650Importer::listVolumeContents(uint16_t volRefNum)
{
    listVolumeContents(volRefNum, "/", 0);
}

// Logs each entry and then descends into it if it is a directory, so a folder's contents follow
// its own line, indented three more spaces.
void KxTreo650Importer::listVolumeContents(uint16_t volRefNum, const QByteArray &path, int curLevel)
{
    constexpr int kMostLevels = 256;
    uint32_t folderRef = 0;
    // The level cap bounds the recursion: level 256 is still listed, level 257 is not. Testing it
    // first means no folder is opened beyond the cap.
    if (curLevel > kMostLevels || VFSFileOpen(volRefNum, path.constData(), kVfsModeRead, &folderRef) != kSyncErrNone)
        return;
    const QString indent(3 * std::min(curLevel, kMostLevels), QLatin1Char(' '));
    uint32_t iterator = kIteratorStart;
    while (iterator != kIteratorStop) {
        char name[kNameBufferSize] = {};
        FileInfoTag info{0, name, kNameBufferSize - 1};
        if (VFSDirEntryEnumerate(folderRef, &iterator, &info) != kSyncErrNone)
            break;
        const uint32_t a = info.attributes;
        // The attribute bits are turned into words: 0x11 on "Pics" at the top level logs "'Pics'
        // is a read-only directory".
        kxFrameworkLog(QStringLiteral("%1'%2' is %3 %4%5%6%7")
                           .arg(indent, encodedName(name), QLatin1String(a & 0x40 ? "an archived" : "a"),
                                QLatin1String(a & 0x01 ? "read-only " : ""), QLatin1String(a & 0x02 ? "hidden " : ""),
                                QLatin1String(a & 0x04 ? "system " : ""),
                                QLatin1String(a & kDirectoryAttribute ? "directory" : "file")));
        if (a & kDirectoryAttribute)
            listVolumeContents(volRefNum, joinedPath(path, QByteArray(name)), curLevel + 1);
    }
    VFSFileClose(folderRef);
}

// Copies the file's contents, not its attributes, to the temporary folder under the last part of
// its path. A file that can't be read is passed over silently.
void KxTreo650Importer::dumpFileInfo(const char *path, uint16_t volRefNum)
{
    const auto data = fileContents(path, volRefNum);
    if (!data)
        return;
    const KxFileInfo dumpFolder = KxFileInfo::tempFolder();
    const QString name = fileNameForHandheldName(QFileInfo(encodedName(path)).fileName());
    const auto written = Kx::writeFileAtomically(dumpFolder.find(name).path(), *data);
    if (!written)
        kxFrameworkLog(QStringLiteral("Couldn't dump \"%1\": %2").arg(name, written.message()));
}

// Joins the bodies of all records not marked deleted into one file, with nothing between them to
// show where one ends. Reading stops at the first index that fails.
void KxTreo650Importer::dumpDB(const char *name)
{
    constexpr uint16_t kRecordBuffer = 50000;
    uint8_t handle = 0;
    if (mSyncMgr->openDB(name, &handle, 0x80) != kSyncErrNone)
        return;
    std::vector<uint8_t> buffer(kRecordBuffer);
    QByteArray bodies;
    for (uint16_t index = 0;; ++index) {
        CRawRecordInfo info{};
        info.m_FileHandle = handle;
        info.m_RecIndex = index;
        info.m_TotalBytes = kRecordBuffer;
        info.m_pBytes = buffer.data();
        if (mSyncMgr->readRecordByIndex(&info) != kSyncErrNone)
            break;
        if (info.m_Attribs & 0x80)
            continue;
        // A record may report more bytes than the buffer holds, so the copy is limited to the
        // buffer's size.
        bodies.append(reinterpret_cast<const char *>(buffer.data()),
                      qsizetype(std::min<uint32_t>(info.m_RecSize, kRecordBuffer)));
    }
    mSyncMgr->closeDB(handle);
    const QString fileName = fileNameForHandheldName(encodedName(name));
    const auto written = Kx::writeFileAtomically(KxFileInfo::tempFolder().find(fileName).path(), bodies);
    if (!written)
        kxFrameworkLog(QStringLiteral("Couldn't dump \"%1\": %2").arg(fileName, written.message()));
}
