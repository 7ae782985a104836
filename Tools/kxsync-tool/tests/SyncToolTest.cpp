/*
 * Runs the built kxsync-tool as a separate process and checks its exit code and text, in places
 * against what this process reads from the same truth. Each run first releases the shared manager
 * here, so a test that looks at the truth itself must fetch the manager again after the last run.
 * Changes reach the truth either through property lists given to "seed" or through the fixture's
 * own clients.
 */
#include "SyncTestFixture.h"

#include "ISyncConstants.h"
#include "PropertyList.h"
#include "SyncTruthDump.h"
#include "SyncTruthStore.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QProcess>
#include <QTimeZone>

using namespace SyncTest;

namespace {

// A crash leaves the code at -1, apart from the 0, 1 and 2 that the tool itself returns.
struct ToolRun {
    int code = -1;
    QByteArray out, err;
};

ToolRun tool(const QStringList &arguments)
{
    ISyncManager::releaseSharedManager(); // the tool opens the truth itself
    QProcess p;
    p.start(QStringLiteral(KXSYNC_TOOL), arguments);
    p.waitForFinished(30000);
    ToolRun r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

using SyncToolTest = Fixture;

TEST_F(SyncToolTest, helpAndBadInput)
{
    const ToolRun help = tool({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains("usage: kxsync-tool"));
    struct Case {
        const char *name;
        QStringList arguments;
    };
    // The first four fail on their arguments alone, with code 2; the last passes those checks and
    // fails on reading the file, with code 1. Only the empty call prints the usage text with no
    // message before it.
    const Case cases[] = {
        {"no command", {}},
        {"unknown command", {"frobnicate"}},
        {"seed without a file", {"seed"}},
        {"dump with an argument", {"dump", "x"}},
        {"seed of a missing file", {"seed", Kx::Test::homeDir() + "/missing.plist"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = tool(c.arguments);
        EXPECT_NE(r.code, 0);
        EXPECT_TRUE(r.err.startsWith("kxsync-tool: ") || r.err.startsWith("usage:")) << r.err.constData();
    }
}

TEST_F(SyncToolTest, dumpIsTheSameForOneTruthAndShowsSeededRecords)
{
    const QString file = Kx::Test::homeDir() + "/seed.plist";
    ASSERT_TRUE(Kx::writePropertyListFile(
        file,
        QVariantMap{{"s1", QVariantMap{{ISyncRecordEntityNameKey, kParent}, {"name", "Seeded"}, {"count", 3}}},
                    {"s2", QVariantMap{{ISyncRecordEntityNameKey, kChild}, {"parent", QStringList{"s1"}}, {"label", "x"}}}},
        Kx::PropertyListFormat::Xml));
    const ToolRun seeded = tool({"seed", file});
    ASSERT_EQ(seeded.code, 0) << seeded.err.constData();
    const ToolRun first = tool({"dump"});
    const ToolRun second = tool({"dump"});
    ASSERT_EQ(first.code, 0);
    // Two processes must print the same bytes, so the order of the output cannot hang on one run's
    // memory.
    EXPECT_EQ(first.out, second.out);
    EXPECT_TRUE(first.out.contains("    name = \"Seeded\"\n"));
    EXPECT_TRUE(first.out.contains("    count = 3\n"));
    // The runs above released the manager, so it is opened anew before its own dump is compared
    // with the tool's.
    mManager = ISyncManager::sharedManager();
    EXPECT_EQ(first.out, Kx::dumpTruth(*mManager));
    const ToolRun clients = tool({"clients"});
    EXPECT_TRUE(clients.out.contains("client com.kestrix.kxsync-tool (app)"));
    EXPECT_TRUE(clients.out.contains(kParent.toUtf8() + " status 2"));
    // Seeding the same again changes nothing.
    ASSERT_EQ(tool({"seed", file}).code, 0);
    // The second seeding catches up first and then pushes equal values, which must leave the dump
    // unchanged to the byte.
    EXPECT_EQ(tool({"dump"}).out, first.out);

    // A record marked deleted goes.
    ASSERT_TRUE(Kx::writePropertyListFile(
        file, QVariantMap{{"s2", QVariantMap{{ISyncRecordEntityNameKey, kChild}, {"deleted", true}}}},
        Kx::PropertyListFormat::Xml));
    ASSERT_EQ(tool({"seed", file}).code, 0);
    const ToolRun after = tool({"dump"});
    // The second file names only "s2". That "s1" is still there shows that seeding does not delete
    // records the file leaves out.
    EXPECT_TRUE(after.out.contains("    name = \"Seeded\"\n"));
    EXPECT_FALSE(after.out.contains("label = \"x\"")) << after.out.constData();
}

TEST_F(SyncToolTest, disableAndEnableTheSwitch)
{
    ASSERT_EQ(tool({"disable"}).code, 0);
    // Opened again after the tool has ended, so the switch is read as the other process stored it.
    mManager = ISyncManager::sharedManager();
    EXPECT_FALSE(mManager->isEnabled());
    ASSERT_EQ(tool({"enable"}).code, 0);
    mManager = ISyncManager::sharedManager();
    EXPECT_TRUE(mManager->isEnabled());
}

TEST_F(SyncToolTest, conflictsAreListed)
{
    sync(a(), {{"p1", parent("Ann", {{"count", 1}})}});
    // A knows the record as "p1"; B pushes it below under this global identifier, so both change
    // the same record.
    const QString p = a().liveMap()->global("p1");
    // B syncs while the count is still 1. A then sets 2 and B sets 3, so the journal must show B's
    // 3 over A's 2.
    sync(b(), {});
    sync(a(), {{"p1", parent("Ann", {{"count", 2}})}});
    sync(b(), {{p, parent("Ann", {{"count", 3}})}});
    const ToolRun r = tool({"conflicts"});
    ASSERT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains("count: 3 (com.kestrix.test.B) over 2 (com.kestrix.test.A)")) << r.out.constData();
}

} // namespace

TEST_F(SyncToolTest, dumpShowsADateInItsOwnZone)
{
    // One instant is stored in two zones. Berlin is an hour ahead of UTC in January, so
    // 15:00+01:00 and 14:00Z are the same moment, and the dump must keep each as it was given.
    const QDateTime start(QDate(2024, 1, 15), QTime(15, 0), QTimeZone("Europe/Berlin"));
    sync(a(), {{"p1", parent("Berlin", {{"when", start}})},
               {"p2", parent("Utc", {{"when", start.toUTC()}})}});
    const ToolRun dumped = tool({"dump"});
    ASSERT_EQ(dumped.code, 0) << dumped.err.constData();
    EXPECT_TRUE(dumped.out.contains("    when = 2024-01-15T15:00:00.000+01:00\n")) << dumped.out.constData();
    EXPECT_TRUE(dumped.out.contains("    when = 2024-01-15T14:00:00.000Z\n")) << dumped.out.constData();
}
