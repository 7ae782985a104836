/*
 * Reads the photo list of a Zire 72, then opens each listed photo's own database and joins its
 * records into one JPEG file. Listing fills both the photo entries and a map from list record ID
 * to raw name bytes; the download opens databases by that map, so it always lists first. A photo
 * is written only after its records were all read and its stated size was reached. The handheld's
 * copy is deleted only when the caller asked for removal and the written file passes isWholeFile.
 */
#include "KxZire72Importer.h"

#include "KxDateExtensions.h"
#include "KxEncodingUtilities.h"
#include "KxFrameworkLog.h"
#include "KxPercentDoneReceiver.h"
#include "KxPhotoImporterDelegate.h"
#include "LogManager.h"
#include "SyncErrorCodes.h"
#include "SyncFunctions.h"
#include "SyncManager.h"

#include <QtEndian>

#include <algorithm>
#include <vector>

namespace {

constexpr char kPhotosDB[] = "PhotosDB-Foto";
constexpr uint16_t kListBufferSize = 50000;
constexpr uint8_t kDeletedRecord = 0x80;
constexpr int kHeaderSize = 40;
constexpr int kRecordHeaderSize = 8;
constexpr int kMaxNameBytes = 255;
constexpr char kCannotOpenKey[] = "Photos conduit was unable to open the photo '%s' (err=%d). Skipping photo.";

} // namespace

// Swaps whatever the host's own byte order is, so a second call undoes the first. The list reader
// does not need it, since it takes its fields straight from the raw bytes with qFromBigEndian.
extern "C" void KxSwapZirePhoto(ZirePhotoType *photo)
{
    if (!photo)
        return;
    // The header is ten 32-bit fields with no padding, which the size assertion beside the struct
    // holds to 40 bytes; the loop count depends on it.
    uint32_t *fields = reinterpret_cast<uint32_t *>(photo);
    for (int i = 0; i < 10; ++i)
        fields[i] = qbswap(fields[i]);
}

int KxZire72Importer::getModel() const
{
    return 3;
}

uint32_t KxZire72Importer::openPhotosDB(uint8_t *handle, uint8_t openMode)
{
    return mSyncMgr->openDB(kPhotosDB, handle, openMode);
}

uint32_t KxZire72Importer::getPhotosListFromHandheld(QList<QVariantMap> *photos, const QString &)
{
    uint8_t handle = 0;
    const uint32_t opened = openPhotosDB(&handle, kOpenRead);
    if (opened != kSyncErrNone) {
        kxFrameworkLog(QStringLiteral("Couldn't open 'PhotosDB-Foto', err=%1").arg(opened));
        return opened;
    }
    // Emptied only after the database has opened, so a failed open leaves the caller's list and
    // the stored names as they were.
    photos->clear();
    photos->reserve(50);
    mNameBytes.clear();
    std::vector<uint8_t> buffer(kListBufferSize);
    // No record count is asked for: the first read that fails ends the list, and the photos
    // gathered up to then are returned as a success.
    for (uint16_t index = 0;; ++index) {
        CRawRecordInfo info{};
        info.m_FileHandle = handle;
        info.m_RecIndex = index;
        info.m_TotalBytes = kListBufferSize;
        info.m_pBytes = buffer.data();
        if (mSyncMgr->readRecordByIndex(&info) != kSyncErrNone)
            break;
        if (info.m_Attribs & kDeletedRecord) {
            kxFrameworkLog(QStringLiteral("Record is deleted"));
            continue;
        }
        // The record's stated size may exceed the buffer, so the length is capped to keep the
        // parsing below inside the bytes held.
        const uint32_t length = std::min<uint32_t>(info.m_RecSize, kListBufferSize);
        if (length < uint32_t(kHeaderSize))
            continue;
        const uchar *bytes = buffer.data();
        // Offset 36 is the header's blockLength field. In an 80-byte record with a block of 10,
        // the name starts at byte 50 and has at most 30 bytes.
        const uint32_t block = qFromBigEndian<quint32>(bytes + 36);
        // Compared by subtraction because 40 + block could wrap around for a huge block value; the
        // length is already known to be at least 40 here.
        if (block > length - kHeaderSize)
            continue; // no room for the name
        QByteArray name(reinterpret_cast<const char *>(bytes) + kHeaderSize + block,
                        qsizetype(length - kHeaderSize - block));
        // Zero bytes at the end would otherwise become part of both the shown name and the
        // database name used for the download.
        while (name.endsWith('\0'))
            name.chop(1);
        QVariantMap photo;
        photo.insert(KxPhotoEntry::kName, KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(name));
        // Kept before the delegate is asked, so the map may also hold names of photos that are
        // then skipped.
        mNameBytes.insert(info.m_RecId, name);
        photo.insert(KxPhotoEntry::kCreationDate, KxDateExtensions::dateWithMacDate(qFromBigEndian<quint32>(bytes + 8)));
        photo.insert(KxPhotoEntry::kModificationDate,
                     KxDateExtensions::dateWithMacDate(qFromBigEndian<quint32>(bytes + 28)));
        photo.insert(KxPhotoEntry::kSize, qFromBigEndian<quint32>(bytes + 12));
        photo.insert(KxPhotoEntry::kUniqueID, info.m_RecId);
        // Only a clear "no" leaves the photo out; without a delegate, or without an answer from
        // it, the photo is listed.
        if (_delegate) {
            const std::optional<bool> wanted = _delegate->downloadPhoto(photo);
            if (!wanted) {
                kxFrameworkLog(QStringLiteral("Delegate doesn't respond."));
            } else {
                kxFrameworkLog(QStringLiteral("Delegate says %1 photo").arg(*wanted ? "DOWNLOAD" : "SKIP"));
                if (!*wanted)
                    continue;
            }
        }
        photos->append(photo);
    }
    mSyncMgr->closeDB(handle);
    return kSyncErrNone;
}

std::optional<QList<KxFileInfo>> KxZire72Importer::downloadPhotosToFolder(const QString &folderPath,
                                                                          KxPercentDoneReceiver *progress,
                                                                          bool remove)
{
    QList<KxFileInfo> written;
    QList<QVariantMap> photos;
    // A list that cannot be read gives an empty result, not std::nullopt.
    if (getPhotosListFromHandheld(&photos, folderPath) != kSyncErrNone) {
        kxFrameworkLog(QStringLiteral("Couldn't read the list of photos."));
        return written;
    }
    const qsizetype n = photos.size();
    // Each photo's share of the whole progress; the test avoids dividing by zero when there are no
    // photos.
    const float f = n == 0 ? 0.0f : 1.0f / float(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QVariantMap &photo = photos[i];
        const QString name = photo.value(KxPhotoEntry::kName).toString();
        if (isCancelled()) {
            kxFrameworkLog(QStringLiteral("User canceled sync."));
            // A cancel empties the returned list, while files already written stay in the folder.
            written.clear();
            break;
        }
        updateProgress(progress, f * float(i), name, int(i + 1), int(n));

        // The database is named by the bytes the list held.
        QByteArray dbName = mNameBytes.value(photo.value(KxPhotoEntry::kUniqueID).toUInt()).left(kMaxNameBytes);
        uint8_t photoDb = 0;
        const uint32_t opened = mSyncMgr->openDB(dbName.constData(), &photoDb, kOpenRead);
        if (opened != kSyncErrNone) {
            // Goes to the user's own sync log, and the download carries on with the next photo.
            mLogMgr->addEntryToCurrentUser(
                fillFormat(localizedString(kCannotOpenKey), {name, QString::number(opened)}), 0, false);
            continue;
        }
        SyncReadOpenDbInfoParams params{0xE0, photoDb};
        SyncDatabaseInfoType info{};
        const uint32_t infoResult = SyncReadOpenDbInfo(&params, &info);
        if (infoResult != kSyncErrNone) {
            kxFrameworkLog(QStringLiteral("SyncReadOpenDbInfo failed err=%1").arg(infoResult));
            mSyncMgr->closeDB(photoDb);
            break;
        }
        const uint32_t records = info.dwNumRecords;
        // Record sizes are handed over as 16-bit values, so the largest is capped at 65535.
        const uint32_t maxRecSize = std::min<uint32_t>(info.dwMaxRecSize, 0xFFFF);
        // A data size below the record headers would wrap around.
        const uint64_t headers = uint64_t(kRecordHeaderSize) * records;
        // Three records with 10024 data bytes in all leave 10024 - 24 = 10000 bytes of photo.
        const uint64_t capacity = info.dwDataBytes > headers ? info.dwDataBytes - headers : 0;
        QByteArray data;
        // Reserving only saves reallocations, so it is capped at 64 MiB whatever size the handheld
        // states; append still grows past that.
        data.reserve(qsizetype(std::min<uint64_t>(capacity, 64u << 20)));
        // At least one byte, so the record gets a real buffer even when the stated maximum is 0.
        std::vector<uint8_t> buffer(std::max<uint32_t>(maxRecSize, 1));
        // Counts down the photo bytes still missing, and must reach 0 for the photo to be written.
        uint32_t wanted = photo.value(KxPhotoEntry::kSize).toUInt();
        // Whole only when every record was read and nothing is missing: a
        // photo cut short must never be written, let alone removed.
        bool whole = true;
        bool cancelled = false;
        for (uint32_t k = 0; k < records; ++k) {
            if (isCancelled()) {
                // Cleared here as well, because a cancel during the last photo has no next round
                // to do it.
                written.clear();
                cancelled = true;
                break;
            }
            // With four photos f is 0.25, so record index 5 of 10 in the third photo reports 0.25
            // * (2 + 0.5) = 0.625.
            if (progress)
                progress->setPercentDone(f * (float(i) + float(k) / float(records)));
            CRawRecordInfo record{};
            record.m_FileHandle = photoDb;
            record.m_RecIndex = static_cast<uint16_t>(k);
            record.m_TotalBytes = static_cast<uint16_t>(maxRecSize);
            record.m_pBytes = buffer.data();
            const uint32_t result = mSyncMgr->readRecordByIndex(&record);
            if (result != kSyncErrNone) {
                kxFrameworkLog(QStringLiteral("readRecordByIndex failed err=%1").arg(result));
                whole = false;
                continue;
            }
            const uint32_t length = std::min<uint32_t>(record.m_RecSize, maxRecSize);
            // A record of 8 bytes or fewer holds no photo data, and the subtraction below would
            // wrap around for one shorter than its header.
            if (length > uint32_t(kRecordHeaderSize)) {
                // The stated size limits what is taken: for 10000 bytes in records of 4088 data
                // bytes the pieces are 4088, 4088 and 1824, and surplus bytes are dropped.
                const uint32_t piece = std::min(length - kRecordHeaderSize, wanted);
                data.append(reinterpret_cast<const char *>(buffer.data()) + kRecordHeaderSize, qsizetype(piece));
                wanted -= piece;
            }
        }
        if (cancelled || !whole || wanted != 0) {
            if (!cancelled)
                kxFrameworkLog(QStringLiteral("Photo \"%1\" could not be read whole; skipped.").arg(name));
            mSyncMgr->closeDB(photoDb);
            continue; // after a cancel, the next photo's test ends the download
        }

        const auto destination = destinationForPhoto(photo, folderPath, fileNameForHandheldName(name));
        // A photo with no destination or a failed write stays out of the result and is never
        // removed from the handheld.
        if (!destination || !writeJpeg(data, *destination, photo.value(KxPhotoEntry::kCreationDate).toDateTime())) {
            mSyncMgr->closeDB(photoDb);
            continue;
        }
        written.append(KxFileInfo(*destination));
        if (_delegate)
            _delegate->photoDownloaded(photo);

        bool open = true;
        // The database is closed before it is deleted, and `open` then keeps the end of the round
        // from closing the same handle again.
        if (remove && isWholeFile(*destination)) {
            mSyncMgr->closeDB(photoDb);
            open = false;
            if (mSyncMgr->deleteDB(dbName.constData()) != kSyncErrNone)
                kxFrameworkLog(QStringLiteral("  *** Couldn't delete image db '%1'.").arg(name));
            uint8_t listDb = 0;
            // The listing closed its own read-only handle, so the list is opened anew, this time
            // for writing.
            if (openPhotosDB(&listDb, kOpenReadWrite) != kSyncErrNone) {
                kxFrameworkLog(QStringLiteral("  *** Couldn't open main db."));
            } else {
                CRawRecordInfo doomed{};
                doomed.m_FileHandle = listDb;
                doomed.m_RecId = photo.value(KxPhotoEntry::kUniqueID).toUInt();
                if (const uint32_t deleted = mSyncMgr->deleteRec(&doomed); deleted != kSyncErrNone)
                    kxFrameworkLog(QStringLiteral("  *** Couldn't delete record id %1 from _mainDB, err=%2")
                                       .arg(doomed.m_RecId)
                                       .arg(deleted));
                mSyncMgr->purgeDeletedRecs(listDb);
                if (const uint32_t closed = mSyncMgr->closeDB(listDb); closed != kSyncErrNone)
                    kxFrameworkLog(QStringLiteral("   *** Couldn't close _mainDB, err=%1").arg(closed));
            }
        }
        if (open)
            mSyncMgr->closeDB(photoDb);
    }
    return written;
}
