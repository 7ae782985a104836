// The Treo 650's second way of listing its photos: the handheld's media
// application writes a collection file on each volume, which is read and
// parsed here.

#include "KxTreo650Importer.h"

#include "KxDataStream.h"
#include "KxDateExtensions.h"
#include "KxEncodingUtilities.h"
#include "KxFrameworkLog.h"
#include "KxPhotoImporterDelegate.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "VFSFunctions.h"

#include <QFile>
#include <QtEndian>

#include <vector>

namespace {

// Packs four characters with the first in the highest byte, so "DTHD" becomes 0x44544844. Going
// through uint8_t keeps a negative char from spreading its sign over the other bytes.
constexpr uint32_t code(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

constexpr uint32_t kMediaCreator = code("SYME");
constexpr uint32_t kCollectionFileID = code("DTHD");
// The one volume reference on which callSyncMedia writes the marker file; other volumes are passed
// over.
constexpr uint16_t kMarkerVolume = 2;
constexpr uint16_t kMarkerOpenMode = 0x1D; // write, create, truncate, exclusive
constexpr char kMarkerPath[] = "/DCIM/card.db";
constexpr char kHiddenCollection[] = "CollectData.db";
constexpr char kCardCollection[] = "card.db";
// In bytes, before decoding. parseCollection reads past a longer name and skips its item.
constexpr uint32_t kLongestName = 255;
constexpr uint8_t kFileItem = 1;

// Adds a slash only when the folder lacks one, so "/DCIM" and "/DCIM/" give the same path.
QByteArray joinedPath(const QByteArray &folder, const QByteArray &name)
{
    if (folder.endsWith('/'))
        return folder + name;
    return folder + '/' + name;
}

} // namespace

// What one module call hands back besides its sync error: the reply bytes and the module's own
// result code, which the handshake checks separately.
struct KxTreo650Importer::MediaCall {
    QByteArray result;
    uint32_t moduleResult = 0;
};

// Sends one action to the media application with a zeroed reply buffer of resultSize bytes. The
// return value is the sync manager's answer only; a caller that needs the reply or the module's
// code passes a call, others pass null.
uint32_t KxTreo650Importer::callMedia(uint16_t action, uint32_t resultSize, MediaCall *call)
{
    std::vector<char> buffer(resultSize);
    CCallModuleParams params{};
    params.m_Creator = kMediaCreator;
    params.m_Type = code("appl");
    params.m_ActionCode = action;
    params.m_ResultBufSize = resultSize;
    params.m_pResultBuf = buffer.data();
    const uint32_t answer = mSyncMgr->callRemoteModule(&params);
    kxFrameworkLog(QString::asprintf("Called SyncMedia with action 0x%X, got result 0x%X", unsigned(action), answer));
    if (call) {
        // The reported size is capped at the buffer's, so a module reporting 260 bytes for a
        // 256-byte buffer yields 256 and nothing is read past the end.
        call->result = QByteArray(buffer.data(), qsizetype(std::min(params.m_ActualResultSize, resultSize)));
        call->moduleResult = params.m_ResultCode;
    }
    return answer;
}

// Runs the actions in a fixed order and stops at the first failure. Sync errors are returned
// unchanged, an unexpected reply as kMediaListingFailed. With throughDisplaySize it ends after the
// 0x04 check and leaves action 0x0E to the caller.
uint32_t KxTreo650Importer::runMediaHandshake(bool throughDisplaySize)
{
    MediaCall call;
    uint32_t answer = callMedia(0x0F, 4, &call);
    if (answer != kSyncErrNone)
        return answer;
    // The size is tested first because the conversion reads four bytes whatever the reply holds.
    if (call.result.size() < 4 || qFromBigEndian<quint32>(call.result.constData()) != code("H102"))
        return kMediaListingFailed;

    answer = callMedia(0x17, 256, &call);
    const uint32_t handshakeCode = call.moduleResult;
    // The module's code is tested before the sync answer, so a wrong code gives
    // kMediaListingFailed even when the call itself also failed.
    if (handshakeCode != 0xFF8F)
        return kMediaListingFailed;
    if (answer != kSyncErrNone)
        return answer;
    answer = callMedia(0x1A, 256, &call);
    // This action must return the same module code as the one before it.
    if (call.moduleResult != handshakeCode)
        return kMediaListingFailed;
    if (answer != kSyncErrNone)
        return answer;

    const struct {
        uint16_t action;
        uint32_t size;
    } plain[] = {{0x15, 256}, {0x16, 256}, {0x18, 256}, {0x14, 260}, {0x19, 260}, {0x11, 256}};
    // Only the sync answer matters for these steps; their replies are dropped. They run in table
    // order.
    for (const auto &step : plain) {
        answer = callMedia(step.action, step.size, nullptr);
        if (answer != kSyncErrNone)
            return answer;
    }

    answer = callMedia(0x04, 12, &call);
    if (answer != kSyncErrNone)
        return answer;
    // The buffer offers 12 bytes, but just an 8-byte reply holding 320 twice, big-endian, is
    // accepted.
    if (call.result.size() != 8 || qFromBigEndian<quint32>(call.result.constData()) != 320 ||
        qFromBigEndian<quint32>(call.result.constData() + 4) != 320)
        return kMediaListingFailed;
    if (throughDisplaySize)
        return kSyncErrNone;

    answer = callMedia(0x0E, 2, &call);
    if (answer != kSyncErrNone)
        return answer;
    if (call.result.size() != 2 || qFromBigEndian<quint16>(call.result.constData()) != 1)
        return kMediaListingFailed;
    return kSyncErrNone;
}

// Each action runs only if the one before succeeded, so the first error is the one returned. Both
// callers below ignore it and judge by the collection file instead.
uint32_t KxTreo650Importer::runMediaCollect()
{
    uint32_t answer = callMedia(0x03, 256, nullptr);
    if (answer == kSyncErrNone)
        answer = callMedia(0x0B, 256, nullptr);
    if (answer == kSyncErrNone)
        answer = callMedia(0x09, 256, nullptr);
    return answer;
}

// Appends the items of a collection to photos without clearing it. After 8 header bytes, an item
// is a 2-byte length, 2 skipped bytes, the name, 4 skipped bytes, a 4-byte date, 4 skipped bytes
// and a type byte; a 10-byte name thus takes 27 bytes. Only a wrong file ID is a failure; a cut
// file still returns kSyncErrNone.
uint32_t KxTreo650Importer::parseCollection(const QByteArray &data, uint16_t volRefNum, bool withVolume,
                                            QList<QVariantMap> *photos)
{
    KxDataStream stream(data);
    // Data shorter than four bytes counts as ID 0, which fails the comparison below.
    const uint32_t fileID = stream.bytesLeft() >= 4 ? stream.getULong() : 0;
    if (fileID != kCollectionFileID) {
        kxFrameworkLog(QStringLiteral("Expected fileID 0x%1 but got 0x%2")
                           .arg(kCollectionFileID, 8, 16, QLatin1Char('0'))
                           .arg(fileID, 8, 16, QLatin1Char('0')));
        return kMediaListingFailed;
    }
    stream.skip(4);
    while (stream.moreData()) {
        // Every field must be there whole; a file cut anywhere keeps the
        // items before the cut.
        if (stream.bytesLeft() < 4)
            break;
        const uint16_t length = stream.getUShort();
        stream.skip(2);
        if (stream.bytesLeft() < length)
            break;
        QByteArray name(length, '\0');
        uint32_t taken = length;
        stream.getBytes(name.data(), &taken);
        if (stream.bytesLeft() < 4 + 4 + 4 + 1)
            break;
        stream.skip(4);
        const uint32_t date = stream.getULong();
        stream.skip(4);
        const uint8_t type = static_cast<uint8_t>(stream.getChar());
        // Tested only after the whole item has been read, so that continue leaves the stream at
        // the start of the next item.
        if (length > kLongestName) {
            kxFrameworkLog(QStringLiteral("Item name of %1 bytes skipped.").arg(length));
            continue;
        }
        const QString text = KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(name);
        if (type != kFileItem) {
            kxFrameworkLog(QStringLiteral("Item '%1' is not a file? type = %2").arg(text).arg(type));
            continue;
        }
        // A backslash parts album from file: "Trip\a.jpg" gives album "Trip" and name "a.jpg",
        // while "a.jpg" has no album. Names with two or more backslashes are skipped.
        const QStringList parts = text.split(QLatin1Char('\\'));
        if (parts.size() > 2)
            continue;
        const QDateTime when = KxDateExtensions::dateWithMacDate(date);
        QVariantMap photo;
        photo.insert(KxPhotoEntry::kName, parts.last());
        photo.insert(KxPhotoEntry::kCreationDate, when);
        // The collection supplies one date per item, which serves for both entries.
        photo.insert(KxPhotoEntry::kModificationDate, when);
        // callSyncMedia asks for the volume because its list mixes several; the single-volume
        // caller does not.
        if (withVolume)
            photo.insert(KxPhotoEntry::kVolRefNum, uint(volRefNum));
        if (parts.size() == 2)
            photo.insert(KxPhotoEntry::kAlbumName, parts.first());
        if (_delegate) {
            const std::optional<bool> wanted = _delegate->downloadPhoto(photo);
            // Only an explicit false drops the photo; a delegate that gives no answer keeps it.
            if (wanted && !*wanted)
                continue;
        }
        photos->append(photo);
    }
    return kSyncErrNone;
}

uint32_t KxTreo650Importer::callSyncMedia(QList<QVariantMap> *photos)
{
    // Zero means there is no hidden volume. Otherwise its previous collection is deleted before
    // the run, so that an old list is not taken for the new one.
    const uint16_t hidden = hiddenVolumeRef();
    if (hidden != 0)
        VFSFileDelete(hidden, joinedPath(photoFolderOf(hidden), kHiddenCollection).constData());

    uint32_t result = runMediaHandshake(false);
    if (result != kSyncErrNone)
        return result;

    uint16_t count = 0;
    // The first call, with a null array, asks for the number of volumes; the second fills the
    // array and may change count, so the vector is resized to it. A failure leaves the vector
    // empty.
    result = VFSVolumeEnumerate(&count, nullptr);
    std::vector<uint16_t> volumes;
    if (result == kSyncErrNone && count > 0) {
        volumes.resize(count);
        result = VFSVolumeEnumerate(&count, volumes.data());
        volumes.resize(result == kSyncErrNone ? count : 0);
    }
    for (uint16_t volume : volumes) {
        VolumeInfoTag info{};
        result = VFSVolumeInfo(volume, &info);
        if (result != kSyncErrNone || volume != kMarkerVolume)
            continue;
        uint32_t fileRef = 0;
        result = VFSFileOpen(volume, kMarkerPath, kMarkerOpenMode, &fileRef);
        if (result != kSyncErrNone)
            continue;
        char slot[4];
        // The slot reference is stored as four big-endian bytes: slot 1 becomes 00 00 00 01.
        qToBigEndian<quint32>(info.slotRef, slot);
        uint32_t writtenBytes = 0;
        result = VFSFileWrite(fileRef, sizeof slot, slot, &writtenBytes);
        // The file is closed even after a failed write. The close error is kept only if the write
        // succeeded, so the earlier error wins.
        const uint32_t closed = VFSFileClose(fileRef);
        if (result == kSyncErrNone)
            result = closed;
    }
    if (result == kSyncErrNone)
        runMediaCollect();

    for (uint16_t volume : volumes) {
        const QByteArray path =
            joinedPath(photoFolderOf(volume), volume == hidden ? kHiddenCollection : kCardCollection);
        const auto data = fileContents(path.constData(), volume);
        // A volume whose collection can't be read ends the listing as a success, with the photos
        // of earlier volumes kept.
        if (!data)
            return kSyncErrNone;
        // The contents are already in memory, so the file can go before it is parsed.
        result = VFSFileDelete(volume, path.constData());
        if (parseCollection(*data, volume, true, photos) != kSyncErrNone)
            result = kMediaListingFailed;
    }
    return result;
}

// Empties the list, then tries the media application and accepts its collection only if it could
// be read, deleted and parsed; otherwise the folder walk supplies the photos.
uint32_t KxTreo650Importer::getPhotosListFromHandheld(QList<QVariantMap> *photos, const QString &, uint16_t volRefNum,
                                                     const char *photosPath)
{
    *photos = QList<QVariantMap>();
    photos->reserve(50);
    // No slash is added here, so photosPath must end in one: "/DCIM/" gives
    // "/DCIM/CollectData.db".
    const QByteArray collection = QByteArray(photosPath) + kHiddenCollection;
    VFSFileDelete(volRefNum, collection.constData());

    if (runMediaHandshake(true) == kSyncErrNone) {
        uint16_t count = 0;
        // The count is only logged; it does not affect the listing.
        VFSVolumeEnumerate(&count, nullptr);
        kxFrameworkLog(QStringLiteral("The handheld has %1 volumes.").arg(count));
        MediaCall call;
        if (callMedia(0x0E, 2, &call) == kSyncErrNone && call.result.size() == 2 &&
            qFromBigEndian<quint16>(call.result.constData()) == 1)
            runMediaCollect();
    }

    // Read whether or not the handshake passed. Without a file, usable stays false and the folder
    // walk takes over.
    const auto data = fileContents(collection.constData(), volRefNum);
    bool usable = false;
    uint32_t result = kSyncErrNone;
    if (data) {
        const QString copy = KxFileInfo::tempFolder().find(QString::fromLatin1(kHiddenCollection)).path();
        // Keeps a copy in the temporary folder, which has to be fetched before the delete below.
        // Parsing uses the bytes already read, so a failed copy changes nothing.
        VFSFileGet(volRefNum, collection.constData(), QFile::encodeName(copy).constData());
        result = VFSFileDelete(volRefNum, collection.constData());
        usable = parseCollection(*data, volRefNum, false, photos) == kSyncErrNone && result == kSyncErrNone;
    }
    if (!usable) {
        kxFrameworkLog(QStringLiteral("The undocumented method failed. Falling back to walking the directory."));
        return getPhotosListFromHandheldOld(photos, volRefNum);
    }
    return result;
}
