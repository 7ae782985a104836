/*
 * Runs SyncIt through whole sync sessions against a scripted source and checks three things: what
 * reached the truth, what the source was told, and which mode the next sync will use. A test fills
 * in the source's answers, calls sync, then reads the source's records and the truth. The
 * fixture's peer plays the other side, either by pushing notes to be pulled or by holding a
 * session open so that a begin times out. The preferred mode carries over from one sync to the
 * next: success leaves it fast and failure leaves it at refresh, so the order of syncs within a
 * test matters. The last test needs no engine and checks the wait loops of KxThreadUtils.
 */
#include "SyncTestSupport.h"

#include "KxThreadUtils.h"
#include "SyncIt.h"
#include "SyncingSource.h"

#include <ISyncConstants.h>
#include <ISyncSession.h>

#include <QTimer>

using namespace ScribletSyncTest;
using namespace std::chrono_literals;

namespace {

const QString kFakeClient = QStringLiteral("com.kestrix.test.SyncIt");

// A source whose answers the test sets and whose calls it reads back.
class FakeSource : public SyncingSource
{
public:
    // Both entities by default; a test that needs fewer must set this before it syncs.
    QStringList entities{kCategory, kNote};
    // What a full push sends, by entity and then by record identifier. An entity without an entry
    // has no records.
    QMap<QString, QVariantMap> all;
    // Answers for a fast push. An entity without an entry gives nullopt, which is a different
    // answer from an empty map, and the fast push test tries both.
    QMap<QString, std::optional<QVariantMap>> changed;
    QMap<QString, std::optional<QStringList>> deleted;
    // Called for each pulled addition and modification. The default accepts and leaves the new
    // identifier alone; tests replace it to refuse a record, rename it, cancel the session or
    // throw.
    std::function<bool(const ISyncChange &, ISyncSession &, QString &)> answer = [](auto &, auto &, auto &) {
        return true;
    };
    // Status texts in the order they came. Counting one of them tells how many entities were
    // pushed in that mode, provided the list was cleared beforehand.
    QStringList progress;
    QStringList recordsAskedFor;
    QList<ISyncChange> pulled;
    int reverts = 0;
    int failedBegins = 0;
    // Stays nullopt until the driver reports an end, so "not told" can be told apart from "told it
    // failed".
    std::optional<bool> finished;

    QStringList schemaBundlePaths() override { return {Fixture::schemaBundlePath()}; }
    QString clientIdentifier() override { return kFakeClient; }
    QString clientDescriptionPath() override { return Fixture::descriptionPath(); }
    QStringList entityNames() override { return entities; }
    QVariantMap recordsForEntityName(const QString &entity) override
    {
        recordsAskedFor.append(entity);
        return all.value(entity);
    }
    std::optional<QVariantMap> changedRecordsForEntityName(const QString &entity) override
    {
        return changed.value(entity);
    }
    std::optional<QStringList> deletedRecordsForEntityName(const QString &entity) override
    {
        return deleted.value(entity);
    }
    bool addObjectFromChange(const ISyncChange &change, const QString &, ISyncSession &session,
                             std::optional<QVariantMap> &, QString &newId) override
    {
        pulled.append(change);
        return answer(change, session, newId);
    }
    // Recorded in the same list as additions, so pulled doesn't say which of the two calls a
    // change came through.
    bool modifyObjectFromChange(const ISyncChange &change, const QString &, ISyncSession &session,
                                std::optional<QVariantMap> &, QString &newId) override
    {
        pulled.append(change);
        return answer(change, session, newId);
    }
    // Accepted but not recorded: a pulled deletion leaves no trace in pulled.
    bool deleteObjectForRecordIdentifier(const QString &) override { return true; }
    bool hasChanges() override { return false; }
    bool saveSource() override { return true; }
    bool revertSource() override
    {
        ++reverts;
        return true;
    }
    void clientDidFinishPushing(ISyncClient &) override {}
    void clientDidFinishPulling(ISyncClient &) override {}
    void clientDidFinishSyncing(ISyncClient &, bool success, const QString &) override { finished = success; }
    bool updateProgress(const QString &text, double, bool) override
    {
        progress.append(text);
        return true;
    }
    void updateProgress() override {}
    void beginSessionWithClientFailed() override { ++failedBegins; }
};

// Builds the map a source answers with. If an identifier is given twice, the later record wins.
QVariantMap records(std::initializer_list<std::pair<QString, QVariantMap>> list)
{
    QVariantMap map;
    for (const auto &[id, record] : list)
        map.insert(id, record);
    return map;
}

class SyncItTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // The driver is made after the base set-up, because that is what installs the main bundle
        // passed in here.
        driver = std::make_unique<SyncIt>(Kx::Bundle::mainBundle());
        driver->setSyncSource(&source);
    }
    bool sync() { return driver->syncItWithTimeout(deadlineAfter(10s)); }
    // Declared before the driver, which keeps its address, so the source is destroyed after it.
    FakeSource source;
    std::unique_ptr<SyncIt> driver;
};

} // namespace

TEST_F(SyncItTest, slowModePushesEveryEntityInFullAndAsksOnlyWhereTheSessionDoesNot)
{
    // A first sync of the categories only: the notes stay never synced, so
    // the engine wants all of them by itself.
    source.entities = {kCategory};
    // Two categories go in now, so that the slow sync below can leave one of them out.
    source.all[kCategory] = records({{"c1", category("c1", "Home")}, {"c2", category("c2", "Old")}});
    ASSERT_TRUE(sync());
    EXPECT_EQ(driver->preferredSyncMode(), SyncIt::FastSync);

    source.entities = {kCategory, kNote};
    // "c2" is simply missing here; the source reports no deletion for it anywhere.
    source.all[kCategory] = records({{"c1", category("c1", "Home")}});
    source.all[kNote] = records({{"n1", note("n1", "hello", {"c1"})}});
    // Drops the texts of the first sync, so the count below covers the slow one.
    source.progress.clear();
    driver->setPreferredSyncMode(SyncIt::SlowSync);
    ASSERT_TRUE(sync());
    // This list is not cleared between the syncs: the first kCategory is from the first sync, the
    // other two from the slow one, in the order of entities.
    EXPECT_EQ(source.recordsAskedFor, (QStringList{kCategory, kCategory, kNote}));
    EXPECT_EQ(source.progress.count(QStringLiteral("Slow syncing.")), 2);
    // Only the client's own "push all" lets the engine infer the deletion
    // of the category it left out.
    EXPECT_EQ(truthByUUID(kCategory).keys(), QStringList{"c1"});
    EXPECT_EQ(truthByUUID(kNote).keys(), QStringList{"n1"});
}

TEST_F(SyncItTest, fastPushTakesChangesAndDeletionsAsTheSourceAnswers)
{
    // Records are named by suffix: changed and deleted are the source's answers, and left is what
    // the truth should hold afterwards.
    struct Case {
        const char *name;
        std::optional<QStringList> changed;
        std::optional<QStringList> deleted;
        QStringList left;
    };
    // Each case starts with notes 1 and 2 in the truth. Deleting 1 leaves 2, two null answers
    // leave both, and changing 3, which is new, gives 1, 2 and 3.
    const std::vector<Case> cases{
        {"only deletions", QStringList(), QStringList{"1"}, {"2"}},
        {"null changes, deletions", std::nullopt, QStringList{"1"}, {"2"}},
        {"null answers push nothing", std::nullopt, std::nullopt, {"1", "2"}},
        {"a change and no deletion", QStringList{"3"}, QStringList(), {"1", "2", "3"}},
    };
    source.entities = {kNote};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The prefix keeps the cases apart: note "1" is "case1-1" in the first round and "case2-1"
        // in the second.
        const QString prefix = QStringLiteral("case%1-").arg(++n);
        auto id = [&](const QString &suffix) { return prefix + suffix; };
        source.all[kNote] = records({{id("1"), note(id("1"), "one")}, {id("2"), note(id("2"), "two")}});
        // A slow sync puts the two starting notes into the truth; its success returns the driver
        // to fast mode for the sync under test.
        driver->setPreferredSyncMode(SyncIt::SlowSync);
        ASSERT_TRUE(sync());
        source.progress.clear();
        if (c.changed) {
            QVariantMap changed;
            for (const QString &suffix : *c.changed)
                changed.insert(id(suffix), note(id(suffix), "new"));
            source.changed[kNote] = changed;
        } else {
            // A null answer is stored explicitly, replacing the empty map that the previous
            // round's clean-up left there.
            source.changed[kNote] = std::nullopt;
        }
        source.deleted[kNote] = std::nullopt;
        if (c.deleted) {
            QStringList deleted;
            for (const QString &suffix : *c.deleted)
                deleted.append(id(suffix));
            source.deleted[kNote] = deleted;
        }
        ASSERT_TRUE(sync());
        // One entity gives one text. Without this check a sync that fell back to a full push could
        // pass some of the cases unnoticed.
        EXPECT_EQ(source.progress.count(QStringLiteral("Fast syncing.")), 1);
        QStringList left;
        // The keys of a QMap come sorted, so the suffixes appear in the order in which the cases
        // list them.
        for (const QString &uuid : truthByUUID(kNote).keys())
            if (uuid.startsWith(prefix))
                left.append(uuid.mid(prefix.size()));
        EXPECT_EQ(left, c.left);
        // The next case starts from a truth without this case's notes.
        source.changed[kNote] = QVariantMap();
        // All three are named in every round, including ones that are already gone or were not
        // made in this case; the sync has to cope with that.
        source.deleted[kNote] = QStringList{id("1"), id("2"), id("3")};
        ASSERT_TRUE(sync());
    }
}

TEST_F(SyncItTest, pulledChangesAreAcceptedWithTheNewIdentifierOrRefused)
{
    // The peer knows these notes as "p1" and "p2". The answer below goes by uuid and gives the
    // accepted one an identifier of the source's own.
    peerSync({{"p1", note("u1", "from the peer")}, {"p2", note("u2", "refused")}});
    source.entities = {kNote};
    source.answer = [](const ISyncChange &change, ISyncSession &, QString &newId) {
        if (change.record->value("uuid") == QLatin1String("u2"))
            return false;
        newId = QStringLiteral("mine-1");
        return true;
    };
    ASSERT_TRUE(sync());
    // Both notes were offered, the refused one too, and the refusal doesn't make the sync fail.
    EXPECT_EQ(source.pulled.size(), 2u);
    EXPECT_EQ(source.finished, std::optional<bool>(true));
    // Taken through the driver's client, the snapshot uses that client's identifiers, so "mine-1"
    // proves that the engine took over the new name.
    auto snapshot = driver->snapshotOfRecordsInTruthWithEntityNames({kNote});
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->records().contains(QStringLiteral("mine-1")));
    // The refused record is not offered again while it stays as it was.
    source.pulled.clear();
    ASSERT_TRUE(sync());
    EXPECT_TRUE(source.pulled.isEmpty());
}

TEST_F(SyncItTest, aFailedBeginUnregistersOnlyAClientItRegistered)
{
    // The peer holds the notes' lock, so the begin runs out of time.
    auto held = ISyncSession::begin(peer(), {kNote}, deadlineAfter(10s));
    ASSERT_NE(held, nullptr);
    source.entities = {kNote};
    EXPECT_FALSE(driver->syncItWithTimeout(deadlineAfter(200ms)));
    EXPECT_EQ(source.failedBegins, 1);
    EXPECT_EQ(source.finished, std::optional<bool>(false));
    // A failed sync leaves the driver asking for a refresh, whatever mode it had before.
    EXPECT_EQ(driver->preferredSyncMode(), SyncIt::RefreshSync);
    ISyncClient *client = manager().clientWithIdentifier(kFakeClient);
    // The client may be gone or merely unregistered; either will do, since this failed sync was
    // the one that registered it.
    EXPECT_TRUE(!client || !client->isRegistered());

    // The lock has to go before the next sync, which would otherwise run out of time as well.
    held->finishSyncing();
    held.reset();
    ASSERT_TRUE(sync());
    EXPECT_EQ(driver->preferredSyncMode(), SyncIt::FastSync);
    held = ISyncSession::begin(peer(), {kNote}, deadlineAfter(10s));
    // The same failure again, but this time the client was registered by the successful sync in
    // between.
    EXPECT_FALSE(driver->syncItWithTimeout(deadlineAfter(200ms)));
    client = manager().clientWithIdentifier(kFakeClient);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->isRegistered()) << "a client registered before stays";
    held->finishSyncing();
}

TEST_F(SyncItTest, aCancelledSessionIsRevertedAndTheNextOneIsARefresh)
{
    peerSync({{"p1", note("u1", "one")}});
    source.entities = {kNote};
    // The session is cancelled in the middle of the pull, and accepting the change afterwards
    // doesn't rescue it.
    source.answer = [](const ISyncChange &, ISyncSession &session, QString &) {
        session.cancelSyncing();
        return true;
    };
    EXPECT_FALSE(sync());
    EXPECT_EQ(source.reverts, 1);
    EXPECT_EQ(source.finished, std::optional<bool>(false));
    EXPECT_EQ(driver->preferredSyncMode(), SyncIt::RefreshSync);
    EXPECT_FALSE(driver->hasCachedClient());
    EXPECT_EQ(manager().clientWithIdentifier(kFakeClient)->lastSyncStatus(kNote), int(ISyncStatusCancelled));

    // A source raising during the pull fails the session the same way.
    source.answer = [](const ISyncChange &, ISyncSession &, QString &) -> bool {
        // A lambda that only throws would have return type void, so bool is spelled out to make it
        // fit the answer's signature.
        throw std::runtime_error("broken record");
    };
    EXPECT_FALSE(sync());
    // The counter runs on from the first failure, so two means one more revert.
    EXPECT_EQ(source.reverts, 2);

    source.answer = [](const ISyncChange &, ISyncSession &, QString &) { return true; };
    EXPECT_TRUE(sync());
    EXPECT_EQ(driver->preferredSyncMode(), SyncIt::FastSync);
    // The last success already left the mode at fast; setting it to slow makes the reset by the
    // new source visible.
    driver->setPreferredSyncMode(SyncIt::SlowSync);
    FakeSource other;
    driver->setSyncSource(&other);
    EXPECT_EQ(driver->preferredSyncMode(), SyncIt::FastSync) << "a new source starts fast";
}

TEST_F(SyncItTest, syncingOffBeginsNothing)
{
    manager().setEnabled(false);
    source.entities = {kNote};
    EXPECT_FALSE(sync());
    // A begin that times out reports false, but with syncing off there is no report at all, and
    // the mode stays fast instead of turning to refresh.
    EXPECT_EQ(source.finished, std::nullopt) << "the source is not told";
    EXPECT_EQ(driver->preferredSyncMode(), SyncIt::FastSync);
    EXPECT_FALSE(driver->snapshotOfRecordsInTruth().has_value());
    manager().setEnabled(true);
}

namespace {
// Returning true asks the loop to stop. The user info has to arrive unchanged, which the test sees
// by passing the object itself.
struct StopAfter : ThreadUtils_Waiter {
    int calls = 0;
    int limit = 0;
    bool waitForThread(void *userInfo) override
    {
        EXPECT_EQ(userInfo, this);
        // Counts before it compares: with a limit of 3, the first two calls give false and the
        // third gives true.
        return ++calls >= limit;
    }
};
} // namespace

TEST(KxThreadUtilsTest, aWaitWithoutTimeOutEndsOnTheConditionOrWhenTheObjectSaysStop)
{
    std::atomic<bool> flag{false};
    StopAfter stop;
    stop.limit = 3;
    // A time-out of 0 means no time limit here. The flag is still false when the object ends the
    // wait, so the result is false.
    EXPECT_FALSE(KxThreadUtils::whileNotBool(&flag, &stop, 0, &stop));
    EXPECT_EQ(stop.calls, 3);

    // Without an object the loop keeps running, serving the timer that sets the flag.
    QTimer::singleShot(150, [&] { flag = true; });
    EXPECT_TRUE(KxThreadUtils::whileNotBool(&flag, 0));

    std::atomic<void *> result{nullptr};
    // Nothing sets the pointer, so the wait ends after its 0.2 seconds with false. The next one
    // has 5 seconds for a timer of 50 milliseconds.
    EXPECT_FALSE(KxThreadUtils::whileNotPtr(&result, 0.2));
    int value = 0;
    QTimer::singleShot(50, [&] { result = &value; });
    EXPECT_TRUE(KxThreadUtils::whileNotPtr(&result, 5.0));
}
