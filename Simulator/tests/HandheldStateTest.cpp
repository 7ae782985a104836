/*
 * Builds handheld folders in temporary directories and checks what loading and saving do to them.
 * Some tests let HandheldCreator write a whole folder, while the fixture class fills a RAM folder
 * with copies of real database files. From there HandheldState loads the folder into memory, the
 * tests edit that state, and save() carries the edits back to disk, where the files are read
 * again. The remaining tests need no folder: they decode generated records byte by byte or map
 * card paths to host paths.
 */
#include "HandheldCreator.h"
#include "HandheldState.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QMap>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace HandheldSim;

namespace {

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look the
// same to the caller.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(HandheldCreator, writesAHandheldThatLoads)
{
    QTemporaryDir dir;
    // HH does not exist yet inside the new temporary directory, so the creator starts from an
    // unused path.
    const QString hh = dir.filePath(QStringLiteral("HH"));
    const auto created = HandheldCreator::create(hh);
    ASSERT_TRUE(created) << created.message().toStdString();

    auto loaded = HandheldState::load(hh);
    ASSERT_TRUE(loaded) << loaded.message().toStdString();
    HandheldState state = std::move(loaded).value();
    ASSERT_GE(state.databases.size(), 5);
    EXPECT_EQ(state.profile.user.name, QByteArray("Pat Garner"));
    ASSERT_EQ(state.volumes.size(), 1);
    EXPECT_EQ(state.volumes.front().label, QStringLiteral("SIMCARD"));

    struct Expected {
        const char *name;
        const char *creator;
        int minimumRecords;
    };
    for (const Expected &e : {Expected{"AddressDB", "addr", 24}, Expected{"DatebookDB", "date", 20},
                              Expected{"ToDoDB", "todo", 16}, Expected{"MemoDB", "memo", 12}}) {
        HandheldDatabase *db = state.findDatabase(e.name);
        ASSERT_NE(db, nullptr) << e.name;
        EXPECT_EQ(db->file.creator, fourCharCode(e.creator));
        EXPECT_EQ(db->file.type, fourCharCode("DATA"));
        EXPECT_TRUE(db->file.attributes & PalmDatabaseFile::BackupAttribute) << e.name;
        EXPECT_GE(db->file.records.size(), e.minimumRecords) << e.name;
        ASSERT_TRUE(db->file.appInfo.has_value());
        // Skips the two bytes ahead of the category names and reads the first name. The explicit
        // length 8 makes the NUL after the seven letters part of the comparison.
        EXPECT_EQ(db->file.appInfo->mid(2, 8), QByteArray("Unfiled\0", 8)) << e.name;
        // A never-synced handheld: every record is dirty, IDs are unique.
        QSet<quint32> ids;
        for (const PalmRecordEntry &r : db->file.records) {
            EXPECT_TRUE(r.attributes & 0x40) << e.name;
            ids.insert(r.uniqueId);
        }
        // The set drops duplicates, so its size equals the record count only if no ID repeats.
        EXPECT_EQ(ids.size(), db->file.records.size()) << e.name;
    }
    const HandheldDatabase *app = state.findDatabase("Corvane");
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->file.isResourceDatabase());
    EXPECT_EQ(app->file.creator, fourCharCode("CORV"));
    const HandheldDatabase *rom = state.findDatabase("Memo Pad");
    ASSERT_NE(rom, nullptr);
    EXPECT_TRUE(rom->isInRom);
}

TEST(HandheldCreator, refusesAFolderInUse)
{
    QTemporaryDir dir;
    QFile keep(dir.filePath(QStringLiteral("keep.txt")));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("mine");
    keep.close();
    // The target is the directory that already holds keep.txt. Refusal must leave that file's
    // content alone and must not leave a half-made RAM folder behind.
    EXPECT_FALSE(HandheldCreator::create(dir.path()));
    EXPECT_EQ(readAll(keep.fileName()), QByteArray("mine"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("RAM"))));
}

TEST(HandheldCreator, memoRecordsFollowTheMemoFormat)
{
    const PalmDatabaseFile memo = HandheldCreator::memoDatabase();
    bool sawArchived = false;
    for (const PalmRecordEntry &r : memo.records) {
        // An empty record would slip through the next check, since indexOf gives -1 and size - 1
        // is also -1. For "Hi" plus NUL, both sides are 2.
        ASSERT_FALSE(r.data.isEmpty());
        EXPECT_EQ(r.data.indexOf('\0'), r.data.size() - 1); // text, then one NUL
        sawArchived |= bool(r.attributes & 0x80);
    }
    EXPECT_TRUE(sawArchived);
}

// Each test gets its own instance, and so its own copy of the fixture databases to change. The
// temporary directory is removed when the instance is destroyed.
class HandheldFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mHandheld = mDir.filePath(QStringLiteral("HH"));
        ASSERT_TRUE(QDir().mkpath(mHandheld + QStringLiteral("/RAM")));
        const QDir fixtures(Kx::Test::testDataDir() + QStringLiteral("/pdb"));
        for (const QString &name : fixtures.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(fixtures.filePath(name), ram(name)));
    }
    QString ram(const QString &name) const { return mHandheld + QStringLiteral("/RAM/") + name; }

    QTemporaryDir mDir;
    QString mHandheld;
};

TEST_F(HandheldFolder, realDatabasesSurviveASaveByteForByte)
{
    const QStringList names = QDir(mHandheld + QStringLiteral("/RAM")).entryList(QDir::Files);
    QMap<QString, QByteArray> before;
    for (const QString &name : names)
        before.insert(name, readAll(ram(name)));
    auto state = HandheldState::load(mHandheld);
    ASSERT_TRUE(state) << state.message().toStdString();
    HandheldState s = std::move(state).value();
    // Each file in RAM must yield exactly one database, with none skipped or added.
    EXPECT_EQ(s.databases.size(), names.size());
    // Saving the databases as loaded, even when marked changed, keeps their bytes.
    for (HandheldDatabase &db : s.databases)
        db.isModified = true;
    ASSERT_TRUE(s.save());
    for (const QString &name : names)
        EXPECT_EQ(readAll(ram(name)), before.value(name)) << name.toStdString();
}

TEST_F(HandheldFolder, changesAndDeletionsReachTheFiles)
{
    HandheldState s = HandheldState::load(mHandheld).value();
    HandheldDatabase *todo = s.findDatabase("ToDoDB");
    ASSERT_NE(todo, nullptr);
    todo->file.records.append({0x40, 0x123456, QByteArray::fromHex("ffff01") + QByteArray("Added\0", 7)});
    todo->isModified = true;
    for (qsizetype i = 0; i < s.databases.size(); ++i) {
        if (s.databases[i].file.name() == "MemoDB")
            s.removeDatabase(i);
    }
    PalmDatabaseFile fresh;
    // The slash cannot be part of a file name, so the saved file is expected as New_Database.pdb.
    fresh.setName("New/Database");
    s.addDatabase(fresh);
    ASSERT_TRUE(s.save());

    EXPECT_FALSE(QFileInfo::exists(ram(QStringLiteral("MemoDB.pdb"))));
    EXPECT_TRUE(QFileInfo::exists(ram(QStringLiteral("New_Database.pdb"))));
    const auto back = PalmDatabaseFile::readFile(ram(QStringLiteral("ToDoDB.pdb")));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->records.back().uniqueId, 0x123456u);
    EXPECT_TRUE(HandheldState::load(mHandheld));
}

TEST_F(HandheldFolder, malformedDatabaseIsRefusedByName)
{
    QFile broken(ram(QStringLiteral("Broken.pdb")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // 40 bytes are fewer than the 78-byte header of a Palm database, so parsing cannot get past
    // the header.
    broken.write(QByteArray(40, 'x'));
    broken.close();
    const auto state = HandheldState::load(mHandheld);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.code(), HandheldState::DatabaseError);
    EXPECT_TRUE(state.message().contains(QStringLiteral("Broken.pdb"))) << state.message().toStdString();
}

TEST(HandheldState, cardPathsStayOnTheirVolume)
{
    HandheldState state;
    const HandheldVolume volume{1, 1, QStringLiteral("CARD"), QStringLiteral("/hh/Cards/1/CARD")};
    EXPECT_EQ(state.hostPathOnVolume(volume, "/DCIM/a.jpg"), QStringLiteral("/hh/Cards/1/CARD/DCIM/a.jpg"));
    EXPECT_EQ(state.hostPathOnVolume(volume, "/"), QStringLiteral("/hh/Cards/1/CARD"));
    EXPECT_FALSE(state.hostPathOnVolume(volume, "/../../etc/passwd"));
    // The first ".." only cancels DCIM; the second climbs out of CARD, so the path must be refused
    // although it starts inside the volume.
    EXPECT_FALSE(state.hostPathOnVolume(volume, "/DCIM/../../x"));
    EXPECT_FALSE(state.hostPathOnVolume(volume, "relative/path"));
}

TEST(HandheldCreator, pimRecordsFollowTheirStandardLayouts)
{
    // Address: options, field flags, company offset, the present fields.
    const PalmRecordEntry address = HandheldCreator::addressDatabase().records.front();
    const QByteArray a = address.data;
    const quint32 flags = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(a.constData() + 4));
    EXPECT_EQ(flags & 0x7, 0x7u); // last name, first name, company
    const QList<QByteArray> fields = a.mid(9).split('\0');
    EXPECT_EQ(fields[0], QByteArray("Abbott"));
    EXPECT_EQ(fields[1], QByteArray("Ada"));
    // One more than the company's offset from the first field.
    EXPECT_EQ(quint8(a[8]), quint8(QByteArray("Abbott").size() + 1 + QByteArray("Ada").size() + 1 + 1));
    // The offset is 6 + 1 + 3 + 1 + 1 = 12, so the company starts at byte 9 + 12 - 1 = 20.
    EXPECT_EQ(a.mid(9 + quint8(a[8]) - 1).left(17), QByteArray("Northwind Traders"));

    // To Do: packed due date, completed bit and priority, text, note.
    const QByteArray t = HandheldCreator::toDoDatabase().records.front().data;
    // Seven bits hold the years since 1904, four the month and five the day. 3 December 2026 gives
    // 122, 12 and 3, packed as 0xF583.
    const quint16 due = qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(t.constData()));
    EXPECT_EQ(due >> 9, 2026 - 1904);
    EXPECT_EQ((due >> 5) & 0xF, 12);
    EXPECT_EQ(due & 0x1F, 3);
    // The mask removes the completed bit, so only the priority is compared.
    EXPECT_EQ(quint8(t[2]) & 0x7F, 1);
    EXPECT_EQ(t.mid(3).split('\0').first(), QByteArray("Renew passport"));

    // Date Book: times, packed date, flags; description after the alarm.
    const QByteArray e = HandheldCreator::datebookDatabase().records.front().data;
    EXPECT_EQ(quint8(e[0]), 8);
    EXPECT_EQ(quint8(e[6]) & 0x64, 0x64); // alarm, repeat, description
    // Skips 8 fixed bytes, 2 for the alarm and 8 for the repeat. The description starts at byte 18
    // only because both optional blocks are present, as the flags checked above show.
    EXPECT_EQ(e.mid(8 + 2 + 8).split('\0').first(), QByteArray("Team meeting"));
}
