/*
 * Runs the application object against a sync engine in which a peer client plays the other device.
 * Saved edits enter a journal of changed and deleted identifiers, prepareChangesForSync hands them
 * to a sync, and they are then either cleared or kept for the next attempt. Records from the peer
 * travel the other way and become notes and categories. Some tests run whole syncs in the
 * background, while others call the single steps by hand to look at the state between them.
 */
#include "SyncTestSupport.h"

#include "Category.h"
#include "ManualCategory.h"
#include "Memo.h"
#include "SyncIt.h"

#include <ISyncConstants.h>
#include <PropertyList.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <ISyncSession.h>
#include <QFile>
#include <QStandardPaths>

using namespace ScribletSyncTest;
using namespace std::chrono_literals;

namespace {

// Adds the waits and lookups that the tests below repeat. The two path helpers spell out where the
// application keeps its files, so they must change together with those locations.
class NotesSyncSourceTest : public Fixture
{
protected:
    // One background sync, as the timer starts it, waited for.
    void syncInBackground(App &app)
    {
        // A failed assertion here leaves just this helper, and the calling test goes on. The wait
        // also says nothing about the outcome, which is why callers look at syncSuccess.
        ASSERT_TRUE(app->_sync());
        ASSERT_TRUE(waitFor([&] { return !app->isSyncing(); }));
    }
    static QStringList titles(App &app)
    {
        QStringList list;
        for (Category *c : app->allCategories())
            list.append(c->title());
        // Sorted so that comparisons do not depend on the order in which the application lists its
        // categories.
        list.sort();
        return list;
    }
    static Memo *memo(App &app, const QString &uuid)
    {
        // An object that is not a note gives null here, so callers assert on the result before
        // using it.
        return dynamic_cast<Memo *>(app->objectFromUUIDString(uuid));
    }
    static QString journalPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/Kestrix Scriblet/com.kestrix.scriblet.changes.plist");
    }
    static QString metadataPath(const QString &uuid)
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
               QStringLiteral("/Metadata/com.kestrix.scriblet/") + uuid + QStringLiteral(".kestrixscribletitem");
    }
};

} // namespace

TEST_F(NotesSyncSourceTest, theFirstSyncPushesTheWelcomeNoteIntoUnfiled)
{
    App app;
    ASSERT_TRUE(app.start());
    // The local name must not reach the truth: the record pushed below still carries the fixed
    // title "Unfiled".
    app->unfiledCategory()->setTitle(QStringLiteral("Sans catégorie"));
    ASSERT_TRUE(app->save());
    syncInBackground(app);
    EXPECT_TRUE(app->syncSuccess());
    // Once a sync has succeeded, the next one can be limited to changes.
    EXPECT_EQ(app->preferredSyncMode(), SyncIt::FastSync);

    const auto categories = truthByUUID(kCategory);
    ASSERT_TRUE(categories.contains(QStringLiteral("category://Unfiled")));
    EXPECT_EQ(categories.value(QStringLiteral("category://Unfiled")).value("title"), QStringLiteral("Unfiled"));
    EXPECT_FALSE(categories.contains(QStringLiteral("category://All Notes")));
    const auto notes = truthByUUID(kNote);
    ASSERT_TRUE(notes.contains(QStringLiteral("note://defaultTextNote")));
    EXPECT_EQ(notes.value(QStringLiteral("note://defaultTextNote")).value("noteKind"), QStringLiteral("plain text"));
    EXPECT_TRUE(app->pendingChangedObjects().isEmpty());
    // The welcome note was handed over but gets no metadata file.
    EXPECT_TRUE(QDir(QFileInfo(metadataPath(QStringLiteral("x"))).path()).entryList(QDir::Files).isEmpty());
}

TEST_F(NotesSyncSourceTest, pulledRecordsAreFiledAndTheirSaveEchoesNothing)
{
    App app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app->save());
    syncInBackground(app);

    // Starts as a plain category record; the description key is what sets it apart.
    QVariantMap smart = category(QStringLiteral("smart-1"), QStringLiteral("Recent"));
    smart.insert(QStringLiteral("smart category description"), QString(QLatin1String("")));
    // The conduit exchanges no smart categories: another desktop client does.
    ISyncClient *desktop = manager().registerClient(QStringLiteral("com.kestrix.test.desktop"), descriptionPath());
    ASSERT_NE(desktop, nullptr);
    clientSync(*desktop, {{"smart-1", smart}});
    // The note points to its category by the peer's record identifier "pc1", not by the uuid
    // "cat-work". The pull has to translate one into the other, which the check on Shopping's
    // category proves.
    peerSync({{"pc1", category("cat-work", "Work")},
              {"pn1", note("n-1", "Buy milk", {"pc1"}, "Shopping")},
              {"pn2", note("n-2", "no category at all")}});
    syncInBackground(app);
    ASSERT_TRUE(app->syncSuccess());

    EXPECT_EQ(titles(app), (QStringList{"All Notes", "Unfiled", "Work"})) << "a smart category is never made";
    Memo *shopping = memo(app, QStringLiteral("n-1"));
    ASSERT_NE(shopping, nullptr);
    EXPECT_EQ(shopping->string(), QStringLiteral("Buy milk"));
    ASSERT_NE(shopping->category(), nullptr);
    EXPECT_EQ(shopping->category()->uuidString(), QStringLiteral("cat-work"));
    Memo *loose = memo(app, QStringLiteral("n-2"));
    ASSERT_NE(loose, nullptr);
    // A record without a category must not leave the note without one, so it is filed in Unfiled.
    EXPECT_EQ(loose->category(), app->unfiledCategory());

    // The pass after the pull handed the saved notes over: their files exist.
    const auto file = Kx::readPropertyList([] {
        QFile f(metadataPath(QStringLiteral("n-1")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }());
    ASSERT_TRUE(file.isOk());
    EXPECT_EQ(file->toMap().value("com_kestrix_scriblet_title"), QStringLiteral("Shopping"));
    EXPECT_EQ(file->toMap().value("com_kestrix_scriblet_content"), QStringLiteral("Buy milk"));
    // The metadata names the category by its title, not by its identifier.
    EXPECT_EQ(file->toMap().value("com_kestrix_scriblet_category"), QStringLiteral("Work"));

    // The peer takes what Scriblet added (a position, the filing in
    // Unfiled); after that, what each side pushes back is what it pulled.
    peerSync({});
    syncInBackground(app);
    // Whatever the peer still receives here is a change that nobody made. Two rounds are run
    // because an echo may need a full exchange before it comes back.
    for (int round = 0; round < 2; ++round) {
        for (const ISyncChange &change : peerSync({}))
            ADD_FAILURE() << "echo of " << change.recordIdentifier.toStdString();
        syncInBackground(app);
    }
}

TEST_F(NotesSyncSourceTest, aPulledRecordWithBadValuesIsStillApplied)
{
    App app;
    ASSERT_TRUE(app.start());
    // The changes below are built by hand and not pulled; the session is there because
    // addObjectFromChange and modifyObjectFromChange take one.
    auto session = ISyncSession::begin(peer(), {kNote}, deadlineAfter(10s));
    ASSERT_NE(session, nullptr);
    struct Case {
        const char *name;
        QVariantMap changes;
    };
    // Each case overwrites keys of an otherwise valid note. None may make the call fail, and in
    // each the note must end up in Unfiled.
    const std::vector<Case> cases{
        {"an empty category", {{"category", QStringList()}}},
        {"an unknown category", {{"category", QStringList{"no-such-category"}}}},
        {"wrong types", {{"category", 42}, {"position", "high"}, {"title", QStringList{"a"}}, {"private", "yes"}}},
        {"an unknown key", {{"colour", "blue"}}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap record = note(QStringLiteral("bad-%1").arg(++n), "text");
        for (auto it = c.changes.cbegin(); it != c.changes.cend(); ++it)
            record.insert(it.key(), it.value());
        ISyncChange change;
        change.type = ISyncChangeTypeAdd;
        // The record identifier differs from the uuid on purpose: for the first case they are
        // "gid-1" and "bad-1". The identifier handed back must be the uuid, since that is how the
        // note is found afterwards.
        change.recordIdentifier = QStringLiteral("gid-%1").arg(n);
        change.record = record;
        std::optional<QVariantMap> formatted;
        QString newId;
        ASSERT_TRUE(app->addObjectFromChange(change, kNote, *session, formatted, newId));
        EXPECT_EQ(newId, record.value("uuid").toString());
        Memo *made = memo(app, newId);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->category(), app->unfiledCategory());
    }

    // A category record never gives a manual category Unfiled's fixed place.
    ManualCategory *errands = app->createCategoryWithTitle(QStringLiteral("Errands"));
    ISyncChange moved;
    moved.type = ISyncChangeTypeModify;
    moved.recordIdentifier = errands->uuidString();
    moved.record = category(errands->uuidString(), "Errands");
    // The modification is accepted as a whole although it carries this position; what must not
    // follow is a second category that counts as Unfiled.
    moved.record->insert(QStringLiteral("position"), 10);
    std::optional<QVariantMap> formatted;
    QString newId;
    ASSERT_TRUE(app->modifyObjectFromChange(moved, kCategory, *session, formatted, newId));
    EXPECT_FALSE(errands->isUnfiled());
    EXPECT_EQ(app->unfiledCategory()->uuidString(), QStringLiteral("category://Unfiled"));
    // Cancelled and not finished, as nothing applied above was pulled through this session.
    session->cancelSyncing();
}

TEST_F(NotesSyncSourceTest, aPulledCategoryMatchesALocalTitleLiterallyAndAsksForTheDuplicateCheck)
{
    App app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app->save());
    syncInBackground(app);
    // Case is ignored, so "work" joins the local "Work". Read as a wildcard, "W*" would match
    // "Work" too; taken literally it matches nothing and becomes a category of its own. That
    // leaves four titles, two of them built in.
    peerSync({{"pc1", category("peer-work", "work")}, {"pc2", category("peer-wild", "W*")}});
    ManualCategory *work = app->createCategoryWithTitle(QStringLiteral("Work"));
    const QString local = work->uuidString();

    // The local changes must be handed over before the sync runs. It is called directly here, so
    // the request for the duplicate check can be read as soon as it returns.
    app->prepareChangesForSync();
    ASSERT_TRUE(app->syncIt()->syncItWithTimeout(deadlineAfter(10s)));
    EXPECT_TRUE(app->checkForDuplicateCategories());
    EXPECT_EQ(titles(app), (QStringList{"All Notes", "Unfiled", "W*", "Work"}));
    EXPECT_EQ(work->uuidString(), local);
    auto snapshot = app->syncIt()->snapshotOfRecordsInTruthWithEntityNames({kCategory});
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(snapshot->records().contains(local)) << "the new identifier was reported";
    // After the match the truth files the record under the local identifier, while its uuid field
    // still holds the peer's. The two differ at this point.
    EXPECT_EQ(snapshot->records().value(local).toMap().value("uuid"), QStringLiteral("peer-work"));
}

TEST_F(NotesSyncSourceTest, theTruthsCategoryUUIDGoesToOneLocalCategoryOnly)
{
    App app;
    ASSERT_TRUE(app.start());
    // Saves start no sync of their own: the test drives the sync itself.
    const nightwick_AppDelegate::SyncHold hold(*app.delegate);
    ManualCategory *upper = app->createCategoryWithTitle(QStringLiteral("Work"));
    ManualCategory *lower = app->createCategoryWithTitle(QStringLiteral("work"));
    ManualCategory *home = app->createCategoryWithTitle(QStringLiteral("HOME"));
    const QString upperUUID = upper->uuidString();
    ASSERT_TRUE(app->save());
    // Ignoring case, "work" fits both "Work" and "work". The exact match takes the uuid, and
    // "Work" keeps its own, since two categories with one uuid could not be told apart. "HOME" has
    // no exact rival, so it takes the uuid of "Home".
    peerSync({{"pc1", category("truth-work", "work")}, {"pc2", category("truth-home", "Home")}});

    EXPECT_TRUE(app->_syncCategoryUUIDsWithTruth());
    EXPECT_EQ(lower->uuidString(), QStringLiteral("truth-work")) << "the exact title wins";
    EXPECT_EQ(upper->uuidString(), upperUUID);
    EXPECT_EQ(home->uuidString(), QStringLiteral("truth-home")) << "a title differing in case only still matches";
    // The return value tells whether anything was changed; a second pass finds the uuids already
    // in place.
    EXPECT_FALSE(app->_syncCategoryUUIDsWithTruth());
}

TEST_F(NotesSyncSourceTest, theJournalKeepsEachIdentifierInOneSet)
{
    App app;
    ASSERT_TRUE(app.start());
    // Saves start no sync of their own: the test drives the sync itself.
    const nightwick_AppDelegate::SyncHold hold(*app.delegate);
    ASSERT_TRUE(app->save());
    // Handing over and then clearing acts out a successful sync, so what the application made at
    // launch does not mix with the identifiers checked below.
    app->prepareChangesForSync();
    app->clearAllSyncChanges();

    Memo *edited = app->createNewMemoWithKind(Memo::TextKind, app->unfiledCategory());
    edited->setString(QStringLiteral("first"));
    const QString uuid = edited->uuidString();
    ASSERT_TRUE(app->save());
    edited->setString(QStringLiteral("second"));
    ASSERT_TRUE(app->save());
    app->managedObjectContext()->deleteObject(edited);
    ASSERT_TRUE(app->save());
    // Deleting moves the identifier from one set to the other. Left in both, it would tell the
    // next sync to push and to delete the same note.
    EXPECT_FALSE(app->pendingChangedObjects().contains(uuid));
    EXPECT_TRUE(app->pendingDeletedObjects().contains(uuid));

    // Made again under the same identifier, as an undo does.
    Memo *again = app->createNewMemoWithKind(Memo::TextKind, app->unfiledCategory());
    // Set before the save, so that the journal records the old identifier. Its entry among the
    // deletions has to go, or the next sync would delete the note that was just restored.
    again->setUUID(uuid);
    ASSERT_TRUE(app->save());
    EXPECT_TRUE(app->pendingChangedObjects().contains(uuid));
    EXPECT_FALSE(app->pendingDeletedObjects().contains(uuid));

    // The file mirrors the pending sets.
    QFile file(journalPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto journal = Kx::readPropertyList(file.readAll());
    ASSERT_TRUE(journal.isOk());
    EXPECT_TRUE(journal->toMap().value("Objects Changed").toStringList().contains(uuid));
    EXPECT_FALSE(journal->toMap().value("Objects Deleted").toStringList().contains(uuid));
}

TEST_F(NotesSyncSourceTest, aFailedSyncKeepsTheHandedAndTheNewChanges)
{
    App app;
    ASSERT_TRUE(app.start());
    // Saves start no sync of their own: the test drives the sync itself.
    const nightwick_AppDelegate::SyncHold hold(*app.delegate);
    ASSERT_TRUE(app->save());
    app->prepareChangesForSync();
    app->clearAllSyncChanges();
    Memo *a = app->createNewMemoWithKind(Memo::TextKind, app->unfiledCategory());
    Memo *gone = app->createNewMemoWithKind(Memo::TextKind, app->unfiledCategory());
    const QString aUUID = a->uuidString();
    const QString goneUUID = gone->uuidString();
    ASSERT_TRUE(app->save());
    // The changes leave the pending set here but are not forgotten: the application holds them
    // until they are cleared or kept.
    app->prepareChangesForSync();
    EXPECT_TRUE(app->pendingChangedObjects().isEmpty());

    // Edits while the sync runs, one of them deleting a handed note.
    Memo *b = app->createNewMemoWithKind(Memo::TextKind, app->unfiledCategory());
    app->managedObjectContext()->deleteObject(gone);
    ASSERT_TRUE(app->save());
    // This is the path of a failed sync. The handed notes are a and gone; since then b was made
    // and gone was deleted. Merging gives a and b as changed and gone as deleted, so a plain union
    // of the changed sets would be wrong.
    app->keepAllSyncChanges();

    const QSet<QString> pending = app->pendingChangedObjects();
    EXPECT_TRUE(pending.contains(aUUID));
    EXPECT_TRUE(pending.contains(b->uuidString()));
    EXPECT_FALSE(pending.contains(goneUUID)) << "deleted since it was handed";
    EXPECT_EQ(app->pendingDeletedObjects(), QSet<QString>{goneUUID});
    // No value means that no sync holds any changes now.
    EXPECT_FALSE(app->changedObjectsForSync().has_value());
}

TEST_F(NotesSyncSourceTest, unsyncedChangesSurviveTwoLaunches)
{
    QString uuid;
    {
        // The inner scope ends this App before the next one starts, so the change can get across
        // through the disk and in no other way.
        App first;
        ASSERT_TRUE(first.start());
        Memo *memo = first->createNewMemoWithKind(Memo::TextKind, first->unfiledCategory());
        uuid = memo->uuidString();
        ASSERT_TRUE(first->save());
        // A clean quit that found the sync off: after a crash the changes
        // would go to the refresh sync instead.
        first.defaults.setObject(false, QStringLiteral("Application Exited Abnormally"));
        first.defaults.synchronize();
    }
    // A second launch is needed to show that reading the journal does not use it up: the first one
    // neither syncs nor saves, and the change must still be there.
    for (int launch = 0; launch < 2; ++launch) {
        App next;
        ASSERT_TRUE(next.start());
        EXPECT_TRUE(next->pendingChangedObjects().contains(uuid)) << "launch " << launch;
        EXPECT_TRUE(next->hasChanges());
        // Repeated in each pass, so that the following launch also counts as coming after a clean
        // quit.
        next.defaults.setObject(false, QStringLiteral("Application Exited Abnormally"));
        next.defaults.synchronize();
    }
}

TEST_F(NotesSyncSourceTest, anUnreadableJournalIsMovedAsideAndAnEmptyOneUsed)
{
    {
        App first;
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(first->save());
    }
    QFile file(journalPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The text breaks off inside a key, so it cannot be parsed as a property list.
    file.write("<plist><dict><key>Objects Changed");
    // Closing writes out the buffered text before the next launch reads the file.
    file.close();
    App next;
    ASSERT_TRUE(next.start());
    EXPECT_TRUE(next->pendingChangedObjects().isEmpty());
    // The damaged file is renamed and not deleted, and the launch itself still succeeds.
    EXPECT_TRUE(QFile::exists(journalPath() + QStringLiteral(".unreadable")));
}

TEST_F(NotesSyncSourceTest, typingPostponesTheDueSyncAndABusyAppPutsItOff)
{
    // 30 s become 1.5 s: room for a slow machine between two keystrokes.
    Kx::Timing::ScopedScale scale(0.05);
    App app;
    ASSERT_TRUE(app.start());
    int started = 0;
    QObject::connect(app.delegate.get(), &nightwick_AppDelegate::syncRequested, [&](int) { ++started; });
    // A launch leaves a sync due and its timer running; without both, the silence checked below
    // would prove nothing.
    ASSERT_TRUE(app->needsSync());
    ASSERT_TRUE(app->hasSyncTimer());

    // Typing every 0.1 s for 3 s keeps it from firing.
    QElapsedTimer typing;
    typing.start();
    while (typing.elapsed() < 3000) {
        // Each call starts the interval afresh. Typing lasts 3 s, twice the 1.5 s interval, so a
        // timer that was not postponed would have fired by then.
        app->postponeSyncTimer();
        // The condition never holds, so this is simply a pause of 0.1 s.
        waitFor([] { return false; }, 100);
    }
    EXPECT_EQ(started, 0);
    QElapsedTimer quiet;
    quiet.start();
    ASSERT_TRUE(waitFor([&] { return started > 0; }, 5000));
    // The last keystroke came about 0.1 s before this clock started, so some 1.4 s are expected.
    // The bound of 1 s leaves room for timer inaccuracy while still ruling out a sync that fires
    // at once.
    EXPECT_GE(quiet.elapsed(), 1000);
    // The running sync must end first, or the isSyncing check below would see this one.
    ASSERT_TRUE(waitFor([&] { return !app->isSyncing(); }));

    app->setNeedsSync(true);
    // Saving makes the application busy. The due sync must then neither start nor be dropped, so a
    // timer has to be running again afterwards.
    app->setSaving(true);
    app->syncIfNeeded();
    EXPECT_FALSE(app->isSyncing());
    EXPECT_TRUE(app->hasSyncTimer()) << "the sync waits another interval";
    app->setSaving(false);
}

TEST_F(NotesSyncSourceTest, whileSyncingIsOffNothingIsBegunAndNothingLost)
{
    App app;
    ASSERT_TRUE(app.start());
    Memo *memo = app->createNewMemoWithKind(Memo::TextKind, app->unfiledCategory());
    ASSERT_TRUE(app->save());
    manager().setEnabled(false);
    // The helper asserts that _sync answers true, so even with syncing turned off the call is
    // accepted; the failure shows in syncSuccess alone.
    syncInBackground(app);
    EXPECT_FALSE(app->syncSuccess());
    EXPECT_TRUE(app->pendingChangedObjects().contains(memo->uuidString()));
    // Nothing at all was pushed, not even the welcome note.
    EXPECT_TRUE(truthByUUID(kNote).isEmpty());

    manager().setEnabled(true);
    // The note is not edited again: the entry kept in the pending set is enough for this sync to
    // push it.
    syncInBackground(app);
    EXPECT_TRUE(app->syncSuccess());
    EXPECT_TRUE(truthByUUID(kNote).contains(memo->uuidString()));
}
