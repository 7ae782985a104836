/*
 * Brings videos from the handheld to the desktop, into an iPhoto album or a plain folder, as the
 * stored settings choose. A sync reads the settings again, registers with the sync manager,
 * creates an importer for the duration of the import, then stores the settings and unregisters.
 * The folder route copies straight into the user's folder. The album route goes through a batch
 * folder in the support folder, where a marker file records whether the library took the batch.
 * The progress object is held just for the sync, and helpers treat a null one as no display.
 */
#include "VideoConduit.h"

#include "KxDownloadedPhotosDB.h"
#include "KxEncodingUtilities.h"
#include "KxHandheldApplication.h"
#include "KxIPhoto.h"
#include "KxPercentDoneReceiver.h"
#include "KxProgress.h"
#include "KxVideoImporter.h"
#include "LogManager.h"
#include "PropertyList.h"
#include "SyncManager.h"
#include "UserManager.h"
#include "VideoConduitPrefs.h"
#include "_KeepConnectionAliveProgress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <unistd.h>

namespace {

constexpr int kActivityWarning = 22;
// Left in "Palm Videos" once its batch is in the library: only then may the
// next import empty the folder.
constexpr char kImportedMarker[] = ".imported";

// Passed to KxIPhoto::addPhotos as a callback, so the sync manager gets cycles while the library
// takes the videos.
void keepConnectionAlive()
{
    SyncManager::manager()->yieldCycles(200);
}

// The fallback applies to a missing key; a stored false is returned as false even when the
// fallback is true.
bool readBool(const QVariantMap &map, const char *key, bool fallback)
{
    const QVariant value = map.value(QString::fromUtf8(key));
    return value.isValid() ? value.toBool() : fallback;
}

// The fallback covers a missing key and a value that is no number: with a fallback of 320, "abc"
// gives 320 and "200" gives 200.
int readInt(const QVariantMap &map, const char *key, int fallback)
{
    bool ok = false;
    const int value = map.value(QString::fromUtf8(key)).toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

VideoConduit::VideoConduit()
    : mSyncMgr(SyncManager::manager())
    , mLogMgr(LogManager::manager())
    , mUserMgr(UserManager::defaultManager())
{
    setFlags(kWantsProgressObject);
    // Loads the settings at once so that the action text and folder label work without a sync.
    // With the album destination this also reads the iPhoto albums.
    readPreferences();
}

VideoConduit::~VideoConduit() = default;

QString VideoConduit::settingsFilename()
{
    return QString::fromUtf8(VideoConduitPrefs::kFileName);
}

// Returns the English text itself if there is no bundle or no translation. Callers put their
// values in afterwards, so a translation has to keep the "%@" for the value to appear.
QString VideoConduit::localized(const char *text) const
{
    const QString key = QString::fromUtf8(text);
    const auto bundle = classBundle();
    return bundle ? bundle->localizedString(key, key) : key;
}

void VideoConduit::log(const QString &text, int32_t activity) const
{
    mLogMgr->addEntryToCurrentUser(text, activity, false);
}

void VideoConduit::updateStatus(const QString &text)
{
    if (_progress)
        _progress->setProgressMessage(text);
    // Cycles are yielded even without a progress object, so a status change also gives the
    // connection time.
    mSyncMgr->yieldCycles(1);
}

QVariantMap VideoConduit::getConduitInformation()
{
    const auto bundle = classBundle();
    if (!bundle)
        return {};
    const auto info =
        Kx::readPropertyListFile(bundle->pathForResource(QStringLiteral("ConduitInfo"), QStringLiteral("plist")));
    return info ? info->toMap() : QVariantMap();
}

QString VideoConduit::getConduitName()
{
    return getConduitInformation().value(QStringLiteral("Conduit Name")).toString();
}

// An empty string means the folder could not be found or created; openConduitWithProgress() then
// ends the sync with -1.
QString VideoConduit::videoSupportFolder()
{
    const auto user = VideoConduitPrefs::userSupportFolder();
    if (!user)
        return {};
    const QString folder = user->path() + QStringLiteral("/Kestrix Video");
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return {};
    return folder;
}

// Fills the members from the stored settings, with a fallback for each missing key. It runs on
// construction and again at each sync, so changes stored in between take effect and unsaved member
// values are overwritten.
void VideoConduit::readPreferences()
{
    const QVariantMap stored = VideoConduitPrefs::readSettingsForConduit();
    _import = readBool(stored, "_import", false);
    _importDestination = readInt(stored, "_importDestination", 0);
    // An album import with no album to receive the videos could never run
    // and would warn at every sync: the folder takes over, as the photos
    // conduit's does without a library; the sync stores the choice.
    if (_importDestination == 0 && regularAlbums().isEmpty())
        _importDestination = 1;
    _importToAlbumID = readInt(stored, "_importToAlbumID", 2);
    mHasAlbumID = true;
    const QString folder = stored.value(QStringLiteral("_importToFolderPath")).toString();
    if (!folder.isEmpty()) {
        // A chosen folder is not created when missing, and importToFolder() reports it. Just the
        // default folder, used when no path is stored, is created here.
        _importFolder = VideoConduitPrefs::expandedPath(folder);
    } else {
        _importFolder = VideoConduitPrefs::defaultImportFolderPath();
        if (!_importFolder.isEmpty() && !QFileInfo(_importFolder).isDir())
            QDir().mkpath(_importFolder);
    }
    _importAll = readBool(stored, "_importAll", false);
    _deleteAfterImport = readBool(stored, "_deleteAfterImport", false);
    _export = readBool(stored, "_export", false);
    _scale = readInt(stored, "_scale", 0);
    _maxWidth = readInt(stored, "_maxWidth", 320);
    _maxHeight = readInt(stored, "_maxHeight", 320);
    _exportDeviceType = readInt(stored, "_exportDeviceType", 2);
    mPreferences = stored;
}

bool VideoConduit::writePreferences()
{
    // Starts from what is stored now and replaces the conduit's own keys, so keys it does not know
    // are kept.
    QVariantMap settings = VideoConduitPrefs::readSettingsForConduit();
    settings.insert(QStringLiteral("_import"), _import);
    settings.insert(QStringLiteral("_importDestination"), _importDestination);
    if (mHasAlbumID)
        settings.insert(QStringLiteral("_importToAlbumID"), _importToAlbumID);
    else
        settings.remove(QStringLiteral("_importToAlbumID"));
    settings.insert(QStringLiteral("_importAll"), _importAll);
    settings.insert(QStringLiteral("_deleteAfterImport"), _deleteAfterImport);
    settings.insert(QStringLiteral("_export"), _export);
    settings.insert(QStringLiteral("_scale"), _scale);
    settings.insert(QStringLiteral("_maxWidth"), _maxWidth);
    settings.insert(QStringLiteral("_maxHeight"), _maxHeight);
    settings.insert(QStringLiteral("_exportDeviceType"), _exportDeviceType);
    // Stored in abbreviated form, which readPreferences() expands again on loading.
    settings.insert(QStringLiteral("_importToFolderPath"), importFolderPath());
    mPreferences = settings;
    return VideoConduitPrefs::storeSettingsForConduit(settings);
}

QString VideoConduit::importFolderPath() const
{
    return _importFolder.isEmpty() ? QString() : VideoConduitPrefs::abbreviatedPath(_importFolder);
}

QString VideoConduit::importFolderLabel() const
{
    // Shows just the last part of the path: a folder "/Movies/Palm" gives the label Folder:
    // "Palm".
    return localized("Folder: \"%@\"").replace(QLatin1String("%@"), QFileInfo(_importFolder).fileName());
}

// Describes what a sync would do, from the members as they are now and from whether iPhoto or the
// folder can be found at this moment. A destination other than 0 or 1 gives "Do Nothing", even
// with export on, just as importVideos() does nothing for it.
QString VideoConduit::getActionString(CSyncPreference *, const QString &)
{
    if (!_import)
        return _export ? localized("Export videos to handheld") : localized("Do Nothing");
    const bool iPhoto = KxIPhoto::hasIPhoto5OrLater();
    const bool folder = !_importFolder.isEmpty() && QFileInfo(_importFolder).isDir();
    const QString name = QFileInfo(_importFolder).fileName();
    if (_importDestination == 0) {
        if (_export)
            return iPhoto ? localized("Import into iPhoto album and export to handheld")
                          : localized("Export to handheld but can't import into iPhoto album because iPhoto cannot "
                                      "be found");
        return iPhoto ? localized("Import into iPhoto album")
                      : localized("Can't import into iPhoto album because it cannot be found");
    }
    if (_importDestination == 1) {
        if (_export)
            return folder ? localized("Import into folder \"%@\" and export to handheld")
                                .replace(QLatin1String("%@"), name)
                          : localized("Export to handheld but can't import into folder because the folder cannot "
                                      "be found");
        return folder ? localized("Import into folder \"%@\"").replace(QLatin1String("%@"), name)
                      : localized("Can't import into folder because the folder cannot be found");
    }
    return localized("Do Nothing");
}

// The entry point without a progress object just logs and refuses; the sync itself is done by
// openConduitWithProgress().
int32_t VideoConduit::openConduit(CorvaneConduitProgressFn, CSyncProperties *)
{
    log(localized("The Kestrix Video conduit requires a newer version of \"Corvane for Palm OS\"."), 0);
    return kNewerHostRequired;
}

// Asks the handheld for its video kind if settings exist but hold no device type. The answer is
// stored at once, and the stored key keeps later syncs from asking again. It has to follow
// readPreferences(), because writePreferences() saves the other members as well.
void VideoConduit::askDeviceVideoKind()
{
    const QVariantMap stored = VideoConduitPrefs::readSettingsForConduit();
    if (stored.isEmpty() || stored.contains(QStringLiteral("_exportDeviceType")))
        return;
    const auto kind = KxHandheldApplication::videoKind(*mSyncMgr);
    if (!kind)
        return;
    _exportDeviceType = *kind == KxHandheldApplication::kVideoKind3GPP2 ? 1 : 0;
    writePreferences();
}

int32_t VideoConduit::openConduitWithProgress(KxProgress *progress, CSyncProperties *)
{
    // Set before the settings are read, since regularAlbums() keeps the connection alive only when
    // a progress object is present. Each return below sets it back to null, so no pointer to the
    // caller's object is left behind.
    _progress = progress;
    readPreferences();
    askDeviceVideoKind();
    if (!_import && !_export) {
        log(localized("The Video conduit is not configured to import nor is it configured to export."),
            kActivityWarning);
        _progress = nullptr;
        return 0;
    }
    if (!mUserMgr) {
        _progress = nullptr;
        return -1;
    }
    KxEncodingUtilities::sharedUtilities()->setupEncoding();
    uint32_t conduitId = 0;
    // From here on, each return has to unregister the conduit first; if registering itself fails,
    // there is nothing to undo and its error code is returned.
    const uint32_t registered = mSyncMgr->registerConduit(&conduitId);
    if (registered != 0) {
        _progress = nullptr;
        return int32_t(registered);
    }
    updateStatus(localized("Synchronizing video..."));
    if (_videoSupportFolder.isEmpty())
        _videoSupportFolder = videoSupportFolder();
    if (_videoSupportFolder.isEmpty()) {
        mSyncMgr->unRegisterConduit(conduitId);
        _progress = nullptr;
        return -1;
    }
    if (_import) {
        const auto bundle = classBundle();
        // download() uses this importer without testing it, so importVideos() may run just between
        // this line and the reset below.
        _importer = KxVideoImporter::importerWithBundle(bundle ? *bundle : Kx::Bundle());
        if (!_importer) {
            log(localized("The Kestrix Video conduit cannot import video from this handheld."), kActivityWarning);
            mSyncMgr->unRegisterConduit(conduitId);
            _progress = nullptr;
            return -1;
        }
        importVideos();
        _importer.reset();
    }
    // Also stores what readPreferences() decided by itself, such as the change from an unusable
    // album import to the folder.
    writePreferences();
    mSyncMgr->unRegisterConduit(conduitId);
    _progress = nullptr;
    return 0;
}

// Chooses the route by destination. A standard exception from either route becomes a log entry, so
// the caller still stores the settings, unregisters and clears the progress object.
bool VideoConduit::importVideos()
{
    try {
        if (_importDestination == 0)
            return importToIPhoto();
        if (_importDestination == 1)
            return importToFolder();
    } catch (const std::exception &error) {
        log(localized("The Video conduit stopped importing: %@").replace(QLatin1String("%@"),
                                                                          QString::fromLocal8Bit(error.what())),
            kActivityWarning);
    }
    return false;
}

QList<KxFileInfo> VideoConduit::download(const QString &folder, bool *failed)
{
    // This object lives on the stack while the importer outlives the call, so the importer's
    // delegate has to be cleared before returning, on the normal path and on an exception alike.
    // The exception is then passed on to importVideos() to be logged.
    KxDownloadedPhotosDB register_(QStringLiteral("Downloaded Videos Info.plist"), QStringLiteral("Kestrix Video"));
    register_.setDownloadDuplicates(_importAll);
    _importer->setDelegate(&register_);
    // Without a progress object the receiver stays null, and the importer then copies without
    // reporting.
    std::unique_ptr<KxConduitProgressReceiver> receiver;
    if (_progress)
        receiver = std::make_unique<KxConduitProgressReceiver>(*_progress);
    QList<KxFileInfo> copied;
    try {
        const auto written = _importer->downloadVideosToFolder(folder, receiver.get(), _deleteAfterImport);
        *failed = !written;
        copied = written.value_or(QList<KxFileInfo>());
    } catch (...) {
        _importer->setDelegate(nullptr);
        throw;
    }
    _importer->setDelegate(nullptr);
    return copied;
}

// Returns the albums whose type is "Regular", in any case, or an empty list without iPhoto 5. The
// library object is kept for later calls, but the albums are asked for each time.
QVariantList VideoConduit::regularAlbums()
{
    QVariantList regular;
    if (!KxIPhoto::hasIPhoto5OrLater())
        return regular;
    if (!_iPhoto)
        _iPhoto = KxIPhoto::iPhoto();
    // During a sync the handheld is kept awake while a large library reads.
    _KeepConnectionAliveProgress keepAlive;
    for (const QVariant &album : _iPhoto->albumsWithProgress(_progress ? &keepAlive : nullptr)) {
        if (album.toMap().value(QStringLiteral("Type")).toString().compare(QLatin1String("Regular"),
                                                                           Qt::CaseInsensitive) == 0)
            regular << album;
    }
    return regular;
}

// Looks up the chosen album's current name, because the settings hold an ID while addPhotos()
// takes a name. The result is empty if no regular album has that ID any more.
QString VideoConduit::importAlbumName()
{
    for (const QVariant &album : regularAlbums()) {
        const QVariantMap map = album.toMap();
        if (map.value(QStringLiteral("ID")).toInt() == _importToAlbumID)
            return map.value(QStringLiteral("Name")).toString();
    }
    return {};
}

// Empties or sets aside the previous batch folder, downloads into a fresh one, hands that folder
// to iPhoto and marks it once accepted. If a step after the download fails, the videos stay in the
// batch folder without a marker, and the next import sets them aside instead of deleting them.
bool VideoConduit::importToIPhoto()
{
    if (!KxIPhoto::hasIPhoto5OrLater()) {
        log(localized("The Video conduit cannot find iPhoto 5.0 or later. Syncing cannot continue."), kActivityWarning);
        return false;
    }
    updateStatus(localized("Downloading videos to iPhoto..."));
    const QString batch = _videoSupportFolder + QLatin1Char('/') + localized("Palm Videos");
    QDir folder(batch);
    bool ready = true;
    if (folder.exists()) {
        // Hidden entries have to be listed, because the marker's name begins with a dot. Without
        // them an imported batch would look like one that never arrived, and would be kept.
        const QStringList left = folder.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        if (left.isEmpty() || left.contains(QLatin1String(kImportedMarker))) {
            ready = folder.removeRecursively();
        } else {
            // The last batch never reached the library: with removal on it
            // is the only copy, so it is kept where no import empties it.
            QString kept;
            // Takes the lowest free number: if "Palm Videos 1" exists, the batch becomes "Palm
            // Videos 2". The rename also frees the plain name for the new batch.
            for (int n = 1;; ++n) {
                kept = batch + QLatin1Char(' ') + QString::number(n);
                if (!QFileInfo::exists(kept))
                    break;
            }
            ready = QDir().rename(batch, kept);
            if (ready)
                log(localized("Videos that were not imported last time were kept in the folder \"%@\".")
                        .replace(QLatin1String("%@"), kept),
                    kActivityWarning);
        }
    }
    if (!ready || !QDir().mkpath(batch)) {
        log(localized("The Video conduit could not create a temporary folder within the conduit support folder. "
                      "Syncing cannot continue."),
            kActivityWarning);
        return false;
    }
    bool failed = false;
    const QList<KxFileInfo> copied = download(batch, &failed);
    // With nothing copied, iPhoto is left alone; the empty folder is removed by the next import.
    if (copied.isEmpty())
        return false;
    const QString albumName = importAlbumName();
    if (albumName.isEmpty()) {
        log(localized("The Video conduit cannot send to iPhoto because the album name is not valid. Check the Video "
                      "settings and try again."),
            kActivityWarning);
        log(localized("The videos are still available in the folder \"%@\".").replace(QLatin1String("%@"), batch),
            kActivityWarning);
        return false;
    }
    updateStatus(localized("Adding videos to iPhoto album \"%@\"...").replace(QLatin1String("%@"), albumName));
    const auto bundle = classBundle();
    // The folder is handed over, not the single files: the parent of the first copied file is the
    // batch folder, which holds this batch alone.
    const QString error = KxIPhoto::addPhotos({KxFileInfo(QFileInfo(copied.first().path()).path())}, albumName,
                                              bundle ? *bundle : Kx::Bundle(), keepConnectionAlive);
    // A null string means success, so an empty but non-null one would take the error path below.
    if (error.isNull()) {
        // An empty file is enough, as just its name is looked for. If it cannot be created, the
        // next import keeps the batch instead of deleting it.
        QFile marker(batch + QLatin1Char('/') + QLatin1String(kImportedMarker));
        if (marker.open(QIODevice::WriteOnly))
            marker.close();
        return true;
    }
    log(localized("An error occurred while importing in iPhoto: \"%@\"").replace(QLatin1String("%@"), error),
        kActivityWarning);
    log(localized("The video files are still available in the folder \"%@\".").replace(QLatin1String("%@"), batch),
        kActivityWarning);
    return false;
}

// Copies straight into the user's folder, with no batch or marker. Existence and write permission
// are tested first, so that a wrong setting gives one clear message before any video is read from
// the handheld.
bool VideoConduit::importToFolder()
{
    if (_importFolder.isEmpty() || !QFileInfo(_importFolder).isDir()) {
        log(localized("The Video conduit cannot find the folder for importing. Please check the conduit's "
                      "configuration. Syncing cannot continue."),
            kActivityWarning);
        return false;
    }
    if (::access(QFile::encodeName(_importFolder).constData(), W_OK) != 0) {
        log(localized("The Video conduit cannot write the folder for importing. The permissions may be set to "
                      "read-only. Please check the conduit's configuration. Syncing cannot continue."),
            kActivityWarning);
        return false;
    }
    updateStatus(localized("Downloading videos to folder \"%@\"...")
                     .replace(QLatin1String("%@"), QFileInfo(_importFolder).fileName()));
    bool failed = false;
    download(_importFolder, &failed);
    return !failed;
}
