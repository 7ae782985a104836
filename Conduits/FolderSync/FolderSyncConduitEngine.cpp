// The sync: cards and card folders recorded for the window, then every
// folder pair in its direction. Nothing is deleted on either side unless a
// complete listing shows it gone.

#include "FolderSyncConduit.h"
#include "FolderSyncPaths.h"

#include "AtomicFile.h"
#include "FileAttributes.h"
#include "Format.h"
#include "KxDateExtensions.h"
#include "KxEncodingUtilities.h"
#include "KxFileManagerExtensions.h"
#include "KxProgress.h"
#include "LogManager.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "VFSDirEnumeratorParser.h"
#include "VFSManager.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <vector>

using namespace FolderSyncPaths;

namespace {

// Upper bound for one fileRead in syncFileFromCard, so a large card file arrives in pieces and no
// single transfer covers more than 1 MiB.
constexpr uint32_t kChunkSize = 1048576;
// Caps the volume buffer that is handed to volumeEnumerate and keeps the count inside uint16_t.
constexpr uint16_t kMaxVolumes = 64;

// A card date of 0 stands for "no date" and gives an invalid QDateTime, not the start of the Mac
// epoch.
QDateTime cardDate(uint32_t macDate)
{
    return macDate ? KxDateExtensions::dateWithMacDate(macDate) : QDateTime();
}

// The clamp comes before the narrowing cast: a date before 1970 would otherwise be negative and
// wrap to a large unsigned value. It becomes 0 seconds instead, and anything above 4294967295
// stops there.
uint32_t macDate(const QDateTime &date)
{
    const qint64 seconds = std::clamp<qint64>(date.toSecsSinceEpoch(), 0, 4294967295LL);
    return KxDateExtensions::UnixToMacDate(uint32_t(seconds));
}

// True when date comes after other and the comparison's tolerance does not make them equal. Dates
// that count as equal are not later, so an unchanged file is not copied again on account of a
// small difference between the two clocks.
bool isLater(const QDateTime &date, const QDateTime &other)
{
    return KxDateExtensions::compareDateWithSlop(date, other) == KxDateExtensions::Order::Descending;
}

// The returned array owns the bytes. Callers take constData() inside the same call expression,
// which keeps the temporary alive until the VFS call returns; a pointer stored for later use would
// dangle.
QByteArray device(const QString &path)
{
    return KxEncodingUtilities::sharedUtilities()->convertToCString(path);
}

// The entries of a Mac folder in a fixed order, hidden ones included.
QFileInfoList folderEntries(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                      QDir::Name);
}

// QFileInfo::isDir() follows links, so a link to a folder would pass on that test alone. Excluding
// links keeps the copy and removal walks inside the chosen folder.
bool isRealFolder(const QFileInfo &info)
{
    return info.isDir() && !info.isSymLink();
}

} // namespace

// Two paths with the same pathKey count as one entry. The first spelling stays, later ones are
// dropped, and paths keeps the order of arrival.
void FolderSyncConduit::Listing::add(const QString &path)
{
    const QString key = pathKey(path);
    if (keys.contains(key))
        return;
    keys.insert(key);
    paths << path;
}

// Runs the sync only when the handheld reports VFS support; a version of 0 counts as no support
// even if the call itself succeeded. mProgress is borrowed for the length of this call and cleared
// on both ways out, so no pointer to the caller's object remains.
int32_t FolderSyncConduit::openConduitWithProgress(KxProgress *progress, CSyncProperties *)
{
    mProgress = progress;
    uint32_t version = 0;
    uint32_t volumes = 0;
    cardCall();
    if (mVFSMgr->support(&version, &volumes) != 0 || version == 0) {
        log(localized("Handheld does not support VFS functions"), 22);
        mProgress = nullptr;
        return -1;
    }
    const int32_t result = synchronizeFolders(progress);
    mProgress = nullptr;
    return result;
}

// Works through the pairs in their stored order and stops at the first non-zero result. With no
// pairs it returns before anything is written back to "Sync Array".
int32_t FolderSyncConduit::synchronizeFolders(KxProgress *progress)
{
    mProgress = progress;
    // Comes before the check for an empty pair list, so the stored card names and folder paths are
    // refreshed even when nothing is set up to sync. It also writes settings itself, which is why
    // they are read after it.
    collectUIInformation();
    const QVariantMap settings = readSettingsForConduit().toMap();
    mFolderPairsArray = settings.value(QStringLiteral("Sync Array")).toList();
    if (mFolderPairsArray.isEmpty()) {
        log(localized("No folders have been selected to synchronize."), -1);
        return 0;
    }
    mPathsNotToDelete = settings.value(QStringLiteral("Paths Not To Delete")).toStringList();

    int32_t result = 0;
    for (int i = 0; i < mFolderPairsArray.size(); ++i) {
        // The index tells the pair's handler which element of mFolderPairsArray to replace. The
        // dictionary taken from the list is a copy, so changes to it are lost unless they are
        // stored back under this index.
        mCurrentArrayIndex = i;
        mCurrentPairDictionary = mFolderPairsArray.at(i).toMap();
        result = processFolderPair(mCurrentPairDictionary);
        // Cancellation is looked at only after a pair that succeeded, so it cannot hide a real
        // error code.
        if (result == 0 && cancelled())
            result = int32_t(kCancelled);
        if (result != 0)
            break;
    }
    // Reached after a break as well: pairs finished before an error or a cancellation keep their
    // new last-sync lists, and the protected paths gathered so far are not lost.
    setSetting(mFolderPairsArray, QStringLiteral("Sync Array"));
    setSetting(mPathsNotToDelete.isEmpty() ? QVariant(QVariantList()) : QVariant(mPathsNotToDelete),
               QStringLiteral("Paths Not To Delete"));
    return result;
}

// Card names accumulate: earlier ones stay and a new label is added unless it differs only in
// case. Folder paths are rebuilt from the cards present now, so with no card in place that setting
// is replaced by a null value.
void FolderSyncConduit::collectUIInformation()
{
    const QVariantMap settings = readSettingsForConduit().toMap();
    Listing folders;
    QStringList cardNames = settings.value(QStringLiteral("Card Name Array")).toStringList();

    uint32_t version = 0;
    uint32_t available = 0;
    cardCall();
    if (mVFSMgr->support(&version, &available) == 0 && available > 0) {
        // The minimum is taken before the cast. A reported 70000 cast directly would wrap to 4464;
        // here it becomes 64, the size the buffer then gets.
        uint16_t count = uint16_t(std::min<uint32_t>(available, kMaxVolumes));
        std::vector<uint16_t> volumes(count, 0);
        cardCall();
        if (mVFSMgr->volumeEnumerate(&count, volumes.data()) == 0) {
            // The call may change count. Taking the smaller of count and the buffer size drops
            // unused zero slots and also holds if the count returned is larger than the buffer.
            volumes.resize(std::min<size_t>(count, volumes.size()));
            for (const uint16_t volume : volumes) {
                const QString label = volumeLabel(volume);
                if (!cardNames.contains(label, Qt::CaseInsensitive))
                    cardNames << label;
                getPathnamesForVolume(volume, QStringLiteral("/"), false, folders);
            }
        }
    }
    QStringList paths = folders.paths;
    std::sort(paths.begin(), paths.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    setSetting(cardNames.isEmpty() ? QVariant() : QVariant(cardNames), QStringLiteral("Card Name Array"));
    setSetting(paths.isEmpty() ? QVariant() : QVariant(paths), QStringLiteral("Handheld Folder Paths"));
}

// Finds the card for one pair and then chooses by direction: 0 is two-way, 1 is Mac to card, 2 is
// card to Mac, and other values copy nothing. A missing card or path returns 0, so the remaining
// pairs still run.
int32_t FolderSyncConduit::processFolderPair(QVariantMap &pair)
{
    const QString desktopPath = pair.value(QStringLiteral("Desktop Path")).toString();
    const QString handheldPath = pair.value(QStringLiteral("Handheld Path")).toString();
    const QString cardName = pair.value(QStringLiteral("Card Name")).toString();
    // The explicit -1 matters: toInt() on a missing value gives 0, which would start a two-way
    // sync for a pair that has no direction set.
    const int direction = pair.contains(QStringLiteral("Sync Direction"))
                              ? pair.value(QStringLiteral("Sync Direction")).toInt()
                              : -1;

    uint32_t version = 0;
    uint32_t available = 0;
    cardCall();
    if (mVFSMgr->support(&version, &available) != 0 || available == 0) {
        log(localized("There are no cards to synchronize."), -1);
        return 0;
    }
    uint16_t count = uint16_t(std::min<uint32_t>(available, kMaxVolumes));
    std::vector<uint16_t> volumes(count, 0);
    cardCall();
    if (mVFSMgr->volumeEnumerate(&count, volumes.data()) != 0)
        return 0;
    volumes.resize(std::min<size_t>(count, volumes.size()));

    // 0 means that no card was found, so a volume with reference 0 would be treated as absent.
    uint16_t volume = 0;
    QString label;
    // With a card name the first volume whose label matches, ignoring case, is used; there is no
    // fallback to another card if none matches. Without a name the first volume enumerated is
    // taken.
    if (!cardName.isEmpty()) {
        for (const uint16_t candidate : volumes) {
            const QString candidateLabel = volumeLabel(candidate);
            if (candidateLabel.compare(cardName, Qt::CaseInsensitive) == 0) {
                volume = candidate;
                label = candidateLabel;
                break;
            }
        }
    } else if (!volumes.empty()) {
        volume = volumes.front();
        label = volumeLabel(volume);
    }
    if (volume == 0 || desktopPath.isEmpty() || handheldPath.isEmpty()) {
        log(Kx::format(localized("Unable to find the card named \"%@\" to synchronize."), cardName), -1);
        return 0;
    }

    // Returns before the clean-up at the end of this method, because the two-way sync depends on
    // the keys removed there and stores the pair itself.
    if (direction == 0)
        return doTwoWaySync(volume, label, desktopPath, handheldPath);

    int32_t result = 0;
    mCurrentDesktopPath = desktopPath;
    const QFileInfo desktop(desktopPath);
    if (direction == 1) {
        if (isRealFolder(desktop)) {
            result = doDesktopOverwritesHandheld(volume, label, handheldPath, desktopPath);
        } else if (desktop.exists() || desktop.isSymLink()) {
            // The user's file is not removed to make room for a folder.
            log(Kx::format(localized("   \"%@\" is a file, not a folder; nothing was synchronized to %@."),
                           desktopPath, label),
                22);
        } else {
            // The Mac folder does not exist. Mirroring that state would empty the card folder, so
            // the copy runs the other way and restores the Mac folder from the card, provided the
            // card path opens and is a folder.
            bool opened = false;
            const auto attributes = cardAttributes(volume, handheldPath, &opened);
            if (opened && attributes && (*attributes & kDirectoryAttribute))
                result = doHandheldOverwritesDesktop(volume, label, desktopPath, handheldPath);
        }
    } else if (direction == 2) {
        uint32_t file = 0;
        cardCall();
        const uint32_t opened = mVFSMgr->fileOpen(volume, device(handheldPath).constData(), kReadMode, &file);
        if (opened == 0) {
            uint32_t attributes = 0;
            cardCall();
            const bool read = mVFSMgr->fileGetAttributes(file, &attributes) == 0;
            cardCall();
            mVFSMgr->fileClose(file);
            // When the attributes cannot be read the copy is still tried. It removes Mac entries
            // only after a complete listing, so a path that turns out not to be listable costs
            // nothing on the Mac.
            if (!read || (attributes & kDirectoryAttribute)) {
                result = doHandheldOverwritesDesktop(volume, label, desktopPath, handheldPath);
            } else {
                log(Kx::format(localized("   \"%@\" on %@ is a file, not a folder; nothing was synchronized."),
                               handheldPath, label),
                    22);
            }
        } else if (isMissingAnswer(opened)) {
            // The card folder is known to be missing, so the direction is reversed for this run
            // and the Mac folder fills the card instead of being emptied.
            if (isRealFolder(desktop))
                result = doDesktopOverwritesHandheld(volume, label, handheldPath, desktopPath);
        } else {
            // Not known to be missing: copying the Mac folder up would then
            // remove whatever the card folder holds.
            log(Kx::format(localized("   Unable to open \"%@\" on %@ (0x%x)"), handheldPath, label, opened), 22);
        }
    }
    // A one-way run makes the two-way records stale. If the pair were switched to two-way later, a
    // path still in "Handheld Paths" but gone from the card would be read as deleted there, and
    // the Mac file would be removed.
    for (const char *key : {"Desktop Paths", "Handheld Paths", "Last Card Name", "Last Sync Date"})
        pair.remove(QLatin1String(key));
    if (mCurrentArrayIndex >= 0 && mCurrentArrayIndex < mFolderPairsArray.size())
        mFolderPairsArray[mCurrentArrayIndex] = pair;
    return result;
}

// Creates the card folder, copies the Mac tree while noting in keep the card paths that belong
// there, then lists the card and deletes what keep does not hold. A card file whose date is equal
// to or later than the Mac file's is left as it is, not overwritten.
int32_t FolderSyncConduit::doDesktopOverwritesHandheld(uint16_t volume, const QString &label,
                                                       const QString &handheldPath, const QString &desktopPath)
{
    // The card folder mirrors the Mac folder, also when that is empty.
    if (const int32_t created = createDevicePath(volume, handheldPath, QString()))
        return created;
    QSet<QString> keep;
    int32_t result = 0;
    // relative carries the path below the pair's root: file "a.txt" in subfolder "Notes" gives rel
    // "Notes/a.txt", which is joined to handheldPath for the card. It is a std::function because
    // the lambda calls itself.
    std::function<void(const QString &, const QString &)> walk = [&](const QString &folder, const QString &relative) {
        for (const QFileInfo &info : folderEntries(folder)) {
            if (cancelled())
                return;
            const QString name = info.fileName();
            const QString rel = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
            const QString cardPath = joinCardPath(handheldPath, rel);
            if (isRealFolder(info)) {
                if (name.startsWith(QLatin1Char('.')))
                    continue;
                if (createDevicePath(volume, cardPath, label) != 0)
                    continue;
                keep.insert(pathKey(cardPath));
                walk(info.filePath(), rel);
            } else if (info.isSymLink() && QFileInfo(info.symLinkTarget()).isDir()) {
                continue; // folder links are not followed
            } else {
                if (name.startsWith(QLatin1Char('.')))
                    continue;
                result = syncFileToHandheld(volume, label, info.filePath(), cardPath);
                // Noted whatever the copy returned. The file exists on the Mac, so an older card
                // version must survive the removal below even when the new one could not be
                // written.
                keep.insert(pathKey(cardPath));
            }
        }
    };
    walk(desktopPath, QString());

    Listing onCard;
    getPathnamesForVolume(volume, handheldPath, true, onCard);
    // Both conditions guard the deletions. After a cancellation the walk has stopped early and
    // keep lacks entries that do exist on the Mac; they would be deleted from the card as if they
    // were gone.
    if (!onCard.complete || cancelled()) {
        log(Kx::format(localized("   The folder \"%@\" on %@ could not be read completely; nothing was removed."),
                       handheldPath, label),
            22);
        return result;
    }
    QStringList paths = onCard.paths;
    // This order puts contents before the folder that holds them, so a folder is already empty
    // when its turn comes.
    std::sort(paths.begin(), paths.end(), CompareHandheldPaths);
    for (const QString &path : paths) {
        if (!keep.contains(pathKey(path)))
            deleteCardPath(volume, label, path);
    }
    return result;
}

// Writes the file, then reopens it to set its dates. macPath is the name used for logging and
// protection, while resolvedPath is where the bytes are read from, which differs for a link. The
// put, the reopening and the close must all succeed; a date that cannot be set does not count as a
// failure.
bool FolderSyncConduit::putFile(uint16_t volume, const QString &label, const QString &macPath,
                                const QString &resolvedPath, const QString &cardPath, const QDateTime &created,
                                const QDateTime &modified)
{
    setProgressMessage(Kx::format(localized("Copying file \"%@\" to %@"), lastComponent(cardPath), label));
    cardCall();
    bool ok = mVFSMgr->filePut(volume, device(cardPath).constData(), resolvedPath.toUtf8().constData()) == 0;
    if (ok) {
        uint32_t file = 0;
        cardCall();
        ok = mVFSMgr->fileOpen(volume, device(cardPath).constData(), kReadWriteMode, &file) == 0;
        if (ok) {
            if (created.isValid()) {
                cardCall();
                mVFSMgr->fileSetDate(file, kCreatedDate, macDate(created));
            }
            // Giving the card file the Mac's modification date makes the two compare as equal next
            // time. With the time of the transfer instead, the card copy would look newer than its
            // source.
            if (modified.isValid()) {
                cardCall();
                mVFSMgr->fileSetDate(file, kModifiedDate, macDate(modified));
            }
            cardCall();
            ok = mVFSMgr->fileClose(file) == 0;
        }
    }
    if (ok) {
        unprotectPath(macPath);
        log(Kx::format(localized("   Copied \"%@\" to \"%@\" on %@"), macPath, cardPath, label), -1);
    } else {
        // A failed copy puts the Mac path under protection, so a later pass that finds it missing
        // on the card does not delete the Mac original. The next successful copy lifts this again.
        protectPath(macPath);
        log(Kx::format(localized("   Could not copy \"%@\" to \"%@\" on %@"), macPath, cardPath, label), 22);
    }
    return ok;
}

// Copies one file if the card has none, has no readable date for it, or holds an older one. Only a
// failure to create the card folder is returned; a failed copy gives 0 and shows in the log and in
// the protected paths.
int32_t FolderSyncConduit::syncFileToHandheld(uint16_t volume, const QString &label, const QString &desktopPath,
                                              const QString &handheldPath)
{
    const QString resolved = KxFileManagerExtensions::absolutePathForPath(desktopPath);
    const QFileInfo info(resolved);
    const int32_t created =
        createDevicePath(volume, isRealFolder(info) ? handheldPath : parentPath(handheldPath), QString());
    if (created != 0)
        return created;

    uint32_t file = 0;
    // Stays 0 when the file cannot be opened or its date cannot be read. Both cases lead to a copy
    // below.
    uint32_t cardModified = 0;
    cardCall();
    if (mVFSMgr->fileOpen(volume, device(handheldPath).constData(), kReadMode, &file) == 0) {
        cardCall();
        if (mVFSMgr->fileGetDate(file, kModifiedDate, &cardModified) != 0)
            cardModified = 0;
        cardCall();
        mVFSMgr->fileClose(file);
    }
    const auto attributes = Kx::fileAttributes(resolved, Kx::LinkHandling::NoFollow);
    const QDateTime macModified =
        attributes ? attributes->value(Kx::NSFileModificationDate).toDateTime() : QDateTime();
    // For example, a Mac file from 10:00 against a card file from 12:00 ends here, while 12:00
    // against 10:00 goes on to the copy. Without Mac attributes there is no date to compare, so
    // the copy is tried.
    if (cardModified != 0 && attributes && !isLater(macModified, cardDate(cardModified)))
        return 0;
    if (lastComponent(handheldPath).startsWith(QLatin1Char('.')))
        return 0;
    const QDateTime macCreated = attributes ? attributes->value(Kx::NSFileCreationDate).toDateTime() : QDateTime();
    putFile(volume, label, desktopPath, resolved, handheldPath, macCreated, macModified);
    return 0;
}

// Copies the card tree down first. That pass fills mFilesOnHandheld, and the Mac tree is then
// walked against this list to remove what the card lacks. Failures are logged and not returned:
// the result is 0 on both ways out.
int32_t FolderSyncConduit::doHandheldOverwritesDesktop(uint16_t volume, const QString &label,
                                                       const QString &desktopPath, const QString &handheldPath)
{
    mFilesOnHandheld.clear();
    mFilesOnHandheldComplete = true;
    mCurrentDesktopPath = desktopPath;
    // Must come before the copy, since subfolders are made with mkdir(), which fails when the
    // parent is missing.
    if (!QFileInfo(desktopPath).isDir())
        QDir().mkpath(desktopPath);
    mFilesOnHandheldComplete = syncDirectoryFromCard(volume, label, handheldPath) && mFilesOnHandheldComplete;
    log(Kx::format(localized("Synchronized \"%@\" from %@ to \"%@\""), handheldPath, label, desktopPath), -1);

    if (!mFilesOnHandheldComplete || cancelled()) {
        log(Kx::format(localized("   The folder \"%@\" on %@ could not be read completely; nothing was removed."),
                       handheldPath, label),
            22);
        return 0;
    }
    // Card paths are turned into Mac paths so both sides can be compared by key. With "/Docs" on
    // the card and "/Work/Docs" on the Mac, "/Docs/a/b.txt" becomes "/Work/Docs/a/b.txt".
    QSet<QString> onCard;
    for (const QString &cardPath : std::as_const(mFilesOnHandheld))
        onCard.insert(pathKey(joinDesktopPath(desktopPath, removeFirstPathComponent(cardPath, handheldPath))));

    // Tells whether a protected path lies somewhere below the folder. The added slash keeps
    // "/Work/Doc" from matching "/Work/Docs/x".
    const auto holdsProtected = [this](const QString &folder) {
        const QString prefix = pathKey(folder) + QLatin1Char('/');
        return std::any_of(mPathsNotToDelete.cbegin(), mPathsNotToDelete.cend(),
                           [&](const QString &path) { return pathKey(path).startsWith(prefix); });
    };
    std::function<void(const QString &)> walk = [&](const QString &folder) {
        for (const QFileInfo &info : folderEntries(folder)) {
            const QString path = info.filePath();
            if (isRealFolder(info)) {
                if (info.fileName().startsWith(QLatin1Char('.')))
                    continue;
                // A folder the card also has is searched further. One it lacks is removed whole,
                // unless it or something below it is protected.
                if (onCard.contains(pathKey(path)))
                    walk(path);
                else if (holdsProtected(path))
                    walk(path); // only what is not protected goes
                else if (!isProtected(path))
                    removeDesktopPath(path, true);
            } else if (!onCard.contains(pathKey(path)) && !isProtected(path)) {
                removeDesktopPath(path, false);
            }
        }
    };
    walk(desktopPath);
    return 0;
}

// Copies one card folder and, by recursion, those below it. True means that the whole subtree was
// listed; one false anywhere travels up and stops the removals on the Mac. A file that fails to
// copy does not lower the result, because its path is already recorded as present.
bool FolderSyncConduit::syncDirectoryFromCard(uint16_t volume, const QString &label, const QString &directory)
{
    if (cancelled())
        return false;
    const KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    uint32_t folder = 0;
    cardCall();
    if (mVFSMgr->fileOpen(volume, device(directory).constData(), kReadMode, &folder) != 0)
        return false;
    QByteArray data;
    cardCall();
    // The listing is read in one go and the folder closed before any entry is handled, so deep
    // nesting does not pile up open folder references on the card.
    const uint32_t listed = mVFSMgr->dirEntryEnumerateBulk(folder, &data);
    cardCall();
    const uint32_t closed = mVFSMgr->fileClose(folder);
    // Entries that did arrive are still copied after an error; the flag only withholds the
    // removals.
    bool complete = listed == 0 && closed == 0;

    const QString handheldPath = mCurrentPairDictionary.value(QStringLiteral("Handheld Path")).toString();
    VFSDirEnumeratorParser parser(data);
    uint32_t attributes = 0;
    char rawName[256] = {};
    while (!data.isEmpty() && parser.Next(&attributes, rawName)) {
        // Ends the string even if the parser filled the whole buffer, since the conversion reads
        // up to the terminator.
        rawName[sizeof rawName - 1] = 0;
        const QString name = encoding->convertFromCString(rawName);
        if (name.startsWith(QLatin1Char('.')))
            continue;
        // The name is tested before it becomes part of a Mac path.
        if (!isUsableCardName(name)) {
            log(Kx::format(localized("   Skipped \"%@\" in \"%@\": the name cannot be used on the Mac"), name,
                           directory),
                22);
            continue;
        }
        const QString cardPath = joinCardPath(directory, name);
        const QString macPath =
            joinDesktopPath(mCurrentDesktopPath, removeFirstPathComponent(cardPath, handheldPath));
        if (attributes & kDirectoryAttribute) {
            const QFileInfo mac(macPath);
            // Recorded before the checks below, so a Mac file that stands where the card has a
            // folder is not later removed as unknown to the card.
            mFilesOnHandheld << cardPath;
            if (mac.exists() || mac.isSymLink()) {
                if (!isRealFolder(mac)) {
                    log(Kx::format(localized("   \"%@\" is a folder while \"%@\" is a file. Correct this."),
                                   cardPath, macPath),
                        22);
                    continue;
                }
            } else if (!QDir().mkdir(macPath)) {
                // What the card folder holds has not been read, so the listing can no longer prove
                // anything gone.
                complete = false;
                continue;
            }
            // The recursive call stands on the left of && so that it still runs when complete is
            // already false; the other way round, one failure would skip the remaining subfolders.
            complete = syncDirectoryFromCard(volume, label, cardPath) && complete;
        } else {
            mFilesOnHandheld << cardPath;
            syncFileFromCard(volume, label, cardPath, macPath, false);
        }
    }
    return complete;
}

// Returns true when the Mac has the file in place, either just copied or already current, and
// false when it does not. The two-way sync passes alwaysCopy because it has compared the dates
// itself, and it leaves a path that returned false out of its records.
bool FolderSyncConduit::syncFileFromCard(uint16_t volume, const QString &label, const QString &sourcePath,
                                         const QString &destPath, bool alwaysCopy)
{
    if (lastComponent(sourcePath).startsWith(QLatin1Char('.')))
        return false;
    uint32_t file = 0;
    cardCall();
    if (mVFSMgr->fileOpen(volume, device(sourcePath).constData(), kReadMode, &file) != 0)
        return false;

    bool inPlace = false;
    // For a link, the resolved path is the one compared and written.
    const QString resolved = KxFileManagerExtensions::absolutePathForPath(destPath);
    const QFileInfo mac(resolved);
    if (isRealFolder(mac)) {
        // The folder and what it holds are not known to be gone.
        log(Kx::format(localized("   \"%@\" is a folder while \"%@\" is a file. Correct this."), resolved,
                       sourcePath),
            22);
    } else {
        uint32_t modified = 0;
        uint32_t created = 0;
        cardCall();
        if (mVFSMgr->fileGetDate(file, kModifiedDate, &modified) != 0)
            modified = 0;
        cardCall();
        if (mVFSMgr->fileGetDate(file, kCreatedDate, &created) != 0)
            created = 0;
        const auto attributes = Kx::fileAttributes(resolved, Kx::LinkHandling::NoFollow);
        // Copies if forced, if the Mac file or the card's date is missing, or if the card file is
        // later. Otherwise the Mac file counts as in place.
        const bool copy = alwaysCopy || !attributes || modified == 0 ||
                          isLater(cardDate(modified), attributes->value(Kx::NSFileModificationDate).toDateTime());
        inPlace = !copy;
        if (copy) {
            setProgressMessage(Kx::format(localized("Copying file \"%@\" from %@"), lastComponent(resolved), label));
            uint32_t size = 0;
            QByteArray contents;
            bool complete = mVFSMgr->fileSize(file, &size) == 0;
            while (complete && uint32_t(contents.size()) < size) {
                // A file of 2,500,000 bytes takes three reads: 1,048,576, again 1,048,576, and the
                // remaining 402,848.
                const uint32_t wanted = std::min<uint32_t>(kChunkSize, size - uint32_t(contents.size()));
                QByteArray chunk(qsizetype(wanted), Qt::Uninitialized);
                uint32_t read = 0;
                cardCall();
                const uint32_t error = mVFSMgr->fileRead(file, wanted, chunk.data(), &read);
                // Limits the reported count to the buffer, as append() would otherwise read past
                // the end of chunk.
                read = std::min(read, wanted);
                contents.append(chunk.constData(), qsizetype(read));
                // A read of zero bytes ends the loop, which could not progress otherwise. An
                // end-of-file answer is accepted with the last bytes but counts as a failure if
                // the size announced has not been reached.
                if (read == 0 || (error != 0 && error != kSyncErrEndOfFile) ||
                    (error == kSyncErrEndOfFile && uint32_t(contents.size()) < size))
                    complete = false;
            }
            // The Mac file is touched only once the full contents are in memory, and it is
            // replaced atomically, so a broken transfer leaves the old version intact.
            if (complete && Kx::writeFileAtomically(resolved, contents).isOk()) {
                if (modified)
                    (void)Kx::setFileModificationDate(resolved, cardDate(modified));
                log(Kx::format(localized("   Copied %@ from %@ to %@"), sourcePath, label, resolved), -1);
                inPlace = true;
            } else {
                log(Kx::format(localized("   Could not copy %@ from %@ to %@"), sourcePath, label, resolved), 22);
            }
        }
    }
    // The folder clash above also ends here, so the card file is closed on each path after a
    // successful open.
    cardCall();
    mVFSMgr->fileClose(file);
    return inPlace;
}
