// The card half of a backup: every expansion-card volume copied into
// "Card Backup" of the handheld user's folder, new and changed files only.

#include "SafestowConduit.h"

#include "AtomicFile.h"
#include "FileAttributes.h"
#include "KxDateExtensions.h"
#include "KxEncodingUtilities.h"
#include "LogManager.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "UserManager.h"
#include "VFSDirEnumeratorParser.h"
#include "VFSManager.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

constexpr uint16_t kReadMode = 2;
constexpr uint16_t kModificationDate = 2;
constexpr uint32_t kDirectoryAttribute = 0x10;
// The most that one fileRead() is asked for: a file of 2500000 bytes arrives as 1048576, 1048576
// and 402848 bytes.
constexpr uint32_t kChunkSize = 1048576;
constexpr uint16_t kLabelBufferSize = 255;
constexpr uint16_t kMaxVolumes = 64;

// The lowest status bit of the sync manager is the cancel request. It is polled before each volume
// and each folder entry but not while a file is read, so a file whose copy has begun is finished
// first.
bool cancelled()
{
    return SyncManager::manager()->getStatusBits() & 1;
}

// A listing or copy error must never cost the user a file, so only a plain
// item that stands in the way of a folder (or a folder in the way of a file
// that has been read completely) is removed.
bool removeItem(const QString &path)
{
    const QFileInfo info(path);
    // isDir() follows links, so the second test keeps a link to a folder out of
    // removeRecursively(); the link itself is deleted below and the folder it points to keeps its
    // contents.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    // exists() follows links too and is false for a dangling one, which only isSymLink() finds. A
    // path with nothing on it counts as removed.
    return !info.exists() && !info.isSymLink() ? true : QFile::remove(path);
}

// True when a folder stands at `path` afterwards; a link to a folder is accepted as it is. The
// parent must exist, because mkdir() makes one level only.
bool makeFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    // The result can be ignored: if the item could not be removed, mkdir() fails on it and the
    // caller hears of that.
    if (info.exists() || info.isSymLink())
        removeItem(path);
    return QDir().mkdir(path);
}

// A date of 0 means that the card gave none. It becomes an invalid QDateTime, which callers must
// test before they use it.
QDateTime cardDate(uint32_t macDate)
{
    return macDate ? KxDateExtensions::dateWithMacDate(macDate) : QDateTime();
}

// Joins raw bytes in the handheld's encoding, so a name goes back to the card as it was listed.
// The root already ends in a slash: "/" and "A" give "/A", then "/A" and "B" give "/A/B".
QByteArray childPath(const QByteArray &folder, const QByteArray &name)
{
    return (folder.endsWith('/') ? folder : folder + '/') + name;
}

} // namespace

QString SafestowConduit::safeCardName(const QString &name)
{
    // Names come from the handheld, and percent escapes in them are decoded
    // on the way: whatever they hold, each stays one component below the
    // folder it is put in.
    QString safe = name;
    for (QChar &c : safe) {
        if (c == QLatin1Char('/') || c == QChar(0))
            c = QLatin1Char('_');
    }
    // "." becomes "_" and ".." becomes "__", while "a..b" stays as it is. The test for empty is
    // needed because all_of() is true for an empty range.
    if (!safe.isEmpty() && std::all_of(safe.cbegin(), safe.cend(), [](QChar c) { return c == QLatin1Char('.'); }))
        safe.fill(QLatin1Char('_'));
    return safe;
}

// The desktop folder name for a volume. A label that cannot be read, or is empty, becomes
// "UNKNOWN"; one already used in this run gets the volume's index appended, so two cards named
// "CARD" at 0 and 1 become "CARD" and "CARD1".
QString SafestowConduit::volumeLabel(uint16_t volRefNum, int index, const QStringList &usedLabels)
{
    char buffer[kLabelBufferSize + 1] = {};
    uint16_t length = kLabelBufferSize;
    QString label;
    if (VFSManager::manager()->volumeGetLabel(volRefNum, buffer, &length) == 0) {
        // The buffer has one byte more than the length offered to the call, so a label that fills
        // all 255 bytes still ends in a NUL.
        buffer[kLabelBufferSize] = 0;
        label = safeCardName(KxEncodingUtilities::sharedUtilities()->convertFromCString(buffer));
    }
    if (label.isEmpty())
        label = QStringLiteral("UNKNOWN");
    if (usedLabels.contains(label))
        label += QString::number(index);
    return label;
}

int32_t SafestowConduit::backupCards()
{
    if (!mSupportsExpansion)
        return 0;
    VFSManager *vfs = VFSManager::manager();
    uint32_t version = 0;
    uint32_t available = 0;
    if (const uint32_t error = vfs->support(&version, &available))
        return int32_t(error);
    if (available == 0)
        return 0;
    // Limited before it is narrowed to 16 bits: 70000 would otherwise wrap to 4464, whereas here
    // it becomes 64.
    uint16_t count = uint16_t(std::min<uint32_t>(available, kMaxVolumes));
    std::vector<uint16_t> volumes(count, 0);
    if (const uint32_t error = vfs->volumeEnumerate(&count, volumes.data()))
        return int32_t(error);
    // `count` now holds what the enumeration reported. A smaller number drops the unused zero
    // entries, and a larger one cannot extend the list past what was allocated.
    volumes.resize(std::min<size_t>(count, volumes.size()));

    int32_t result = 0;
    QStringList usedLabels;
    for (size_t i = 0; i < volumes.size(); ++i) {
        if (cancelled())
            return int32_t(kCancelled);
        const QString label = volumeLabel(volumes[i], int(i), usedLabels);
        usedLabels << label;
        setProgressMessage(QStringLiteral("Backing up card \"%1\"").arg(label));

        QString userDirectory;
        if (const int32_t error = UserManager::defaultManager()->copyUserDirectoryString(0, &userDirectory)) {
            result = error;
            continue;
        }
        mCardBackupDirectory = userDirectory + QStringLiteral("/Card Backup");
        if (!makeFolder(mCardBackupDirectory)) {
            result = -1;
            continue;
        }
        mCurrentCardDestinationPath = mCardBackupDirectory + QLatin1Char('/') + label;
        createDirectoriesToPath(mCurrentCardDestinationPath);
        result = backupVolume(volumes[i]);
        if (uint32_t(result) == kCancelled)
            break;
    }
    return result;
}

int32_t SafestowConduit::backupVolume(uint16_t volRefNum)
{
    // createDirectoriesToPath() leaves a plain file alone when it stands at the destination;
    // makeFolder() replaces it with a folder.
    if (!makeFolder(mCurrentCardDestinationPath))
        return -1;
    return backupDirectoryContents(volRefNum, QByteArrayLiteral("/"), mCurrentCardDestinationPath, 0);
}

// Copies one card folder and calls itself for each subfolder. A failure to open or list this
// folder is returned, but of a subfolder's results only kCancelled is passed up; after another
// error the loop goes on with the next entry.
int32_t SafestowConduit::backupDirectoryContents(uint16_t volRefNum, const QByteArray &cardPath,
                                                 const QString &destPath, int32_t curLevel)
{
    VFSManager *vfs = VFSManager::manager();
    const KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    uint32_t folder = 0;
    if (const uint32_t error = vfs->fileOpen(volRefNum, cardPath.constData(), kReadMode, &folder))
        return int32_t(error);
    QByteArray listing;
    // The whole listing is fetched before the first entry is handled. The folder's handle stays
    // open during the recursion, so one handle is held for each level.
    const uint32_t listed = vfs->dirEntryEnumerateBulk(folder, &listing);
    int32_t result = int32_t(listed);
    if (listed == 0) {
        VFSDirEnumeratorParser parser(listing);
        uint32_t attributes = 0;
        char rawName[256] = {};
        while (parser.Next(&attributes, rawName)) {
            if (cancelled()) {
                result = int32_t(kCancelled);
                break;
            }
            rawName[sizeof rawName - 1] = 0;
            const QByteArray nameBytes(rawName);
            const QString name = encoding->convertFromCString(rawName);
            // Both forms are tested, because decoding an escape can produce a leading dot that the
            // raw bytes do not show. This also skips the "." and ".." entries, which would make
            // the recursion endless.
            if (nameBytes.isEmpty() || nameBytes.startsWith('.') || name.startsWith(QLatin1Char('.')))
                continue;
            const QString safeName = safeCardName(name);
            if (safeName.isEmpty())
                continue;
            const QByteArray source = childPath(cardPath, nameBytes);
            const QString target = destPath + QLatin1Char('/') + safeName;
            if (attributes & kDirectoryAttribute) {
                if (!makeFolder(target))
                    continue;
                if (uint32_t(backupDirectoryContents(volRefNum, source, target, curLevel + 1)) == kCancelled) {
                    result = int32_t(kCancelled);
                    break;
                }
            } else {
                backupFile(volRefNum, source, target);
            }
        }
    }
    // Cancelling leaves the loop with break rather than return, so the handle is closed on that
    // path as well.
    vfs->fileClose(folder);
    return result;
}

// Copies one card file if cardFileNeedsCopy() asks for it. Failures are not reported to the
// caller: the earlier desktop copy stays and no log entry is written.
void SafestowConduit::backupFile(uint16_t volRefNum, const QByteArray &sourcePath, const QString &destPath)
{
    VFSManager *vfs = VFSManager::manager();
    uint32_t file = 0;
    if (vfs->fileOpen(volRefNum, sourcePath.constData(), kReadMode, &file) != 0)
        return;

    // Only the modification date is read: the desktop file systems keep no
    // creation date that could be set to the card's.
    uint32_t modified = 0;
    // Without a date the file cannot be compared, and 0 makes cardFileNeedsCopy() ask for a copy.
    if (vfs->fileGetDate(file, kModificationDate, &modified) != 0)
        modified = 0;
    const QDateTime cardModified = cardDate(modified);

    const QFileInfo mac(destPath);
    const bool folderInTheWay = mac.isDir() && !mac.isSymLink();
    if (cardFileNeedsCopy(destPath, modified)) {
        setProgressMessage(QStringLiteral("Backing up file \"%1\" from card").arg(mac.fileName()));
        // The earlier copy stays where it is until the card's whole file is
        // in hand; a short read leaves it alone rather than replacing it
        // with a fragment dated like a full copy.
        uint32_t size = 0;
        QByteArray contents;
        bool complete = vfs->fileSize(file, &size) == 0;
        if (complete) {
            // Grown as the data arrives, not reserved from the size the
            // handheld states.
            while (uint32_t(contents.size()) < size) {
                const uint32_t wanted = std::min<uint32_t>(kChunkSize, size - uint32_t(contents.size()));
                QByteArray chunk(qsizetype(wanted), Qt::Uninitialized);
                uint32_t read = 0;
                const uint32_t error = vfs->fileRead(file, wanted, chunk.data(), &read);
                read = std::min(read, wanted);
                contents.append(chunk.constData(), qsizetype(read));
                // An end-of-file error is accepted once all bytes are there: 10 of 10 bytes with
                // that error is a full file, 7 of 10 is not. A read of 0 bytes has to stop the
                // loop, which would otherwise never advance. A file of size 0 skips the loop and
                // is written empty.
                if (read == 0 || (error != 0 && error != kSyncErrEndOfFile) ||
                    (error == kSyncErrEndOfFile && uint32_t(contents.size()) < size)) {
                    complete = false;
                    break;
                }
            }
        }
        // The order matters: a folder in the way is removed only after the card file has been read
        // in full, and before the write that needs its place.
        if (complete && (!folderInTheWay || removeItem(destPath)) &&
            Kx::writeFileAtomically(destPath, contents).isOk()) {
            // The copy takes the card's date, which the next backup compares with; with the date
            // of writing, a later change on the card could look older than the copy.
            if (cardModified.isValid())
                (void)Kx::setFileModificationDate(destPath, cardModified);
            const QString cardText = KxEncodingUtilities::sharedUtilities()->convertFromCString(sourcePath.constData());
            LogManager::manager()->addEntryToCurrentUser(
                QStringLiteral("   Backed up %1 to %2").arg(cardText, destPath), -1, false);
        }
    }
    vfs->fileClose(file);
}

bool SafestowConduit::cardFileNeedsCopy(const QString &destPath, uint32_t cardModificationDate)
{
    const QFileInfo mac(destPath);
    if ((mac.isDir() && !mac.isSymLink()) || !mac.exists() || cardModificationDate == 0)
        return true;
    const QDateTime macModified = mac.lastModified();
    // Descending means that the card's date is the later one beyond the tolerance. A card file 30
    // seconds newer is left alone, and so is one older than the desktop copy.
    return !macModified.isValid() ||
           KxDateExtensions::compareDateWithSlop(cardDate(cardModificationDate), macModified) ==
               KxDateExtensions::Order::Descending;
}

void SafestowConduit::createDirectoriesToPath(const QString &path)
{
    if (QFileInfo::exists(path))
        return;
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A relative path is built up from ".", so "a/b" is made as "./a" and then "./a/b".
    QString prefix = path.startsWith(QLatin1Char('/')) ? QStringLiteral("") : QStringLiteral(".");
    for (const QString &component : components) {
        prefix += QLatin1Char('/') + component;
        if (!QFileInfo(prefix).isDir())
            QDir().mkdir(prefix);
    }
}
