/*
 * Installs queued Palm database files on the handheld, copies other files to its expansion cards,
 * and restores from a folder after asking the user. doInstall() checks the device, counts the
 * files, matches card slots to folders, then sends databases, card files and the Tapwave tree in
 * that order, with a reboot at the end if one is needed. Each database is read whole and checked
 * before the handheld's copy is replaced, then written entry by entry. doRestore() uses the same
 * path with mDoRestore set, which leaves out the cards and keeps the source files. A file that
 * fails is logged and does not stop the install.
 */
#include "KxPalmInstallFiles.h"

#include "Clock.h"
#include "ExpManager.h"
#include "KxAlertPresenter.h"
#include "KxEncodingUtilities.h"
#include "KxFileManagerExtensions.h"
#include "KxFrameworkStrings.h"
#include "KxProgress.h"
#include "KxResourceFile.h"
#include "LogManager.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "Timing.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QVariantMap>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

namespace {

using namespace std::chrono_literals;

// The database file's header: fixed fields, then the entry list.
constexpr qsizetype kNameSize = 32;
constexpr qsizetype kAttributesOffset = 32;
constexpr qsizetype kVersionOffset = 34;
constexpr qsizetype kAppInfoOffset = 52;
constexpr qsizetype kSortInfoOffset = 56;
constexpr qsizetype kTypeOffset = 60;
constexpr qsizetype kCreatorOffset = 64;
constexpr qsizetype kEntryCountOffset = 76;
// The two-byte entry count at 76 is the last fixed field, so the entry list starts here.
constexpr qsizetype kHeaderSize = 78;
constexpr qsizetype kRecordEntrySize = 8;
constexpr qsizetype kResourceEntrySize = 10;

constexpr uint16_t kAttrResourceDatabase = 0x0001;
// With this flag an existing database of the same name is kept, and the new one gets a longer
// name; see processDBHeader().
constexpr uint16_t kAttrInstallNewerUnderOtherName = 0x0010;
constexpr uint16_t kAttrResetAfterInstall = 0x0020;

constexpr uint8_t kOpenForReading = 0x80;
// The size of the array handed to slotEnumerate(), and the cap on how many of its elements are
// read afterwards.
constexpr uint16_t kMaxSlots = 32;
constexpr uint16_t kMaxVolumes = 32;
constexpr uint32_t kVolumeReadOnly = 0x00000002;
// The result of dirCreate() that processTapwaveDirectory() accepts as success.
constexpr uint32_t kCardFolderExists = 0x2A06;
constexpr int32_t kActivityNone = -1;
constexpr int32_t kActivityWarning = 22;
constexpr uint16_t kKeepAliveCycles = 10;
// The most an info block can carry: the kit record counts it in 16 bits.
constexpr qsizetype kMaxBlockSize = 0xFFFF;

constexpr std::chrono::milliseconds kRestoreQuestionTimeout = 60s;
constexpr std::chrono::milliseconds kKeepAliveDelay = 2s;

// The buttons of the restore question, in the presenter's order.
enum RestoreAnswer { AnswerNo = 0, AnswerCancel = 1, AnswerYes = 2 };

// Does no bounds check: the caller must know that the bytes at `offset` exist. The offset need not
// be aligned.
uint16_t be16(const QByteArray &bytes, qsizetype offset)
{
    return qFromBigEndian<uint16_t>(bytes.constData() + offset);
}

uint32_t be32(const QByteArray &bytes, qsizetype offset)
{
    return qFromBigEndian<uint32_t>(bytes.constData() + offset);
}

// The name field's length; kNameSize when it holds no NUL.
qsizetype nameLength(const QByteArray &contents)
{
    // The smaller of the two limits keeps the scan inside a file shorter than the name field. A
    // result of 32 means there is no NUL, so the bytes can't be used as a C string.
    return static_cast<qsizetype>(strnlen(contents.constData(), std::min(kNameSize, contents.size())));
}

bool isHidden(const QString &name)
{
    return name.startsWith(QLatin1Char('.'));
}

QString text(const char *key)
{
    return kxFrameworkString(key);
}

// Where one entry's data lies in the file.
struct EntrySpan {
    qsizetype offset = 0;
    qsizetype size = 0;
};

// The entry's data span, running to the next entry's data or, for the last,
// to the end of the file; nothing when it starts inside the header or the
// entry list, ends before it starts or passes the end of the file.
std::optional<EntrySpan> entrySpan(const QByteArray &contents, qsizetype entrySize, qsizetype offsetField, int index,
                                   int count)
{
    // With three records the list ends at 78 + 8 * 3 = 102, the lowest offset at which an entry's
    // data may start.
    const qsizetype listEnd = kHeaderSize + entrySize * count;
    if (listEnd > contents.size())
        return std::nullopt;
    const qsizetype at = kHeaderSize + entrySize * index;
    const qsizetype offset = be32(contents, at + offsetField);
    // Entries store no length, so the size comes from the next entry's offset: offsets 102 and 150
    // give 48 bytes. The following entry is read only when there is one, which keeps the read
    // inside the list.
    const qsizetype next = index + 1 < count ? qsizetype(be32(contents, at + entrySize + offsetField))
                                             : contents.size();
    // Equal offsets pass and give an empty span. Offsets that go backwards are refused, since the
    // size would be negative.
    if (offset < listEnd || next < offset || next > contents.size())
        return std::nullopt;
    return EntrySpan{offset, next - offset};
}

qsizetype entrySizeFor(bool resourceDatabase)
{
    return resourceDatabase ? kResourceEntrySize : kRecordEntrySize;
}

qsizetype offsetFieldFor(bool resourceDatabase)
{
    // A resource entry holds a four-byte type and a two-byte ID before its offset; a record entry
    // begins with the offset.
    return resourceDatabase ? 6 : 0;
}

// The first record's data offset, or the end of the file without records.
qsizetype firstRecordOffset(const QByteArray &contents)
{
    const int count = be16(contents, kEntryCountOffset);
    // Without records an info block can run to the end of the file, so the file size is the right
    // limit here. Meant for record databases only, as a resource entry starts with its type
    // instead of an offset.
    if (count == 0 || contents.size() < kHeaderSize + kRecordEntrySize)
        return contents.size();
    return be32(contents, kHeaderSize);
}

// The span of a record database's info block from `start`, which runs to
// `end`; nothing when it lies outside the file or is too large to send.
std::optional<EntrySpan> blockSpan(const QByteArray &contents, qsizetype start, qsizetype end)
{
    // An empty block (`start` equal to `end`) is accepted. The size limit also lets the writer
    // narrow the size to 16 bits without losing anything.
    if (start < kHeaderSize || end < start || end > contents.size() || end - start > kMaxBlockSize)
        return std::nullopt;
    return EntrySpan{start, end - start};
}

} // namespace

// The string argument is not used; the folders to install from are set through the setters.
KxPalmInstallFiles::KxPalmInstallFiles(const QString &)
    : mSyncMgr(SyncManager::manager()), mLogMgr(LogManager::manager()), mUserMgr(UserManager::defaultManager())
{
}

KxPalmInstallFiles::~KxPalmInstallFiles() = default;

void KxPalmInstallFiles::setProgress(KxProgress *progress)
{
    // May be null, in which case announce() does nothing.
    mProgress = progress;
}

void KxPalmInstallFiles::setSyncProperties(const CSyncProperties *syncProperties)
{
    // The bytes are copied into this object; null resets the stored properties to zero.
    if (syncProperties)
        std::memcpy(static_cast<void *>(&mSyncProperties), syncProperties, sizeof mSyncProperties);
    else
        std::memset(static_cast<void *>(&mSyncProperties), 0, sizeof mSyncProperties);
}

void KxPalmInstallFiles::setLargeRecordSupport(bool largeRecordSupport)
{
    // Chooses how entries are sent: whole byte arrays through dmWriteRecord() and
    // dmWriteResource(), or raw record structures with a 16-bit byte count.
    mLargeRecordSupport = largeRecordSupport;
}

void KxPalmInstallFiles::setInstallDirectory(const QString &path)
{
    // An empty path switches off the database queue and the card folders alike. The list of cards
    // is also built only when this path is set.
    mInstallDirectory = path;
}

void KxPalmInstallFiles::setTapwaveInstallDirectory(const QString &path)
{
    // Expects one subfolder for each card slot, named as slotMediaTypeToString() names it. Sending
    // also needs the card list, which is built only when the install directory is set too.
    mTapwaveInstallDirectory = path;
}

void KxPalmInstallFiles::logLine(int32_t activity, const QString &line)
{
    mLogMgr->addEntryToCurrentUser(line, activity, false);
}

void KxPalmInstallFiles::announce(const QString &message)
{
    if (!mProgress)
        return;
    // The total is zero before the files are counted or when there are none, so the division must
    // be guarded. The third file of twelve shows 0.25.
    if (mFilesToInstall > 0)
        mProgress->setPercentDone(float(mCurrentFileCount) / float(mFilesToInstall), message);
    else
        mProgress->setProgressMessage(message);
}

// --- install

int32_t KxPalmInstallFiles::doInstall()
{
    uint32_t company = 0;
    uint32_t device = 0;
    mSyncMgr->readFeature(kxFourCharCode("psys"), 20, &company);
    mSyncMgr->readFeature(kxFourCharCode("psys"), 21, &device);
    mSyncMgr->readFeature(kxFourCharCode("Tpwv"), 0, &device);
    // Both values must match for the device to be refused. This comes before any folder is created
    // or any file is sent.
    if (company == kxFourCharCode("Tpwv") && device == kxFourCharCode("Rdog")) {
        logLine(kActivityNone, text("    Zodiac update 1.1 or later is required to install files"));
        return kErrTapwaveTooOld;
    }

    uint32_t expansion = 0;
    // Must be settled before the card steps below, as they all return at once without expansion
    // support.
    if (mSyncMgr->readFeature(kxFourCharCode("expn"), 0, &expansion) == 0 && expansion != 0)
        mSupportsExpansion = true;

    // Counted before anything is sent, because successful installs remove files from the folders
    // and the progress fraction needs a fixed total.
    mFilesToInstall = countFilesToInstall();
    // Comes before the card steps, which work from the card list built here.
    buildDirectoriesForCards();
    processInstallDirectory();
    if (!mDoRestore) {
        processCardDirectories();
        processTapwaveDirectory();
    }
    // Files only record that a reset is needed, so the handheld restarts once, after the last
    // transfer, and not in the middle of the queue.
    if (mRequiresReset)
        mSyncMgr->rebootSystem();
    // Zero does not mean that every file went through; failures of single files show up only in
    // the log.
    return 0;
}

namespace {

// Files below `folder` whose path relative to `root` does not start with a
// dot; such folders are not entered, nor any folder when `descend` is off.
// Linked folders are not entered either, so a link loop cannot trap the count.
uint32_t countFiles(const QString &root, const QString &folder, bool descend)
{
    uint32_t count = 0;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        const QString relative = QDir(root).relativeFilePath(path);
        // The test looks at the path from `root`, so a dot at its start counts, while "a/.b" does
        // not begin with one and is counted.
        if (isHidden(relative))
            continue;
        const QFileInfo info(path);
        if (info.isDir()) {
            if (descend && !info.isSymLink())
                count += countFiles(root, path, descend);
        } else {
            ++count;
        }
    }
    return count;
}

} // namespace

uint32_t KxPalmInstallFiles::countFilesToInstall()
{
    uint32_t count = 0;
    // A restore reads only the top level of the folder, so the count does not descend then.
    if (!mInstallDirectory.isEmpty())
        count += countFiles(mInstallDirectory, mInstallDirectory, !mDoRestore);
    if (!mDoRestore && !mTapwaveInstallDirectory.isEmpty())
        count += countFiles(mTapwaveInstallDirectory, mTapwaveInstallDirectory, true);
    return count;
}

QString KxPalmInstallFiles::slotMediaTypeToString(uint32_t mediaType, const QList<uint32_t> &knownSlotMediaTypes,
                                                  int currentIndex)
{
    static const struct {
        const char *type;
        const char *name;
    } kSlotNames[] = {
        {"mstk", "Memory Stick"},
        {"cfsh", "Compact Flash Card"},
        {"sdig", "SecureDigital (SD) Card"},
        {"mmcd", "MultiMedia Card"},
        {"smed", "SmartMedia Card"},
        {"ramd", "RAM Disk"},
        {"pose", "Poser Host"},
        {"pnps", "Plug and Play Slot"},
        {"twMF", "Tapwave Internal Storage"},
        {"TFFS", "Internal"},
        {"HDSK", "Internal Hard Drive"},
    };
    const char *key = "Unknown Card";
    for (const auto &entry : kSlotNames) {
        // Reads the four letters as one big-endian number, so "mstk" becomes 0x6D73746B on any
        // host. The types in the table are distinct, so at most one entry matches.
        if (qFromBigEndian<uint32_t>(entry.type) == mediaType)
            key = entry.name;
    }
    const QString name = text(key);
    int earlier = 0;
    // Counts the slots of the same type before this one. The first SD slot keeps the plain name
    // and the second gets "-1" added, so two slots never share a folder.
    for (int i = 0; i < currentIndex && i < knownSlotMediaTypes.size(); ++i) {
        if (knownSlotMediaTypes.at(i) == mediaType)
            ++earlier;
    }
    if (earlier == 0)
        return name;
    return Kx::format(QStringLiteral("%@-%d"), {name, earlier});
}

void KxPalmInstallFiles::buildDirectoriesForCards()
{
    // A restore does not touch cards, and without an install directory there is nowhere to put
    // their folders.
    if (mDoRestore || !mSupportsExpansion || mInstallDirectory.isEmpty())
        return;
    ExpManager *expansion = ExpManager::manager();
    uint16_t slotCount = kMaxSlots;
    uint16_t slotRefs[kMaxSlots] = {};
    if (expansion->slotEnumerate(&slotCount, slotRefs, nullptr) != 0)
        return;
    QList<uint32_t> knownTypes;
    // The reported count is capped, so the loop stays inside the array even if more slots are
    // reported than fit.
    for (uint16_t i = 0; i < std::min(slotCount, kMaxSlots); ++i) {
        uint32_t mediaType = 0;
        if (expansion->slotMediaType(slotRefs[i], &mediaType) != 0)
            return;
        // Added before the skip below, so that positions in this list match slot numbers;
        // slotMediaTypeToString() compares them with its index.
        knownTypes << mediaType;
        if (mediaType == kxFourCharCode("pnps"))
            continue;
        QVariantMap card;
        card.insert(QLatin1String(kSlotNameKey), slotMediaTypeToString(mediaType, knownTypes, i));
        card.insert(QLatin1String(kSlotReferenceKey), QVariant::fromValue<ushort>(slotRefs[i]));
        mDeviceCards << card;
    }

    const QDir install(mInstallDirectory);
    QStringList slotNames;
    for (const QVariant &card : std::as_const(mDeviceCards)) {
        const QString name = card.toMap().value(QLatin1String(kSlotNameKey)).toString();
        slotNames << name;
        const QString folder = install.filePath(name);
        const QFileInfo info(folder);
        // A plain file with the slot's name would keep mkpath() from creating the folder, so it is
        // removed.
        if (info.exists() && !info.isDir())
            QFile::remove(folder);
        install.mkpath(name);
    }

    // Listed after the folders were made, so it holds the current slots' folders as well as those
    // left from other cards.
    mKnownCardFolders = install.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : std::as_const(mKnownCardFolders)) {
        // Hidden folders are not the queue's, and a linked folder's contents
        // belong to wherever it points.
        if (isHidden(name) || QFileInfo(install.filePath(name)).isSymLink())
            continue;
        // Ignores case, so a folder that already existed in other capitals still counts as the
        // current slot's and is not taken for a leftover.
        const bool present = std::any_of(slotNames.cbegin(), slotNames.cend(), [&](const QString &slot) {
            return slot.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (!present)
            KxFileManagerExtensions::removeDirectoryIfEmpty(install.filePath(name), {});
    }
}

void KxPalmInstallFiles::processInstallDirectory()
{
    if (mInstallDirectory.isEmpty())
        return;
    const QDir install(mInstallDirectory);
    // Only files directly in this folder are taken; subfolders belong to the cards. Sorting by
    // name gives a fixed install order.
    const QStringList names = install.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (isHidden(name))
            continue;
        const QString path = install.filePath(name);
        if (QFileInfo(path).isDir())
            continue;
        const int32_t result = processPalmFile(KxFileManagerExtensions::absolutePathForPath(path));
        if (result != 0) {
            logLine(kActivityWarning, Kx::format(text("   %@ could not be installed (0x%x)"), {name, result}));
            // The failed file stays in the folder, so a later install finds it again.
            continue;
        }
        // A restore reads from the backup, which must survive; a normal install empties its queue
        // as it goes.
        if (!mDoRestore)
            QFile::remove(path);
        logLine(kActivityNone, Kx::format(text("   %@ installed"), {name}));
    }
}

int32_t KxPalmInstallFiles::processPalmFile(const QString &path)
{
    // Counts before any check, so a file that can't be read or is refused still moves the progress
    // forward.
    ++mCurrentFileCount;
    if (isHidden(QFileInfo(path).fileName()))
        return 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QByteArray contents = file.readAll();
    file.close();
    if (contents.isEmpty())
        return -1;

    // processDBHeader() sets this once a database has been created. The handle alone can't tell,
    // since it starts at zero.
    mHaveDBHandle = false;
    uint8_t handle = 0;
    char remoteName[kNameSize] = {};
    int brand = 0;
    int32_t result = processDBHeader(path, &contents, &handle, remoteName, &brand);
    // The header step reports the kind: 0 for records, 1 for resources. Both writers get the
    // buffer as the header step left it, possibly renamed.
    if (result == 0)
        result = brand == 0 ? processDataDBRecords(handle, contents) : processResourceDBRecords(handle, contents);
    // Closes the database after a failure too, for instance when an info block could not be
    // written after the database was created.
    if (mHaveDBHandle) {
        const int32_t closing = static_cast<int32_t>(mSyncMgr->closeDB(handle));
        mHaveDBHandle = false;
        // An earlier error matters more than one from closing, so closing counts only when all
        // else went well.
        if (result == 0)
            result = closing;
    }
    return result;
}

bool KxPalmInstallFiles::validPalmFile(const QString &path, const QByteArray &dbHeader, qint64 fileSize)
{
    const QString suffix = QFileInfo(path).suffix();
    const bool palmSuffix = suffix.compare(QLatin1String("prc"), Qt::CaseInsensitive) == 0 ||
                            suffix.compare(QLatin1String("pqa"), Qt::CaseInsensitive) == 0 ||
                            suffix.compare(QLatin1String("pdb"), Qt::CaseInsensitive) == 0;
    // The size test comes before the fixed-offset reads below, which need the whole 78-byte
    // header.
    if (!palmSuffix || dbHeader.size() < kHeaderSize)
        return false;
    // The handheld keeps names in 32 bytes with their NUL: a name filling all
    // 32 would run into the fields after it.
    const qsizetype length = nameLength(dbHeader);
    if (be32(dbHeader, kCreatorOffset) == 0 || length == 0 || length >= kNameSize)
        return false;
    // A rough test against the file size only; checkEntries() later works out the real spans. An
    // offset of zero passes and means there is no such block.
    return be32(dbHeader, kAppInfoOffset) <= quint64(fileSize) && be32(dbHeader, kSortInfoOffset) <= quint64(fileSize);
}

int32_t KxPalmInstallFiles::checkEntries(const QByteArray &contents) const
{
    // Needs a complete header. processDBHeader() sees to that by calling validPalmFile() first.
    const bool resourceDatabase = be16(contents, kAttributesOffset) & kAttrResourceDatabase;
    const int count = be16(contents, kEntryCountOffset);
    for (int i = 0; i < count; ++i) {
        if (!entrySpan(contents, entrySizeFor(resourceDatabase), offsetFieldFor(resourceDatabase), i, count))
            return kErrEntryPastEnd;
    }
    // Info blocks are written for record databases only, so a resource database's offsets for them
    // are not looked at.
    if (resourceDatabase)
        return 0;
    const qsizetype appInfo = be32(contents, kAppInfoOffset);
    const qsizetype sortInfo = be32(contents, kSortInfoOffset);
    const qsizetype records = firstRecordOffset(contents);
    // The application block ends where the sort block starts, or at the first record without one.
    // This must match the limits used when the blocks are written in processDBHeader().
    if (appInfo != 0 && !blockSpan(contents, appInfo, sortInfo != 0 ? sortInfo : records))
        return kErrEntryPastEnd;
    if (sortInfo != 0 && !blockSpan(contents, sortInfo, records))
        return kErrEntryPastEnd;
    return 0;
}

int32_t KxPalmInstallFiles::processDBHeader(const QString &path, QByteArray *fileContents, uint8_t *outDBFileHandle,
                                            char *outRemoteDBName, int *outDBBrand)
{
    if (!fileContents || !outDBFileHandle || !outRemoteDBName || !outDBBrand)
        return -1;
    // A reference to the caller's buffer: a name changed below stays changed for the steps that
    // follow.
    QByteArray &contents = *fileContents;
    // openDB() below gets the start of the file as a C string, so a NUL within the first 32 bytes
    // is needed before the loop.
    if (contents.size() < kHeaderSize || nameLength(contents) >= kNameSize)
        return kErrInvalidFile;

    const uint16_t attributes = be16(contents, kAttributesOffset);
    if (attributes & kAttrInstallNewerUnderOtherName) {
        for (;;) {
            uint8_t existing = 0;
            // A database that can't be opened is taken as a free name, which ends the search.
            if (mSyncMgr->openDB(contents.constData(), &existing, kOpenForReading) != 0)
                break;
            mSyncMgr->closeDB(existing);
            const qsizetype length = nameLength(contents);
            // The longest usable name is 31 bytes; one more space would take the place of the last
            // NUL in the field.
            if (length >= kNameSize - 1)
                return kErrNoFreeName;
            // The space replaces the NUL that ended the name. If "Memo" exists, "Memo " is tried
            // next, then "Memo  ", until a name is free.
            contents[length] = ' ';
            mRequiresReset = true;
        }
    }

    // Checked after the renaming, so the test applies to the name that will be used, and before
    // the old database is deleted.
    if (!validPalmFile(path, contents, contents.size()))
        return kErrInvalidFile;
    // A damaged file is refused before anything on the handheld changes: the
    // database it would replace stays, and no half-written copy is left.
    if (const int32_t damaged = checkEntries(contents))
        return damaged;

    // The name goes to the handheld in its own encoding, byte for byte; the converted text is only
    // for the progress message.
    const QByteArray name(contents.constData(), nameLength(contents));
    const QString displayName = KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(name);
    announce(Kx::format(text("Installing %s"), {displayName}));

    std::memset(static_cast<void *>(&mDBCreateInfo), 0, sizeof mDBCreateInfo);
    mDBCreateInfo.m_Creator = be32(contents, kCreatorOffset);
    mDBCreateInfo.m_Type = be32(contents, kTypeOffset);
    mDBCreateInfo.m_Flags = attributes;
    mDBCreateInfo.m_CardNo = 0;
    // validPalmFile() has limited the name to 31 bytes, and the memset above leaves the
    // terminating NUL after it.
    std::memcpy(mDBCreateInfo.m_Name, name.constData(), size_t(name.size()));
    mDBCreateInfo.m_Version = be16(contents, kVersionOffset);
    // The result is not looked at, because there may be no such database to delete. If the name is
    // still taken, createDB() is what reports it.
    mSyncMgr->deleteDB(mDBCreateInfo.m_Name);
    if (const uint32_t created = mSyncMgr->createDB(&mDBCreateInfo))
        return static_cast<int32_t>(created);

    *outDBFileHandle = mDBCreateInfo.m_FileHandle;
    // From here on processPalmFile() has to close the database, whatever happens in the rest of
    // this method.
    mHaveDBHandle = true;
    std::memset(outRemoteDBName, 0, kNameSize);
    std::memcpy(outRemoteDBName, name.constData(), size_t(name.size()));

    const uint32_t type = mDBCreateInfo.m_Type;
    // Some databases need a restart by their flag, others by their type. The flag is only ever
    // switched on here, so one such file is enough for the whole run.
    if ((attributes & kAttrResetAfterInstall) || type == kxFourCharCode("ptch") || type == kxFourCharCode("extn"))
        mRequiresReset = true;

    if (attributes & kAttrResourceDatabase) {
        *outDBBrand = 1;
        return 0;
    }
    *outDBBrand = 0;

    // Sends one info block straight from the file buffer, without a copy. Both sizes fit in 16
    // bits because blockSpan() refuses anything larger.
    auto writeBlock = [&](const EntrySpan &span, bool sortBlock) -> int32_t {
        CDbGenInfo info;
        std::memset(static_cast<void *>(&info), 0, sizeof info);
        std::memcpy(info.m_FileName, name.constData(), size_t(name.size()));
        info.m_TotalBytes = static_cast<uint16_t>(span.size);
        info.m_BytesRead = static_cast<uint16_t>(span.size);
        info.m_pBytes = reinterpret_cast<uint8_t *>(contents.data() + span.offset);
        const uint8_t handle = mDBCreateInfo.m_FileHandle;
        return static_cast<int32_t>(sortBlock ? mSyncMgr->writeDBSortInfoBlock(handle, &info)
                                              : mSyncMgr->writeDBAppInfoBlock(handle, &info));
    };
    const qsizetype appInfo = be32(contents, kAppInfoOffset);
    const qsizetype sortInfo = be32(contents, kSortInfoOffset);
    const qsizetype records = firstRecordOffset(contents);
    // checkEntries() has vouched for both spans.
    if (appInfo != 0) {
        // With the application block at 102, no sort block and the first record at 382, the block
        // is 280 bytes long. Dereferencing is valid only because checkEntries() made the same call
        // with the same limits.
        if (const int32_t failed = writeBlock(*blockSpan(contents, appInfo, sortInfo != 0 ? sortInfo : records), false))
            return failed;
    }
    if (sortInfo != 0)
        return writeBlock(*blockSpan(contents, sortInfo, records), true);
    return 0;
}

int32_t KxPalmInstallFiles::processDataDBRecords(uint8_t dbHandle, const QByteArray &localFileContents)
{
    const QByteArray &contents = localFileContents;
    if (contents.size() < kHeaderSize)
        return kErrEntryPastEnd;
    const int count = be16(contents, kEntryCountOffset);
    for (int i = 0; i < count; ++i) {
        // Spans are worked out again for each entry, as checkEntries() returns only a verdict and
        // no list.
        const std::optional<EntrySpan> span = entrySpan(contents, kRecordEntrySize, 0, i, count);
        if (!span)
            return kErrEntryPastEnd;
        const qsizetype at = kHeaderSize + kRecordEntrySize * i;
        const uint8_t attributes = uint8_t(contents.at(at + 4));
        // The four bytes after the offset hold the attributes and a 24-bit ID. 41 00 00 05 gives
        // attributes 0x41 and, once the top byte is masked off, ID 5.
        const uint32_t uniqueID = be32(contents, at + 4) & 0x00FFFFFF;
        uint32_t result = 0;
        if (mLargeRecordSupport) {
            uint32_t recordID = uniqueID;
            // The attribute byte is split: the upper half holds flags, the lower half the
            // category, so 0x41 is flag 0x40 in category 1.
            result = mSyncMgr->dmWriteRecord(dbHandle, contents.mid(span->offset, span->size), 0, &recordID,
                                             attributes & 0xF0, attributes & 0x0F, 0);
        } else {
            CRawRecordInfo record;
            std::memset(static_cast<void *>(&record), 0, sizeof record);
            record.m_FileHandle = dbHandle;
            record.m_RecId = uniqueID;
            record.m_Attribs = attributes & 0xF0;
            record.m_CatId = attributes & 0x0F;
            record.m_RecSize = static_cast<uint32_t>(span->size);
            // This field has only 16 bits, so larger sizes are capped instead of wrapping round: a
            // 70000-byte record gives 65535 here, while m_RecSize keeps 70000.
            record.m_TotalBytes = static_cast<uint16_t>(std::min<qsizetype>(span->size, 0xFFFF));
            // Points into the file buffer, which must stay unchanged until writeRec() returns. The
            // cast is needed because the structure's pointer is not const.
            record.m_pBytes = reinterpret_cast<uint8_t *>(const_cast<char *>(contents.constData() + span->offset));
            result = mSyncMgr->writeRec(&record);
        }
        // A refused empty record is passed over and the loop goes on; a refused record with data
        // ends the file with that error.
        if (result != 0 && span->size > 0)
            return static_cast<int32_t>(result);
    }
    return 0;
}

int32_t KxPalmInstallFiles::processResourceDBRecords(uint8_t dbHandle, const QByteArray &localFileContents)
{
    const QByteArray &contents = localFileContents;
    if (contents.size() < kHeaderSize)
        return kErrEntryPastEnd;
    const int count = be16(contents, kEntryCountOffset);
    for (int i = 0; i < count; ++i) {
        // Differs from the record version in the entry size of 10 bytes and in the offset, which
        // sits after the type and ID.
        const std::optional<EntrySpan> span = entrySpan(contents, kResourceEntrySize, 6, i, count);
        if (!span)
            return kErrEntryPastEnd;
        const qsizetype at = kHeaderSize + kResourceEntrySize * i;
        const uint32_t type = be32(contents, at);
        const uint16_t id = be16(contents, at + 4);
        uint32_t result = 0;
        if (mLargeRecordSupport) {
            result = mSyncMgr->dmWriteResource(dbHandle, contents.mid(span->offset, span->size), type, id, 0);
        } else {
            CRawRecordInfo resource;
            std::memset(static_cast<void *>(&resource), 0, sizeof resource);
            resource.m_FileHandle = dbHandle;
            // The raw structure has no resource fields of its own here: the type travels in
            // m_RecId and the ID in m_RecIndex.
            resource.m_RecId = type;
            resource.m_RecIndex = id;
            resource.m_RecSize = static_cast<uint32_t>(span->size);
            resource.m_TotalBytes = static_cast<uint16_t>(std::min<qsizetype>(span->size, 0xFFFF));
            resource.m_pBytes = reinterpret_cast<uint8_t *>(const_cast<char *>(contents.constData() + span->offset));
            result = mSyncMgr->writeResourceRec(&resource);
        }
        // As with records, only a refused entry that has data counts as a failure.
        if (result != 0 && span->size > 0)
            return static_cast<int32_t>(result);
    }
    return 0;
}

// --- cards

int32_t KxPalmInstallFiles::getVolumeRefForSlot(uint16_t slotRef, uint16_t *outVolRef)
{
    if (!outVolRef)
        return -1;
    *outVolRef = 0;
    // A non-zero result means the card can't be used, and it is passed on as the error.
    if (const uint32_t present = ExpManager::manager()->cardPresent(slotRef, nullptr))
        return static_cast<int32_t>(present);
    VFSManager *vfs = VFSManager::manager();
    uint16_t count = kMaxVolumes;
    uint16_t volumes[kMaxVolumes] = {};
    if (const uint32_t listed = vfs->volumeEnumerate(&count, volumes))
        return static_cast<int32_t>(listed);
    // Capped like the slot list, so a larger reported count can't lead past the array.
    for (uint16_t i = 0; i < std::min(count, kMaxVolumes); ++i) {
        VolumeInfoTag info;
        std::memset(static_cast<void *>(&info), 0, sizeof info);
        // One volume that can't be queried does not end the search; the slot's own volume may come
        // later in the list.
        if (vfs->volumeInfo(volumes[i], &info) != 0)
            continue;
        if (info.mountClass != kxFourCharCode("libs") || info.slotRef != slotRef)
            continue;
        *outVolRef = volumes[i];
        // The volume is already stored at this point, so callers must go by the result: a
        // read-only card gives both a volume and an error.
        return (info.attributes & kVolumeReadOnly) ? kErrCardReadOnly : 0;
    }
    // No mounted volume for the slot.
    return static_cast<int32_t>(kSyncErrNotFound);
}

void KxPalmInstallFiles::processCardDirectories()
{
    if (mDoRestore || !mSupportsExpansion || mDeviceCards.isEmpty() || mInstallDirectory.isEmpty())
        return;
    VFSManager *vfs = VFSManager::manager();
    for (const QVariant &entry : std::as_const(mDeviceCards)) {
        const QVariantMap card = entry.toMap();
        const QString slotName = card.value(QLatin1String(kSlotNameKey)).toString();
        const uint16_t slotRef = static_cast<uint16_t>(card.value(QLatin1String(kSlotReferenceKey)).toUInt());
        const QDir folder(QDir(mInstallDirectory).filePath(slotName));
        QStringList names;
        // Gathered before the card is looked up, since the warnings for a read-only card name each
        // waiting file.
        for (const QString &name :
             folder.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
            if (!isHidden(name))
                names << name;
        }

        uint16_t volume = 0;
        const int32_t found = getVolumeRefForSlot(slotRef, &volume);
        if (found == kErrCardReadOnly || found == kErrCardNotWritable) {
            for (const QString &name : std::as_const(names))
                logLine(kActivityWarning,
                        Kx::format(text("   %@ could not be installed because the card is read only"), {name}));
            continue;
        }
        // An unusable slot is worth a warning only if files are waiting for it; otherwise it is
        // passed over silently.
        if (found != 0) {
            if (!names.isEmpty())
                logLine(kActivityWarning, Kx::format(text("   Unable to install files to card (0x%x)"), {found}));
            continue;
        }
        for (const QString &name : std::as_const(names)) {
            const QString path = folder.filePath(name);
            ++mCurrentFileCount;
            announce(Kx::format(text("Installing %@"), {name}));
            const QByteArray local = KxFileManagerExtensions::absolutePathForPath(path).toUtf8();
            const int32_t result = static_cast<int32_t>(vfs->filePut(volume, "", local.constData()));
            if (result != 0) {
                logLine(kActivityWarning, Kx::format(text("   %@ could not be installed (0x%x)"), {name, result}));
                // Other files for the card are still tried, and this one stays in its folder for a
                // later install.
                continue;
            }
            // Removed only once the card has the file, so a failed copy loses nothing.
            QFile::remove(path);
            logLine(kActivityNone, Kx::format(text("   %@ installed to %@"), {name, slotName}));
        }
    }
}

namespace {

// The entries below `folder` in depth, each folder before what it holds, as
// paths relative to `root`. Linked folders are listed but not entered.
void collectTree(const QDir &root, const QString &folder, QStringList &out)
{
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        // Adding a folder before entering it gives "Saves", then "Saves/one.dat", so
        // processTapwaveDirectory() can create each folder before its files arrive.
        out << root.relativeFilePath(path);
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            collectTree(root, path, out);
    }
}

} // namespace

void KxPalmInstallFiles::processTapwaveDirectory()
{
    if (mDoRestore || !mSupportsExpansion || mTapwaveInstallDirectory.isEmpty() || mDeviceCards.isEmpty())
        return;
    VFSManager *vfs = VFSManager::manager();
    KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    for (const QVariant &entry : std::as_const(mDeviceCards)) {
        const QVariantMap card = entry.toMap();
        const QString slotName = card.value(QLatin1String(kSlotNameKey)).toString();
        const uint16_t slotRef = static_cast<uint16_t>(card.value(QLatin1String(kSlotReferenceKey)).toUInt());
        uint16_t volume = 0;
        // Any error skips the slot without a log line, a read-only card included. The local folder
        // is kept.
        if (getVolumeRefForSlot(slotRef, &volume) != 0)
            continue;
        const QDir root(QDir(mTapwaveInstallDirectory).filePath(slotName));
        if (!root.exists())
            continue;
        QStringList tree;
        collectTree(root, root.path(), tree);

        // Stays true only if every folder and file reached the card; it decides whether the local
        // tree may be deleted.
        bool complete = true;
        for (const QString &relative : std::as_const(tree)) {
            // Tests the path from the slot's folder, so everything below a top-level dot folder is
            // skipped along with it.
            if (isHidden(relative))
                continue;
            // Card paths start at the volume's root: "Saves/one.dat" becomes "/Saves/one.dat".
            const QString cardPath = relative.startsWith(QLatin1Char('/')) ? relative : QLatin1Char('/') + relative;
            const QByteArray devicePath = encoding->convertToCString(cardPath);
            const QString localPath = root.filePath(relative);
            const QFileInfo info(localPath);
            if (info.isDir() && !info.isSymLink()) {
                const uint32_t made = vfs->dirCreate(volume, devicePath.constData());
                // An existing folder is fine, which matters when a tree is sent again after an
                // earlier run stopped halfway.
                if (made != 0 && made != kCardFolderExists) {
                    complete = false;
                    break;
                }
                continue;
            }
            // What is left here is a link to a folder, which is neither created on the card nor
            // followed.
            if (info.isDir())
                continue;
            ++mCurrentFileCount;
            announce(Kx::format(text("Installing %@"), {info.fileName()}));
            const QByteArray local = KxFileManagerExtensions::absolutePathForPath(localPath).toUtf8();
            const int32_t result = static_cast<int32_t>(vfs->filePut(volume, devicePath.constData(), local.constData()));
            if (result != 0) {
                logLine(kActivityWarning,
                        Kx::format(text("   %@ could not be installed (0x%x)"), {cardPath, result}));
                complete = false;
                // Unlike the plain card folders, the first failure ends this card's tree. Nothing
                // is removed locally, so the next run sends the tree again from the start.
                break;
            }
            logLine(kActivityNone, Kx::format(text("   %@ installed to %@"), {cardPath, slotName}));
        }
        // The local copy goes as a whole, and only after a full transfer; files are not removed
        // one by one on the way.
        if (complete)
            QDir(root).removeRecursively();
    }
}

// --- restore

int32_t KxPalmInstallFiles::doRestore()
{
    // Set before doInstall() can run. It keeps the source files, limits the run to the folder's
    // top level and leaves out the cards; this method does not clear it again.
    mDoRestore = true;
    QDateTime lastSync;
    // Restores without asking if the last sync time can't be read, is invalid or lies in the
    // future; the question is put only when there is a plausible earlier sync.
    if (mUserMgr->getLastUserSyncTime(0, &lastSync) != 0 || !lastSync.isValid() ||
        lastSync > Kx::currentDateTime())
        return doInstall();

    KxAlertPresenter &presenter = KxAlertPresenter::shared();
    QTimer timeout;
    timeout.setSingleShot(true);
    // Fires only while an event loop runs, so it takes effect during the question below. Both
    // timers are local and can't outlive this call.
    QObject::connect(&timeout, &QTimer::timeout, [this] { timeoutAlert(); });
    timeout.start(Kx::Timing::scaled(kRestoreQuestionTimeout));
    QTimer keepAliveTimer;
    keepAliveTimer.setSingleShot(true);
    QObject::connect(&keepAliveTimer, &QTimer::timeout, [this] { keepAlive(); });
    keepAliveTimer.start(Kx::Timing::scaled(kKeepAliveDelay));

    const int answer = presenter.runAlert(
        text("Corvane for Palm OS"),
        text("Your device will be restored with the contents of the Backup directory. Do you want to continue "
             "with the restore?"),
        {text("No"), text("Cancel"), text("Yes")});
    // Stopped as soon as there is an answer, so a late timeout can't try to close an alert during
    // the install that may follow.
    timeout.stop();
    keepAliveTimer.stop();

    if (answer == AnswerYes)
        return doInstall();
    // Cancel is reported to the caller as an error, while No and any other answer are logged below
    // and return 0.
    if (answer == AnswerCancel)
        return kErrRestoreCancelled;
    logLine(kActivityWarning,
            text("Your device was not restored because the restore was canceled or it timed out."));
    return 0;
}

void KxPalmInstallFiles::timeoutAlert()
{
    // Ends the open question from outside; runAlert() then returns to doRestore(), which restores
    // only on an explicit Yes.
    KxAlertPresenter::shared().abortModal();
}

void KxPalmInstallFiles::keepAlive()
{
    // Gives the sync connection some attention while the question holds up doRestore().
    mSyncMgr->yieldCycles(kKeepAliveCycles);
}
