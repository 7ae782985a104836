// Job 2: the photos of the chosen library albums onto the handheld.
#include "PhotosConduit.h"

#include "CvGetDateTime.h"
#include "KxFileManagerExtensions.h"
#include "KxIPhoto.h"
#include "KxProgress.h"
#include "PhotoScaling.h"
#include "PhotoStreamDatabase.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "UserManager.h"
#include "__LogDebug.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

namespace {

// The same keys are read from stored entries, handheld entries and library images, so a changed
// spelling here also loses the entries already saved under "Stored Images".
constexpr char kStoredImages[] = "Stored Images";
constexpr char kImagePath[] = "ImagePath";
constexpr char kFilename[] = "Filename";
constexpr char kOnCard[] = "On Card";
constexpr char kCardName[] = "Card Name";

QString key(const char *text)
{
    return QString::fromLatin1(text);
}

// Compares presence before value: two entries without a card name match, while an entry with a
// name never matches one without, even if that name is empty. Names compare without case, so
// "SIMCARD" equals "simcard".
bool sameCardName(const QVariantMap &a, const QVariantMap &b)
{
    const bool aHas = a.contains(key(kCardName));
    const bool bHas = b.contains(key(kCardName));
    if (aHas != bHas)
        return false;
    return !aHas || a.value(key(kCardName)).toString().compare(b.value(key(kCardName)).toString(),
                                                                Qt::CaseInsensitive) == 0;
}

} // namespace

// Runs the job from settings to stored files. It gives 0 when switched off or finished, -1 without
// the photo application, and kSkippedUntilLater when the last sync is too recent.
int32_t PhotosConduit::doSyncPhotosToHandheldWithProgress(KxProgress *progress)
{
    if (!getDownloadPhotosToHandheld())
        return 0;
    if (!KxIPhoto::hasIPhoto()) {
        log(localized("iPhoto is required to synchronize albums."), 22);
        return -1;
    }
    const int everyConnection = intSetting("Sync every connection", 1);
    const int frequency = intSetting("Sync frequency", 4);
    // The waiting time applies only with a non-zero frequency and "Sync every connection" at 0. A
    // frequency of 4 gives 4 * 3600 = 14400 seconds; if the last sync time can't be read or is
    // invalid, the job goes ahead.
    if (frequency != 0 && everyConnection == 0) {
        QDateTime last;
        const qint64 interval = qint64(frequency) * 3600;
        if (mUserMgr->getLastSyncTime(0, kCreator, &last) == 0 && last.isValid() &&
            last.secsTo(QDateTime::currentDateTime()) < interval) {
            log(localized("Skipping iPhoto album sync. Next sync on or before %@.")
                    .replace(QLatin1String("%@"), QLocale().toString(last.addSecs(interval), QLocale::ShortFormat)),
                -1);
            return kSkippedUntilLater;
        }
    }
    if (progress)
        progress->setProgressMessage(localized("Collecting iPhoto album info..."));
    if (!mIPhoto)
        mIPhoto = KxIPhoto::iPhoto();
    const QVariantList albums = mIPhoto->exportableAlbumsWithProgress(nullptr);
    mNumAlbums = uint32_t(albums.size());
    const QVariantList wanted = mPreferences.value(QStringLiteral("Albums to download")).toList();
    QVariantList chosen;
    // Walks the library's albums rather than the wanted list, so IDs of albums that no longer
    // exist drop out and the result keeps the library's order. The break keeps an ID listed twice
    // in the settings from being added twice.
    for (const QVariant &album : albums) {
        const QVariant id = album.toMap().value(QStringLiteral("ID"));
        bool ok = false;
        const qlonglong number = id.toLongLong(&ok);
        if (!ok)
            continue;
        for (const QVariant &w : wanted) {
            if (w.toLongLong() == number) {
                chosen << id;
                break;
            }
        }
    }
    const int destination = intSetting("Download Destination", 0);
    // With no album chosen, the store method for the destination still runs, with an empty image
    // map. This path doesn't save the settings.
    if (chosen.isEmpty()) {
        log(localized("No albums have been selected to synchronize."), -1);
        if (destination == 0)
            storeFilesOnHandheld({}, progress);
        else if (destination == 1)
            storeFilesOnCard({}, progress);
        mTemporaryDir.reset();
        return 0;
    }
    const QVariantMap images = mIPhoto->imagesWithAlbumNamesOrIDs(chosen);
    if (images.isEmpty()) {
        log(localized("There are no photos to synchronize."), -1);
        return 0;
    }
    int32_t stored = 0;
    if (destination == 0)
        stored = storeFilesOnHandheld(images, progress);
    else if (destination == 1)
        stored = storeFilesOnCard(images, progress);
    // Destroying the QTemporaryDir deletes the folder with the scaled and converted files, so this
    // must come after storing has ended.
    mTemporaryDir.reset();
    // A storing error goes to the debug log only: the settings are still saved, and the job
    // reports 0.
    if (stored != 0)
        __LogDebug(QStringLiteral("Photos conduit: storing the albums ended with %1.").arg(stored));
    storeSettingsForConduit(mPreferences);
    return 0;
}

// Looks up in two steps: the entry's card name, file name and card flag find its record under
// "Stored Images", then that record's library path is searched in images. outPath is written only
// on success.
bool PhotosConduit::imagesContainsImage(const QVariantMap &entry, const QVariantMap &images, QString *outPath) const
{
    const QVariantList stored = mPreferences.value(key(kStoredImages)).toList();
    if (stored.isEmpty() || images.isEmpty())
        return false;
    const QString name = entry.value(key(kFilename)).toString();
    const int onCard = entry.value(key(kOnCard)).toInt();
    QString storedPath;
    bool matched = false;
    for (const QVariant &value : stored) {
        const QVariantMap candidate = value.toMap();
        if (!sameCardName(candidate, entry) ||
            candidate.value(key(kFilename)).toString().compare(name, Qt::CaseInsensitive) != 0 ||
            candidate.value(key(kOnCard)).toInt() != onCard)
            continue;
        matched = true;
        storedPath = candidate.value(key(kImagePath)).toString();
        break;
    }
    // An empty stored path has to stop here, because it would equal the path of an image that has
    // no "ImagePath".
    if (!matched || storedPath.isEmpty())
        return false;
    for (const QVariant &value : images) {
        const QString path = value.toMap().value(key(kImagePath)).toString();
        if (path.compare(storedPath, Qt::CaseInsensitive) == 0) {
            if (outPath)
                *outPath = path;
            return true;
        }
    }
    return false;
}

bool PhotosConduit::existingImageAlreadyOnHandheld(const QString &path, const QVariantList &existing)
{
    // Without this check an empty path would match the first entry that lacks "ImagePath".
    if (path.isEmpty())
        return false;
    for (const QVariant &value : existing) {
        if (value.toMap().value(key(kImagePath)).toString().compare(path, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The folder is created on first use and then shared by scaleFile and convertToPDB. An empty
// string means it could not be created, and both callers then give up.
QString PhotosConduit::temporaryFolder()
{
    if (!mTemporaryDir)
        mTemporaryDir = std::make_unique<QTemporaryDir>();
    return mTemporaryDir->isValid() ? mTemporaryDir->path() : QString();
}

bool PhotosConduit::isCancelled() const
{
    return mSyncMgr->getStatusBits() & 1;
}

// Turns megabytes into bytes: 5 becomes 5 << 20 = 5242880. Widening to 64 bits before the shift
// keeps large values, up to 65535 MB, from overflowing.
uint64_t PhotosConduit::reserveBytes(const char *key) const
{
    return uint64_t(uint16_t(intSetting(key, 5))) << 20;
}

QString PhotosConduit::resolvedImagePath(const QVariantMap &image)
{
    return KxFileManagerExtensions::absolutePathForPath(image.value(QStringLiteral("ImagePath")).toString());
}

QString PhotosConduit::imageTitle(const QVariantMap &image, const QString &path)
{
    const QString caption = image.value(QStringLiteral("Caption")).toString();
    return caption.isEmpty() ? QFileInfo(path).fileName() : caption;
}

// An empty result means scaling is off or failed. Each call reuses one file name, so a scaled
// photo must be used before the next call replaces it.
QString PhotosConduit::scaleFile(const QString &path)
{
    if (intSetting("Scale Images", 0) == 0)
        return {};
    const QString folder = temporaryFolder();
    if (folder.isEmpty())
        return {};
    const QString scaled = folder + QStringLiteral("/cv_photosconduit.temp");
    QFile::remove(scaled);
    const QSize box(intSetting("Scale Images Width", 320), intSetting("Scale Images Height", 320));
    if (!PhotoScaling::writeScaledJpeg(path, scaled, box)) {
        __LogDebug(QStringLiteral("Photos conduit: could not scale \"%1\".").arg(path));
        return {};
    }
    return scaled;
}

// Wraps the JPEG in a database file named dbName inside. The path is the same on each call, so the
// result lasts only until the next conversion; empty means failure.
QString PhotosConduit::convertToPDB(const QString &jpegPath, const QByteArray &dbName)
{
    const QString folder = temporaryFolder();
    if (folder.isEmpty())
        return {};
    const QString database = folder + QStringLiteral("/cv_photosconduit.temp.pdb");
    if (!PhotoStreamDatabase::writeFile(database, dbName, jpegPath, CvGetDateTime())) {
        __LogDebug(QStringLiteral("Photos conduit: could not make the database of \"%1\".").arg(jpegPath));
        return {};
    }
    return database;
}
