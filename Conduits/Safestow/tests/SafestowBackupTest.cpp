// Backup files written against the fake monitor's handheld, and the
// rotation and archiving of a whole backup sync.

#include "SafestowConduit.h"

#include "Bundle.h"
#include "FakeMonitor.h"
#include "KxConduitAccessor.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "TestEnvironment.h"
#include "UserManager.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

namespace {

// The spaces only group the fields of an expected file for the reader and are dropped before
// decoding.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The marker keeps a file that cannot be opened apart from an empty one, so a comparison fails
// with a telling text.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A failed ASSERT leaves only this helper; the calling test records the failure but runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Describes a database as the sync's list does. Version, dates and modification number equal those
// of memos() and tool(), so the list and the fake handheld agree unless a test changes one of
// them.
CDbList entry(const char *name, uint32_t type, uint32_t creator, uint16_t flags)
{
    CDbList db{};
    // The struct is zeroed and one byte is held back, so the name stays terminated even when it is
    // cut.
    std::strncpy(db.m_Name, name, sizeof db.m_Name - 1);
    db.m_DbType = type;
    db.m_Creator = creator;
    db.m_DbFlags = flags;
    db.m_Version = 1;
    db.m_CreateDate = 0x11111111;
    db.m_ModDate = 0x22222222;
    db.m_BackupDate = 0;
    db.m_ModNumber = 5;
    return db;
}

// The name holds both ":" and "/", so each copy of this database also exercises the replacement in
// the file name.
FakeMonitor::Database memos()
{
    FakeMonitor::Database db;
    db.name = "Memo:Pad/DB";
    db.type = fourCharCode("DATA");
    db.creator = fourCharCode("memo");
    db.flags = 0x0008;
    db.version = 1;
    db.createDate = 0x11111111;
    db.modDate = 0x22222222;
    db.modNumber = 5;
    db.appInfo = "AI";
    // Dirty and archived in category 3; secret in category 15.
    db.records << FakeMonitor::Record{0x123456, 0x48, 3, "ab"} << FakeMonitor::Record{0x000102, 0x10, 15, "xyz"};
    return db;
}

// A resource database: bit 0x0001 is set in the flags, and its file ends in ".prc". It has no app
// info, so that offset stays 0 in the expected file.
FakeMonitor::Database tool()
{
    FakeMonitor::Database db;
    db.name = "Tool";
    db.type = fourCharCode("appl");
    db.creator = fourCharCode("tool");
    db.flags = 0x0001;
    db.version = 1;
    db.createDate = 0x11111111;
    db.modDate = 0x22222222;
    db.modNumber = 5;
    db.resources << FakeMonitor::Resource{fourCharCode("code"), 1, "RSRC"} << FakeMonitor::Resource{fourCharCode("tAIN"), 1000, "T"};
    // The fake monitor counts a database's records, even for a resource
    // database; two placeholders make it count the two resources.
    db.records << FakeMonitor::Record{} << FakeMonitor::Record{};
    return db;
}


class SafestowBackupTest : public ::testing::Test
{
protected:
    // mIdentity is declared first, so the main bundle's identity is set before the monitor and the
    // conduit are built and lasts until both are destroyed.
    SafestowBackupTest()
        : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Test")))
    {
    }

    void SetUp() override
    {
        // The fake monitor is reached over a private session bus; without one the test stops here
        // with a clear message instead of failing later in a call.
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        monitor.addDatabase(memos());
        monitor.addDatabase(tool());
        // The fake handheld keeps no sort-info blocks.
        monitor.failWith("readDBSortInfoBlock:inInfo:data:outInfo:", 0x4003);
        ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
        ASSERT_TRUE(backups.isValid());
        conduit.setBackupDirectory(backups.path());
    }
    void TearDown() override
    {
        // The manager is reached through a static accessor and would outlive the fixture. It is
        // released for each test, before the monitor it worked with stops.
        SyncManager::releaseManager();
        monitor.stop();
    }
    QString path(const char *name) const { return backups.path() + QLatin1Char('/') + QLatin1String(name); }

    Kx::ScopedMainBundle mIdentity;
    FakeMonitor monitor;
    QTemporaryDir backups;
    SafestowConduit conduit;
};

// The name field is 32 bytes, filled up with zeros: the 11 characters of "Memo:Pad/DB" are
// followed by 21 of them.
QByteArray nameField(const char *name)
{
    QByteArray field(name);
    field.resize(32, '\0');
    return field;
}

// The offsets follow from the layout: a 78-byte header, two 8-byte entries and 2 bytes of padding
// put the app info at 96 (0x60), the first record at 98 (0x62) and the second at 100 (0x64).
// Attributes 0x48 with category 3 become 0xC3, since 0x08 is written as 0x80 and 0x40 stays. The
// third date is the backup date: it equals the modification date although entry() gives 0.
const QByteArray kMemoPdb = nameField("Memo:Pad/DB") + hex(
    "0008 0001 11111111 22222222 22222222 00000005"                     // attrs, version, dates, mod number
    "00000060 00000000 44415441 6d656d6f 00000000"                      // app info at H, no sort info, type, creator, seed
    "00000000 0002"                                                     // next list, entries
    "00000062 c3 123456"                                                // archived shows as deleted, category 3
    "00000064 1f 000102"                                                // secret, category 15
    "0000"                                                              // pad
    "4149"                                                              // app info
    "6162 78797a");

// Resource entries take 10 bytes, so 78 + 20 + 2 puts the first resource at 100 (0x64) and the
// second, after 4 bytes of data, at 104 (0x68). The id 1000 appears as 03e8.
const QByteArray kToolPrc = nameField("Tool") + hex(
    "0001 0001 11111111 22222222 22222222 00000005"
    "00000000 00000000 6170706c 746f6f6c 00000000"
    "00000000 0002"
    "636f6465 0001 00000064"
    "7441494e 03e8 00000068"
    "0000"
    "52535243 54");

TEST_F(SafestowBackupTest, databasesBecomeStandardFiles)
{
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "large records" : "classic records");
        conduit.setLargeRecordSupport(large);
        EXPECT_TRUE(conduit.processCurrentFile(entry("Memo:Pad/DB", fourCharCode("DATA"), fourCharCode("memo"), 0x0008)));
        EXPECT_TRUE(conduit.processCurrentFile(entry("Tool", fourCharCode("appl"), fourCharCode("tool"), 0x0001)));
        // Compared as hex text, so a mismatch prints readable bytes.
        EXPECT_EQ(readFile(path("Memo_Pad_DB.pdb")).toHex().toStdString(), kMemoPdb.toHex().toStdString());
        EXPECT_EQ(readFile(path("Tool.prc")).toHex().toStdString(), kToolPrc.toHex().toStdString());
        // Hidden files are listed too, because a partial copy has a name that starts with a dot.
        EXPECT_EQ(QDir(backups.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{"Memo_Pad_DB.pdb", "Tool.prc"}))
            << "no partial file is left behind";
    }
    // A database is added to the list on each successful call, so two passes leave two entries.
    EXPECT_EQ(conduit.backedUpFiles().count(QStringLiteral("Tool.prc")), 2);
}

// The modification date and number decide: a database with both as its
// file has them is not read again (whatever its backup date), one with
// either changed is copied anew.
TEST_F(SafestowBackupTest, unchangedDatabaseIsNotReadAgain)
{
    CDbList db = entry("Memo:Pad/DB", fourCharCode("DATA"), fourCharCode("memo"), 0x0008);
    ASSERT_TRUE(conduit.processCurrentFile(db));
    const QDateTime written = QFileInfo(path("Memo_Pad_DB.pdb")).lastModified();
    // One backup date is later than the modification date and the other is 0. Neither may cause a
    // read, which shows that this field plays no part in the decision.
    for (const uint32_t backupDate : {0x22222223u, 0u}) {
        db.m_BackupDate = backupDate;
        monitor.resetCounts();
        EXPECT_TRUE(conduit.processCurrentFile(db));
        // Not a single call reaches the handheld: the decision rests on the list entry and the
        // header of the local file.
        EXPECT_EQ(monitor.totalCount(), 0);
    }
    // The first copy and the two passes that kept the file each count, so archiving would not
    // mistake a kept file for one whose database is gone.
    EXPECT_EQ(conduit.backedUpFiles().count(QStringLiteral("Memo_Pad_DB.pdb")), 3);
    EXPECT_EQ(QFileInfo(path("Memo_Pad_DB.pdb")).lastModified(), written);

    struct Change {
        const char *name;
        void (*apply)(CDbList &);
    };
    for (const Change &change : {Change{"number", [](CDbList &d) { ++d.m_ModNumber; }},
                                 Change{"date", [](CDbList &d) { ++d.m_ModDate; }}}) {
        SCOPED_TRACE(change.name);
        CDbList changed = db;
        change.apply(changed);
        monitor.resetCounts();
        EXPECT_TRUE(conduit.processCurrentFile(changed));
        EXPECT_EQ(monitor.count("openDB:rHandle:openMode:"), 1);
    }
}

TEST_F(SafestowBackupTest, failedCopyKeepsTheEarlierFile)
{
    // An earlier copy, of an earlier modification number.
    QByteArray old = kMemoPdb.left(78) + QByteArray("old");
    // The modification number is stored big-endian in bytes 48 to 51, so changing the last byte
    // turns 5 into 4. With equal numbers the file would be kept and no copy attempted.
    old[51] = 4;
    writeFile(path("Memo_Pad_DB.pdb"), old);
    // The failure comes after the database has been opened and its header information read, so a
    // copy is already under way and has to be given up.
    monitor.failWith("readRecordByIndex:data:outRecordInfo:", 0x4001);
    EXPECT_FALSE(conduit.processCurrentFile(entry("Memo:Pad/DB", fourCharCode("DATA"), fourCharCode("memo"), 0x0008)));
    EXPECT_EQ(readFile(path("Memo_Pad_DB.pdb")), old);
    EXPECT_TRUE(conduit.backedUpFiles().contains(QStringLiteral("Memo_Pad_DB.pdb")))
        << "the earlier file still counts as this database's backup";
    EXPECT_EQ(QDir(backups.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Memo_Pad_DB.pdb"});
    EXPECT_EQ(monitor.count("closeDBEx:bOptFlags:"), 0) << "the backup date stays where it was";
    // The database is still closed exactly once after the failure, so its handle is not left open
    // on the handheld.
    EXPECT_EQ(monitor.count("closeDB:"), 1);

    // Nothing earlier: nothing is left.
    EXPECT_FALSE(conduit.processCurrentFile(entry("Other", fourCharCode("DATA"), fourCharCode("memo"), 0x0008)));
    EXPECT_FALSE(QFile::exists(path("Other.pdb")));
}

TEST(SafestowFileName, separatorsBecomeUnderscores)
{
    EXPECT_EQ(SafestowConduit::backupFileName(entry("Memo:Pad/DB", 0, 0, 0)), QStringLiteral("Memo_Pad_DB.pdb"));
    // Bit 0x0001 of the flags alone selects ".prc"; type and creator are 0 in all three cases.
    EXPECT_EQ(SafestowConduit::backupFileName(entry("Memo:Pad/DB", 0, 0, 1)), QStringLiteral("Memo_Pad_DB.prc"));
    // The dots may stay, because without the slash the name can no longer lead out of the folder.
    EXPECT_EQ(SafestowConduit::backupFileName(entry("../x", 0, 0, 0)), QStringLiteral(".._x.pdb"));
}

// Loads the built bundle rather than the class linked into the test, so the name, the creator and
// the principal class are checked as a host finds them.
TEST(SafestowBundle, loadsAsTheConduitThatRunsLast)
{
    const auto accessor =
        KxConduitAccessor::create(QStringLiteral(SAFESTOW_BUNDLE), {}, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_TRUE(accessor);
    EXPECT_EQ(accessor->name(), QStringLiteral("Safestow Conduit"));
    EXPECT_EQ(accessor->creatorID(), SafestowConduit::kCreator);
    EXPECT_TRUE(accessor->cocoaConduit()) << "made through its principal class";
}

// Whole backup syncs through the conduit's entry point.
class SafestowSyncTest : public SafestowBackupTest
{
protected:
    // Adds what a whole sync needs to the base fixture: card information from the handheld, a user
    // with a folder of its own, and the list of databases that the sync properties carry.
    void SetUp() override
    {
        SafestowBackupTest::SetUp();
        monitor.setServesCardInfo(true);
        UserManager *users = UserManager::defaultManager();
        ASSERT_EQ(users->addUser(QStringLiteral("Ada")), 0);
        ASSERT_EQ(users->copyUserDirectoryString(0, &userDirectory), 0);
        list = {entry("Memo:Pad/DB", fourCharCode("DATA"), fourCharCode("memo"), 0x0008),
                entry("Tool", fourCharCode("appl"), fourCharCode("tool"), 0x0001)};
        // The properties point into `list`. A test that adds entries must rebuild `pointers`,
        // because growing the vector can move its elements.
        for (CDbList &db : list)
            pointers.push_back(&db);
        properties.m_RemoteDbList = pointers.data();
        properties.m_nRemoteCount = int32_t(pointers.size());
    }
    // Each sync gets a new conduit, so what carries over from one to the next is limited to files,
    // stored settings and shared managers. The backup folder is not set here; it comes from the
    // user's directory.
    int32_t sync()
    {
        SafestowConduit fresh;
        return fresh.openConduitWithProgress(nullptr, &properties);
    }
    static QString syncLog()
    {
        QString path;
        if (UserManager::defaultManager()->copyPathToLogString(0, &path) != 0)
            return {};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The log is read as UTF-16 and its first unit, the byte order mark, is skipped: a file of
        // 10 bytes has 5 units, of which 4 are text.
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(file.readAll().constData()) + 1,
                                  qsizetype(file.size() / 2) - 1);
    }
    QString user(const QString &relative) const { return userDirectory + QLatin1Char('/') + relative; }

    QString userDirectory;
    std::vector<CDbList> list;
    std::vector<CDbList *> pointers;
    CSyncProperties properties{};
};

TEST_F(SafestowSyncTest, previousBackupsRotateAndVanishedFilesAreArchived)
{
    ASSERT_EQ(UserManager::defaultManager()->setInteger(0, SafestowConduit::sectionName(),
                                                         QStringLiteral("Number of previous backups"), 2), 0);
    // An older Gone.pdb already lies in the archive, so the sync has to replace it when it moves
    // the newer file there.
    QDir().mkpath(user("Backups/Archive"));
    writeFile(user("Backups/Gone.pdb"), "first");
    writeFile(user("Backups/Archive/Gone.pdb"), "older");
    ASSERT_EQ(sync(), 0);
    EXPECT_EQ(readFile(user("Backups/Archive/Gone.pdb")), QByteArray("first"));
    EXPECT_FALSE(QFile::exists(user("Backups/Gone.pdb")));
    // The previous backup shows the folder as it was before this sync, so it still has the file
    // that was archived afterwards.
    EXPECT_EQ(readFile(user("Previous Backup 1/Gone.pdb")), QByteArray("first"));
    EXPECT_EQ(readFile(user("Backups/Memo_Pad_DB.pdb")).toHex(), kMemoPdb.toHex());
    const QString log = syncLog();
    EXPECT_TRUE(log.contains(QStringLiteral("   Archived Gone.pdb\n"))) << qPrintable(log);
    // The log gives the handheld's own name, with ":" and "/", not the file name made from it.
    EXPECT_TRUE(log.contains(QStringLiteral("   Backed up Memo:Pad/DB\n"))) << qPrintable(log);

    // Each of the next two syncs finds one extra file that marks its generation. The second puts
    // the state with Second.pdb into "Previous Backup 1"; the third moves that to 2 and puts the
    // state with Third.pdb into 1. The oldest state, with Gone.pdb, exceeds the limit of 2 and is
    // dropped.
    writeFile(user("Backups/Second.pdb"), "second");
    ASSERT_EQ(sync(), 0);
    writeFile(user("Backups/Third.pdb"), "third");
    ASSERT_EQ(sync(), 0);

    EXPECT_TRUE(QFile::exists(user("Previous Backup 1/Third.pdb")));
    EXPECT_TRUE(QFile::exists(user("Previous Backup 1/Memo_Pad_DB.pdb")));
    EXPECT_TRUE(QFile::exists(user("Previous Backup 2/Second.pdb")));
    EXPECT_FALSE(QFile::exists(user("Previous Backup 2/Third.pdb")));
    EXPECT_FALSE(QFile::exists(user("Previous Backup 3")));
    EXPECT_TRUE(QFile::exists(user("Backups/Archive/Third.pdb")));
}

TEST_F(SafestowSyncTest, noPreviousBackupsWithZeroAndAFileNamedBackupsIsReplaced)
{
    ASSERT_EQ(UserManager::defaultManager()->setInteger(0, SafestowConduit::sectionName(),
                                                         QStringLiteral("Number of previous backups"), 0), 0);
    // A plain file takes the place of the folder, so the sync must remove it before it can create
    // "Backups".
    writeFile(user("Backups"), "not a folder");
    ASSERT_EQ(sync(), 0);
    EXPECT_TRUE(QFileInfo(user("Backups")).isDir());
    EXPECT_FALSE(QFile::exists(user("Previous Backup 1")));
    EXPECT_TRUE(QFile::exists(user("Backups/Tool.prc")));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(user("Backups")).constData(), &info), 0);
    // The mask keeps the permission and special bits and drops the file type, so the comparison
    // covers exactly the mode 0755.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(SafestowSyncTest, chosenDatabases)
{
    // One entry for each reason to be left out: 0x000A is the backup bit 0x0008 with the read-only
    // bit 0x0002, "Plain" has no flag at all, and the last two carry the backup bit but have
    // creators that are excluded.
    list.push_back(entry("ReadOnly", fourCharCode("DATA"), fourCharCode("rdon"), 0x000A));
    list.push_back(entry("Plain", fourCharCode("DATA"), fourCharCode("plai"), 0));
    list.push_back(entry("Desk", fourCharCode("appl"), fourCharCode("vcDl"), 0x0008));
    list.push_back(entry("Emu", fourCharCode("DATA"), fourCharCode("a68k"), 0x0008));
    // The four new databases also exist on the fake handheld, so one that is missing from the
    // backup was left out by choice and not by a failed copy.
    for (auto it = list.end() - 4; it != list.end(); ++it) {
        FakeMonitor::Database db;
        db.name = it->m_Name;
        db.type = it->m_DbType;
        db.creator = it->m_Creator;
        db.flags = it->m_DbFlags;
        monitor.addDatabase(db);
    }
    // The insertions above may have moved the entries of `list`, so the pointers are collected
    // again.
    pointers.clear();
    for (CDbList &db : list)
        pointers.push_back(&db);
    properties.m_RemoteDbList = pointers.data();
    properties.m_nRemoteCount = int32_t(pointers.size());

    // Only files are listed, which leaves out the "Archive" folder, and sorting by name gives a
    // fixed order.
    const auto backedUp = [&] {
        return QDir(user("Backups")).entryList(QDir::Files, QDir::Name);
    };
    ASSERT_EQ(sync(), 0);
    EXPECT_EQ(backedUp(), (QStringList{"Memo_Pad_DB.pdb", "Tool.prc"}))
        << "marked for backup and writable, or an application";

    // The setting lifts the conditions on the flags, so "Plain" and "ReadOnly" join; the two
    // excluded creators stay out.
    ASSERT_EQ(UserManager::defaultManager()->setInteger(0, SafestowConduit::sectionName(),
                                                         QStringLiteral("Backup All Databases"), 1), 0);
    ASSERT_EQ(sync(), 0);
    EXPECT_EQ(backedUp(), (QStringList{"Memo_Pad_DB.pdb", "Plain.pdb", "ReadOnly.pdb", "Tool.prc"}))
        << "never the desktop link's own application nor the emulator's databases";
}

// Never delete on an error: without the handheld's whole list, or with a
// copy that failed, no file is taken for that of a database that went away.
TEST_F(SafestowSyncTest, aFailedListingOrCopyArchivesNothingAndNamesWhatWasNotBackedUp)
{
    QDir().mkpath(user("Backups"));
    writeFile(user("Backups/Gone.pdb"), "gone?");
    // A lost connection while the list is read: the sync returns that error, and the file that no
    // database claims must stay where it is.
    monitor.failWith("readSingleCardInfo:outData:", kSyncErrNoConnection);
    EXPECT_EQ(uint32_t(sync()), kSyncErrNoConnection);
    EXPECT_EQ(readFile(user("Backups/Gone.pdb")), QByteArray("gone?"));
    EXPECT_FALSE(QFile::exists(user("Backups/Archive/Gone.pdb")));

    monitor.failWith("readSingleCardInfo:outData:", kSyncErrNotFound);
    // Now each copy fails as well, because no database can be opened.
    monitor.failWith("openDB:rHandle:openMode:", kSyncErrNotFound);
    // With unchanged numbers the existing files would be kept without opening a database, and the
    // failure set above would never occur.
    for (CDbList &db : list)
        ++db.m_ModNumber; // changed since the copies the first sync made
    EXPECT_EQ(uint32_t(sync()), kSyncErrNotFound) << "the conduit answers that the backup failed";
    EXPECT_EQ(readFile(user("Backups/Gone.pdb")), QByteArray("gone?"));
    const QString log = syncLog();
    EXPECT_TRUE(log.contains(QStringLiteral("   Could not back up Memo:Pad/DB\n"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("   Could not back up Tool\n"))) << qPrintable(log);
}

// Without the card's information the backup may have missed databases:
// what the sync's own list names is still copied, and the sync hears of it.
TEST_F(SafestowSyncTest, anUnreadableStorageInfoIsLoggedAndFailsTheBackup)
{
    monitor.failWith("readSingleCardInfo:outData:", kSyncErrNotFound);
    // The error comes back although the copies succeed, so the caller can tell this run from a
    // complete backup.
    EXPECT_EQ(uint32_t(sync()), kSyncErrNotFound);
    EXPECT_TRUE(QFile::exists(user("Backups/Memo_Pad_DB.pdb")));
    const QString log = syncLog();
    EXPECT_TRUE(log.contains(QStringLiteral("The handheld's storage information could not be read"))) << qPrintable(log);
}

TEST_F(SafestowSyncTest, cancelKeepsFilesOfDatabasesNotReached)
{
    QDir().mkpath(user("Backups"));
    writeFile(user("Backups/Tool.prc"), "kept");
    writeFile(user("Backups/Gone.pdb"), "gone");
    // Sets the cancel bit before the sync starts, so no database is reached.
    SyncManager::manager()->setStatusBits(1);
    EXPECT_EQ(uint32_t(sync()), SafestowConduit::kCancelled);
    // Tool.prc belongs to a database that is still in the handheld's list. It keeps its old
    // content and is not archived, although this run never got to it.
    EXPECT_EQ(readFile(user("Backups/Tool.prc")), QByteArray("kept"));
    // The list itself was read in full, and no database in it claims this file, so it is archived
    // even though the sync was cancelled.
    EXPECT_TRUE(QFile::exists(user("Backups/Archive/Gone.pdb")));
}

// A host killed during a copy leaves its ".NAME.partial" file; the next
// backup removes those, and only those, before it keeps the previous backup.
TEST_F(SafestowSyncTest, partialFilesOfAKilledRunGoBeforeTheNextBackup)
{
    // A folder whose name fits the pattern; the removal is meant for plain files, so it must
    // survive.
    QDir().mkpath(user("Backups/.Folder.pdb.partial"));
    writeFile(user("Backups/Memo_Pad_DB.pdb"), "earlier backup");
    const QStringList leftovers{".Memo_Pad_DB.pdb.partial", ".Tool.prc.partial", ".Gone.pdb.partial"};
    for (const QString &name : leftovers)
        writeFile(user("Backups/" + name), "half");
    // Near misses of ".NAME.partial": no name at all, no name before the extension, an extension
    // other than the two of backups, something after "partial", and an ordinary hidden file.
    const QStringList others{".partial", ".pdb.partial", ".Notes.txt.partial",
                             ".Memo_Pad_DB.pdb.partial.keep", ".hidden"};
    for (const QString &name : others)
        writeFile(user("Backups/" + name), "not ours");
    // A link with a matching name has to stay as well, and so does the file it points to.
    QFile::link(user("Backups/Memo_Pad_DB.pdb"), user("Backups/.Link.pdb.partial"));

    ASSERT_EQ(sync(), 0);
    for (const QString &name : leftovers) {
        EXPECT_FALSE(QFile::exists(user("Backups/" + name))) << qPrintable(name);
        // A leftover found here would mean that the rotation ran before the removal.
        EXPECT_FALSE(QFile::exists(user("Previous Backup 1/" + name))) << qPrintable(name) << " was kept as a backup";
    }
    for (const QString &name : others)
        EXPECT_EQ(readFile(user("Backups/" + name)), QByteArray("not ours")) << qPrintable(name);
    EXPECT_TRUE(QFileInfo(user("Backups/.Folder.pdb.partial")).isDir());
    EXPECT_TRUE(QFileInfo(user("Backups/.Link.pdb.partial")).isSymLink());
    // The earlier file is kept in the previous backup while "Backups" gets the new copy, so both
    // steps ran in the right order after the removal.
    EXPECT_EQ(readFile(user("Previous Backup 1/Memo_Pad_DB.pdb")), QByteArray("earlier backup"));
    EXPECT_EQ(readFile(user("Backups/Memo_Pad_DB.pdb")).toHex(), kMemoPdb.toHex());
}

TEST_F(SafestowSyncTest, aRestoreWritesNothingToBackupsAndRevertsToBackup)
{
    UserManager *users = UserManager::defaultManager();
    // 1 is kActionRestore, the value that the settings sheet stores when Restore is confirmed and
    // OK is clicked.
    ASSERT_EQ(users->setUserPermSyncPreferences(0, SafestowConduit::kCreator, 1), 0);
    QDir().mkpath(user("Backups"));
    writeFile(user("Backups/Memo_Pad_DB.pdb"), "backed up");
    EXPECT_EQ(sync(), 0);
    EXPECT_EQ(readFile(user("Backups/Memo_Pad_DB.pdb")), QByteArray("backed up"));
    EXPECT_FALSE(QFile::exists(user("Previous Backup 1"))) << "a restore rotates nothing";
    EXPECT_FALSE(QFile::exists(user("Backups/Archive")));
    // No database is opened, so the restore run does not slip into the copying that a backup does.
    EXPECT_EQ(monitor.count("openDB:rHandle:openMode:"), 0);
    uint16_t action = 0;
    ASSERT_EQ(users->getUserPermSyncPreferences(0, SafestowConduit::kCreator, &action), 0);
    // The stored action is changed back by the sync itself, so the next one makes a backup without
    // the user opening the sheet.
    EXPECT_EQ(action, uint16_t(SafestowConduit::kActionBackup));
}

} // namespace
