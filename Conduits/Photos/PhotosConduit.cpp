/*
 * Runs the photo sync between handheld and computer. openConduitWithProgress() loads the settings
 * into mPreferences, which the getters read, then downloads from the handheld and, if that
 * succeeds, goes on to the other direction. A download sets up mDevice and mPhotosDir before it
 * branches to a plain folder or to iPhoto. The iPhoto path collects photos in a batch folder and
 * marks it once they are imported, so that the next run knows whether it may be emptied.
 */
#include "PhotosConduit.h"

#include "KxDownloadedPhotosDB.h"
#include "KxEncodingUtilities.h"
#include "KxHandheldApplication.h"
#include "KxIPhoto.h"
#include "KxIPhotoAlbumData.h"
#include "KxPercentDoneReceiver.h"
#include "KxPhotoImporter.h"
#include "KxProgress.h"
#include "LogManager.h"
#include "PropertyList.h"
#include "SyncManager.h"
#include "UserManager.h"
#include "VFSManager.h"
#include "_KeepConnectionAliveProgress.h"
#include "__LogDebug.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace {

constexpr char kDownloadFromHandheld[] = "Download photos from handheld";
constexpr char kDownloadToHandheld[] = "Download photos to handheld";
constexpr char kSyncOption[] = "Sync Option";
constexpr char kAlbumID[] = "Album ID";
constexpr char kAlbumName[] = "Album Name";
constexpr char kFolderPath[] = "Folder Path";
constexpr char kRemoveAfter[] = "Remove Photos After Downloading";
constexpr char kDuplicates[] = "Download Duplicates";
// Left in "temp/Palm Photos" once its batch is in the library: only then
// may the next download empty the folder.
constexpr char kImportedMarker[] = ".imported";

void keepConnectionAlive()
{
    // Handed to KxIPhoto::addPhotos() as a callback, so the sync manager gets time during an
    // import.
    SyncManager::manager()->yieldCycles(200);
}

QString lastComponent(const QString &path)
{
    // cleanPath() drops a trailing slash, without which "/a/b/" would give an empty name instead
    // of "b".
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

} // namespace

PhotosConduit::PhotosConduit()
    : mSyncMgr(SyncManager::manager())
    , mLogMgr(LogManager::manager())
    , mUserMgr(UserManager::defaultManager())
    , mVFSMgr(VFSManager::manager())
    , mConduitBundle(classBundle())
{
    // Asks for the call that carries a KxProgress; the plain openConduit() below only logs a
    // message and refuses.
    setFlags(kWantsProgressObject);
}

PhotosConduit::~PhotosConduit() = default;


QString PhotosConduit::localized(const char *text) const
{
    const QString key = QString::fromUtf8(text);
    const auto &bundle = mConduitBundle;
    // The English text is its own key and fallback, so a missing bundle or translation still gives
    // a readable message. Callers fill in "%@" afterwards, which lets a translation place it
    // freely.
    return bundle ? bundle->localizedString(key, key) : key;
}

void PhotosConduit::log(const QString &text, int32_t activity) const
{
    mLogMgr->addEntryToCurrentUser(text, activity, false);
}

void PhotosConduit::setPercentDone(KxProgress *progress, float fraction, const QString &text)
{
    // The progress object may be null, so the sync code reports through here without checking.
    if (progress)
        progress->setPercentDone(fraction, text);
}

QVariantMap PhotosConduit::getConduitInformation()
{
    const auto &bundle = mConduitBundle;
    if (!bundle)
        return {};
    const auto info =
        Kx::readPropertyListFile(bundle->pathForResource(QStringLiteral("ConduitInfo"), QStringLiteral("plist")));
    return info ? info->toMap() : QVariantMap();
}

QString PhotosConduit::getConduitName()
{
    return getConduitInformation().value(QStringLiteral("Conduit Name")).toString();
}

QString PhotosConduit::settingsPath() const
{
    QString userDirectory;
    // An empty path stands for failure, and both the reading and the storing of settings give up
    // on it.
    if (!mUserMgr || mUserMgr->copyUserDirectoryString(0, &userDirectory) != 0 || userDirectory.isEmpty())
        return {};
    const QString folder = userDirectory + QStringLiteral("/Conduit Settings");
    // The settings folder is created on demand, also when the settings are only being read.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return {};
    return folder + QLatin1Char('/') + QLatin1String(kSettingsFileName);
}

QVariantMap PhotosConduit::readSettingsForConduit()
{
    const QString path = settingsPath();
    if (path.isEmpty())
        return {};
    const auto settings = Kx::readPropertyListFile(path);
    // A file whose root is not a dictionary counts as no settings, so the getters fall back to
    // their defaults.
    if (!settings || settings->typeId() != QMetaType::QVariantMap)
        return {};
    return settings->toMap();
}

bool PhotosConduit::storeSettingsForConduit(const QVariantMap &settings)
{
    const QString path = settingsPath();
    if (path.isEmpty())
        return false;
    // Mode 0600 lets only the owner read and write the file.
    return Kx::writePropertyListFile(path, settings, Kx::PropertyListFormat::Xml, 0600).isOk();
}

int PhotosConduit::intSetting(const char *key, int defaultValue) const
{
    const QVariant value = mPreferences.value(QString::fromUtf8(key));
    bool ok = false;
    const int number = value.toInt(&ok);
    // A missing or non-numeric value fails the conversion and yields the default; a stored 0 is a
    // valid number and is kept.
    return ok ? number : defaultValue;
}

int PhotosConduit::getSyncOption() const
{
    // Without iPhoto 5 or later the folder download (1) replaces whatever is stored. The stored
    // choice is not changed, so it applies again once iPhoto is there.
    if (!KxIPhoto::hasIPhoto() || !KxIPhoto::hasIPhoto5OrLater())
        return 1;
    return intSetting(kSyncOption, 0);
}

int PhotosConduit::getAlbumID() const
{
    // An ID of -1 makes downloadToIPhotoWithProgress() use the stored album name; other IDs are
    // looked up in the iPhoto albums.
    return intSetting(kAlbumID, 999000);
}

QString PhotosConduit::getAlbumName() const
{
    const QString name = mPreferences.value(QString::fromUtf8(kAlbumName)).toString();
    return name.isEmpty() ? QStringLiteral("Library") : name;
}

QString PhotosConduit::getFolderPath() const
{
    const QString path = mPreferences.value(QString::fromUtf8(kFolderPath)).toString();
    // A folder that has since been deleted or moved is treated like one never chosen: the pictures
    // folder takes its place.
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return KxIPhoto::picturesFolderPath();
    return path;
}

bool PhotosConduit::getRemovePhotosAfterDownload() const
{
    return intSetting(kRemoveAfter, 0) != 0;
}

bool PhotosConduit::getDownloadDuplicates() const
{
    return intSetting(kDuplicates, 0) != 0;
}

bool PhotosConduit::getDownloadPhotosToHandheld() const
{
    return intSetting(kDownloadToHandheld, 0) != 0;
}

bool PhotosConduit::getDownloadPhotosFromHandheld() const
{
    return intSetting(kDownloadFromHandheld, 0) != 0;
}

QString PhotosConduit::getActionString(CSyncPreference *, const QString &)
{
    // The getters read mPreferences, so the settings are loaded just for this text and cleared
    // again at the end.
    mPreferences = readSettingsForConduit();
    const bool fromHandheld = getDownloadPhotosFromHandheld();
    const bool toHandheld = getDownloadPhotosToHandheld();
    QString text;
    if (fromHandheld && toHandheld) {
        text = localized("Synchronize");
    } else if (fromHandheld) {
        // Only this case depends on the sync option; a value other than 0 or 1 leaves the text
        // empty.
        switch (getSyncOption()) {
        case 0: text = localized("Download to iPhoto album \"%@\"").replace(QLatin1String("%@"), getAlbumName()); break;
        case 1:
            text = localized("Download to folder \"%@\"").replace(QLatin1String("%@"), lastComponent(getFolderPath()));
            break;
        default: break;
        }
    } else if (toHandheld) {
        text = localized("Download iPhoto albums to handheld");
    } else {
        text = localized("Do nothing");
    }
    mPreferences.clear();
    return text;
}

int32_t PhotosConduit::openConduit(CorvaneConduitProgressFn, CSyncProperties *)
{
    log(localized("The Kestrix Photos conduit requires a newer version of \"Corvane for Palm OS\"."), 0);
    return kNewerHostRequired;
}

int32_t PhotosConduit::openConduitWithProgress(KxProgress *progress, CSyncProperties *)
{
    mPreferences = readSettingsForConduit();
    // Created on the first sync and kept for later ones.
    if (!mIPhoto)
        mIPhoto = KxIPhoto::iPhoto();
    const int32_t fromHandheld = doSyncPhotosFromHandheldWithProgress(progress);
    // A failed download ends the sync with its code, and nothing is then sent to the handheld.
    if (fromHandheld != 0)
        return fromHandheld;
    return doSyncPhotosToHandheldWithProgress(progress);
}

int32_t PhotosConduit::doSyncPhotosFromHandheldWithProgress(KxProgress *progress)
{
    setPercentDone(progress, 0.0f, localized("Photos conduit is starting..."));
    if (!mUserMgr)
        return -1;
    // A download that is switched off counts as success, so that the other direction still runs.
    if (!getDownloadPhotosFromHandheld())
        return 0;
    if (!KxHandheldApplication::isInstalled()) {
        log(localized("Photos conduit was unable to find \"Corvane.prc\" on the handheld."), 0);
        return -1;
    }
    const auto &bundle = mConduitBundle;
    mDevice = KxPhotoImporter::createImporterWithBundle(bundle ? *bundle : Kx::Bundle());
    if (!mDevice) {
        log(localized("Photos conduit does not support this handheld."), 0);
        return -1;
    }
    KxEncodingUtilities::sharedUtilities()->setupEncoding();
    const int option = getSyncOption();
    QString userDirectory;
    const int32_t found = mUserMgr->copyUserDirectoryString(0, &userDirectory);
    if (found != 0) {
        log(localized("Kestrix Photos conduit was unable to get the path to the conduit settings directory."), 0);
        return found;
    }
    mPhotosDir = userDirectory + QLatin1Char('/') + QLatin1String(kPhotosFolderName);
    // From here on the conduit is registered and each path must reach the unregistration below,
    // which is why the download's result is stored instead of returned at once.
    uint32_t conduitId = 0;
    const uint32_t registered = mSyncMgr->registerConduit(&conduitId);
    if (registered != 0)
        return int32_t(registered);
    if (!QFileInfo::exists(mPhotosDir))
        QDir().mkpath(mPhotosDir);
    int32_t result = 0;
    // Both download methods rely on the mDevice and mPhotosDir set above. Another option downloads
    // nothing and leaves the result at 0.
    if (option == 0)
        result = downloadToIPhotoWithProgress(progress);
    else if (option == 1)
        result = downloadToFolderWithProgress(progress);
    mSyncMgr->unRegisterConduit(conduitId);
    mDevice.reset();
    return result;
}

QString PhotosConduit::palmPhotosFolder() const
{
    // The last component is localized, so a change of language leads to a different batch folder.
    return mPhotosDir + QStringLiteral("/temp/") + localized("Palm Photos");
}

// Leaves an empty batch folder or returns false. The import later hands over the folder as a
// whole, so photos of an earlier batch must not remain in it.
bool PhotosConduit::preparePalmPhotosFolder()
{
    const QString batch = palmPhotosFolder();
    QDir folder(batch);
    if (folder.exists()) {
        // The marker's name starts with a dot, so without QDir::Hidden an imported batch would
        // look as if it had never been imported.
        const QStringList left = folder.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        const bool onlyImported = left.isEmpty() || left.contains(QLatin1String(kImportedMarker));
        if (onlyImported) {
            if (!folder.removeRecursively())
                return false;
        } else {
            // The last batch never reached the library: with removal on it is
            // the only copy, so it is kept where no download empties it.
            const QString base = mPhotosDir + QLatin1Char('/') + localized("Palm Photos");
            QString kept;
            // Takes the first free number: "Palm Photos 1", then "Palm Photos 2" and so on, beside
            // "temp" instead of inside it.
            for (int n = 1;; ++n) {
                kept = base + QLatin1Char(' ') + QString::number(n);
                if (!QFileInfo::exists(kept))
                    break;
            }
            // If the move fails the download is called off, and the old batch stays where it was.
            if (!QDir().rename(batch, kept))
                return false;
            log(localized("Photos that were not imported last time were kept in the folder \"%@\".")
                    .replace(QLatin1String("%@"), kept),
                0);
        }
    }
    return QDir().mkpath(batch);
}

int32_t PhotosConduit::downloadToIPhotoWithProgress(KxProgress *progress)
{
    // getSyncOption() picks this path only when both checks hold; they are repeated here so that
    // the method also stands on its own.
    if (!KxIPhoto::hasIPhoto()) {
        log(localized("Photos conduit could not find iPhoto. Syncing can't continue."), 0);
        return kNewerHostRequired;
    }
    if (!KxIPhoto::hasIPhoto5OrLater()) {
        log(localized("Photos conduit only works with iPhoto 5 or later. Syncing can't continue."), 0);
        return kNewerHostRequired;
    }
    setPercentDone(progress, 0.0f, localized("Downloading photos for iPhoto..."));
    if (!QFileInfo(mPhotosDir).isDir()) {
        log(localized("An unexpected error occurred: couldn't find the folder \"Kestrix Photos\"."), 0);
        return kNewerHostRequired;
    }
    const QString temp = mPhotosDir + QStringLiteral("/temp");
    if (!QFileInfo(temp).isDir() && !QDir().mkpath(temp)) {
        log(localized("Couldn't create the folder \"temp\" in the folder \"%@\".").replace(QLatin1String("%@"), mPhotosDir),
            0);
        return kNewerHostRequired;
    }
    if (!preparePalmPhotosFolder()) {
        log(localized("Couldn't create the folder \"temp\" in the folder \"%@\".").replace(QLatin1String("%@"), mPhotosDir),
            0);
        return kNewerHostRequired;
    }
    const QString batch = palmPhotosFolder();
    // The list is declared outside the block because it outlives the delegate and the receiver,
    // which are needed only while photos are copied.
    QList<KxFileInfo> copied;
    {
        KxDownloadedPhotosDB photosDB;
        photosDB.setDownloadDuplicates(getDownloadDuplicates());
        mDevice->setDelegate(&photosDB);
        std::unique_ptr<KxConduitProgressReceiver> receiver;
        if (progress)
            receiver = std::make_unique<KxConduitProgressReceiver>(*progress);
        // A download that gives no list is treated like one that copied nothing.
        copied = mDevice->downloadPhotosToFolder(batch, receiver.get(), getRemovePhotosAfterDownload())
                     .value_or(QList<KxFileInfo>());
        // photosDB is destroyed at the end of this block, so the importer must not keep a pointer
        // to it.
        mDevice->setDelegate(nullptr);
    }
    // Without new photos iPhoto is not involved at all, and the sync goes on to the other
    // direction.
    if (copied.isEmpty())
        return 0;
    QString albumName;
    if (getAlbumID() == -1) {
        albumName = getAlbumName();
    } else {
        // Declared before the album data, which gets its address, so it is destroyed after it.
        _KeepConnectionAliveProgress keepAlive;
        const KxIPhotoAlbumData albums(&keepAlive);
        // The ID decides, not the stored name, so an album renamed in iPhoto is still found. An ID
        // without an album is expected to end in the empty-name case below.
        albumName = albums.nameFromID(getAlbumID());
    }
    // Shared by both failure paths below. Neither writes the marker, so the next download moves
    // this batch aside instead of deleting it.
    const QString stillThere = localized("The photos are still available in the folder \"%@\".")
                                   .replace(QLatin1String("%@"), batch.isEmpty() ? QStringLiteral("<<Unknown>>") : batch);
    if (albumName.isEmpty()) {
        log(localized("The Photos conduit cannot send to iPhoto because the album name is not valid. Check the Photos "
                      "settings and try again."),
            0);
        log(stillThere, 0);
        // Returning 0 lets the other direction run, whereas a failed import below ends the sync.
        return 0;
    }
    setPercentDone(progress, 0.99f, localized("Adding photos to iPhoto album \"%@\"...").replace(QLatin1String("%@"), albumName));
    const auto &bundle = mConduitBundle;
    // Passes the folder of the first copied file, not the files themselves: ".../Palm
    // Photos/a.jpg" gives ".../Palm Photos". This works because the folder was emptied before the
    // download.
    const QString error = KxIPhoto::addPhotos({KxFileInfo(QFileInfo(copied.first().path()).path())}, albumName,
                                              bundle ? *bundle : Kx::Bundle(), keepConnectionAlive);
    // Success is a null string; an empty but non-null one would count as an error.
    if (error.isNull()) {
        // Written only after a successful import. If it cannot be created, the only effect is that
        // the next download keeps this batch under a number.
        QFile marker(batch + QLatin1Char('/') + QLatin1String(kImportedMarker));
        if (marker.open(QIODevice::WriteOnly))
            marker.close();
        return 0;
    }
    log(localized("An error occurred while importing in iPhoto: \"%@\"").replace(QLatin1String("%@"), error), 0);
    log(stillThere, 0);
    return kNewerHostRequired;
}

int32_t PhotosConduit::downloadToFolderWithProgress(KxProgress *progress)
{
    const QString folder = getFolderPath();
    // Guards against an empty fallback path, since getFolderPath() checks the stored folder but
    // not the pictures folder it may return instead.
    if (folder.isEmpty()) {
        log(localized("Couldn't download photos because no download folder was specified. Configure the conduit "
                      "first."),
            0);
        return kNewerHostRequired;
    }
    if (!QFileInfo(folder).isDir()) {
        log(localized("Couldn't download photos because the folder \"%@\" was not found.")
                .replace(QLatin1String("%@"), folder),
            0);
        return kNewerHostRequired;
    }
    setPercentDone(progress, 0.0f,
                   localized("Downloading photos to folder \"%@\"...").replace(QLatin1String("%@"), lastComponent(folder)));
    // Photos go straight into the user's folder here, with no batch folder or marker, so nothing
    // already there is moved or emptied beforehand.
    KxDownloadedPhotosDB photosDB;
    photosDB.setDownloadDuplicates(getDownloadDuplicates());
    mDevice->setDelegate(&photosDB);
    std::unique_ptr<KxConduitProgressReceiver> receiver;
    if (progress)
        receiver = std::make_unique<KxConduitProgressReceiver>(*progress);
    mDevice->downloadPhotosToFolder(folder, receiver.get(), getRemovePhotosAfterDownload());
    // The delegate is local to this method, and mDevice lives on until the caller resets it.
    mDevice->setDelegate(nullptr);
    return 0;
}

void PhotosConduit::removeAllFilesAtPath(const QString &path)
{
    // Looks only at the folder itself, not its subfolders, and includes hidden files. Files with
    // other extensions stay, whereas "a.JPG" goes, as case is ignored.
    const QFileInfoList files = QDir(path).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : files) {
        const QString suffix = file.suffix();
        if (suffix.compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0 ||
            suffix.compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0)
            QFile::remove(file.filePath());
    }
}

QString PhotosConduit::generateUniqueFilename(const QString &path)
{
    if (!QFileInfo::exists(path))
        return path;
    const QFileInfo info(path);
    // completeBaseName() runs to the last dot, so "a.b.jpg" is tried as "a.b_1.jpg", then
    // "a.b_2.jpg", in the same folder.
    const QString base = info.path() + QLatin1Char('/') + info.completeBaseName();
    const QString suffix = info.suffix();
    for (qulonglong n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1_%2.%3").arg(base, QString::number(n), suffix);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

int32_t PhotosConduit::writeImageToHandheld(const QString &path, KxProgress *)
{
    __LogDebug(QStringLiteral("Photos conduit: writeImageToHandheld does not write \"%1\".").arg(path));
    return 0;
}
