/*
 * Reads photos stored as handheld records and writes them to a folder as JPEG files. The list
 * database is read first; each entry gives a first record ID and a record count, and the download
 * follows that chain through the image database, joining the pieces. A photo is written only once
 * its chain has been read to the end, and removed only if the written file then passes the
 * whole-file check. Removal closes and reopens the image database through the caller's handle, so
 * the download loop must go on with the updated handle.
 */
#include "KxTreo600Importer.h"

#include "KxDateExtensions.h"
#include "KxEncodingUtilities.h"
#include "KxFrameworkLog.h"
#include "KxPercentDoneReceiver.h"
#include "KxPhotoImporterDelegate.h"
#include "SyncErrorCodes.h"
#include "SyncFunctions.h"
#include "SyncManager.h"

#include <QtEndian>

#include <algorithm>
#include <vector>

namespace {

constexpr char kMainDB[] = "ImageLib_mainDB";
constexpr char kImageDB[] = "ImageLib_imageDB";
constexpr uint16_t kListBufferSize = 50000;
constexpr uint8_t kDeletedRecord = 0x80;
constexpr uint8_t kArchivedPhoto = 0x08;
constexpr int kLinkSize = 4;
constexpr char kDeletingKey[] = "Deleting photo \"%@\" from handheld (%d/%d)...";

CRawRecordInfo recordRequest(uint8_t handle, uint8_t *buffer, uint32_t capacity)
{
    CRawRecordInfo info{};
    info.m_FileHandle = handle;
    // The count is cast to 16 bits, so a larger capacity is capped first: 70000 becomes 65535,
    // where a bare cast would wrap to 4464.
    info.m_TotalBytes = static_cast<uint16_t>(std::min<uint32_t>(capacity, 0xFFFF));
    info.m_pBytes = buffer;
    return info;
}

} // namespace

int KxTreo600Importer::getModel() const
{
    return 1;
}

uint32_t KxTreo600Importer::openMainDB(uint8_t *handle, uint8_t openMode)
{
    return mSyncMgr->openDB(kMainDB, handle, openMode);
}

uint32_t KxTreo600Importer::openImageDB(uint8_t *handle, uint8_t openMode)
{
    return mSyncMgr->openDB(kImageDB, handle, openMode);
}

// If the database can't be opened, the caller's list is left as it was; it is cleared only after a
// successful open. No record count is asked for: the first read that fails ends the loop, and the
// function still answers success with the entries found so far.
uint32_t KxTreo600Importer::getPhotosListFromHandheld(QList<QVariantMap> *photos)
{
    uint8_t handle = 0;
    const uint32_t opened = openMainDB(&handle, kOpenRead);
    if (opened != kSyncErrNone) {
        kxFrameworkLog(QStringLiteral("Couldn't open \"ImageLib_mainDB\", err=%1").arg(opened));
        return opened;
    }
    photos->clear();
    photos->reserve(50);
    std::vector<uint8_t> buffer(kListBufferSize);
    for (uint16_t index = 0;; ++index) {
        CRawRecordInfo info = recordRequest(handle, buffer.data(), kListBufferSize);
        info.m_RecIndex = index;
        if (mSyncMgr->readRecordByIndex(&info) != kSyncErrNone)
            break;
        // A record marked deleted still has an index, so it is passed over here and the count goes
        // on.
        if (info.m_Attribs & kDeletedRecord)
            continue;
        const uint32_t length = std::min<uint32_t>(info.m_RecSize, kListBufferSize);
        // The fields below are read at fixed offsets up to byte 59, so only records of exactly the
        // expected size are decoded.
        if (length != kPhotoRecordSize)
            continue;
        const char *bytes = reinterpret_cast<const char *>(buffer.data());
        // A name that fills all 40 bytes has no terminator; the bounded length stops at the first
        // zero or at byte 40, whichever comes first.
        const QByteArray name(bytes, qsizetype(qstrnlen(bytes, 40)));
        QVariantMap photo;
        photo.insert(KxPhotoEntry::kName, KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(name));
        // Bytes 40 to 43 hold the ID of the first image record and bytes 52 and 53 the number of
        // records. Bytes 03 00 at offset 52 mean three records on a host of either byte order.
        photo.insert(KxPhotoEntry::kStartRecord, qFromLittleEndian<quint32>(buffer.data() + 40));
        // This is the ID of the list record itself, which removePhoto needs to delete the entry
        // later.
        photo.insert(KxPhotoEntry::kUniqueID, info.m_RecId);
        photo.insert(KxPhotoEntry::kNumberOfRecords, uint(qFromLittleEndian<quint16>(buffer.data() + 52)));
        photo.insert(KxPhotoEntry::kAttributes, int(info.m_Attribs));
        photo.insert(KxPhotoEntry::kCreationDate,
                     KxDateExtensions::dateWithMacDate(qFromLittleEndian<quint32>(buffer.data() + 56)));
        if (_delegate) {
            const std::optional<bool> wanted = _delegate->downloadPhoto(photo);
            // Only an explicit "no" drops the photo; a delegate that gives no answer lets it
            // through.
            if (wanted && !*wanted)
                continue;
        }
        photos->append(photo);
    }
    mSyncMgr->purgeDeletedRecs(handle);
    mSyncMgr->resetSyncFlags(handle);
    mSyncMgr->closeDB(handle);
    return kSyncErrNone;
}

// Failing to list the photos or to open the image database answers an empty list, not a null
// optional. Cancelling also empties the list, but files already written stay in the folder.
std::optional<QList<KxFileInfo>> KxTreo600Importer::downloadPhotosToFolder(const QString &folderPath,
                                                                           KxPercentDoneReceiver *progress,
                                                                           bool remove)
{
    QList<KxFileInfo> written;
    QList<QVariantMap> photos;
    if (getPhotosListFromHandheld(&photos) != kSyncErrNone) {
        kxFrameworkLog(QStringLiteral("Couldn't read the list of photos."));
        return written;
    }
    // Removing photos deletes records through this same handle, so it must be opened for writing
    // in that case.
    const uint8_t mode = remove ? kOpenReadWrite : kOpenRead;
    uint8_t imageDb = 0;
    const uint32_t opened = openImageDB(&imageDb, mode);
    if (opened != kSyncErrNone) {
        kxFrameworkLog(QStringLiteral("Couldn't open \"ImageLib_imageDB\", err=%1").arg(opened));
        return written;
    }
    SyncReadOpenDbInfoParams params{0xE0, imageDb};
    SyncDatabaseInfoType info{};
    const uint32_t infoResult = SyncReadOpenDbInfo(&params, &info);
    if (infoResult != kSyncErrNone) {
        kxFrameworkLog(QStringLiteral("SyncReadOpenDbInfo failed err=%1").arg(infoResult));
        mSyncMgr->closeDB(imageDb);
        return written;
    }
    // One buffer sized for the largest record serves all the reads; the cap matches the 16-bit
    // length of a read request.
    const uint32_t maxRecSize = std::min<uint32_t>(info.dwMaxRecSize, 0xFFFF);
    std::vector<uint8_t> buffer(std::max<uint32_t>(maxRecSize, kLinkSize));

    const qsizetype n = photos.size();
    const float f = n == 0 ? 0.0f : 1.0f / float(n);
    bool cancelled = false;
    for (qsizetype i = 0; i < n && !cancelled; ++i) {
        const QVariantMap &photo = photos[i];
        const QString name = photo.value(KxPhotoEntry::kName).toString();
        if (isCancelled()) {
            kxFrameworkLog(QStringLiteral("User canceled sync."));
            written.clear();
            break;
        }
        updateProgress(progress, f * float(i), name, int(i + 1), int(n));

        const uint32_t records = photo.value(KxPhotoEntry::kNumberOfRecords).toUInt();
        QByteArray data;
        // Each record gives up four bytes to its link, so this is the most data the chain can
        // hold. The lower bound of 0 keeps the size from going negative when the largest record is
        // shorter than a link.
        data.reserve(qsizetype(records) * std::max<qsizetype>(qsizetype(maxRecSize) - kLinkSize, 0));
        uint32_t currentId = photo.value(KxPhotoEntry::kStartRecord).toUInt();
        // Whole only when the chain reaches its end within the photo's
        // record count: a failed read costs a pass, and a photo cut short
        // must never be written, let alone removed.
        bool complete = false;
        bool broken = false;
        // The record count bounds the loop, so a chain that links back to itself still ends.
        for (uint32_t k = 0; k < records && !complete && !broken; ++k) {
            if (isCancelled()) {
                kxFrameworkLog(QStringLiteral("User canceled sync."));
                written.clear();
                cancelled = true;
                break;
            }
            // Photo and record positions combine into one fraction: with four photos, record 5 of
            // 10 in the second gives 0.25 * (1 + 0.5) = 0.375.
            if (progress)
                progress->setPercentDone(f * (float(i) + float(k) / float(records)));
            CRawRecordInfo record = recordRequest(imageDb, buffer.data(), maxRecSize);
            record.m_RecId = currentId;
            const uint32_t result = mSyncMgr->readRecordById(&record);
            if (result != kSyncErrNone) {
                kxFrameworkLog(QStringLiteral("readRecordById failed err=%1").arg(result));
                // The ID is unchanged, so the next pass tries the same record again. With three
                // records and one failed read, only two are read in three passes and the photo is
                // skipped.
                continue;
            }
            // The reported record size can exceed what was asked for, so it is clamped before it
            // decides how much of the buffer to copy.
            const uint32_t length = std::min<uint32_t>(record.m_RecSize, maxRecSize);
            if (length < uint32_t(kLinkSize)) {
                kxFrameworkLog(QStringLiteral("Image record %1 is shorter than its link.").arg(currentId));
                // Without a full link there is no next ID to follow, so trying further passes
                // would be pointless.
                broken = true;
                break;
            }
            data.append(reinterpret_cast<const char *>(buffer.data()) + kLinkSize, qsizetype(length - kLinkSize));
            const uint32_t nextId = qFromLittleEndian<quint32>(buffer.data());
            // A zero link marks the last record, whose data has already been appended above.
            if (nextId == 0) {
                kxFrameworkLog(QStringLiteral("pictUniqueID==0"));
                complete = true;
            } else {
                currentId = nextId;
            }
        }
        if (cancelled)
            break;
        if (!complete) {
            kxFrameworkLog(QStringLiteral("Photo \"%1\" could not be read whole; skipped.").arg(name));
            continue;
        }
        // An archived photo is neither written nor removed, although its chain has been read by
        // now.
        if (photo.value(KxPhotoEntry::kAttributes).toInt() & kArchivedPhoto)
            continue;

        QString fileName = fileNameForHandheldName(name);
        if (!fileName.contains(QLatin1Char('.')))
            fileName += QStringLiteral(".jpg");
        const auto destination = destinationForPhoto(photo, folderPath, fileName);
        if (!destination)
            continue;
        if (!writeJpeg(data, *destination, photo.value(KxPhotoEntry::kCreationDate).toDateTime()))
            continue;
        written.append(KxFileInfo(*destination));
        if (_delegate)
            _delegate->photoDownloaded(photo);

        // Nothing leaves the handheld unless removal was asked for and the file on disk passes the
        // check.
        if (!remove || !isWholeFile(*destination))
            continue;
        if (progress)
            progress->setPercentDone(f * float(i),
                                     fillFormat(localizedString(kDeletingKey),
                                                {name, QString::number(i + 1), QString::number(n)}));
        removePhoto(photo, &imageDb, mode);
    }
    // This also runs after a cancel, so records deleted for earlier photos are still purged.
    if (remove)
        mSyncMgr->purgeDeletedRecs(imageDb);
    mSyncMgr->closeDB(imageDb);
    return written;
}

// Deletes the photo's image records one by one, then its entry in the list database. Failures are
// logged and the remaining steps still run.
void KxTreo600Importer::removePhoto(const QVariantMap &photo, uint8_t *imageDb, uint8_t mode)
{
    const uint32_t records = photo.value(KxPhotoEntry::kNumberOfRecords).toUInt();
    uint32_t currentId = photo.value(KxPhotoEntry::kStartRecord).toUInt();
    uint8_t link[kLinkSize] = {};
    for (uint32_t k = 0; k < records; ++k) {
        CRawRecordInfo record = recordRequest(*imageDb, link, kLinkSize);
        record.m_RecId = currentId;
        // The link must be read before the record is deleted, because the next ID is stored only
        // there. A failed or short read counts as the end of the chain: this record is deleted and
        // the loop stops.
        const bool read = mSyncMgr->readRecordById(&record) == kSyncErrNone && record.m_RecSize >= uint32_t(kLinkSize);
        const uint32_t nextId = read ? qFromLittleEndian<quint32>(link) : 0;
        CRawRecordInfo doomed{};
        doomed.m_FileHandle = *imageDb;
        doomed.m_RecId = currentId;
        if (const uint32_t deleted = mSyncMgr->deleteRec(&doomed); deleted != kSyncErrNone)
            kxFrameworkLog(QStringLiteral("*** deleteRec failed, err=%1").arg(deleted));
        if (nextId == 0)
            break;
        currentId = nextId;
    }
    // The image database is closed while the list database is open, so this method never holds
    // both at once.
    if (const uint32_t closed = mSyncMgr->closeDB(*imageDb); closed != kSyncErrNone)
        kxFrameworkLog(QStringLiteral("  *** Couldn't close ImageLib_imageDB, err=%1").arg(closed));
    uint8_t mainDb = 0;
    if (const uint32_t opened = openMainDB(&mainDb, kOpenReadWrite); opened != kSyncErrNone) {
        kxFrameworkLog(QStringLiteral("  *** Couldn't open ImageLib_mainDB, err=%1").arg(opened));
    } else {
        CRawRecordInfo doomed{};
        doomed.m_FileHandle = mainDb;
        doomed.m_RecId = photo.value(KxPhotoEntry::kUniqueID).toUInt();
        if (const uint32_t deleted = mSyncMgr->deleteRec(&doomed); deleted != kSyncErrNone)
            kxFrameworkLog(QStringLiteral("  *** Couldn't delete record id %1 from _mainDB, err=%2")
                               .arg(doomed.m_RecId)
                               .arg(deleted));
        mSyncMgr->purgeDeletedRecs(mainDb);
        if (const uint32_t closed = mSyncMgr->closeDB(mainDb); closed != kSyncErrNone)
            kxFrameworkLog(QStringLiteral("   *** Couldn't close _mainDB, err=%1").arg(closed));
    }
    // The new handle is written back through the pointer, since the caller goes on to read the
    // next photo with it.
    if (const uint32_t reopened = openImageDB(imageDb, mode); reopened != kSyncErrNone)
        kxFrameworkLog(QStringLiteral("   *** Couldn't open _imageDB, err=%1").arg(reopened));
}
