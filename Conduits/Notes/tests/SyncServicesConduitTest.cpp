// The Sync Services conduit template over the real truth, with a probe
// subclass standing in for the handheld side.

#include "NotesTestSupport.h"

#include "BusNames.h"
#include "FakeConduitStatus.h"
#include "ISyncManager.h"
#include "KxDatabaseSchema.h"
#include "KxProgress.h"
#include "KxDatabaseRecord.h"
#include "KxSQLiteDataStore.h"
#include "SyncServicesConduit.h"
#include "TestEnvironment.h"
#include "UserManager.h"

#include <QDir>
#include <QPair>

using namespace NotesTest;

namespace {

const QStringList kEntities{QStringLiteral("com.kestrix.scriblet.Category"), QStringLiteral("com.kestrix.scriblet.Note")};

// The template with a store of its own and a handheld that always reads.
class ProbeConduit : public SyncServicesConduit
{
public:
    // Sets up the values the template needs before its first session. The bundle comes first
    // because the description file path is looked up in it.
    explicit ProbeConduit(const QString &folder) : mFolder(folder)
    {
        mConduitBundle = NotesTest::conduitBundle();
        setClientIdentifier(QStringLiteral("com.kestrix.corvane.palmos.probe_1"));
        setDescriptionFilePath(mConduitBundle->pathForResource(QStringLiteral("Notes"), QStringLiteral("plist")));
        setDataFileName(QStringLiteral("Probe_Kestrix Palm Notes"));
        setPluginDatabaseVersion(8);
        setPluginSchemaVersion(2);
        setSyncEntities(kEntities);
    }
    std::optional<QVariantMap> dataStoreInfo() override
    {
        return QVariantMap{{QStringLiteral("Path"), mFolder}, {QStringLiteral("Name"), dataFileName()}};
    }
    // The schema is registered before the base class registers the client, because the client's
    // entities are defined there.
    bool registerClient() override
    {
        ISyncManager::sharedManager()->registerSchema(
            mConduitBundle->pathForResource(QStringLiteral("Scriblet"), QStringLiteral("syncschema")));
        return SyncServicesConduit::registerClient();
    }
    // Makes a new store object for each opening. Location and schema have to be in place before
    // the base class opens it, and setDataStore takes ownership, so the local pointer is null
    // after the move.
    bool openDataStore() override
    {
        auto store = std::make_unique<KxSQLiteDataStore>();
        store->setUseGeneratedPKField(true);
        store->setReturnsAutoObservingRecords(true);
        store->setAllowNullValues(true);
        auto schema = KxDatabaseSchema::databaseSchemaWithSyncServicesSchema(
            mConduitBundle->pathForResource(QStringLiteral("Scriblet"), QStringLiteral("syncschema")) +
            QStringLiteral("/Contents/Resources/Schema.plist"));
        // Added to the schema read from the property list so that one store can hold the synced
        // records and the client info together.
        schema->addEntity(SyncClientInfo::syncClientInfoEntity());
        store->setDataStoreLocation(*dataStoreInfo());
        store->setDatabaseSchema(schema);
        setDataStore(std::move(store));
        return SyncServicesConduit::openDataStore();
    }
    // The template calls this in the middle of a session, so the mode and option noted here are
    // the ones the session really chose, not the ones the test asked for. A false answer stands
    // for a failed handheld pass.
    bool syncDataStoreWithDevice() override
    {
        seenModes << syncMode();
        seenOptions << syncOption();
        // Notes as the handheld pass would store them: title -> client
        // record identifier.
        for (const auto &[title, clientID] : std::as_const(notesToStore)) {
            const KxDatabaseRecordPtr note = dataStore()->newRecordInEntityNamed(kEntities[1]);
            if (!note)
                return false;
            note->setValue(QStringLiteral("title"), title);
            note->setValue(QStringLiteral("uuid"), QStringLiteral("uuid-") + title);
            // Stored as given, even when empty: that is how a test makes a note the truth refuses.
            // The uuid is filled regardless, for example uuid-Nameless.
            note->setValue(QStringLiteral("client_record_id"), clientID);
            note->setValue(QStringLiteral("send_to_sync_services"), true);
            if (!dataStore()->writeRecord(note))
                return false;
        }
        notesToStore.clear();
        return true;
    }
    void clearDevice() override { ++cleared; }
    bool updateDeviceFromDataStore() override
    {
        ++deviceUpdates;
        return true;
    }
    int pushModeForEntityName(const QString &entityName) override
    {
        return noPushMode ? PushNone : SyncServicesConduit::pushModeForEntityName(entityName);
    }
    // Counts before it refuses, so that refused attempts are counted too and can be compared with
    // kPullAttempts.
    bool prepareToPullChanges(const QStringList &names) override
    {
        ++pullPreparations;
        return refusePull ? false : SyncServicesConduit::prepareToPullChanges(names);
    }
    QString getConduitName() override { return QStringLiteral("Probe"); }

    // The stored session status, as the next session will read it.
    // A store opened for a reset or hard reset would be made anew: look at
    // it as a fast session does.
    int storedStatus()
    {
        // These calls change the probe itself: afterwards it is in fast mode without a hard reset.
        // A test that needs other settings must make them after asking for the status.
        setSyncMode(FastMode);
        setHardReset(false);
        if (!openDataStore())
            return -1;
        const int status = lastSessionStatus();
        closeDataStore();
        return status;
    }
    void storeStatus(quint8 status)
    {
        setSyncMode(FastMode);
        setHardReset(false);
        ASSERT_TRUE(openDataStore());
        setLastSessionStatus(status);
        closeDataStore();
    }

    QString mFolder;
    QList<int> seenModes;
    QList<int> seenOptions;
    int cleared = 0;
    int deviceUpdates = 0;
    int pullPreparations = 0;
    bool noPushMode = false;
    bool refusePull = false;
    QList<QPair<QString, QString>> notesToStore;
};

class SyncServicesConduitTest : public NotesSyncTest
{
protected:
    // A first session, so the store and the client exist.
    void firstSession(ProbeConduit &probe)
    {
        ASSERT_TRUE(probe.registerClient());
        ASSERT_TRUE(probe.runSyncSession()) << qPrintable(syncLog());
        ASSERT_EQ(probe.seenModes.value(0), SyncServicesConduit::ResetMode) << "a new store resets";
        ASSERT_EQ(probe.storedStatus(), SyncClientInfo::StatusCompleted);
        // Makes entry 0 belong to the next session. The counters are left as they are, so a test
        // that counts from here resets them itself.
        probe.seenModes.clear();
        probe.seenOptions.clear();
    }
    QString folder() const { return QDir(userFolder()).filePath(QStringLiteral("Conduit Settings")); }
};

// Of the four statuses only a completed session lets the next one stay fast. After a cancelled or
// failed session, or one still marked as running, the request for fast mode must turn into slow
// mode.
TEST_F(SyncServicesConduitTest, theLastStatusChoosesTheMode)
{
    struct Row {
        quint8 lastStatus;
        int mode;
    };
    for (const Row row : {Row{SyncClientInfo::StatusCompleted, SyncServicesConduit::FastMode},
                          Row{SyncClientInfo::StatusCancelled, SyncServicesConduit::SlowMode},
                          Row{SyncClientInfo::StatusFailed, SyncServicesConduit::SlowMode},
                          Row{SyncClientInfo::StatusRunning, SyncServicesConduit::SlowMode}}) {
        SCOPED_TRACE(int(row.lastStatus));
        QDir().mkpath(folder());
        ProbeConduit probe(folder());
        firstSession(probe);
        probe.storeStatus(row.lastStatus);
        probe.setSyncMode(SyncServicesConduit::FastMode);
        EXPECT_TRUE(probe.runSyncSession()) << qPrintable(syncLog());
        EXPECT_EQ(probe.seenModes.value(0), row.mode);
        // The rows share one folder and firstSession insists on ResetMode, so the client is taken
        // away before the next row starts.
        probe.unregisterClient();
    }
}

// The same request gives two results. Before any session it sets no option and clears nothing;
// after a completed one it makes the Mac overwrite the handheld and clears the device once.
TEST_F(SyncServicesConduitTest, aHardResetAfterACompletedSessionOverwritesTheHandheld)
{
    QDir().mkpath(folder());
    {
        ProbeConduit fresh(folder());
        fresh.setHardReset(true);
        ASSERT_TRUE(fresh.registerClient());
        EXPECT_TRUE(fresh.runSyncSession());
        EXPECT_EQ(fresh.seenOptions.value(0), SyncServicesConduit::NoOption) << "before any session nothing changes";
        EXPECT_EQ(fresh.cleared, 0);
        EXPECT_FALSE(syncLog().contains(QStringLiteral("hard reset")));
    }
    ProbeConduit probe(folder());
    ASSERT_TRUE(probe.registerClient());
    probe.setHardReset(true);
    EXPECT_TRUE(probe.runSyncSession());
    EXPECT_EQ(probe.seenOptions.value(0), SyncServicesConduit::MacOverwritesHandheld);
    EXPECT_EQ(probe.seenModes.value(0), SyncServicesConduit::ResetMode);
    EXPECT_EQ(probe.cleared, 1);
    EXPECT_TRUE(syncLog().contains(QStringLiteral("Handheld was hard reset. Switching to Mac overwrites handheld mode.")));
}

// The first session needs a working push, so the switch is set only after it. The failure must
// show in the result, in the log and in the stored status, which makes the next session slow.
TEST_F(SyncServicesConduitTest, noPushModeFailsThePush)
{
    QDir().mkpath(folder());
    ProbeConduit probe(folder());
    firstSession(probe);
    probe.noPushMode = true;
    EXPECT_FALSE(probe.runSyncSession());
    EXPECT_TRUE(syncLog().contains(QStringLiteral("An error occurred while pushing data to Sync Services.")));
    EXPECT_EQ(probe.storedStatus(), SyncClientInfo::StatusFailed);
}

// The template tries to prepare the pull kPullAttempts times before it gives up, and must not
// update the handheld after that.
TEST_F(SyncServicesConduitTest, aPullNeverPreparedEndsTheSessionFailed)
{
    QDir().mkpath(folder());
    ProbeConduit probe(folder());
    firstSession(probe);
    probe.refusePull = true;
    // Preparations counted during the first session would otherwise be added to the attempts
    // expected below.
    probe.pullPreparations = 0;
    EXPECT_FALSE(probe.runSyncSession()) << "never \"in sync\" without a pull";
    EXPECT_EQ(probe.pullPreparations, SyncServicesConduit::kPullAttempts);
    EXPECT_TRUE(syncLog().contains(QStringLiteral("An error occurred while pulling data from Sync Services.")));
    EXPECT_EQ(probe.storedStatus(), SyncClientInfo::StatusFailed);
    // This counter was not reset after the first session, so the 0 holds for both sessions.
    EXPECT_EQ(probe.deviceUpdates, 0);
}

// The truth refuses a note with no identifier: that note is logged and
// skipped, the ones after it are pushed and the session completes.
TEST_F(SyncServicesConduitTest, aRecordThatFailsToPushIsLoggedAndTheOthersGo)
{
    QDir().mkpath(folder());
    ProbeConduit probe(folder());
    firstSession(probe);
    probe.storeStatus(SyncClientInfo::StatusCancelled);
    // The refused note stands between two good ones: if the push stopped at the first error, Last
    // would not reach the truth.
    probe.notesToStore = {{QStringLiteral("First"), QStringLiteral("Note_1")},
                          {QStringLiteral("Nameless"), QString()},
                          {QStringLiteral("Last"), QStringLiteral("Note_3")}};
    probe.setSyncMode(SyncServicesConduit::FastMode);
    EXPECT_TRUE(probe.runSyncSession()) << qPrintable(syncLog());
    ASSERT_EQ(probe.seenModes.value(0), SyncServicesConduit::SlowMode) << "every stored record is pushed";

    QStringList titles;
    for (const QVariant &note : truthRecords(kEntities[1]))
        titles << note.toMap().value(QStringLiteral("title")).toString();
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("First"), QStringLiteral("Last")}));
    const QString log = syncLog();
    EXPECT_TRUE(log.contains(QStringLiteral("the record identifier is empty"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("Nameless"))) << "the record's description is logged:\n" << qPrintable(log);
    EXPECT_EQ(probe.storedStatus(), SyncClientInfo::StatusCompleted);
}

// A change is matched by its record, not by its type: the second one names the same Memo_1 in the
// same entity, so it is refused although it is a modify after an add. The one already in the list
// stays.
TEST_F(SyncServicesConduitTest, addingAChangeTwiceKeepsOne)
{
    QList<KxChangeRecordPtr> list;
    const auto change = [](const char *type) {
        return KxChangeRecord::changeRecordOfTypeForClientRecordIdentifer(QString::fromLatin1(type),
                                                                           QStringLiteral("Memo_1"), kEntities[1]);
    };
    EXPECT_TRUE(SyncServicesConduit::addChangeToArray(change("add"), list));
    EXPECT_FALSE(SyncServicesConduit::addChangeToArray(change("modify"), list));
    EXPECT_EQ(list.size(), 1);
}

// The time limit is shared between conduits rather than kept by each one: two probes send an
// update one right after the other, and a single text may arrive.
TEST_F(SyncServicesConduitTest, twoStatusUpdatesWithinHalfASecondSendOne)
{
    FakeConduitStatus status;
    QString error;
    ASSERT_TRUE(status.start(&error)) << qPrintable(error);
    KxProgress progress;
    QDir().mkpath(folder());
    ProbeConduit first(folder());
    ProbeConduit second(folder());
    first.setProgress(&progress);
    second.setProgress(&progress);
    // An update from less than half a second earlier could otherwise hold back the first text as
    // well.
    SyncServicesConduit::resetStatusThrottle();
    first.updateStatus(QStringLiteral("one"));
    second.updateStatus(QStringLiteral("two"));
    status.waitForCalls(1);
    int texts = 0;
    for (const FakeConduitStatus::Call &call : status.calls())
        for (const QVariant &argument : call.arguments) {
            // An optional text arrives as (present, text).
            const QString text = argument.toList().value(1).toString();
            // Either text counts, so the test does not fix which one arrives. An argument that is
            // no list gives an empty string and is passed over.
            if (text == QLatin1String("one") || text == QLatin1String("two"))
                ++texts;
        }
    EXPECT_EQ(texts, 1) << "the second conduit's update came too soon";
    status.stop();
}

} // namespace
