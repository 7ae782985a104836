/*
 * Checks the two repairs in ScribletSyncUtils, merging category records that share a uuid and
 * erasing the app's data from the truth. Each test brings the truth into a known state through the
 * peer, extra clients or the app's own sync, then runs a repair on the app's own SyncIt driver. A
 * repair returns true when it did something and false when there was nothing to do or syncing is
 * off. Because the driver is borrowed from a running app, most tests also check that it is handed
 * back ready for normal use.
 */
#include "SyncTestSupport.h"

#include "ScribletSyncUtils.h"
#include "SyncIt.h"

#include <ISyncConstants.h>
#include <ISyncSession.h>

#include <algorithm>

using namespace ScribletSyncTest;
using namespace std::chrono_literals;

namespace {

class SyncRepairTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        appRun = std::make_unique<App>();
        ASSERT_TRUE(appRun->start());
    }
    ScribletSyncUtils repair{schemaBundlePath(), descriptionPath()};
    void TearDown() override
    {
        appRun.reset();
        Fixture::TearDown();
    }
    std::unique_ptr<App> appRun;
    App &app() { return *appRun; }
    // Two category records of one uuid arrive when two clients make a
    // category each under one title; the peer's identity rule is the title,
    // so they are pushed by clients that do not match them.
    void pushDuplicates(const QList<QStringList> &notes)
    {
        for (qsizetype i = 0; i < notes.size(); ++i) {
            ISyncClient *client = manager().registerClient(QStringLiteral("com.kestrix.test.maker%1").arg(i),
                                                           descriptionPath());
            ASSERT_NE(client, nullptr);
            QMap<QString, QVariantMap> records;
            QStringList ids;
            for (const QString &n : notes[i]) {
                records.insert(QStringLiteral("note-") + n, note(n, n));
                ids.append(QStringLiteral("note-") + n);
            }
            records.insert(QStringLiteral("cat"), category(QStringLiteral("dup-uuid"),
                                                           QStringLiteral("Title %1").arg(i), ids));
            clientSync(*client, records);
        }
    }
    // What a repair owes the app afterwards: the delegate is the source again, no client is
    // cached, the next sync is fast and the repair's phase is back at 0.
    void expectDriverRestored()
    {
        EXPECT_EQ(app()->syncIt()->syncSource(), app().delegate.get());
        EXPECT_FALSE(app()->syncIt()->hasCachedClient());
        EXPECT_EQ(app()->syncIt()->preferredSyncMode(), SyncIt::FastSync);
        EXPECT_EQ(repair.phase(), 0);
    }
};

} // namespace

TEST_F(SyncRepairTest, anEmptyTruthGivesNothingToRepair)
{
    EXPECT_FALSE(repair.fixUnfiledCategoryInSyncServices(*app()->syncIt()));
    expectDriverRestored();
    EXPECT_FALSE(repair.eraseSyncScribletData(*app()->syncIt()));
    expectDriverRestored();
}

TEST_F(SyncRepairTest, categoryRecordsOfOneUUIDAreMergedIntoOne)
{
    pushDuplicates({{"a", "b"}, {"b", "c"}});
    ASSERT_EQ(truthByUUID(kCategory).size(), 1) << "by uuid: one key";
    // truthByUUID folds records of one uuid together and can't show the duplicates, so they are
    // counted in the raw snapshot.
    auto before = manager().snapshotOfRecordsInTruth({kCategory}, nullptr);
    ASSERT_EQ(before->records().size(), 2u);

    EXPECT_TRUE(repair.fixUnfiledCategoryInSyncServices(*app()->syncIt()));
    expectDriverRestored();
    auto after = manager().snapshotOfRecordsInTruth({kCategory, kNote}, nullptr);
    const QVariantMap categories =
        after->recordsWithMatchingAttributes({{QString(ISyncRecordEntityNameKey), kCategory}});
    // Must stop the test on failure, since first() below needs an entry.
    ASSERT_EQ(categories.size(), 1);
    QStringList uuids;
    // The category lists record identifiers, which are looked up in the same snapshot to get
    // uuids. Note "b" was in both categories and may appear once, so the merge has to unite the
    // lists, not join them end to end.
    for (const QString &id : categories.first().toMap().value("notes").toStringList())
        uuids.append(after->records().value(id).toMap().value("uuid").toString());
    uuids.sort();
    EXPECT_EQ(uuids, (QStringList{"a", "b", "c"}));

    // Nothing left to merge.
    EXPECT_FALSE(repair.fixUnfiledCategoryInSyncServices(*app()->syncIt()));
}

TEST_F(SyncRepairTest, theEraseEmptiesTheTruthAndTheAppStartsAgainFast)
{
    // Saves start no sync of their own: the test drives the sync itself.
    const nightwick_AppDelegate::SyncHold hold(*app().delegate);
    ASSERT_TRUE(app()->save());
    // The test calls the driver directly, so it prepares the app's saved changes for the push
    // itself.
    app()->prepareChangesForSync();
    ASSERT_TRUE(app()->syncIt()->syncItWithTimeout(deadlineAfter(10s)));
    // With a peer's note added, the truth holds data from more than the app, and the erase must
    // remove that as well.
    peerSync({{"pn", note("peer-note", "from the handheld")}});
    // Makes the emptiness checked below mean something.
    ASSERT_FALSE(truthByUUID(kNote).isEmpty());

    EXPECT_TRUE(repair.eraseSyncScribletData(*app()->syncIt()));
    expectDriverRestored();
    EXPECT_TRUE(truthByUUID(kNote).isEmpty());
    EXPECT_TRUE(truthByUUID(kCategory).isEmpty());
}

TEST_F(SyncRepairTest, syncingOffLeavesTheDriverUntouched)
{
    // Slow serves as a marker: a repair that borrowed the driver and gave it back would leave it
    // at fast.
    app()->syncIt()->setPreferredSyncMode(SyncIt::SlowSync);
    manager().setEnabled(false);
    EXPECT_FALSE(repair.eraseSyncScribletData(*app()->syncIt()));
    EXPECT_FALSE(repair.fixUnfiledCategoryInSyncServices(*app()->syncIt()));
    EXPECT_EQ(app()->syncIt()->preferredSyncMode(), SyncIt::SlowSync);
    manager().setEnabled(true);
}
