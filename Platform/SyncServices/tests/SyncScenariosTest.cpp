/*
 * Plays whole sync rounds between two clients, A and B, in one process and checks the changes each
 * receives and the truth left in the store. A round begins a session, pushes, pulls, accepts or
 * refuses, commits the acceptances and finishes; the fixture's sync() runs one in a single call,
 * and tests that need to step in between drive the session themselves. Clients know records by
 * local identifiers, which their live maps tie to the global ones in the store. Many tests compare
 * dump() or the store's sequence before and after to show that nothing was committed.
 */
#include "SyncTestFixture.h"

#include "ISyncConstants.h"
#include "ISyncException.h"
#include "ISyncRecordSnapshot.h"
#include "SyncTruthStore.h"
#include "SyncTruthDump.h"
#include "SyncValues.h"

#include <QDateTime>
#include <QTimeZone>

using namespace SyncTest;

namespace {

// Shared start for most scenarios: after seedAnnAndSyncB both clients hold the same parent and
// child, so a later push counts as a change from a common baseline.
class SyncScenarios : public Fixture
{
protected:
    // A pushes parent "p1" (Ann) with child "k1"; B's first sync follows.
    std::vector<ISyncChange> seedAnnAndSyncB()
    {
        sync(a(), {{"p1", parent("Ann", {{"count", 1}})}, {"k1", child("p1", "home", "555")}});
        return sync(b(), {});
    }
    // Reads A's live map, so A must have pushed the record first. Where B has given a record no
    // name of its own, tests also use the result as B's identifier for it.
    QString gidOfA(const QString &local) { return a().liveMap()->global(local); }
};

// A pushed only the child's "parent", yet the pulled parent carries "children" too: the inverse
// side is filled in by the engine. B has no names of its own yet, so both relationships hold
// global identifiers.
TEST_F(SyncScenarios, firstSlowSyncOfSecondClientGetsAddsUnderGlobalIds)
{
    const auto changes = seedAnnAndSyncB();
    const QString p = gidOfA("p1"), k = gidOfA("k1");
    ASSERT_TRUE(p.startsWith(ISyncGlobalIdentifierPrefix));
    ASSERT_EQ(changes.size(), 2u);
    const ISyncChange *pc = find(changes, p);
    const ISyncChange *kc = find(changes, k);
    ASSERT_TRUE(pc && kc);
    EXPECT_EQ(pc->type, ISyncChangeTypeAdd);
    EXPECT_EQ(kc->type, ISyncChangeTypeAdd);
    EXPECT_EQ(kc->record->value("parent").toStringList(), QStringList{p});
    EXPECT_EQ(pc->record->value("children").toStringList(), QStringList{k});
    EXPECT_EQ(kc->record->value(ISyncRecordEntityNameKey).toString(), kChild);
    EXPECT_EQ(b().lastSyncStatus(kParent), ISyncStatusSuccess);
}

// B names the records "b1", "bob" and "bk1" in one session, then renames the first twice in the
// next, "b1" to "b1_old" to "b2". The global identifier behind it must stay `p` throughout.
TEST_F(SyncScenarios, renamesTranslateRelationshipsSnapshotsAndRefuseCollisions)
{
    sync(a(), {{"p1", parent("Ann")}, {"p2", parent("Bob")}, {"k1", child("p1", "home")}});
    const QString p = gidOfA("p1"), k = gidOfA("k1"), q = gidOfA("p2");
    {
        auto s = begin(b());
        ASSERT_TRUE(s->prepareToPullChanges(kAll, distantFuture()));
        auto parents = s->changeEnumerator({kParent});
        // Parents are accepted before the child is pulled, so the child's "parent" already reads
        // "b1". The empty second argument means B keeps the record as offered; the third is B's
        // name for it.
        while (auto c = parents.next())
            s->clientAcceptedChanges(c->recordIdentifier, std::nullopt, c->recordIdentifier == p ? "b1" : "bob");
        auto children = s->changeEnumerator({kChild});
        auto c = children.next();
        ASSERT_TRUE(c);
        EXPECT_EQ(c->record->value("parent").toStringList(), QStringList{"b1"});
        s->clientAcceptedChanges(c->recordIdentifier, std::nullopt, "bk1");
        s->clientCommittedAcceptedChanges();
        s->finishSyncing();
    }
    auto s = begin(b());
    // Taken before the renames, this snapshot must still answer to the new names, both after
    // clientChangedRecordIdentifiers and after a rename made while accepting.
    const ISyncRecordSnapshot older = s->snapshotOfRecordsInTruth();
    s->clientChangedRecordIdentifiers({{"b1", "b1_old"}});
    EXPECT_TRUE(older.recordsWithIdentifiers({"b1_old"}).contains("b1_old"));
    EXPECT_EQ(older.targetIdentifiersForRelationship("children", "b1_old"), QStringList{"bk1"});
    ASSERT_TRUE(s->prepareToPullChanges(kAll, distantFuture()));
    s->clientAcceptedChanges("b1_old", std::nullopt, "b2");
    EXPECT_EQ(older.sourceIdentifiersForRelationship("parent", "b2"), QStringList{"bk1"});
    try {
        // "bob" already stands for the other parent, so taking it would leave one local name for
        // two records. The same holds for "bk1" below, though it belongs to a child, a different
        // entity. Both refusals leave the session usable, and the final map shows the earlier
        // names intact.
        s->clientAcceptedChanges("b2", std::nullopt, "bob");
        ADD_FAILURE() << "a colliding identifier was accepted";
    } catch (const ISyncException &e) {
        EXPECT_EQ(e.name(), SyncInvalidArgumentException);
    }
    EXPECT_THROW(s->clientChangedRecordIdentifiers({{"b2", "bk1"}}), ISyncException);
    s->clientCommittedAcceptedChanges();
    s->finishSyncing();
    EXPECT_EQ(b().liveMap()->global("b2"), p);
    EXPECT_EQ(b().liveMap()->global("bob"), q);
    EXPECT_EQ(b().liveMap()->global("bk1"), k);
}

// The baseline has count 1. A's next push adds "flag" and leaves "count" out, which makes two
// property changes for B: flag set to true and count cleared. "children" isn't among them,
// although A's record lacks it as well; A never pushed that property.
TEST_F(SyncScenarios, modifyListsOnlyChangedPropertiesAndClearsWhatWasDropped)
{
    seedAnnAndSyncB();
    const QString p = gidOfA("p1");
    sync(a(), {{"p1", parent("Ann", {{"flag", true}})}}); // "count" pushed before, now dropped
    const auto changes = sync(b(), {});
    ASSERT_EQ(changes.size(), 1u);
    const ISyncChange &c = changes.front();
    EXPECT_EQ(c.recordIdentifier, p);
    EXPECT_EQ(c.type, ISyncChangeTypeModify);
    ASSERT_EQ(c.changes.size(), 2);
    bool cleared = false;
    EXPECT_EQ(changedValue(c, "flag").toBool(), true);
    // The value returned for a cleared property says nothing by itself; the out-parameter is what
    // tells a clear from a set.
    changedValue(c, "count", &cleared);
    EXPECT_TRUE(cleared);
    EXPECT_FALSE(c.record->contains("count"));
}

// From a shared count of 1, A pushes 2 and B then pushes 3. B's push is the later one and wins, so
// B has nothing to pull for the parent, while A is sent the 3 in its next round.
TEST_F(SyncScenarios, conflictLaterPushWinsLoserIsJournaledAndRoundsConverge)
{
    seedAnnAndSyncB();
    const QString p = gidOfA("p1");
    sync(a(), {{"p1", parent("Ann", {{"count", 2}})}});
    // B changes the same property from the same baseline, later.
    const auto changes = sync(b(), {{p, parent("Ann", {{"count", 3}})}});
    EXPECT_EQ(find(changes, p), nullptr);
    const auto journal = manager().store().conflicts();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].property, "count");
    EXPECT_EQ(journal[0].winner.toInt(), 3);
    EXPECT_EQ(journal[0].loser.toInt(), 2);
    EXPECT_EQ(journal[0].winnerClient, b().identifier());
    EXPECT_EQ(journal[0].loserClient, a().identifier());
    const auto toA = sync(a(), {});
    ASSERT_EQ(toA.size(), 1u);
    EXPECT_EQ(changedValue(toA[0], "count").toInt(), 3);
    // One more round each must bring nothing. A change here would mean the clients keep sending
    // the conflict back and forth.
    EXPECT_TRUE(sync(a(), {}).empty());
    EXPECT_TRUE(sync(b(), {}).empty());
}

// A sets count to 5 before B, which hasn't seen that, deletes the record. The change outweighs the
// delete: the record stays live in the truth, and since B has dropped its copy it returns as an
// add with all its values, not as a modify.
TEST_F(SyncScenarios, deleteAgainstChangeReturnsTheRecordAsAnAdd)
{
    seedAnnAndSyncB();
    const QString p = gidOfA("p1");
    sync(a(), {{"p1", parent("Ann", {{"count", 5}})}});
    const auto changes = sync(b(), {}, {p});
    const ISyncChange *back = find(changes, p);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, ISyncChangeTypeAdd);
    EXPECT_EQ(back->record->value("count").toInt(), 5);
    EXPECT_FALSE(manager().store().record(p)->deleted);
}

// A refusal is remembered per client. The same parent is offered once, then not at all, then once
// more after A sets count to 9.
TEST_F(SyncScenarios, refusedRecordWaitsUntilChangedOrRefresh)
{
    sync(a(), {{"p1", parent("Ann")}});
    const QString p = gidOfA("p1");
    // Counts the parents offered and refuses each one. The refusals are committed like
    // acceptances, since a session that finishes without that step offers its pulls again.
    auto refuseAll = [&] {
        auto s = begin(b());
        EXPECT_TRUE(s->prepareToPullChanges(kAll, distantFuture()));
        int offered = 0;
        auto e = s->changeEnumerator({kParent});
        while (auto c = e.next()) {
            ++offered;
            s->clientRefusedChanges(c->recordIdentifier);
        }
        s->clientCommittedAcceptedChanges();
        s->finishSyncing();
        return offered;
    };
    EXPECT_EQ(refuseAll(), 1);
    EXPECT_EQ(refuseAll(), 0);
    sync(a(), {{"p1", parent("Ann", {{"count", 9}})}});
    EXPECT_EQ(refuseAll(), 1);
    auto s = begin(b());
    // The version with count 9 was refused just above, so an ordinary pull would leave it out. The
    // reset makes B start from nothing, and the record comes as an add.
    s->clientDidResetEntityNames(kAll);
    const auto changes = pullAll(*s);
    ASSERT_TRUE(find(changes, p));
    EXPECT_EQ(find(changes, p)->type, ISyncChangeTypeAdd);
    s->clientCommittedAcceptedChanges();
    s->finishSyncing();
}

// Covers a cancel before clientCommittedAcceptedChanges, which takes back everything: the changed
// record, the new one and the local name "new". Cancelling after that call is a different case,
// tested further down.
TEST_F(SyncScenarios, cancelLeavesTheTruthAsItWasAndForcesASlowSync)
{
    seedAnnAndSyncB();
    const QByteArray before = dump();
    {
        auto s = begin(b());
        EXPECT_FALSE(s->shouldPushAllRecords(kParent));
        s->pushChangesFromRecord(parent("Ann", {{"count", 42}}), gidOfA("p1"));
        s->pushChangesFromRecord(parent("Zed"), "new");
        EXPECT_NE(dump(), before) << "pushes are staged";
        ASSERT_TRUE(s->prepareToPullChanges(kAll, distantFuture()));
        s->cancelSyncing();
        EXPECT_TRUE(s->isCancelled());
        // A second cancel does nothing, but finishing a cancelled session is an error.
        EXPECT_NO_THROW(s->cancelSyncing());
        EXPECT_THROW(s->finishSyncing(), ISyncException);
    }
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(b().lastSyncStatus(kParent), ISyncStatusCancelled);
    EXPECT_TRUE(b().liveMap()->global("new").isEmpty());
    auto s = begin(b());
    // After a cancel the engine no longer relies on what B holds, so B is asked for all its
    // records.
    EXPECT_TRUE(s->shouldPushAllRecords(kParent));
}

// Pushes and pulls are settled separately. Without clientCommittedAcceptedChanges, B's push of
// "Bea" still reaches the truth and then A, but the pulled "Ann" counts as not received. The
// status is a warning, and the next sync stays fast.
TEST_F(SyncScenarios, finishWithoutCommitKeepsPushesAndOffersPullsAgain)
{
    sync(a(), {{"p1", parent("Ann")}});
    {
        auto s = begin(b());
        s->pushChangesFromRecord(parent("Bea"), "b-bea");
        pullAll(*s);
        s->finishSyncing();
    }
    EXPECT_EQ(b().lastSyncStatus(kParent), ISyncStatusWarnings);
    auto s = begin(b());
    EXPECT_FALSE(s->shouldPushAllRecords(kParent)) << "not forced slow";
    const auto again = pullAll(*s);
    EXPECT_TRUE(find(again, gidOfA("p1"))) << "the pulled change comes again";
    // B's own push must not come back to it, even though the session that made it ended with a
    // warning.
    EXPECT_EQ(find(again, b().liveMap()->global("b-bea")), nullptr);
    s->clientCommittedAcceptedChanges();
    s->finishSyncing();
    const auto toA = sync(a(), {});
    ASSERT_EQ(toA.size(), 1u);
    EXPECT_EQ(toA[0].record->value("name").toString(), "Bea");
}

// When a client asks to push all records, leaving one out means it was deleted. Of Ann, Bob and
// Cid, B pushes only Ann and reports Cid as lost, so Bob alone is deleted from the truth and A
// gets that single delete under its own name "p2".
TEST_F(SyncScenarios, pushAllAsksInfersDeletesButLostRecordsStay)
{
    sync(a(), {{"p1", parent("Ann")}, {"p2", parent("Bob")}, {"p3", parent("Cid")}});
    sync(b(), {});
    const QString ann = gidOfA("p1"), bob = gidOfA("p2"), cid = gidOfA("p3");
    {
        auto s = begin(b());
        s->clientWantsToPushAllRecords({kParent});
        EXPECT_TRUE(s->shouldPushAllRecords(kParent));
        s->pushChangesFromRecord(parent("Ann"), ann);
        // Saying that the record was lost keeps its absence from being read as a delete.
        s->clientLostRecord(cid, false);
        pullAll(*s);
        s->clientCommittedAcceptedChanges();
        s->finishSyncing();
    }
    EXPECT_TRUE(manager().store().record(bob)->deleted);
    EXPECT_FALSE(manager().store().record(cid)->deleted);
    const auto toA = sync(a(), {});
    ASSERT_EQ(toA.size(), 1u);
    EXPECT_EQ(toA[0].type, ISyncChangeTypeDelete);
    EXPECT_EQ(toA[0].recordIdentifier, "p2");
}

// Fixture for deletes inferred from omitted records. The numbers matter: pushing 12 of 20 omits 8,
// which is under half, so the guard against mass deletion doesn't step in and a test sees only the
// effect of how the slow sync came about.
class InferenceTest : public SyncScenarios
{
protected:
    // A holds 20 parents, B holds them too.
    void hold20()
    {
        QMap<QString, QVariantMap> records;
        for (int i = 0; i < 20; ++i)
            records.insert(QStringLiteral("p%1").arg(i), parent(QStringLiteral("N%1").arg(i)));
        sync(a(), records);
        sync(b(), {});
    }
    // B pushes the first 12, by global id.
    std::vector<ISyncChange> pushTwelve(bool wantsAll, bool cancelAfterCommit = false)
    {
        auto s = begin(b());
        EXPECT_TRUE(s->shouldPushAllRecords(kParent) || wantsAll);
        if (wantsAll)
            s->clientWantsToPushAllRecords(kAll);
        for (int i = 0; i < 12; ++i)
            s->pushChangesFromRecord(parent(QStringLiteral("N%1").arg(i)), gidOfA(QStringLiteral("p%1").arg(i)));
        auto changes = pullAll(*s);
        s->clientCommittedAcceptedChanges();
        if (cancelAfterCommit)
            s->cancelSyncing();
        else
            s->finishSyncing();
        return changes;
    }
    // Passing false leaves tombstones out, so the count drops as soon as a parent is deleted.
    int liveParents() { return int(manager().store().records({kParent}, false).size()); }
};

// Here the engine imposes the slow sync; B never said its push was complete. The 8 omitted parents
// therefore stay in the truth and are sent to B as adds.
TEST_F(InferenceTest, forcedSlowSyncAfterFailureInfersNothingAndOffersTheRest)
{
    hold20();
    {
        auto s = begin(b());
        s->cancelByEngine(); // as a storage failure does
    }
    EXPECT_EQ(b().lastSyncStatus(kParent), ISyncStatusFailed);
    const auto changes = pushTwelve(false);
    EXPECT_EQ(liveParents(), 20);
    int adds = 0;
    for (const ISyncChange &c : changes)
        adds += c.type == ISyncChangeTypeAdd ? 1 : 0;
    EXPECT_EQ(adds, 8);
    EXPECT_EQ(changes.size(), 8u);
}

// The same 12 pushes, but B asked to push everything after a session that ended well. The 8 left
// out are taken as deleted, so 12 of 20 remain.
TEST_F(InferenceTest, pushAllAfterCommittedSessionDeletesTheOmitted)
{
    hold20();
    pushTwelve(true);
    EXPECT_EQ(liveParents(), 12);
}

// B asks to push everything but sends 8 of 20. The 12 missing are more than half, so they are
// treated as a gap in the push, not as deletes: all 20 stay, and B gets the 12 back as adds.
TEST_F(InferenceTest, guardKeepsRecordsWhenMoreThanHalfAreOmitted)
{
    hold20();
    auto s = begin(b());
    s->clientWantsToPushAllRecords(kAll);
    for (int i = 0; i < 8; ++i)
        s->pushChangesFromRecord(parent(QStringLiteral("N%1").arg(i)), gidOfA(QStringLiteral("p%1").arg(i)));
    const auto changes = pullAll(*s);
    s->clientCommittedAcceptedChanges();
    s->finishSyncing();
    EXPECT_EQ(liveParents(), 20);
    EXPECT_EQ(changes.size(), 12u) << "the omitted come back as adds";
}

// Once clientCommittedAcceptedChanges has returned, a cancel no longer takes the pushes back:
// count 8 stays in the truth. The session still counts as cancelled, so the next sync is slow, and
// that sync must not infer deletes from the 8 parents it omits.
TEST_F(InferenceTest, cancelAfterCommitKeepsItAndTheNextSlowSyncDeletesNothing)
{
    hold20();
    sync(b(), {{gidOfA("p0"), parent("N0", {{"count", 7}})}});
    {
        auto s = begin(b());
        s->pushChangesFromRecord(parent("N1", {{"count", 8}}), gidOfA("p1"));
        pullAll(*s);
        s->clientCommittedAcceptedChanges();
        s->cancelSyncing();
        EXPECT_TRUE(s->isCancelled());
    }
    EXPECT_EQ(manager().store().record(gidOfA("p1"))->data.value("count").toInt(), 8);
    EXPECT_EQ(b().lastSyncStatus(kParent), ISyncStatusCancelled);
    pushTwelve(false);
    EXPECT_EQ(liveParents(), 20);
}

// Unregistering drops B's map, so "h1" and "hk" are unknown names when B pushes again. The records
// are matched by content to the ones in the truth, even though the pushed child lacks the "555" it
// was seeded with. Without the match there would be two parents and two children.
TEST_F(SyncScenarios, rePushAfterUnregisterMatchesByIdentity)
{
    seedAnnAndSyncB();
    manager().unregisterClient(&b());
    ISyncClient *again = manager().registerClient(b().identifier(), descriptionOfB());
    // Registering the same identifier again returns the same client object, so b() stays valid for
    // the rest of the test.
    ASSERT_EQ(again, &b());
    sync(b(), {{"h1", parent("Ann")}, {"hk", child("h1", "home")}});
    EXPECT_EQ(manager().store().records({kParent}, false).size(), 1u);
    EXPECT_EQ(manager().store().records({kChild}, false).size(), 1u);
    EXPECT_EQ(b().liveMap()->global("h1"), gidOfA("p1"));
    EXPECT_EQ(b().liveMap()->global("hk"), gidOfA("k1"));
}

// A reset says that B's own copy is gone, so records missing from its push are never read as
// deletes. Pushing only the parent brings the child as an add; pushing nothing, in the second
// session, brings both.
TEST_F(SyncScenarios, refreshWithEmptyPushReceivesEverythingAndDeletesNothing)
{
    seedAnnAndSyncB();
    auto s = begin(b());
    s->clientDidResetEntityNames(kAll);
    EXPECT_TRUE(s->shouldPushAllRecords(kParent));
    s->pushChangesFromRecord(parent("Ann"), gidOfA("p1"));
    const auto changes = pullAll(*s);
    s->clientCommittedAcceptedChanges();
    s->finishSyncing();
    ASSERT_EQ(changes.size(), 1u) << "partial push: the rest come as adds";
    EXPECT_EQ(changes[0].recordIdentifier, gidOfA("k1"));
    EXPECT_EQ(changes[0].type, ISyncChangeTypeAdd);
    EXPECT_EQ(manager().store().records(kAll, false).size(), 2u);

    auto r = begin(b());
    r->clientDidResetEntityNames(kAll);
    EXPECT_EQ(pullAll(*r).size(), 2u);
    r->clientCommittedAcceptedChanges();
    r->finishSyncing();
}

// The flag is set while the session is already open and must count at once. It covers parents
// only: they can't be pushed and a push throws, while children stay pushable.
TEST_F(SyncScenarios, replaceFlagSetAfterBeginReplacesAndRefusesPushes)
{
    seedAnnAndSyncB();
    auto s = begin(b());
    b().setShouldReplaceClientRecords(true, {kParent});
    EXPECT_TRUE(s->shouldReplaceAllRecordsOnClient(kParent));
    EXPECT_FALSE(s->shouldPushAllRecords(kParent));
    EXPECT_FALSE(s->shouldPushChanges(kParent));
    EXPECT_TRUE(s->shouldPushChanges(kChild));
    EXPECT_THROW(s->pushChangesFromRecord(parent("Ann"), gidOfA("p1")), ISyncException);
    // B already holds the parent unchanged, yet it is sent again as an add, because replacing
    // means B's copies are to be discarded.
    const auto changes = pullAll(*s, {kParent});
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].type, ISyncChangeTypeAdd);
    s->clientCommittedAcceptedChanges();
    s->finishSyncing();
    // The flag applies once; a finished session clears it, or each later sync would replace the
    // records again.
    EXPECT_FALSE(b().shouldReplaceClientRecords(kParent));
}

// B sends back exactly what it received, including the "children" that A never pushed. Both the
// sequence and the dump must stay the same, otherwise two clients could keep waking each other
// with echoes.
TEST_F(SyncScenarios, echoOfAcceptedRecordCommitsNothing)
{
    seedAnnAndSyncB();
    const QByteArray before = dump();
    const qint64 sequence = manager().store().sequence();
    const QString p = gidOfA("p1"), k = gidOfA("k1");
    sync(b(), {{p, parent("Ann", {{"count", 1}, {"children", QStringList{k}}})}, {k, child(p, "home", "555")}});
    EXPECT_EQ(manager().store().sequence(), sequence);
    EXPECT_EQ(dump(), before);
}

// A client may store a record in a changed form, here "Annab" for "Annabelle". The form it reports
// is kept as its view and the truth keeps the full name.
TEST_F(SyncScenarios, formattedRecordChangesOnlyTheClientsView)
{
    sync(a(), {{"p1", parent("Annabelle")}});
    const QString p = gidOfA("p1");
    {
        auto s = begin(b());
        ASSERT_TRUE(s->prepareToPullChanges(kAll, distantFuture()));
        auto e = s->changeEnumerator({kParent});
        auto c = e.next();
        ASSERT_TRUE(c);
        s->clientAcceptedChanges(c->recordIdentifier, QVariantMap{{"name", "Annab"}}, "b1");
        s->clientCommittedAcceptedChanges();
        s->finishSyncing();
    }
    EXPECT_EQ(manager().store().record(p)->data.value("name").toString(), "Annabelle");
    const qint64 sequence = manager().store().sequence();
    // B's push is compared with its view, not with the truth. "Annab" equals the view, so it is no
    // change; compared with the truth it would have cut the name short for A as well.
    EXPECT_TRUE(sync(b(), {{"b1", parent("Annab")}}).empty());
    EXPECT_EQ(manager().store().sequence(), sequence);
    EXPECT_EQ(manager().store().record(p)->data.value("name").toString(), "Annabelle");
}

// B has received the membership but never pushed it. Its renamed group comes without members, and
// that must not empty the relationship, which A set up.
TEST_F(SyncScenarios, groupPushedWithoutMembersKeepsThem)
{
    sync(a(), {{"p1", parent("Ann")}, {"g1", group("Friends", {"p1"})}});
    const QString g = gidOfA("g1"), p = gidOfA("p1");
    EXPECT_EQ(manager().store().record(p)->data.value("groups").toStringList(), QStringList{g});
    sync(b(), {});
    sync(b(), {{g, group("Friends!")}});
    EXPECT_EQ(manager().store().record(g)->data.value("members").toStringList(), QStringList{p});
}

// Follows both sides of a relationship through linking, unlinking and deleting. The group is
// pushed without members; the parent's "groups" alone puts it into the group's "members".
TEST_F(SyncScenarios, inverseLinksAndCascadeDeletes)
{
    sync(a(), {{"g1", group("Friends")}, {"p1", parent("Ann", {{"groups", QStringList{"g1"}}})},
               {"k1", child("p1", "home")}, {"k2", child("p1", "work")}});
    const QString g = gidOfA("g1"), p = gidOfA("p1"), k1 = gidOfA("k1"), k2 = gidOfA("k2");
    EXPECT_EQ(manager().store().record(g)->data.value("members").toStringList(), QStringList{p});
    // The order of the children isn't part of what is tested, so both lists are sorted before they
    // are compared.
    QStringList children = manager().store().record(p)->data.value("children").toStringList();
    children.sort();
    QStringList expected{k1, k2};
    expected.sort();
    EXPECT_EQ(children, expected);
    sync(b(), {});
    // A fast push of the parent without k2: k2 loses its required parent.
    sync(a(), {{"p1", parent("Ann", {{"groups", QStringList{"g1"}}, {"children", QStringList{"k1"}}})},
               {"k1", child("p1", "home")}});
    auto changes = sync(b(), {});
    ASSERT_TRUE(find(changes, k2));
    EXPECT_EQ(find(changes, k2)->type, ISyncChangeTypeDelete);
    const auto k2Record = manager().store().record(k2);
    // Either outcome is accepted: the record may still be a tombstone or may already have been
    // removed from the store.
    EXPECT_TRUE(!k2Record || k2Record->deleted);
    // Deleting the contact deletes its remaining children; B gets both deletes.
    sync(a(), {}, {"p1"});
    changes = sync(b(), {});
    ASSERT_TRUE(find(changes, p) && find(changes, k1));
    EXPECT_EQ(find(changes, p)->type, ISyncChangeTypeDelete);
    EXPECT_EQ(find(changes, k1)->type, ISyncChangeTypeDelete);
    // The group outlives its member, so the deleted parent has to be taken out of its list or the
    // group would point to nothing.
    EXPECT_TRUE(manager().store().record(g)->data.value("members").toStringList().isEmpty());
    // Passing true includes tombstones, so an empty result means that the records themselves are
    // gone, not just marked deleted. This can hold only now, after B has pulled the deletes.
    EXPECT_TRUE(manager().store().records({kParent, kChild}, true).empty()) << "tombstones go once nobody holds them";
}

// The filter picks parents by their group and limits the groups as well: with `gx`, B gets Xavier
// and group X but neither Yolanda nor group Y.
TEST_F(SyncScenarios, membershipFilterSwitchGivesDeletesAndAdds)
{
    sync(a(), {{"gx", group("X")}, {"gy", group("Y")}, {"px", parent("Xavier", {{"groups", QStringList{"gx"}}})},
               {"py", parent("Yolanda", {{"groups", QStringList{"gy"}}})}});
    const QString gx = gidOfA("gx"), gy = gidOfA("gy"), px = gidOfA("px"), py = gidOfA("py");
    b().setFilters({ISyncFilter::membership(kParent, "groups", kGroup, {gx})});
    auto changes = sync(b(), {});
    EXPECT_TRUE(find(changes, px) && find(changes, gx));
    EXPECT_FALSE(find(changes, py) || find(changes, gy));
    b().setFilters({ISyncFilter::membership(kParent, "groups", kGroup, {gx})});
    EXPECT_TRUE(sync(b(), {}).empty()) << "an equal filter changes nothing";
    // Moving from `gx` to `gy` turns the difference into changes: deletes for the parent and group
    // that no longer pass, adds for the two that now do. These deletes concern B's view only.
    b().setFilters({ISyncFilter::membership(kParent, "groups", kGroup, {gy})});
    changes = sync(b(), {});
    ASSERT_TRUE(find(changes, px) && find(changes, py));
    EXPECT_EQ(find(changes, px)->type, ISyncChangeTypeDelete);
    EXPECT_EQ(find(changes, py)->type, ISyncChangeTypeAdd);
    EXPECT_EQ(find(changes, gx)->type, ISyncChangeTypeDelete);
    EXPECT_EQ(find(changes, gy)->type, ISyncChangeTypeAdd);
    EXPECT_EQ(manager().store().records({kParent}, false).size(), 2u) << "filtered records stay in the truth";
}

// Each case breaks one rule, so the exception's lists of identifiers, reasons and records each
// hold one entry. A rejected push stages nothing and leaves the session open, as the valid push
// after the loop shows.
TEST_F(SyncScenarios, invalidRecordsThrowWithParallelArraysAndStageNothing)
{
    struct Case {
        const char *name;
        QVariantMap record;
    };
    const Case cases[] = {
        {"undeclared property", parent("Ann", {{"colour", "red"}})},
        {"wrong type", parent("Ann", {{"count", "many"}})},
        {"missing entity key", QVariantMap{{"name", "Ann"}}},
        {"to-one holding two", QVariantMap{{ISyncRecordEntityNameKey, kChild}, {"parent", QStringList{"a", "b"}}}},
        {"empty identifier in a relationship", child("", "x")},
        {"relationship not identifiers", parent("Ann", {{"groups", "g1"}})},
    };
    auto s = begin(b());
    // Taken after begin() so that the comparison covers the pushes alone.
    const QByteArray before = dump();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            s->pushChangesFromRecord(c.record, "bad");
            ADD_FAILURE() << "accepted";
        } catch (const ISyncException &e) {
            EXPECT_EQ(e.name(), SyncInvalidRecordException);
            EXPECT_EQ(e.userInfo().value(ISyncInvalidRecordIdentifiersKey).toStringList(), QStringList{"bad"});
            EXPECT_EQ(e.userInfo().value(ISyncInvalidRecordReasonsKey).toStringList().size(), 1);
            EXPECT_EQ(e.userInfo().value(ISyncInvalidRecordsKey).toList().size(), 1);
        }
    }
    EXPECT_EQ(dump(), before);
    // Declared but outside B's description: dropped silently.
    s->pushChangesFromRecord(parent("Ann", {{"note", "secret"}}), "b1");
    pullAll(*s);
    s->clientCommittedAcceptedChanges();
    s->finishSyncing();
    EXPECT_FALSE(manager().store().record(b().liveMap()->global("b1"))->data.contains("note"));
}

// Objects a client stores aren't part of a session's staging: one is written outside a session,
// one during a session that is then cancelled, and both must be there after the manager is
// reopened.
TEST_F(SyncScenarios, storageSurvivesReopenAndCancelAndUnregisterDropsAll)
{
    seedAnnAndSyncB();
    b().setObject(QVariantMap{{"x", 1}}, "deviceToSyncRecordIdentifiers");
    {
        auto s = begin(b());
        b().setObject(QStringLiteral("kept"), "written during a session");
        s->cancelSyncing();
    }
    ISyncManager::releaseSharedManager();
    mManager = ISyncManager::sharedManager();
    // The client is looked up again in the new manager; the one behind b() came from the manager
    // just released.
    ISyncClient *client = mManager->clientWithIdentifier("com.kestrix.test.B");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->objectForKey("deviceToSyncRecordIdentifiers").toMap().value("x").toInt(), 1);
    EXPECT_EQ(client->objectForKey("written during a session").toString(), "kept");
    // Storing an invalid variant removes the key.
    client->setObject(QVariant(), "written during a session");
    EXPECT_FALSE(client->objectForKey("written during a session").isValid());

    // Unregistering wipes what belongs to the client, its objects, status, map and views, but not
    // the shared records. The client object itself can still be asked, and answers as if it had
    // never synced.
    mManager->unregisterClient(client);
    EXPECT_FALSE(client->isRegistered());
    EXPECT_FALSE(client->objectForKey("deviceToSyncRecordIdentifiers").isValid());
    EXPECT_EQ(client->lastSyncStatus(kParent), ISyncStatusNever);
    EXPECT_EQ(mManager->clientWithIdentifier("com.kestrix.test.B"), nullptr) << "unknown until registered again";
    EXPECT_TRUE(mManager->store().map("com.kestrix.test.B").localToGlobal.isEmpty());
    EXPECT_TRUE(mManager->store().views("com.kestrix.test.B", kAll).isEmpty());
    EXPECT_EQ(mManager->store().records({kParent}, false).size(), 1u) << "records stay";
}

// An open session can't outlive its client's registration. A later begin() returns null despite
// the unlimited deadline, because waiting would not bring the registration back.
TEST_F(SyncScenarios, unregisterCancelsTheOpenSession)
{
    auto s = begin(b());
    manager().unregisterClient(&b());
    EXPECT_TRUE(s->isCancelled());
    EXPECT_EQ(ISyncSession::begin(b(), kAll, distantFuture()), nullptr);
}

} // namespace

// One event starts at 15:00 in Berlin, which in January is 14:00 UTC, and the other at noon UTC.
// Storing just the instant would turn the first into 14:00 UTC, so zone and wall-clock time are
// checked at each stage: pull, snapshot and dump.
TEST_F(SyncScenarios, aDateKeepsItsZoneThroughPullSnapshotAndDump)
{
    const QString event = QStringLiteral("com.apple.calendars.Event");
    const QVariantMap description{
        {QStringLiteral("Type"), QStringLiteral("app")},
        {QStringLiteral("Entities"),
         QVariantMap{{event, QStringList{QStringLiteral("summary"), QStringLiteral("start date")}}}}};
    ISyncClient *writer = manager().registerClient(QStringLiteral("com.kestrix.test.E1"), description);
    ISyncClient *reader = manager().registerClient(QStringLiteral("com.kestrix.test.E2"), description);
    ASSERT_TRUE(writer && reader);
    const QDateTime start(QDate(2024, 1, 15), QTime(15, 0), QTimeZone("Europe/Berlin"));
    const QDateTime noon(QDate(2024, 1, 16), QTime(12, 0), QTimeZone::utc());

    auto session = begin(*writer, {event});
    ASSERT_TRUE(session);
    session->pushChangesFromRecord({{ISyncRecordEntityNameKey, event}, {"summary", "Berlin"}, {"start date", start}}, "e1");
    session->pushChangesFromRecord({{ISyncRecordEntityNameKey, event}, {"summary", "Noon"}, {"start date", noon}}, "e2");
    ASSERT_TRUE(session->prepareToPullChanges({event}, distantFuture()));
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();

    session = begin(*reader, {event});
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->prepareToPullChanges({event}, distantFuture()));
    ISyncChangeEnumerator changes = session->changeEnumerator({event});
    int seen = 0;
    while (auto change = changes.next()) {
        ++seen;
        const QDateTime pulled = change->record->value("start date").toDateTime();
        if (change->record->value("summary") == QStringLiteral("Berlin")) {
            // syncValuesEqual compares dates by instant and would accept 14:00 UTC for 15:00 in
            // Berlin, so the zone identifier and the local time need checks of their own.
            EXPECT_EQ(pulled.timeZone().id(), QByteArray("Europe/Berlin"));
            EXPECT_EQ(pulled.time(), QTime(15, 0));
        } else {
            EXPECT_EQ(pulled.offsetFromUtc(), 0);
        }
        EXPECT_TRUE(Kx::syncValuesEqual(pulled, change->record->value("summary") == QStringLiteral("Berlin") ? start : noon,
                                    false));
        session->clientAcceptedChanges(change->recordIdentifier, std::nullopt, change->recordIdentifier);
    }
    EXPECT_EQ(seen, 2);
    // Read in the same session, after the reader accepted both events, so it covers the path
    // through the snapshot separately from the pull.
    const QVariantMap records = session->snapshotOfRecordsInTruth().recordsWithMatchingAttributes({{"summary", "Berlin"}});
    ASSERT_EQ(records.size(), 1);
    const QDateTime snapshotted = records.first().toMap().value("start date").toDateTime();
    EXPECT_EQ(snapshotted.timeZone().id(), QByteArray("Europe/Berlin"));
    EXPECT_EQ(snapshotted.time(), QTime(15, 0));
    session->clientCommittedAcceptedChanges();
    session->finishSyncing();

    const QByteArray text = dump();
    // The dump writes the local time with its offset, and "Z" for UTC, so the two dates stay
    // distinguishable in text.
    EXPECT_TRUE(text.contains("start date = 2024-01-15T15:00:00.000+01:00")) << text.constData();
    EXPECT_TRUE(text.contains("start date = 2024-01-16T12:00:00.000Z")) << text.constData();
}
