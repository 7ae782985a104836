// A handheld backed up by one sync and restored into an empty handheld by
// the next: what comes back is what was there.

#include "SafestowConduit.h"

#include "Bundle.h"
#include "FakeMonitor.h"
#include "SyncManager.h"
#include "TestEnvironment.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A record database with the cases a backup could lose: ids out of numeric order, an empty body,
// the categories 0 and 15 at both ends of the four-bit range, and different attribute bits.
FakeMonitor::Database memos()
{
    FakeMonitor::Database db;
    db.name = "MemoDB";
    db.type = fourCharCode("DATA");
    db.creator = fourCharCode("memo");
    db.flags = 0x0008;
    db.version = 3;
    // The length is passed because the block contains NULs, and a plain literal would stop at the
    // first byte. It is 2 bytes plus two labels of 16 bytes each, 34 in all.
    db.appInfo = QByteArray("\x00\x0e" "Unfiled\0\0\0\0\0\0\0\0\0" "Business\0\0\0\0\0\0\0\0", 34);
    db.sortInfo = "SORT";
    db.records << FakeMonitor::Record{0x123456, 0x48, 3, "dirty and archived"}
               << FakeMonitor::Record{0x000102, 0x10, 15, "secret"}
               << FakeMonitor::Record{0x0a0b0c, 0x00, 0, "plain"}
               << FakeMonitor::Record{0x00beef, 0x40, 1, QByteArray()};
    return db;
}

// The resource counterpart of memos(): it holds typed, numbered resources, and the two blank
// records only make the monitor report the right count.
FakeMonitor::Database tool()
{
    FakeMonitor::Database db;
    db.name = "Tool";
    db.type = fourCharCode("appl");
    db.creator = fourCharCode("tool");
    db.flags = 0x0001;
    db.version = 1;
    db.resources << FakeMonitor::Resource{fourCharCode("code"), 1, "RSRC"}
                 << FakeMonitor::Resource{fourCharCode("tAIN"), 1000, "Tool"};
    // The fake monitor counts records, even for a resource database.
    db.records << FakeMonitor::Record{} << FakeMonitor::Record{};
    return db;
}

// Describes a database the way the sync properties list it. The structure starts zeroed and
// strncpy() leaves its last byte alone, so the name stays terminated even when it is cut. The
// dates and modification number are fillers that the test does not compare.
CDbList entry(const FakeMonitor::Database &db)
{
    CDbList list{};
    std::strncpy(list.m_Name, db.name.constData(), sizeof list.m_Name - 1);
    list.m_DbType = db.type;
    list.m_Creator = db.creator;
    list.m_DbFlags = db.flags;
    list.m_Version = db.version;
    list.m_CreateDate = 0x11111111;
    list.m_ModDate = 0x22222222;
    list.m_ModNumber = 5;
    return list;
}

// How a backup file keeps a record's attributes.
uint8_t stored(uint8_t attributes)
{
    // The lower half of the byte is needed for the category, so 0x08 survives only as 0x80. The
    // first memo's 0x48 becomes 0x40 | 0x80 = 0xC0, while 0x10 and 0x40 stay as they are.
    return uint8_t((attributes & 0xF0) | ((attributes & 0x08) ? 0x80 : 0));
}

// Drives two syncs for one user, each with its own conduit. Between them only the user's folder
// and stored preferences carry over, so whatever the second handheld ends up with has passed
// through the backup files.
class SafestowRoundTripTest : public ::testing::Test
{
protected:
    SafestowRoundTripTest()
        : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Test")))
    {
    }
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        // Never synced: the restore asks nothing.
        ASSERT_EQ(UserManager::defaultManager()->addUser(QStringLiteral("Ada")), 0);
        ASSERT_EQ(UserManager::defaultManager()->copyUserDirectoryString(0, &userDirectory), 0);
    }
    void TearDown() override { releaseManagers(); }
    // Also called between the two syncs, so that the second one gets new managers for the second
    // handheld.
    static void releaseManagers()
    {
        VFSManager::releaseManager();
        SyncManager::releaseManager();
    }
    // Takes the list by value, so the entries stay in place while the conduit uses pointers to
    // them. An empty list gives a count of 0.
    int32_t sync(std::vector<CDbList> list)
    {
        std::vector<CDbList *> pointers;
        // The loop must go by reference; the address of a copy would dangle after each pass.
        for (CDbList &db : list)
            pointers.push_back(&db);
        CSyncProperties properties{};
        properties.m_RemoteDbList = pointers.data();
        properties.m_nRemoteCount = int32_t(pointers.size());
        SafestowConduit conduit;
        return conduit.openConduitWithProgress(nullptr, &properties);
    }

    Kx::ScopedMainBundle mIdentity;
    QString userDirectory;
};

TEST_F(SafestowRoundTripTest, aRestoredHandheldHoldsWhatWasBackedUp)
{
    {
        FakeMonitor handheld;
        handheld.addDatabase(memos());
        handheld.addDatabase(tool());
        handheld.setServesCardInfo(true);
        ASSERT_TRUE(handheld.start()) << qPrintable(handheld.errorString());
        ASSERT_EQ(sync({entry(memos()), entry(tool())}), 0);
        // Released while the first handheld still exists. The block then destroys it before the
        // second monitor starts.
        releaseManagers();
    }
    // The extension follows the kind of database: records go to .pdb and resources to .prc.
    ASSERT_EQ(QDir(userDirectory + QStringLiteral("/Backups")).entryList(QDir::Files),
              (QStringList{"MemoDB.pdb", "Tool.prc"}));

    FakeMonitor empty;
    ASSERT_TRUE(empty.start()) << qPrintable(empty.errorString());
    ASSERT_EQ(UserManager::defaultManager()->setUserPermSyncPreferences(0, SafestowConduit::kCreator,
                                                                        SafestowConduit::kActionRestore), 0);
    // The handheld is empty, so there is nothing to list; the databases to restore come from the
    // files in "Backups".
    ASSERT_EQ(sync({}), 0);

    const QList<FakeMonitor::Database> restored = empty.databases();
    ASSERT_EQ(restored.size(), 2);
    for (const FakeMonitor::Database &original : {memos(), tool()}) {
        SCOPED_TRACE(original.name.constData());
        const auto copy = empty.database(original.name);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->type, original.type);
        EXPECT_EQ(copy->creator, original.creator);
        EXPECT_EQ(copy->version, original.version);
        EXPECT_EQ(copy->flags, original.flags);
        EXPECT_EQ(copy->appInfo, original.appInfo);
        EXPECT_EQ(copy->sortInfo, original.sortInfo);
    }

    // Records are compared position by position, so a restore that sorted them by id would fail:
    // 0x123456 comes first and 0x000102 second.
    const QList<FakeMonitor::Record> want = memos().records;
    const QList<FakeMonitor::Record> got = empty.database("MemoDB")->records;
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].id, want[i].id);
        // Compared with the stored form, not the original attributes: the first memo went in as
        // 0x48 and comes back as 0xC0.
        EXPECT_EQ(got[i].attributes & 0xF0, stored(want[i].attributes));
        EXPECT_EQ(got[i].category & 0x0F, want[i].category);
        EXPECT_EQ(got[i].body, want[i].body);
    }

    // Only the resources are compared for "Tool", since its records are placeholders.
    const QList<FakeMonitor::Resource> resources = empty.database("Tool")->resources;
    ASSERT_EQ(resources.size(), 2);
    for (qsizetype i = 0; i < resources.size(); ++i) {
        EXPECT_EQ(resources[i].type, tool().resources[i].type);
        EXPECT_EQ(resources[i].id, tool().resources[i].id);
        EXPECT_EQ(resources[i].body, tool().resources[i].body);
    }

    // Without this change back, the next sync would restore again instead of backing up.
    uint16_t action = 0;
    ASSERT_EQ(UserManager::defaultManager()->getUserPermSyncPreferences(0, SafestowConduit::kCreator, &action), 0);
    EXPECT_EQ(action, uint16_t(SafestowConduit::kActionBackup)) << "a successful restore reverts to Backup";
    EXPECT_EQ(QDir(userDirectory + QStringLiteral("/Backups")).entryList(QDir::Files),
              (QStringList{"MemoDB.pdb", "Tool.prc"}))
        << "the backup files stay";
}

} // namespace
