// Calltrail's sync client against a real truth, with a conduit-like client
// pushing calls as the call-history conduit does.
#include "CalltrailTestSupport.h"

#include "ISyncClient.h"
#include "ISyncManager.h"
#include "ISyncConstants.h"
#include "ISyncException.h"
#include "KxCalltrailTexttrailFiltering.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

const QString kEntity = QStringLiteral("com.kestrix.calltrail.calls.call");

QVariantMap call(const QDateTime &start, const QString &number, const QString &name, int duration, int type = 0)
{
    // The keys are those the conduit client declares in SetUp. Notes are not among them, so notes
    // in the truth can come only from the viewer.
    return {{"startDate", start}, {"number", number}, {"name", name}, {"duration", duration},
            {"type", type},       {"deviceType", 0},  {"device", "Ann's Treo"}};
}

// A fixed time in UTC keeps the comparisons of dates and seconds independent of the machine's time
// zone.
const QDateTime kMonday(QDate(2026, 3, 2), QTime(9, 15, 0), Qt::UTC);

class CalltrailSyncTest : public CalltrailFixture
{
protected:
    void SetUp() override
    {
        // The base class has to run first, because it fills mResources, from which the path of the
        // schema is built.
        CalltrailFixture::SetUp();
        mConduit = std::make_unique<ViewerTest::ConduitClient>(
            kEntity, mResources + QStringLiteral("/Calltrail.syncschema"),
            QStringList{"startDate", "duration", "type", "deviceType", "name", "number", "device"});
    }

    void syncViewer()
    {
        // Registration happens once per controller, so later syncs in a test go on with the same
        // client. The session has finished when this returns, and the tests read its results
        // directly afterwards.
        if (!controller().isRegistered())
            controller().registerSyncClient();
        controller().runSyncSession();
    }

    CallMO *callNamed(const QString &name)
    {
        // Returns the first call with the name, or null if there is none. Most callers use the
        // result unchecked, so the name has to be in the store.
        for (CallMO *c : controller().allCalls())
            if (c->name() == name)
                return c;
        return nullptr;
    }

    std::unique_ptr<ViewerTest::ConduitClient> mConduit;
};

TEST_F(CalltrailSyncTest, firstSyncPullsTheWholeTruthUnderNewIdentifiersAndASecondPullsNothing)
{
    // The identifiers c1 to c3 belong to the conduit. The viewer has to give each pulled record an
    // identifier of its own.
    mConduit->sync({{"c1", call(kMonday, "5551234567", "Ann Lee", 300)},
                    {"c2", call(kMonday.addSecs(60), "5550000000", "Bob Ray", 20, 2)},
                    {"c3", call(kMonday.addSecs(120), "5559999999", "Cy Doe", 61, 1)}});
    syncViewer();
    ASSERT_TRUE(controller().changedDuringSync());
    const QList<CallMO *> calls = controller().allCalls();
    ASSERT_EQ(calls.size(), 3);

    // The viewer names each record by its own syncUUID.
    ISyncClient *viewer = ISyncManager::sharedManager()->clientWithIdentifier(QStringLiteral("com.kestrix.corvane.calltrail"));
    ASSERT_TRUE(viewer);
    // The snapshot is taken for the viewer's client, so it lists the records under the viewer's
    // identifiers. Neither list has a promised order, hence the sorting before they are compared.
    const auto snapshot = ISyncManager::sharedManager()->snapshotOfRecordsInTruth({kEntity}, viewer);
    ASSERT_TRUE(snapshot);
    QStringList uuids;
    for (CallMO *c : calls) {
        EXPECT_FALSE(c->syncUUID().isEmpty());
        EXPECT_FALSE(c->syncUUID().startsWith(QLatin1Char('c')));
        uuids << c->syncUUID();
    }
    QStringList identifiers = snapshot->identifiers();
    uuids.sort();
    identifiers.sort();
    EXPECT_EQ(identifiers, uuids);
    EXPECT_EQ(callNamed("Bob Ray")->type(), 2);
    EXPECT_EQ(callNamed("Ann Lee")->startDate(), kMonday);
    EXPECT_FALSE(context().hasChanges()) << "the sync saves the store";

    syncViewer();
    // The first sync left both sides equal, so the second must not report the viewer's own records
    // as changes.
    EXPECT_FALSE(controller().changedDuringSync());
    EXPECT_EQ(controller().allCalls().size(), 3);
}

TEST_F(CalltrailSyncTest, deletedCallStaysDeletedAndNotesReachTheTruth)
{
    // Two calls in the same second, as when one call is logged twice.
    mConduit->sync({{"c1", call(kMonday, "5551234567", "Ann Lee", 300)},
                    {"c2", call(kMonday, "5550000000", "Bob Ray", 20)},
                    {"c3", call(kMonday.addSecs(600), "5559999999", "Cy Doe", 61)}});
    syncViewer();
    ASSERT_EQ(controller().allCalls().size(), 3);

    // The deletion and the new note are both still unsaved when the sync starts, so it has to pick
    // up pending changes from the context.
    context().deleteObject(callNamed("Ann Lee"));
    callNamed("Cy Doe")->setValueForKey(QStringLiteral("call back \"soon\""), QStringLiteral("notes"));
    syncViewer();

    QVariantMap truth = ViewerTest::truthRecords(kEntity);
    EXPECT_EQ(truth.size(), 2);
    // This turns true only when Cy Doe's record is found with the exact note, so a missing record
    // fails the check as well.
    bool noted = false;
    for (const QVariant &record : truth)
        if (record.toMap().value("name") == QLatin1String("Cy Doe"))
            noted = record.toMap().value("notes") == QLatin1String("call back \"soon\"");
    EXPECT_TRUE(noted);
    {
        KxCalltrailTexttrailFiltering filtering(mDefaults.get());
        // The deletion is remembered by its start time and not by identifier or number. Bob Ray
        // began in the same second, so his later changes are caught by the same entry.
        EXPECT_TRUE(filtering.isObjectInArray(kMonday));
    }

    // The handheld brings the deleted call back, a new call in the same
    // second, and a change of the call that shares the deleted one's second.
    mConduit->sync({{"c1", call(kMonday, "5551234567", "Ann Lee", 300)},
                    {"c4", call(kMonday.addMSecs(400), "5553333333", "Dee Fox", 5)},
                    {"c2", call(kMonday, "5550000000", "Bob Ray", 99)}});
    // Whole seconds are compared: Dee Fox at 09:15:00.400 counts as 09:15:00 and is turned away,
    // though the call and its number are new. Ann Lee is refused for the same second, and Bob Ray
    // keeps 20 instead of taking 99.
    syncViewer();
    QStringList names;
    for (CallMO *c : controller().allCalls())
        names << c->name();
    names.sort();
    EXPECT_EQ(names, (QStringList{"Bob Ray", "Cy Doe"}));
    EXPECT_EQ(callNamed("Bob Ray")->duration(), 20) << "a modify at a deleted second is left unanswered";
    // Three refused records add nothing to the list; it still holds the one second of the deleted
    // call.
    EXPECT_EQ(mDefaults->arrayForKey(QStringLiteral("LogFilteringArray")).size(), 1);
}

TEST_F(CalltrailSyncTest, pulledModifyMatchesTheIdentifierExactly)
{
    mConduit->sync({{"c1", call(kMonday, "5551234567", "Ann Lee", 300)},
                    {"c2", call(kMonday.addSecs(60), "5550000000", "Bob Ray", 20)}});
    syncViewer();
    // Ann's identifier becomes a part of Bob's, and Ann's record goes by
    // another: the truth's next change of Ann names nothing the store has.
    CallMO *ann = callNamed("Ann Lee");
    CallMO *bob = callNamed("Bob Ray");
    const QString annID = ann->syncUUID();
    // Bob's identifier now begins with Ann's old one, so a search by part of the text would find
    // Bob and give him Ann's 999 seconds.
    bob->setValueForKey(annID + QStringLiteral("-2"), QStringLiteral("syncUUID"));
    ann->setValueForKey(QStringLiteral("elsewhere"), QStringLiteral("syncUUID"));
    ASSERT_TRUE(context().save().isOk());

    mConduit->sync({{"c1", call(kMonday, "5551234567", "Ann Lee", 999)}});
    syncViewer();
    // The pulled change counts as a change during the sync although it matches no stored call and
    // alters none.
    EXPECT_TRUE(controller().changedDuringSync());
    EXPECT_EQ(bob->duration(), 20);
    EXPECT_EQ(bob->name(), QStringLiteral("Bob Ray"));
    EXPECT_EQ(ann->duration(), 300);
}

TEST_F(CalltrailSyncTest, pulledRecordsSetOnlyTheExchangedAttributes)
{
    CallMO *c = addCall({{"name", "Ann Lee"}});
    const QString own = c->syncUUID();
    // The values are applied directly, without a session. Duration and notes get through, while a
    // foreign syncUUID would cut the call off from its record, "bogus" is no attribute, and the
    // entity name only describes the record.
    controller().applyPulledValues(c, {{"duration", 42},
                                       {"syncUUID", "someone-else"},
                                       {"bogus", "x"},
                                       {"notes", "hi"},
                                       {ISyncRecordEntityNameKey, kEntity}});
    EXPECT_EQ(c->duration(), 42);
    EXPECT_EQ(c->notes(), QStringLiteral("hi"));
    EXPECT_EQ(c->syncUUID(), own);
}

TEST_F(CalltrailSyncTest, failedMingleCancelsAndLeavesTheStore)
{
    mConduit->sync({{"c1", call(kMonday, "5551234567", "Ann Lee", 300)}});
    syncViewer();
    mConduit->sync({{"c2", call(kMonday.addSecs(60), "5550000000", "Bob Ray", 20)}});
    // The hook runs just before the mingle and cancels the session there, so Bob Ray's record is
    // on offer but must not reach the store.
    controller().beforeMingle = [](ISyncSession &session) { session.cancelSyncing(); };
    syncViewer();
    EXPECT_EQ(controller().allCalls().size(), 1);
    ISyncClient *viewer = ISyncManager::sharedManager()->clientWithIdentifier(QStringLiteral("com.kestrix.corvane.calltrail"));
    EXPECT_EQ(viewer->lastSyncStatus(kEntity), 5);

    // The cancelled sync must not count the record as delivered. With the hook gone, the next sync
    // brings it and the store has two calls.
    controller().beforeMingle = nullptr;
    syncViewer();
    EXPECT_EQ(controller().allCalls().size(), 2);
}

TEST_F(CalltrailSyncTest, alertSchedulesASyncAndWaitsForARunningWorker)
{
    ISyncClient *client = controller().registerSyncClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->syncAlertHandler());
    mConduit->sync({{"c1", call(kMonday, "5551234567", "Ann Lee", 300)}});

    // The alert comes while an export's worker holds the busy flag.
    bool released = false;
    std::atomic<bool> release{false};
    // The writer spins on another thread until the timer below releases it. It captures locals by
    // reference, which holds because exportRecords returns only after the writer has finished.
    controller().writer = [&](const QString &, const QByteArray &) {
        while (!release)
            std::this_thread::yield();
        released = true;
        return QString();
    };
    // The handler is called by hand, as the sync manager would call it. It may only schedule the
    // sync, since the export that follows has to come first.
    client->syncAlertHandler()(*client, {kEntity});
    // This can fire only if exportRecords keeps the event loop running while its worker writes.
    // Otherwise the release would never be set and both threads would wait forever.
    QTimer::singleShot(50, [&] {
        EXPECT_TRUE(controller().isBusy());
        EXPECT_EQ(controller().allCalls().size(), 0) << "the sync waits for the export";
        release = true;
    });
    controller().exportRecords({}, mResources + QStringLiteral("/out.csv"));
    EXPECT_TRUE(released);
    QElapsedTimer timer;
    timer.start();
    // The postponed sync needs the event loop to run, so events are processed until the call
    // arrives or five seconds have passed.
    while (controller().allCalls().isEmpty() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(controller().allCalls().size(), 1);
}

TEST_F(CalltrailSyncTest, syncingSwitchedOffFailsRegistration)
{
    ISyncManager::sharedManager()->setEnabled(false);
    try {
        controller().registerSyncClient();
        FAIL() << "registered";
    } catch (const ISyncException &e) {
        EXPECT_EQ(e.name(), QStringLiteral("SyncClient error."));
        EXPECT_EQ(e.reason(), QStringLiteral("Can't register sync client."));
    }
    EXPECT_FALSE(controller().isRegistered());
    // Without a registered client the session has to end before it shows the progress sheet, and
    // without throwing.
    controller().runSyncSession();
    EXPECT_FALSE(controller().progressSheet().isShown());
    // The manager is shared by all tests in the process, so syncing is switched on again for those
    // that follow.
    ISyncManager::sharedManager()->setEnabled(true);
}

} // namespace
