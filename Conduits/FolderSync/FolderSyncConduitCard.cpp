// The card-side routines the one-way passes and the two-way reconciliation
// share: labels, listings, folder creation, deletions and card paths.

#include "FolderSyncConduit.h"
#include "FolderSyncPaths.h"

#include "Format.h"
#include "KxEncodingUtilities.h"
#include "LogManager.h"
#include "SyncManager.h"
#include "VFSDirEnumeratorParser.h"
#include "VFSManager.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace FolderSyncPaths;

bool FolderSyncConduit::cancelled() const
{
    return mSyncMgr->getStatusBits() & 1;
}

void FolderSyncConduit::cardCall() const
{
    // Calling an empty std::function throws, and normally no observer is set.
    if (mCardCallObserver)
        mCardCallObserver();
}

bool FolderSyncConduit::isUsableCardName(const QString &name)
{
    // The name becomes part of a Mac path. A dot name would point at the folder itself or its
    // parent, a slash would add a level, and a zero character would cut the path short in system
    // calls.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString FolderSyncConduit::removeFirstPathComponent(const QString &path, const QString &folder)
{
    // Only the number of folder components matters; their names are not compared, so `path` must
    // lie below `folder`. A path equal to the folder gives an empty string.
    const QStringList folderComponents = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString rest = path;
    if (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    QStringList components = rest.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < folderComponents.size() && !components.isEmpty(); ++i)
        components.removeFirst();
    return components.join(QLatin1Char('/'));
}

bool FolderSyncConduit::CompareHandheldPaths(const QString &first, const QString &second)
{
    // Strictly greater, so equal paths compare false both ways, as sorting requires. "/A/b" comes
    // before "/A" because the longer string is the greater one.
    return QString::compare(first, second, Qt::CaseInsensitive) > 0;
}

QString FolderSyncConduit::volumeLabel(uint16_t volume)
{
    char buffer[256] = {};
    // One less than the buffer, which leaves room for the terminator set below even when the label
    // fills the rest.
    uint16_t length = 255;
    cardCall();
    QString label;
    if (mVFSMgr->volumeGetLabel(volume, buffer, &length) == 0) {
        buffer[255] = 0;
        label = KxEncodingUtilities::sharedUtilities()->convertFromCString(buffer);
    }
    return label.isEmpty() ? QStringLiteral("UNKNOWN") : label;
}

void FolderSyncConduit::getPathnamesForVolume(uint16_t volume, const QString &directory, bool includeFiles,
                                              Listing &listing)
{
    // Checked again for every folder, since this method calls itself. A cancelled listing is
    // marked incomplete so that paths not reached are not taken for deleted ones.
    if (cancelled()) {
        listing.complete = false;
        return;
    }
    const KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    uint32_t folder = 0;
    cardCall();
    if (mVFSMgr->fileOpen(volume, encoding->convertToCString(directory).constData(), kReadMode, &folder) != 0) {
        listing.complete = false;
        return;
    }
    QByteArray data;
    cardCall();
    const uint32_t listed = mVFSMgr->dirEntryEnumerateBulk(folder, &data);
    cardCall();
    // Closed before the loop below descends, so however deep the tree is, this walk holds only one
    // folder open at a time.
    const uint32_t closed = mVFSMgr->fileClose(folder);
    // A folder read part-way, or not closed, may hold entries that are not
    // in the list: nothing may be deleted for being absent from it.
    if (listed != 0 || closed != 0)
        listing.complete = false;
    // After a failure the entries that did arrive are still listed; `complete` alone tells the
    // caller that some may be missing.
    if (data.isEmpty())
        return;

    VFSDirEnumeratorParser parser(data);
    uint32_t attributes = 0;
    char rawName[256] = {};
    while (parser.Next(&attributes, rawName)) {
        rawName[sizeof rawName - 1] = 0;
        const QString name = encoding->convertFromCString(rawName);
        if (!isUsableCardName(name)) {
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                log(Kx::format(localized("   Skipped \"%@\" in \"%@\": the name cannot be used on the Mac"), name,
                               directory),
                    22);
            continue;
        }
        const QString path = joinCardPath(directory, name);
        const bool folderEntry = attributes & kDirectoryAttribute;
        // A folder is listed before its contents. One whose name starts with a dot is never
        // entered: it is listed as a single path when files are wanted and left out otherwise.
        if (folderEntry && !name.startsWith(QLatin1Char('.'))) {
            listing.add(path);
            getPathnamesForVolume(volume, path, includeFiles, listing);
        } else if (includeFiles) {
            listing.add(path);
        }
    }
}

int32_t FolderSyncConduit::createDevicePath(uint16_t volume, const QString &path, const QString &label)
{
    const KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    // Only what the handheld can represent, in at most 1023 bytes.
    QByteArray device = encoding->convertToCString(encoding->convertFromCString(encoding->convertToCString(path)));
    if (device.size() > 1023)
        device.truncate(1023);
    if (device.isEmpty())
        return 0;
    // Besides success, these codes count as the folder being there, so the walk down the path goes
    // on.
    const auto isThere = [](uint32_t code) {
        return code == 0 || code == 0x2A06 || code == 0x2A15 || code == 0x400D;
    };
    uint32_t answer = 0;
    // Starts at 1 to pass over the leading slash. For "/A/B/c" the loop creates "/A" and then
    // "/A/B", since each parent must exist before its child; the full path follows after the loop.
    for (qsizetype i = 1; i < device.size(); ++i) {
        if (device.at(i) != '/')
            continue;
        cardCall();
        answer = mVFSMgr->dirCreate(volume, device.left(i).constData());
        if (!isThere(answer))
            break;
    }
    // When a parent failed, the full path is not tried and `answer` keeps that parent's code for
    // the message below.
    if (isThere(answer)) {
        cardCall();
        answer = mVFSMgr->dirCreate(volume, device.constData());
    }
    const QString shown = encoding->convertFromCString(device.constData());
    // Logged only when the last folder was really created; one that already existed passes
    // silently, as does any call with an empty label.
    if (!label.isEmpty() && answer == 0)
        log(Kx::format(localized("   Created \"%@\" on %@"), shown, label), -1);
    if (isThere(answer))
        return 0;
    log(Kx::format(localized("   Unable to create the directory \"%@\". The name may be a name that is not valid on "
                             "the handheld. Try changing the name and sync again (0x%x)"),
                   shown, answer),
        22);
    return int32_t(answer);
}

std::optional<uint32_t> FolderSyncConduit::cardAttributes(uint16_t volume, const QString &path, bool *opened)
{
    uint32_t file = 0;
    cardCall();
    const uint32_t answer = mVFSMgr->fileOpen(
        volume, KxEncodingUtilities::sharedUtilities()->convertToCString(path).constData(), kReadMode, &file);
    // An empty result can mean that the path did not open or that its attributes could not be
    // read. `opened` lets a caller tell the two apart, and may be null.
    if (opened)
        *opened = answer == 0;
    if (answer != 0)
        return std::nullopt;
    uint32_t attributes = 0;
    cardCall();
    const bool read = mVFSMgr->fileGetAttributes(file, &attributes) == 0;
    cardCall();
    // Closed whether or not the attributes were read, so neither way out leaves the file open.
    mVFSMgr->fileClose(file);
    return read ? std::optional<uint32_t>(attributes) : std::nullopt;
}

bool FolderSyncConduit::deleteCardPath(uint16_t volume, const QString &label, const QString &cardPath)
{
    cardCall();
    const uint32_t answer =
        mVFSMgr->fileDelete(volume, KxEncodingUtilities::sharedUtilities()->convertToCString(cardPath).constData());
    if (answer == 0) {
        log(Kx::format(localized("   Removed \"%@\" from %@"), cardPath, label), -1);
        return true;
    }
    log(Kx::format(localized("   Unable to remove \"%@\" from %@ (0x%x)"), cardPath, label, answer), 22);
    return false;
}

bool FolderSyncConduit::removeDesktopPath(const QString &path, bool recursive)
{
    const QFileInfo info(path);
    bool removed = false;
    // isDir() follows links, so a link to a folder is sorted out here and only the link is
    // removed, not what it points to. Without `recursive`, rmdir fails on a folder that still has
    // contents, which keeps them.
    if (info.isDir() && !info.isSymLink())
        removed = recursive ? QDir(path).removeRecursively() : QDir().rmdir(path);
    else
        removed = QFile::remove(path);
    if (removed)
        log(Kx::format(localized("   Removed \"%@\""), path), -1);
    else
        log(Kx::format(localized("   Unable to remove \"%@\""), path), 22);
    return removed;
}

void FolderSyncConduit::protectPath(const QString &path)
{
    // The list holds a path once and does not count requests: after two calls here, a single
    // unprotectPath lifts the protection.
    if (!isProtected(path))
        mPathsNotToDelete << path;
}

void FolderSyncConduit::unprotectPath(const QString &path)
{
    const qsizetype index = indexOfPath(mPathsNotToDelete, path);
    if (index >= 0)
        mPathsNotToDelete.removeAt(index);
}

bool FolderSyncConduit::isProtected(const QString &path) const
{
    return indexOfPath(mPathsNotToDelete, path) >= 0;
}
