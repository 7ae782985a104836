/*
 * Walks the handheld's volumes for video files and copies the chosen ones into a desktop folder. A
 * download first builds the complete list, where the delegate can refuse an entry, then goes
 * through it one file at a time: ask the delegate for the destination, read the bytes, write them,
 * report the copy, and delete the original if asked. The delegate therefore has to be set before
 * the download starts. Handheld paths are kept as raw bytes for the file calls, while converted
 * text serves for names, messages and filtering. A file that cannot be read or written is logged
 * and passed over, and the loop goes on.
 */
#include "KxVideoImporter.h"

#include "AtomicFile.h"
#include "KxDateExtensions.h"
#include "KxEncodingUtilities.h"
#include "__LogDebug.h"
#include "KxHandheldApplication.h"
#include "KxPercentDoneReceiver.h"
#include "KxPhotoImporter.h"
#include "KxPhotoImporterDelegate.h"
#include "KxProgressHelper.h"
#include "LogManager.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "UserManager.h"
#include "VFSFunctions.h"

#include <QFileInfo>

#include <vector>

namespace {

constexpr uint16_t kVfsModeRead = 2;
constexpr uint32_t kDirectoryAttribute = 0x10;
constexpr uint32_t kIteratorStart = 0;
constexpr uint32_t kIteratorStop = 0xFFFFFFFF;
constexpr int kNameBufferSize = 256;
constexpr qsizetype kPathLimit = 1023;
constexpr qsizetype kNameLimit = 255;
// Deeper folders are not walked: a card's own loops must not run forever.
constexpr int kMostLevels = 32;

// A root of "/" already ends in the separator, so "/" and "a.mp4" give "/a.mp4", while "/Trip" and
// "a.mp4" give "/Trip/a.mp4".
QByteArray joinedPath(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QString fromHandheld(const QByteArray &bytes)
{
    return KxEncodingUtilities::sharedUtilities()->convertFromCString(bytes.constData());
}

// Replaces each "%@" or "%d" with the next argument, in order. With the arguments a.mp4, 2 and 5,
// the text "%@ (%d/%d)" becomes "a.mp4 (2/5)". It is a single pass over the format, so a "%d"
// inside a file name is not taken for a placeholder. A placeholder without an argument becomes
// empty, and surplus arguments are ignored.
QString fill(QString format, const QStringList &arguments)
{
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size() &&
            (format[i + 1] == QLatin1Char('@') || format[i + 1] == QLatin1Char('d'))) {
            out += next < arguments.size() ? arguments[next++] : QString();
            ++i;
            continue;
        }
        out += format[i];
    }
    return out;
}

} // namespace

KxVideoImporter::KxVideoImporter(const Kx::Bundle &bundle)
    : mSyncMgr(SyncManager::manager())
    , mUserMgr(UserManager::defaultManager())
    , mLogMgr(LogManager::manager())
    , myBundle(bundle)
{
    // The encoding is set up before the extension list is asked for and before any handheld name
    // is converted by fromHandheld().
    KxEncodingUtilities::sharedUtilities()->setupEncoding();
    mExtensions = KxEncodingUtilities::sharedUtilities()->videoFileExtensions();
    // Without the device information the list is never filled in; the
    // handheld's videos are still the usual kinds.
    if (mExtensions.isEmpty())
        mExtensions = {QStringLiteral("3gp"), QStringLiteral("3g2"), QStringLiteral("avi"), QStringLiteral("asf"),
                       QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("mp4"), QStringLiteral("mov")};
}

std::unique_ptr<KxVideoImporter> KxVideoImporter::importerWithBundle(const Kx::Bundle &bundle)
{
    return std::make_unique<KxVideoImporter>(bundle);
}

// The English text is both the lookup key and the fallback, so changing a message also changes the
// key its translations are found by.
QString KxVideoImporter::localized(const char *key) const
{
    const QString text = QString::fromUtf8(key);
    return myBundle.localizedString(text, text);
}

void KxVideoImporter::log(const QString &text, int32_t activity) const
{
    mLogMgr->addEntryToCurrentUser(text, activity, false);
}

bool KxVideoImporter::isCancelled() const
{
    return (mSyncMgr->getStatusBits() & 1) != 0;
}

uint16_t KxVideoImporter::hiddenVolumeRef()
{
    return KxHandheldApplication::hiddenVolumeRef(*mSyncMgr);
}

QStringList KxVideoImporter::supportedExtensions() const
{
    return mExtensions;
}

bool KxVideoImporter::isSupportedExtension(const QString &extension) const
{
    return !extension.isEmpty() && mExtensions.contains(extension, Qt::CaseInsensitive);
}

// The suffix is what follows the last dot and the base is everything before it: "clip.old.MP4" is
// taken, since the comparison ignores case, while "clip_CvV.3gp" is refused.
bool KxVideoImporter::_downloadFileWithName(const QString &name) const
{
    const QFileInfo file(name);
    return isSupportedExtension(file.suffix()) && !file.completeBaseName().endsWith(QLatin1String("_CvV"));
}

uint32_t KxVideoImporter::getVideosListFromHandheld(QList<Video> *videos)
{
    QList<Video> found;
    found.reserve(50);
    uint16_t count = 0;
    // The first call, without a buffer, asks just for the count; the second fills a list of that
    // size, which is then cut to the count it reports.
    uint32_t result = VFSVolumeEnumerate(&count, nullptr);
    std::vector<uint16_t> volumes;
    if (result == kSyncErrNone && count > 0) {
        try {
            volumes.resize(count);
        } catch (const std::bad_alloc &) {
            log(localized("The Video conduit couldn't allocate memory for a list of volumes."), 0);
            return kSyncErrDesktopOutOfMemory;
        }
        result = VFSVolumeEnumerate(&count, volumes.data());
        if (result != kSyncErrNone) {
            log(fill(localized("The Video conduit couldn't get the list of volumes (err=%d)."),
                     {QString::number(result)}),
                0);
            return result;
        }
        volumes.resize(count);
    }
    const uint16_t hidden = hiddenVolumeRef();
    // The hidden volume is looked up separately and walked first. The loop then skips it, as
    // otherwise its videos would be listed twice if the enumeration reports it too.
    if (hidden != 0)
        result = walkVolume(hidden, &found);
    for (uint16_t volume : volumes) {
        if (volume != hidden)
            result = walkVolume(volume, &found);
    }
    *videos = found;
    return result;
}

uint32_t KxVideoImporter::walkVolume(uint16_t volRefNum, QList<Video> *videos)
{
    char path[kNameBufferSize] = {};
    uint16_t length = kNameBufferSize - 1;
    // A volume for which no photos path is found adds no videos and is not an error, so the walk
    // of the other volumes goes on.
    if (KxPhotoImporter::photosPathOnHandheld(volRefNum, path, &length) != kSyncErrNone)
        return kSyncErrNone;
    path[kNameBufferSize - 1] = '\0';
    walkFolder(volRefNum, QByteArray(path), QString(), 0, videos);
    return kSyncErrNone;
}

// Goes through one folder and calls itself for each subfolder. Files get the name of their
// innermost folder as album: those in the starting folder have an empty album, and those in
// "Trip/Day1" get "Day1". The folder stays open while its subfolders are walked, so one reference
// is held for each level.
void KxVideoImporter::walkFolder(uint16_t volRefNum, const QByteArray &folder, const QString &albumName, int depth,
                                 QList<Video> *videos)
{
    uint32_t folderRef = 0;
    // The starting folder has depth 0, so folders down to depth 32 are opened and one at depth 33
    // is passed over without a message.
    if (depth > kMostLevels || VFSFileOpen(volRefNum, folder.constData(), kVfsModeRead, &folderRef) != kSyncErrNone)
        return;
    uint32_t iterator = kIteratorStart;
    while (iterator != kIteratorStop) {
        char name[kNameBufferSize] = {};
        FileInfoTag info{0, name, kNameBufferSize - 1};
        // The call moves the iterator on, so the continue statements below cannot meet the same
        // entry again. An error ends this folder, but still reaches the close after the loop.
        if (VFSDirEntryEnumerate(folderRef, &iterator, &info) != kSyncErrNone)
            break;
        name[kNameBufferSize - 1] = '\0';
        const QByteArray entryName(name);
        const QByteArray entryPath = joinedPath(folder, entryName);
        if (entryPath.size() > kPathLimit || entryName.size() > kNameLimit) {
            log(fill(localized("The Video conduit skipped \"%@\": its path on the handheld is too long."),
                     {fromHandheld(entryPath)}),
                22);
            continue;
        }
        const QString displayName = fromHandheld(entryName);
        if (info.attributes & kDirectoryAttribute) {
            // These two folders are skipped with everything below them; the match is exact,
            // including case.
            if (entryName == "Kestrix" || entryName == "#Thumbnail")
                continue;
            walkFolder(volRefNum, entryPath, displayName, depth + 1, videos);
            continue;
        }
        if (!_downloadFileWithName(displayName))
            continue;
        // These values stand if the file cannot be opened or a date cannot be read: the entry is
        // still listed, with the current time and, when unopened, a size of 0.
        QDateTime created = QDateTime::currentDateTime();
        QDateTime modified = created;
        uint32_t size = 0;
        uint32_t fileRef = 0;
        if (VFSFileOpen(volRefNum, entryPath.constData(), kVfsModeRead, &fileRef) == kSyncErrNone) {
            uint32_t date = 0;
            VFSFileSize(fileRef, &size);
            if (VFSFileGetDate(fileRef, 1, &date) == kSyncErrNone)
                created = KxDateExtensions::dateWithMacDate(date);
            if (VFSFileGetDate(fileRef, 2, &date) == kSyncErrNone)
                modified = KxDateExtensions::dateWithMacDate(date);
            VFSFileClose(fileRef);
        }
        handleFile(videos, entryPath, displayName, albumName, created, modified, size, volRefNum);
    }
    VFSFileClose(folderRef);
}

void KxVideoImporter::handleFile(QList<Video> *videos, const QByteArray &cardPath, const QString &name,
                                 const QString &albumName, const QDateTime &created, const QDateTime &modified,
                                 uint32_t size, uint16_t volRefNum)
{
    QVariantMap entry;
    entry.insert(KxPhotoEntry::kName, name);
    entry.insert(KxPhotoEntry::kAlbumName, albumName);
    entry.insert(KxPhotoEntry::kCreationDate, created);
    entry.insert(KxPhotoEntry::kModificationDate, modified);
    entry.insert(KxPhotoEntry::kSize, size);
    entry.insert(KxPhotoEntry::kVolRefNum, uint(volRefNum));
    if (_delegate) {
        const std::optional<bool> wanted = _delegate->downloadPhoto(entry);
        // An explicit false drops the video; no answer counts as a yes, as does having no
        // delegate.
        if (wanted && !*wanted)
            return;
    }
    videos->append({entry, cardPath});
}

std::optional<QList<KxFileInfo>> KxVideoImporter::downloadVideosToFolder(const QString &folderPath,
                                                                        KxPercentDoneReceiver *progress, bool remove)
{
    QList<KxFileInfo> written;
    QList<Video> videos;
    if (getVideosListFromHandheld(&videos) != kSyncErrNone)
        return written;
    const qsizetype n = videos.size();
    // Each video gets an equal part of the bar whatever its size: with 4 videos the share is 0.25
    // and the third one starts at 0.5. The test for 0 avoids a division by zero.
    const float share = n > 0 ? 1.0f / float(n) : 0.0f;
    for (qsizetype i = 0; i < n; ++i) {
        const QVariantMap &entry = videos[i].entry;
        const QByteArray &cardPath = videos[i].cardPath;
        // Checked between videos, so a file already being handled is finished, including its
        // report and deletion, before the loop stops.
        if (isCancelled()) {
            __LogDebug(QStringLiteral("User canceled sync."));
            break;
        }
        const QString name = entry.value(KxPhotoEntry::kName).toString();
        const float start = float(i) * share;
        const QStringList counting{name, QString::number(i + 1), QString::number(n)};
        if (progress)
            progress->setPercentDone(start, fill(localized("Downloading video \"%@\" (%d/%d)..."), counting));
        QString fileName = name;
        // A slash in the handheld name would point into a subfolder, and "." or ".." would name a
        // folder instead of a file; "a/b.mp4" becomes "a_b.mp4".
        fileName.replace(QLatin1Char('/'), QLatin1Char('_'));
        if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
            fileName = QStringLiteral("_");
        QString destination = folderPath + QLatin1Char('/') + fileName;
        if (_delegate) {
            QString returned;
            if (!_delegate->downloadingPhoto(entry, destination, &returned))
                continue;
            // Just the last component of the delegate's answer is used, so it can rename the file
            // but not move it to another folder: "/tmp/b.mp4" still lands in folderPath as
            // "b.mp4".
            if (!returned.isEmpty())
                destination = folderPath + QLatin1Char('/') + QFileInfo(returned).fileName();
        }
        if (!isSupportedExtension(QFileInfo(name).suffix()))
            continue;
        const uint16_t volume = uint16_t(entry.value(KxPhotoEntry::kVolRefNum).toUInt());
        std::optional<QByteArray> data;
        if (progress) {
            // The helper gets this video's start and share, so progress in reading the file falls
            // within its own part of the bar.
            KxProgressHelper helper(progress, start, share);
            data = KxPhotoImporter::fileContents(cardPath.constData(), volume, &helper);
        } else {
            data = KxPhotoImporter::fileContents(cardPath.constData(), volume);
        }
        // Skipping here leaves the card untouched and the delegate untold, so the video is not
        // reported as downloaded. The same holds for a failed write below.
        if (!data) {
            log(fill(localized("The Video conduit couldn't read \"%@\" from the handheld; it was left there."), {name}),
                22);
            continue;
        }
        const auto saved = Kx::writeFileAtomically(destination, *data);
        if (!saved) {
            log(fill(localized("The Video conduit couldn't write \"%@\"; it was left on the handheld."), {destination}),
                22);
            continue;
        }
        KxFileInfo file(destination);
        file.setCreationDate(entry.value(KxPhotoEntry::kCreationDate).toDateTime());
        file.setModificationDate(entry.value(KxPhotoEntry::kModificationDate).toDateTime());
        written.append(file);
        if (_delegate) {
            QVariantMap registered = entry;
            // The volume reference was needed for reading the file and for the delegate's earlier
            // questions; the entry reported as downloaded goes without it.
            registered.remove(KxPhotoEntry::kVolRefNum);
            _delegate->photoDownloaded(registered);
        }
        if (!remove)
            continue;
        if (progress)
            progress->setPercentDone(start, fill(localized("Deleting video \"%@\" from handheld (%d/%d)..."), counting));
        // Deletion comes last, after the write has succeeded. Its result is just logged: if it
        // fails, the desktop copy still counts as written.
        const uint32_t deleted = VFSFileDelete(volume, cardPath.constData());
        __LogDebug(QStringLiteral("Deleted \"%1\" from the device, result=%2").arg(name).arg(deleted));
    }
    return written;
}
