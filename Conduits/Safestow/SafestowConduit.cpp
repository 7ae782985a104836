/*
 * Backs up a handheld's databases into files in the user's backup folder, or restores them, as the
 * stored action says. A backup run clears stale partial files, shifts the previous backups, lists
 * the databases, copies those that changed and archives files left without a database. Each copy
 * is built in a hidden partial file and renamed over the earlier one only when complete. The names
 * of files to keep collect in mBackedUpFilesArray, which archiving relies on, so a path that
 * leaves a valid file must add its name there. Copying a database depends on members set in order:
 * the open handle, the record count, then the block sizes.
 */
#include "SafestowConduit.h"

#include "FinderInfo.h"
#include "KxEncodingUtilities.h"
#include "KxPalmInstallFiles.h"
#include "KxProgress.h"
#include "LogManager.h"
#include "PropertyList.h"
#include "StorageFailure.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "UserManager.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr uint16_t kResourceDB = 0x0001;
constexpr uint16_t kReadOnlyDB = 0x0002;
constexpr uint16_t kBackupDB = 0x0008;
constexpr uint16_t kBlockBufferSize = 0xFFFE;
constexpr int kHeaderFixedSize = 78;
constexpr int32_t kFileWriteError = -36;

// A backup that could not be written is noted, with its file, for the
// sync's outcome to name. Qt's buffered writes leave the system's error
// behind them; when it names no storage error, an empty disk still says why.
void noteWriteFailure(const QString &path)
{
    // The error is taken before anything else runs, because the Qt calls below may overwrite
    // errno.
    int error = errno;
    if (!Kx::StorageFailure::isStorageError(error)) {
        const QStorageInfo storage(QFileInfo(path).absolutePath());
        if (storage.isValid() && storage.bytesAvailable() == 0)
            error = ENOSPC;
    }
    Kx::StorageFailure::note(path, error);
}

// Packs four characters into one number, the first in the top byte: "appl" becomes 0x6170706C. The
// array reference of five accepts only literals of four characters plus the terminator, so a wrong
// length does not compile.
constexpr uint32_t code(const char (&c)[5])
{
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

QByteArray nameBytes(const CDbList &database)
{
    // The length is bounded by the field, so a name that fills it without a terminator still ends
    // there.
    return QByteArray(database.m_Name, int(strnlen(database.m_Name, sizeof database.m_Name)));
}

// Writes the top byte first by shifting, so the result does not depend on the host's byte order:
// 0x1234 becomes 00 00 12 34.
void putBig32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

bool removeItem(const QString &path)
{
    const QFileInfo info(path);
    // A link to a folder is not followed: only the link goes, and the folder it points to keeps
    // its contents.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    // A path with nothing at it counts as removed. A dangling link reports that it does not exist,
    // so it needs its own test to be deleted as well.
    return !info.exists() && !info.isSymLink() ? true : QFile::remove(path);
}

bool writeAll(QFile &file, const uint8_t *data, qint64 size)
{
    // An empty block succeeds without using its pointer, which may be null for an empty vector. A
    // short write counts as a failure.
    return size == 0 || file.write(reinterpret_cast<const char *>(data), size) == size;
}

// Records follow one another, so the file is mostly where the next one goes
// already; a seek there would still flush the file's buffer, a system call
// for every record.
bool seekTo(QFile &file, qint64 offset)
{
    return file.pos() == offset || file.seek(offset);
}

// Each path processed keeps the handheld link awake while whole folders are
// copied, which can take longer than the link's time-out.
bool copyTree(const QString &from, const QString &to)
{
    SyncManager::manager()->yieldCycles(1);
    const QFileInfo info(from);
    if (info.isDir()) {
        if (!QDir().mkpath(to))
            return false;
        bool ok = true;
        // The recursive call stands before "&& ok" so that it runs even after a failure: one bad
        // file makes the result false but does not stop the others from being copied.
        for (const QString &name : QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                        QDir::NoDotAndDotDot))
            ok = copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name) && ok;
        return ok;
    }
    // QFile::copy refuses an existing target, so the destination folder has to be cleared
    // beforehand, as the rotation does.
    return QFile::copy(from, to);
}

} // namespace

QString SafestowConduit::sectionName()
{
    return QStringLiteral("com.kestrix.corvane.palmos.safestowconduit");
}

SafestowConduit::SafestowConduit()
{
    setFlags(kWantsProgressObject);
}

SafestowConduit::~SafestowConduit() = default;

// Gives an empty map when there is no bundle or the property list cannot be read; the conduit's
// name then comes out as an empty string.
QVariantMap SafestowConduit::getConduitInformation()
{
    const auto bundle = classBundle();
    if (!bundle)
        return {};
    const auto info =
        Kx::readPropertyListFile(bundle->pathForResource(QStringLiteral("ConduitInfo"), QStringLiteral("plist")));
    return info ? info->toMap() : QVariantMap();
}

QString SafestowConduit::getConduitName()
{
    return getConduitInformation().value(QStringLiteral("Conduit Name")).toString();
}

QString SafestowConduit::getActionString(CSyncPreference *, const QString &)
{
    // The English word is both the lookup key and the fallback text, so a result exists even
    // without a bundle.
    const QString key = readAction() == kActionRestore ? QStringLiteral("Restore") : QStringLiteral("Backup");
    const auto bundle = classBundle();
    return bundle ? bundle->localizedString(key, key) : key;
}

// Restore has to be stored explicitly. A failed read or an unknown value means backup, so a
// damaged preference cannot start a restore.
int16_t SafestowConduit::readAction() const
{
    uint16_t action = 0;
    if (UserManager::defaultManager()->getUserPermSyncPreferences(0, kCreator, &action) != 0)
        return kActionBackup;
    return action == uint16_t(kActionRestore) ? kActionRestore : kActionBackup;
}

int32_t SafestowConduit::readSetting(const char *key, int32_t defaultValue) const
{
    int32_t value = defaultValue;
    if (UserManager::defaultManager()->getInteger(0, sectionName(), QString::fromLatin1(key), defaultValue, &value) != 0)
        return defaultValue;
    return value;
}

// Does nothing without a progress object, which lets the same code run outside a sync.
void SafestowConduit::setProgressMessage(const QString &text) const
{
    if (mProgress)
        mProgress->setProgressMessage(text);
}

void SafestowConduit::setPercentDone(float fraction, const QString &text) const
{
    if (mProgress)
        mProgress->setPercentDone(fraction, text);
}

// Runs one whole sync of this conduit: it loads the default list, asks the handheld what it
// supports, prepares the backup folder and then restores or backs up. The result is zero, the
// cancel code or the first error that counts.
int32_t SafestowConduit::openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties)
{
    // Cleared first, so that a missing bundle or list leaves no names from an earlier run.
    mDefaultDatabasesToBackup.clear();
    if (const auto bundle = classBundle()) {
        const auto defaults = Kx::readPropertyListFile(
            bundle->pathForResource(QStringLiteral("DefaultDatabases"), QStringLiteral("plist")));
        if (defaults)
            mDefaultDatabasesToBackup = defaults->toMap().value(QStringLiteral("DatabasesToBackup")).toStringList();
    }
    mProgress = progress;
    mSyncProperties = syncProperties;
    mInstallFiles = std::make_unique<KxPalmInstallFiles>(sectionName());
    mInstallFiles->setProgress(progress);
    mInstallFiles->setSyncProperties(syncProperties);

    SyncManager *sync = SyncManager::manager();
    const int16_t action = readAction();
    uint32_t conduitID = 0;
    // From here on each way out has to unregister this identifier, the early return below
    // included.
    sync->registerConduit(&conduitID);

    SyncProdCompInfoType compatibility{};
    mLargeRecordSupport = false;
    // Large records need a protocol version above 1.3: 1.3 gives false, 1.4 and 2.0 give true. If
    // the version cannot be read, the older record calls are used.
    if (sync->readProdCompInfo(&compatibility) == 0)
        mLargeRecordSupport = compatibility.dlpVer.wMajor > 1 || compatibility.dlpVer.wMinor > 3;
    uint32_t expansion = 0;
    mSupportsExpansion = sync->readFeature(code("expn"), 0, &expansion) == 0 && expansion != 0;
    KxEncodingUtilities::sharedUtilities()->setupEncoding();
    mInstallFiles->setLargeRecordSupport(mLargeRecordSupport);

    QString userDirectory;
    if (UserManager::defaultManager()->copyUserDirectoryString(0, &userDirectory) != 0 || userDirectory.isEmpty()) {
        LogManager::manager()->addEntryToCurrentUser(QStringLiteral("Unable to obtain current user directory."), 17,
                                                     false);
        sync->unRegisterConduit(conduitID);
        return 0;
    }

    mBackupDirectory = userDirectory + QStringLiteral("/Backups");
    // A file or a link in the folder's place is replaced by a real folder. For a link only the
    // link itself is removed. A failure to create the folder is logged, and the run goes on to
    // report its own write errors.
    if (!QFileInfo(mBackupDirectory).isDir() || QFileInfo(mBackupDirectory).isSymLink()) {
        removeItem(mBackupDirectory);
        if (!QDir().mkpath(mBackupDirectory))
            LogManager::manager()->addEntryToCurrentUser(
                QStringLiteral("   Could not make %1: the user folder is full or cannot be written.")
                    .arg(mBackupDirectory),
                -1, false);
    }
    QFile::setPermissions(mBackupDirectory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                QFileDevice::ReadOther | QFileDevice::ExeOther);

    int32_t result = 0;
    if (action == kActionRestore) {
        result = doRestore();
    } else {
        removeLeftoverPartialFiles();
        // The rotation has to come before doBackup, since it copies the folder as the last sync
        // left it; afterwards the earlier files would already be replaced.
        rotatePreviousBackups(userDirectory, readSetting("Number of previous backups", 2));
        result = doBackup();
        // A cancel outranks whatever the backup returned and also skips the cards.
        if (sync->getStatusBits() & 1) {
            result = int32_t(kCancelled);
        } else if (readSetting("Backup card", 0) != 0) {
            const int32_t cards = backupCards();
            // An error from the databases is kept; the cards' result counts only when the
            // databases gave none.
            if (result == 0)
                result = cards;
        }
    }
    sync->unRegisterConduit(conduitID);
    // The progress object and sync properties belong to the caller and are held for this run only,
    // so the pointers are dropped together with the installer that was given them.
    mInstallFiles.reset();
    mProgress = nullptr;
    mSyncProperties = nullptr;
    return result;
}

void SafestowConduit::removeLeftoverPartialFiles()
{
    // A host that died during a copy left its half-written file: it is
    // never a backup, and the previous-backup copy must not keep it. Only
    // files of our own ".NAME.pdb.partial" / ".NAME.prc.partial" shape go;
    // the backups beside them are never touched.
    const auto ours = [](const QString &name) {
        // "." + at least one character + ".pdb" or ".prc" + ".partial"
        static constexpr qsizetype kSuffixLength = 12;
        // The suffix is 12 characters long, and a name needs at least 14 for the leading dot and
        // one character before it: ".A.pdb.partial" matches, while "..pdb.partial" with 13 does
        // not.
        const QStringView suffix = QStringView(name).right(kSuffixLength);
        return name.startsWith(QLatin1Char('.')) && name.size() > kSuffixLength + 1 &&
               (suffix == QLatin1String(".pdb.partial") || suffix == QLatin1String(".prc.partial"));
    };
    // Hidden entries have to be asked for, because the partial files start with a dot. Links are
    // left out, so only real files can be deleted.
    const QFileInfoList entries =
        QDir(mBackupDirectory).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries)
        if (ours(entry.fileName()))
            QFile::remove(entry.filePath());
}

// Keeps up to count earlier backups in numbered folders, 1 being the newest. Zero or less turns
// this off and leaves existing folders alone, as are folders numbered above count.
void SafestowConduit::rotatePreviousBackups(const QString &userDirectory, int32_t count)
{
    if (count <= 0)
        return;
    const auto folder = [&](int32_t k) { return userDirectory + QStringLiteral("/Previous Backup %1").arg(k); };
    // Counting down frees each folder before its neighbour moves in. With a count of 2, folder 2
    // is deleted and 1 becomes 2; then folder 1 is cleared and receives the copy of the current
    // backups.
    for (int32_t k = count; k >= 1; --k) {
        SyncManager::manager()->yieldCycles(1);
        removeItem(folder(k));
        if (k > 1 && QFileInfo::exists(folder(k - 1)))
            QDir().rename(folder(k - 1), folder(k));
    }
    // A full (or read-only) user folder must not pass unnoticed: the copy
    // of the earlier backups is not there.
    if (!copyTree(mBackupDirectory, folder(1)))
        LogManager::manager()->addEntryToCurrentUser(
            QStringLiteral("   Could not keep the previous backup in %1: the user folder is full or cannot be written.")
                .arg(folder(1)),
            -1, false);
}

// Lists the handheld's databases, with two separate answers beside the list: complete says whether
// a missing name proves that a database is gone, and error holds what the handheld returned. A
// partial list is still returned, so that its databases can be backed up even though nothing may
// be archived.
QList<CDbList> SafestowConduit::readDatabaseList(bool &complete, uint32_t &error) const
{
    SyncManager *sync = SyncManager::manager();
    QList<CDbList> list;
    complete = false;
    error = 0;
    CCardInfo card{};
    const uint32_t cardResult = sync->readSingleCardInfo(&card);
    // Without the card's information the backup may miss databases: it is
    // not a whole one, whatever list stands in.
    if (cardResult != 0)
        error = cardResult;
    if (cardResult == 0 && card.m_RamDbCount != 0) {
        // The handheld may answer in parts; each part starts after the
        // index of the last entry it gave. The list counts as whole only
        // when every part came without an error: a listing that failed or
        // was cut short says nothing about what the handheld lacks.
        std::vector<CDbList> entries(card.m_RamDbCount);
        uint16_t start = 0;
        bool failed = false;
        while (list.size() < qsizetype(entries.size())) {
            // Each part is written to the start of entries, so the request is limited to the
            // number still expected, and the results are copied to list before the next part
            // overwrites them.
            int32_t read = int32_t(entries.size() - size_t(list.size()));
            const uint32_t listed = sync->readDBList(0, start, 1, entries.data(), &read);
            // The count comes back from the call, so it is held to what was asked for before it is
            // used as an index.
            read = std::clamp<int32_t>(read, 0, int32_t(entries.size() - size_t(list.size())));
            // Entries that arrived along with an error are kept too; the error is looked at only
            // afterwards.
            for (int32_t i = 0; i < read; ++i)
                list << entries[size_t(i)];
            if (listed != 0) {
                failed = true;
                error = listed;
                break;
            }
            // An empty part without an error is the normal end, even if the card announced more
            // databases than were listed.
            if (read == 0)
                break;
            // The next start must move forward: after index 41 it is 42. An index that repeats, or
            // 0xFFFF wrapping to 0, ends the listing as failed instead of looping forever.
            const uint16_t next = uint16_t(entries[size_t(read - 1)].m_Index + 1);
            if (next <= start) {
                failed = true;
                break;
            }
            start = next;
        }
        complete = !failed && !list.isEmpty();
        if (!list.isEmpty())
            return list;
    }
    // Reached when the card could not be read, reported no databases or gave no entries. Null
    // places in the supplied list are skipped.
    if (mSyncProperties && mSyncProperties->m_RemoteDbList) {
        for (int32_t i = 0; i < mSyncProperties->m_nRemoteCount; ++i) {
            if (mSyncProperties->m_RemoteDbList[i])
                list << *mSyncProperties->m_RemoteDbList[i];
        }
    }
    // Conduitor's list was read whole at the start of this sync, or not
    // given at all; it stands in only where the handheld could not be asked
    // for its card, never where it answered and its listing failed.
    complete = cardResult != 0 && cardResult != kSyncErrNoConnection && !list.isEmpty();
    return list;
}

// The order of the tests decides: the two exclusions come first and hold even when all databases
// are wanted. After them one reason is enough: the backup flag on a database that is not
// read-only, the setting for all, being an application, or a name in the default list.
bool SafestowConduit::shouldBackUp(const CDbList &db, bool backupAll) const
{
    if (db.m_DbType == code("appl") && (db.m_Creator == code("vcDl") || db.m_Creator == code("vcDL")))
        return false;
    if (db.m_Creator == code("a68k"))
        return false;
    if ((db.m_DbFlags & kBackupDB) && !(db.m_DbFlags & kReadOnlyDB))
        return true;
    if (backupAll)
        return true;
    if (db.m_DbType == code("appl") && mBackupApplications)
        return true;
    // The default list holds decoded text, so the device's bytes are converted before the
    // comparison, which is exact in case.
    const QString name = KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(nameBytes(db));
    return mDefaultDatabasesToBackup.contains(name);
}

// Backs up the wanted databases one by one and goes on after a single failure, then archives only
// if the list was whole and nothing failed. A listing error is returned in preference to the first
// copy error.
int32_t SafestowConduit::doBackup()
{
    try {
        // The buffer is allocated once and reused for the records of every database in the run;
        // without it no database is tried.
        mRemoteRecordData.assign(kRecordBufferSize, 0);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    mBackedUpFilesArray.clear();
    const bool backupAll = readSetting("Backup All Databases", 0) != 0;

    SyncManager *sync = SyncManager::manager();
    mBackupApplications = true;
    uint16_t minor = 0;
    uint32_t company = 0;
    // On such a handheld, applications are no longer copied merely for being applications. Their
    // backup flag, the setting for all databases or the default list can still include them.
    if (sync->getHHOSVersion(&minor) == 5 && sync->readFeature(code("psys"), 20, &company) == 0 &&
        company == code("sony"))
        mBackupApplications = false;

    setProgressMessage(QStringLiteral("Preparing Backup..."));
    bool listComplete = false;
    uint32_t listError = 0;
    mFirstError = 0;
    const QList<CDbList> databases = readDatabaseList(listComplete, listError);
    QStringList failures;
    for (qsizetype i = 0; i < databases.size(); ++i) {
        if (sync->getStatusBits() & 1) {
            // The databases not reached still exist on the handheld: their
            // files must not be archived as if they had gone.
            for (qsizetype rest = i; rest < databases.size(); ++rest)
                mBackedUpFilesArray << backupFileName(databases[rest]);
            break;
        }
        const CDbList &db = databases[i];
        // A database skipped here adds no name to the kept files, so a file of it from an earlier
        // backup moves to the archive at the end.
        if (!shouldBackUp(db, backupAll))
            continue;
        const QString name = KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(nameBytes(db));
        // The share counts listed databases, skipped ones included: the third of ten shows 0.3.
        setPercentDone(float(i + 1) / float(databases.size()), QStringLiteral("Backing up %1").arg(name));
        // Reset for each database, so that a failure is not reported with the error of an earlier
        // one.
        mLastError = 0;
        if (!processCurrentFile(db)) {
            if (mFirstError == 0)
                mFirstError = mLastError;
            failures << name;
            LogManager::manager()->addEntryToCurrentUser(QStringLiteral("   Could not back up %1").arg(name), -1,
                                                         false);
            // Without the link every later database fails the same way.
            if (mLastError == kSyncErrNoConnection)
                break;
        }
    }
    // An error together with a complete list means that the list supplied by the sync stood in for
    // the handheld's own.
    if (listError != 0 && listComplete)
        LogManager::manager()->addEntryToCurrentUser(
            QStringLiteral("   The handheld's storage information could not be read (error %1); the backup may be "
                           "incomplete.")
                .arg(listError),
            -1, false);
    if (!listComplete)
        LogManager::manager()->addEntryToCurrentUser(
            QStringLiteral("   The handheld's database list could not be read whole; nothing was archived."), -1,
            false);
    // Only a whole list from a sync that copied everything tells which
    // databases really went away; anything less archives nothing.
    if (listComplete && failures.isEmpty())
        archiveFiles();
    // Clearing alone would keep the memory, hence the shrink. An empty buffer also tells
    // processCurrentFile to allocate its own when it is called outside a run.
    mRemoteRecordData.clear();
    mRemoteRecordData.shrink_to_fit();
    // A listing that failed, or a copy that did, leaves the backup (and the
    // sync) incomplete; a handheld that listed nothing only archives nothing.
    if (listError != 0)
        return int32_t(listError);
    return int32_t(mFirstError);
}

// Moves each file in the backup folder that no kept name accounts for into the Archive folder. It
// trusts the kept names completely, so it may run only after a whole list and a run without
// failures.
void SafestowConduit::archiveFiles()
{
    QStringList entries = QDir(mBackupDirectory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                           QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &kept : std::as_const(mBackedUpFilesArray)) {
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const QString &entry) {
            // Case is ignored because a disk may keep a file under its earlier spelling:
            // "Memo.pdb" still counts as kept for "memo.pdb".
            return entry.compare(kept, Qt::CaseInsensitive) == 0;
        });
        if (found != entries.end())
            entries.erase(found);
    }
    const QString archive = mBackupDirectory + QStringLiteral("/Archive");
    if (!QFileInfo(archive).isDir()) {
        removeItem(archive);
        QDir().mkpath(archive);
    }
    for (const QString &entry : std::as_const(entries)) {
        const QString path = mBackupDirectory + QLatin1Char('/') + entry;
        // Hidden files and folders stay where they are, which also keeps the Archive folder from
        // being moved into itself.
        if (entry.startsWith(QLatin1Char('.')) || QFileInfo(path).isDir())
            continue;
        setPercentDone(1.0f, QStringLiteral("Archiving %1").arg(entry));
        // QDir::rename does not replace an existing file, so an older archived copy of the same
        // name has to go first.
        removeItem(archive + QLatin1Char('/') + entry);
        if (QDir().rename(path, archive + QLatin1Char('/') + entry))
            LogManager::manager()->addEntryToCurrentUser(QStringLiteral("   Archived ") + entry, -1, false);
    }
}

int32_t SafestowConduit::doRestore()
{
    setProgressMessage(QStringLiteral("Preparing Restore..."));
    // A restore started outside a run has no installer yet; within a run the one already set up is
    // used.
    if (!mInstallFiles)
        mInstallFiles = std::make_unique<KxPalmInstallFiles>(sectionName());
    mInstallFiles->setInstallDirectory(mBackupDirectory);
    const int32_t result = mInstallFiles->doRestore();
    // Anything but success keeps Restore, so the next sync asks again.
    if (result == 0)
        UserManager::defaultManager()->setUserPermSyncPreferences(0, kCreator, uint16_t(kActionBackup));
    return result;
}

// Builds the file name from the decoded database name, with a suffix chosen by the resource flag.
// Colons and slashes become underscores, as a slash would point into another folder: "a/b" gives
// "a_b.pdb".
QString SafestowConduit::backupFileName(const CDbList &database)
{
    QString name = KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(nameBytes(database));
    name += (database.m_DbFlags & kResourceDB) ? QStringLiteral(".prc") : QStringLiteral(".pdb");
    name.replace(QLatin1Char(':'), QLatin1Char('_'));
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name;
}

int32_t SafestowConduit::readLocalFileHeader(const QString &path, DatabaseHdrType &header)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -43;
    uint8_t bytes[80] = {};
    // Reads 80 bytes although 78 are decoded. Files written here have at least 80, the fixed
    // header plus two bytes after the entry list, so a shorter one is refused.
    if (file.read(reinterpret_cast<char *>(bytes), sizeof bytes) != qint64(sizeof bytes))
        return -39;
    KxLoadDatabaseHdr(bytes, header);
    // The fields leave the file in big-endian order and are swapped so that they compare directly
    // with the handheld's values.
    KxSwapDatabaseHdr(header);
    return 0;
}

// Copies one database, or recognises that its file is current. True means that a valid file is in
// place and listed as kept; false means that mLastError is set and that an earlier file, if there
// was one, remains.
bool SafestowConduit::processCurrentFile(const CDbList &database)
{
    SyncManager *sync = SyncManager::manager();
    mRemoteDB = database;
    const QString fileName = backupFileName(database);
    const QString path = mBackupDirectory + QLatin1Char('/') + fileName;

    // The handheld changes a database's modification number with every
    // change: a file of the same database with the same date and number
    // holds what the handheld holds, and is not written again.
    DatabaseHdrType local{};
    const bool haveOld = QFileInfo(path).isFile();
    // The header is read before its fields are compared. A file that is missing, unreadable or
    // different in one of the five values is copied again.
    if (haveOld && readLocalFileHeader(path, local) == 0 && local.modificationDate == database.m_ModDate &&
        local.modificationNumber == database.m_ModNumber && local.creationDate == database.m_CreateDate &&
        local.type == database.m_DbType && local.creator == database.m_Creator) {
        mBackedUpFilesArray << fileName;
        return true;
    }

    // A failed copy keeps the earlier file: it is still the best copy there
    // is, and it stays protected from archiving.
    const auto failed = [&](uint32_t error) {
        // A failure without a code gets a general one, so the caller does not see an error of
        // zero.
        mLastError = error != 0 ? error : kSyncErrSystem;
        // Zero stands for no open database. The handle is cleared after each close, so this
        // cleanup cannot close it twice.
        if (mRemoteDBHandle != 0)
            sync->closeDB(mRemoteDBHandle);
        mRemoteDBHandle = 0;
        if (haveOld && QFileInfo(path).isFile())
            mBackedUpFilesArray << fileName;
        return false;
    };

    // A single file copied outside a backup run gets its buffer here.
    if (mRemoteRecordData.empty()) {
        try {
            mRemoteRecordData.assign(kRecordBufferSize, 0);
        } catch (const std::bad_alloc &) {
            return failed(kSyncErrDesktopOutOfMemory);
        }
    }

    const uint8_t mode = (database.m_DbFlags & (kResourceDB | kReadOnlyDB)) ? 0x80 : 0xC0;
    // A folder under the file's name would make the final rename fail.
    if (QFileInfo(path).isDir())
        removeItem(path);
    // The copy's file comes first: with nowhere to put it, the database is
    // not opened at all.
    const QString partial = mBackupDirectory + QStringLiteral("/.") + fileName + QStringLiteral(".partial");
    // The partial file lies in the same folder as its target, so the rename stays on one file
    // system and needs no second copy.
    QFile file(partial);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        noteWriteFailure(path);
        return failed(uint32_t(kFileWriteError));
    }
    const auto failedWithPartial = [&](uint32_t error) {
        // The file is closed before it is deleted, so no buffered data is written to it
        // afterwards.
        file.close();
        QFile::remove(partial);
        return failed(error);
    };
    // One message opens the database and reads its information with the
    // record count and both block sizes, and each block it has, so a block
    // the database lacks costs no request. A handheld that cannot answer
    // the information (older ones lack the request) is counted the plain
    // way, and both blocks are asked for.
    SyncManager::OpenedDatabase opened;
    if (const uint32_t openError = sync->openDBReadingInfo(nameBytes(database).constData(), mode, kBlockBufferSize,
                                                           &opened))
        return failedWithPartial(openError);
    const uint8_t handle = opened.handle;
    // Stored before the next step that can fail, so that the failure path closes the database.
    mRemoteDBHandle = handle;
    uint16_t count = 0;
    // Blocks remembered from the previous database would otherwise be written into this one's
    // file.
    mKnownAppInfo.reset();
    mKnownSortInfo.reset();
    if (opened.infoResult == 0) {
        mKnownAppInfo = opened.appInfo;
        mKnownSortInfo = opened.sortInfo;
    }
    // The file's count has 16 bits. A reported number above 0xFFFF is not cut down; the separate
    // count request is used instead.
    if (opened.infoResult == 0 && opened.info.dwNumRecords <= 0xFFFF) {
        count = uint16_t(opened.info.dwNumRecords);
    } else if (const uint32_t counted = sync->getDBRecordCount(handle, &count)) {
        return failedWithPartial(counted);
    }
    mRecordCount = count;
    mRemoteDB.m_RecCount = count;

    const int32_t error = processDBHeader(file);
    // Write errors can surface only when Qt empties its buffer, so the flush comes before the
    // close that moves the backup date.
    const bool flushed = file.flush();
    // Only errors of the desktop's disk are noted here; an error from the handheld is returned
    // without a note.
    if (error == kFileWriteError || (error == 0 && !flushed))
        noteWriteFailure(path);
    file.close();
    // Only a complete copy may move the handheld's backup date on.
    const uint32_t closed = error == 0 && flushed ? sync->closeDBEx(handle, 0x80) : sync->closeDB(handle);
    mRemoteDBHandle = 0;
    bool renamed = false;
    if (error == 0 && flushed && closed == 0) {
        // std::rename replaces an existing file in one step, so the earlier backup stays until the
        // new one takes its place. QFile::rename would refuse the existing target.
        renamed = std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) == 0;
        if (!renamed)
            noteWriteFailure(path);
    }
    if (!renamed) {
        QFile::remove(partial);
        // The earliest cause is reported: the copy's error, then the close's, then the write error
        // for a failed flush or rename.
        return failed(error != 0 ? uint32_t(error) : closed != 0 ? closed : uint32_t(kFileWriteError));
    }
    LogManager::manager()->addEntryToCurrentUser(QStringLiteral("   Backed up ") + QString::fromLatin1(nameBytes(database)),
                                                 -1, false);
    (void)Kx::FinderInfo::write(path, Kx::FinderInfo{code("Gld0"), code("Crvc"), 0});
    mBackedUpFilesArray << fileName;
    return true;
}

// Writes the complete file: header and blocks first, then the records or resources, then the
// header again. The entry list can be filled only while the records are read, because each offset
// depends on the sizes before it.
int32_t SafestowConduit::processDBHeader(QFile &file)
{
    SyncManager *sync = SyncManager::manager();
    mAppInfoSize = 0;
    mSortInfoSize = 0;
    mRemoteFileSize = 0;
    file.seek(0);

    const auto readBlock = [&](bool appInfo, std::vector<uint8_t> &block) -> int32_t {
        // A block that arrived with the opening answer is used without another request. A block
        // the database lacks comes out empty and is not an error, on this path as on the one
        // below.
        if (const std::optional<SyncManager::OpenedDatabase::Block> &known = appInfo ? mKnownAppInfo : mKnownSortInfo) {
            block.clear();
            if (!known->read || known->result == kSyncErrNotFound)
                return 0;
            if (known->result != 0)
                return int32_t(known->result);
            block.assign(known->bytes.begin(), known->bytes.end());
            return 0;
        }
        block.assign(kBlockBufferSize, 0);
        CDbGenInfo info{};
        std::memcpy(info.m_FileName, mRemoteDB.m_Name, sizeof info.m_FileName);
        info.m_TotalBytes = kBlockBufferSize;
        info.m_pBytes = block.data();
        const uint32_t error = appInfo ? sync->readDBAppInfoBlock(mRemoteDBHandle, &info)
                                       : sync->readDBSortInfoBlock(mRemoteDBHandle, &info);
        if (error == kSyncErrNotFound) {
            block.clear();
            return 0;
        }
        if (error != 0)
            return int32_t(error);
        // The buffer was allocated at full size, so it is cut to the bytes received; its length is
        // later used as the block's size in the file.
        block.resize(std::min<size_t>(info.m_BytesRead, kBlockBufferSize));
        return 0;
    };
    if (const int32_t error = readBlock(true, mAppInfo))
        return error;
    if (const int32_t error = readBlock(false, mSortInfo))
        return error;
    mAppInfoSize = int32_t(mAppInfo.size());
    mSortInfoSize = int32_t(mSortInfo.size());

    const bool resource = mRemoteDB.m_DbFlags & kResourceDB;
    // The 80 are the 78 header bytes and two zero bytes after the entry list. Three records give
    // 80 + 24 = 104 bytes, three resources 80 + 30 = 110.
    mDBHeaderSize = 80 + mRecordCount * (resource ? 10 : 8);
    std::vector<uint8_t> header(size_t(mDBHeaderSize), 0);

    DatabaseHdrType h{};
    std::memcpy(h.name, mRemoteDB.m_Name, sizeof h.name);
    // The last byte is forced to zero, so the stored name is terminated even if the handheld's
    // name fills the field.
    h.name[31] = 0;
    h.attributes = mRemoteDB.m_DbFlags;
    h.version = mRemoteDB.m_Version;
    h.creationDate = mRemoteDB.m_CreateDate;
    h.modificationDate = mRemoteDB.m_ModDate;
    // The file records the state it copies: an unchanged database is
    // recognised by this date at the next sync.
    h.lastBackupDate = mRemoteDB.m_ModDate;
    h.modificationNumber = mRemoteDB.m_ModNumber;
    // Zero marks a missing block. With three records and a 512-byte first block, that block starts
    // at 104 and the sort block at 616; without the first block, the sort block starts at 104.
    h.appInfoID = mAppInfoSize > 0 ? uint32_t(mDBHeaderSize) : 0;
    h.sortInfoID = mSortInfoSize > 0 ? uint32_t(mDBHeaderSize + mAppInfoSize) : 0;
    h.type = mRemoteDB.m_DbType;
    h.creator = mRemoteDB.m_Creator;
    h.recordList.numRecords = mRecordCount;

    const auto writeHeader = [&]() -> int32_t {
        // Only a copy is swapped. The header is written twice, and swapping h itself would put the
        // second one back into host order.
        DatabaseHdrType big = h;
        KxSwapDatabaseHdr(big);
        KxStoreDatabaseHdr(big, header.data());
        if (!file.seek(0) || !writeAll(file, header.data(), qint64(header.size())) ||
            !writeAll(file, mAppInfo.data(), qint64(mAppInfo.size())) ||
            !writeAll(file, mSortInfo.data(), qint64(mSortInfo.size())))
            return kFileWriteError;
        return 0;
    };
    // This first pass reserves the space with an empty entry list and leaves the file position
    // where the first record goes.
    if (const int32_t error = writeHeader())
        return error;
    const int32_t error = resource ? processResourceEntries(header, file) : processRecordEntries(header, file);
    if (error != 0)
        return error;
    // The second pass starts again at the front and overwrites the empty entries with the ones now
    // filled in; the sizes are the same, so no record is touched.
    return writeHeader();
}

// Appends the records in index order and fills each one's 8-byte entry in header, which the caller
// writes afterwards. The first error ends the copy, since a file with a record missing would not
// be a backup.
int32_t SafestowConduit::processRecordEntries(std::vector<uint8_t> &header, QFile &file)
{
    SyncManager *sync = SyncManager::manager();
    uint32_t offset = uint32_t(mDBHeaderSize + mAppInfoSize + mSortInfoSize);
    for (uint16_t i = 0; i < mRecordCount; ++i) {
        uint32_t id = 0;
        int16_t attributes = 0;
        int16_t category = 0;
        const uint8_t *data = nullptr;
        uint32_t size = 0;
        QByteArray body;
        if (mLargeRecordSupport) {
            uint32_t total = 0;
            // The first request is limited to the usual buffer size but also returns the record's
            // full size. Only a larger record costs a second request, this time for all of it.
            uint32_t error = sync->dmReadRecordByIndex(mRemoteDBHandle, i, &id, 0, kRecordBufferSize, &body, &total,
                                                       &attributes, &category);
            if ((error == 0 || error == kSyncErrPartialRead) && total > kRecordBufferSize)
                error = sync->dmReadRecordByIndex(mRemoteDBHandle, i, &id, 0, total, &body, &total, &attributes,
                                                  &category);
            if (error != 0)
                return int32_t(error);
            // A record's bytes are its stated size, or the copy is not one.
            if (uint32_t(body.size()) != total)
                return int32_t(kSyncErrSystem);
            data = reinterpret_cast<const uint8_t *>(body.constData());
            size = uint32_t(body.size());
        } else {
            CRawRecordInfo info{};
            info.m_FileHandle = mRemoteDBHandle;
            info.m_RecIndex = i;
            // The older call writes into the shared buffer, so the bytes have to reach the file
            // before the next record is read.
            info.m_pBytes = mRemoteRecordData.data();
            info.m_TotalBytes = kBlockBufferSize;
            if (const uint32_t error = sync->readRecordByIndex(&info))
                return int32_t(error);
            // A stated size above the requested maximum cannot describe a whole record, so the
            // copy fails.
            if (info.m_RecSize > kBlockBufferSize)
                return int32_t(kSyncErrSystem);
            id = info.m_RecId;
            attributes = info.m_Attribs;
            category = info.m_CatId;
            data = mRemoteRecordData.data();
            size = info.m_RecSize;
        }
        // Entries start right after the 78 header bytes: the third one, index 2, lies at 78 + 16 =
        // 94.
        uint8_t *entry = header.data() + kHeaderFixedSize + 8 * size_t(i);
        putBig32(entry, offset);
        // The byte joins the upper four attribute bits with the category in the lower four, and
        // attribute bit 0x08 also sets 0x80. Attributes 0x48 with category 3 give 0x40 + 0x80 + 3
        // = 0xC3.
        entry[4] = uint8_t((attributes & 0xF0) | ((attributes & 0x08) ? 0x80 : 0) | (category & 0x0F));
        // An entry has room for three identifier bytes, so the top one is dropped: 0x00123456 is
        // stored as 12 34 56.
        entry[5] = uint8_t(id >> 16);
        entry[6] = uint8_t(id >> 8);
        entry[7] = uint8_t(id);
        if (!seekTo(file, offset) || !writeAll(file, data, size))
            return kFileWriteError;
        // The next record follows without a gap. An empty record adds nothing, so its entry and
        // the next one hold the same offset.
        offset += size;
        mRemoteFileSize += int32_t(size);
    }
    return 0;
}

// Does for resources what processRecordEntries does for records, with 10-byte entries that hold
// type, number and offset instead of attributes and a record identifier.
int32_t SafestowConduit::processResourceEntries(std::vector<uint8_t> &header, QFile &file)
{
    SyncManager *sync = SyncManager::manager();
    uint32_t offset = uint32_t(mDBHeaderSize + mAppInfoSize + mSortInfoSize);
    for (uint16_t i = 0; i < mRecordCount; ++i) {
        uint32_t type = 0;
        uint16_t id = 0;
        const uint8_t *data = nullptr;
        uint32_t size = 0;
        QByteArray body;
        if (mLargeRecordSupport) {
            uint32_t total = 0;
            uint32_t error = sync->dmReadResource(mRemoteDBHandle, i, 0, kRecordBufferSize, &body, &type, &id, &total);
            // A partial answer is acceptable only as the sign of a larger resource; the second
            // request then asks for its full size, and an error left after that ends the copy.
            if ((error == 0 || error == kSyncErrPartialRead) && total > kRecordBufferSize)
                error = sync->dmReadResource(mRemoteDBHandle, i, 0, total, &body, &type, &id, &total);
            if (error != 0)
                return int32_t(error);
            if (uint32_t(body.size()) != total)
                return int32_t(kSyncErrSystem);
            data = reinterpret_cast<const uint8_t *>(body.constData());
            size = uint32_t(body.size());
        } else {
            CRawRecordInfo info{};
            info.m_FileHandle = mRemoteDBHandle;
            info.m_RecIndex = i;
            info.m_pBytes = mRemoteRecordData.data();
            info.m_TotalBytes = kBlockBufferSize;
            if (const uint32_t error = sync->readResRecordByIndex(&info, 1))
                return int32_t(error);
            if (info.m_RecSize > kBlockBufferSize)
                return int32_t(kSyncErrSystem);
            // On this call the type comes back in the record identifier and the resource's number
            // in the index field, replacing the index that was passed in. The loop therefore
            // counts with i and not with the struct.
            type = info.m_RecId;
            id = info.m_RecIndex;
            data = mRemoteRecordData.data();
            size = info.m_RecSize;
        }
        uint8_t *entry = header.data() + kHeaderFixedSize + 10 * size_t(i);
        putBig32(entry, type);
        entry[4] = uint8_t(id >> 8);
        entry[5] = uint8_t(id);
        // The offset comes last here, whereas a record's entry begins with it. The third entry
        // starts at 78 + 20 = 98, so its offset lies at 104.
        putBig32(entry + 6, offset);
        if (!seekTo(file, offset) || !writeAll(file, data, size))
            return kFileWriteError;
        offset += size;
        mRemoteFileSize += int32_t(size);
    }
    return 0;
}
