// Whole syncs of the two conduits against the fake monitor's handheld and a
// real truth, with a second client standing in for the viewer.

#include "CalltrailConduit.h"
#include "PhoneLogFixtures.h"
#include "SMSConduit.h"

#include "Bundle.h"
#include "Clock.h"
#include "FakeMonitor.h"
#include "Folders.h"
#include "ISyncClient.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "KxEncodingUtilities.h"
#include "KxWorkspace.h"
#include "PropertyList.h"
#include "SyncSchema.h"
#include "SyncManager.h"
#include "TestClock.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace PhoneLogFixtures;
using namespace std::chrono_literals;

// Runs complete conduit syncs in one process, with a fake handheld on one side and a real sync
// engine on the other. A test fills the handheld's database, syncs it through syncCalls or
// syncMessages, and then checks the changes a viewer client pulls, the user's Sync Log, and the
// records and call counts of the fake monitor. The managers are shared by the whole process, so
// the fixture clears them and the engine's folder between tests. Within a test the engine's truth
// lives on, which is what makes a second sync differ from the first.
const QString kCallEntity = QStringLiteral("com.kestrix.calltrail.calls.call");
const QString kMessageEntity = QStringLiteral("com.kestrix.sms.messages.message");
// These are high bits of the attribute byte and can be joined with a small number in the low bits:
// kDirty | 3 is 0x43, kDeleted | kDirty is 0xC0.
constexpr uint8_t kDirty = 0x40;
constexpr uint8_t kDeleted = 0x80;

QString stagedConduit(const char *name)
{
    return QStringLiteral(CORVANE_STAGE_DIR "/share/Palm HotSync/Conduits/") + QLatin1String(name) +
           QStringLiteral(".plugin");
}

QString calltrailBundle() { return stagedConduit("KestrixCalltrailConduit"); }
QString smsBundle() { return stagedConduit("KestrixSMSConduit"); }

// A file that cannot be opened reads as empty text, so a test may take the log before the first
// sync has written one. An odd last byte is dropped by the division by two.
QString readUtf16(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xFF\xFE"))
        bytes.remove(0, 2);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
}

// A call at 14:30 on 15 June 2007. Calls with the same time, number and
// type are one call to the engine, so each number is the record's own
// unless given.
FakeMonitor::Record call(uint32_t id, int16_t category, uint8_t attributes, const QByteArray &name,
                         uint32_t duration, const QByteArray &number = {})
{
    // Record 4711 without a number of its own gets 5554711, which keeps it apart from record 4712
    // although both calls start at the same minute.
    return FakeMonitor::Record{
        id, attributes, category,
        callRecord(kJune15th2007, 14, 30, duration, name, number.isEmpty() ? "555" + QByteArray::number(id) : number)};
}

// Type, creator and flags are the same values that the test of a handheld without calls expects on
// the database the conduit makes itself.
FakeMonitor::Database phoneCalls(const QList<FakeMonitor::Record> &records)
{
    FakeMonitor::Database db;
    db.name = "PhoneCallDB";
    db.type = fourCharCode("DATA");
    db.creator = fourCharCode("memo");
    db.flags = 0x0008;
    db.records = records;
    return db;
}

// There is one record here, but the conduit makes two messages of it, so tests expect two changes
// in the viewer and one record on the handheld.
FakeMonitor::Database messages()
{
    FakeMonitor::Database db;
    db.name = "Messages Database";
    db.type = fourCharCode("DATA");
    db.creator = fourCharCode("SMSp");
    db.records << FakeMonitor::Record{kMessageRecordID, kDirty, 0, messageRecord()};
    return db;
}

// A sync conduit's test double that lets a test step into its record reader.
template <typename Conduit>
class SteppedConduit : public Conduit
{
public:
    // Runs after the real reader and gets its result by reference, so a test can change what is
    // pushed or act on the conduit in the middle of a sync. When it is unset the conduit behaves
    // as usual.
    std::function<void(SteppedConduit &, QList<QVariantMap> &)> onRecord;

    QList<QVariantMap> dictionariesFromRecord(QByteArrayView record, int16_t category, uint32_t recordID,
                                              bool deletedRecord) override
    {
        QList<QVariantMap> dictionaries = Conduit::dictionariesFromRecord(record, category, recordID, deletedRecord);
        if (onRecord)
            onRecord(*this, dictionaries);
        return dictionaries;
    }
    // The base class is a template parameter, so the inherited member is found only through
    // this->. The conduit keeps ownership; the pointer is good only while its session exists, as
    // it does inside onRecord.
    ISyncSession *session() const { return this->_syncSession.get(); }
};

// Each test gets its own folders, user, handheld and empty truth. The handheld is made but not
// started, so that a test can add its databases first.
class PhoneLogEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp skips the test's body, but TearDown still runs, so TearDown has
        // to cope with a fixture that is only partly set up.
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        ASSERT_TRUE(QFileInfo(calltrailBundle()).isDir()) << "the conduits are not staged";
        ASSERT_TRUE(mFolders.isValid());
        setHostVersion(QStringLiteral("6.0"));
        // No viewer is installed: the conduits take their own schemas.
        KxWorkspace::setApplicationFolders({mFolders.filePath(QStringLiteral("Applications"))});
        // The shared manager is released before its folder is removed, so that the next one is
        // made on an empty folder and no records or clients of an earlier test show up in the
        // counts.
        ISyncManager::releaseSharedManager();
        QDir(Kx::folderPath(Kx::Folder::ApplicationSupport) + QStringLiteral("/SyncServices")).removeRecursively();

        UserManager *users = UserManager::defaultManager();
        // The user's name comes back as the device attribute of the pushed calls, and the user's
        // ID ends the conduit's client identifier.
        ASSERT_EQ(users->addUser(QStringLiteral("Ann's Treo")), 0);
        ASSERT_EQ(users->getIDFromName(QStringLiteral("Ann's Treo"), &mUserID), 0);
        ASSERT_EQ(users->copyUserDirectoryString(0, &mUserFolder), 0);
    }

    void TearDown() override
    {
        // An open viewer session is cancelled and dropped while the shared sync manager still
        // exists. Only then are the managers released, and the user defaults and application
        // folders put back for the next test.
        if (mViewerSession)
            mViewerSession->cancelSyncing();
        mViewerSession.reset();
        SyncManager::releaseManager();
        KxEncodingUtilities::destroySharedUtilities();
        ISyncManager::releaseSharedManager();
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
        KxWorkspace::setApplicationFolders({});
        mMonitor->stop();
        mHost.reset();
    }

    // Conduitor's main bundle, with the version the conduits check.
    void setHostVersion(const QString &version)
    {
        // Assigning the new bundle directly would construct it before the old one is destroyed,
        // and the two scopes would overlap. Resetting first lets the old scope end before the new
        // one begins.
        mHost.reset();
        const QString path = mFolders.filePath(QStringLiteral("Conduitor.app"));
        QDir().mkpath(path + QStringLiteral("/Contents"));
        ASSERT_TRUE(Kx::writePropertyListFile(
            path + QStringLiteral("/Contents/Info.plist"),
            QVariantMap{{"CFBundleIdentifier", "com.kestrix.corvane.conduitor"},
                        {"CFBundleName", "Conduitor"},
                        {"CFBundleShortVersionString", version}},
            Kx::PropertyListFormat::Xml, 0644));
        const auto bundle = Kx::Bundle::open(path);
        ASSERT_TRUE(bundle);
        mHost = std::make_unique<Kx::ScopedMainBundle>(*bundle);
    }

    void start()
    {
        ASSERT_TRUE(mMonitor->start()) << qPrintable(mMonitor->errorString());
    }
    // The same handheld after its applications changed the database.
    void changeHandheld(const FakeMonitor::Database &database)
    {
        // Only the handheld is replaced; the user and the engine's truth stay. The new monitor
        // knows nothing but the given database, so a test must list the unchanged records too, and
        // its call counts start afresh.
        mMonitor->stop();
        mMonitor = std::make_unique<FakeMonitor>();
        mMonitor->addDatabase(database);
        start();
    }

    // Runs one sync and answers the conduit's own result. The sync manager is released afterwards
    // so that the next sync makes a new one and talks to the handheld running then, which matters
    // after changeHandheld. The default type 0 acts as a fast sync once the client has synced
    // before.
    template <typename Conduit>
    int32_t sync(Conduit &conduit, const QString &bundle, uint8_t syncType = 0)
    {
        conduit.setConduitBundle(*Kx::Bundle::open(bundle));
        CSyncProperties properties{};
        properties.m_SyncType = syncType;
        const int32_t result = conduit.openConduitWithProgress(nullptr, &properties);
        SyncManager::releaseManager();
        return result;
    }
    int32_t syncCalls(uint8_t syncType = 0)
    {
        CalltrailConduit conduit;
        return sync(conduit, calltrailBundle(), syncType);
    }
    int32_t syncMessages(uint8_t syncType = 0)
    {
        SMSConduit conduit;
        return sync(conduit, smsBundle(), syncType);
    }

    // The log grows over all syncs of a test, so a line counted once after two syncs was written
    // by only one of them.
    QString syncLog() const { return readUtf16(mUserFolder + QStringLiteral("/Sync Log")); }

    // For user ID 7 the base is followed by _7, which gives each handheld user a client of their
    // own.
    QString clientIdentifier(const char *base) const
    {
        return QLatin1String(base) + QLatin1Char('_') + QString::number(mUserID);
    }

    // The schema is registered before the client, whose description names the schema's entity and
    // attributes. Calling this again with the same entity goes on with the same client, so a later
    // viewerSync sees only what has changed since the earlier one.
    ISyncClient *viewer(const QString &entity, const QString &schemaBundle)
    {
        ISyncManager *manager = ISyncManager::sharedManager();
        // ASSERT_NE returns without a value and cannot be used in a function that returns a
        // pointer, so the check and the return are written apart.
        EXPECT_NE(manager, nullptr);
        if (!manager)
            return nullptr;
        manager->registerSchema(schemaBundle);
        const bool calls = entity == kCallEntity;
        const QStringList attributes =
            calls ? QStringList{"startDate", "duration", "type", "deviceType", "name", "number", "device", "notes",
                                "folder"}
                  : QStringList{"date", "sms", "type", "name", "number", "device", "deviceType", "note", "folder"};
        return manager->registerClient(calls ? QStringLiteral("com.kestrix.corvane.calltrail")
                                             : QStringLiteral("com.kestrix.corvane.sms"),
                                       QVariantMap{{"Type", "app"}, {"Entities", QVariantMap{{entity, attributes}}}});
    }
    ISyncClient *callViewer()
    {
        return viewer(kCallEntity, calltrailBundle() + QStringLiteral("/Contents/Resources/Calltrail.syncschema"));
    }
    ISyncClient *messageViewer()
    {
        return viewer(kMessageEntity, smsBundle() + QStringLiteral("/Contents/Resources/SMS.syncschema"));
    }

    // One sync of the viewer: deletes `deletes` (its identifiers), takes
    // every change; answers them.
    std::vector<ISyncChange> viewerSync(ISyncClient *client, const QString &entity, const QStringList &deletes = {})
    {
        std::vector<ISyncChange> changes;
        if (!client)
            return changes;
        auto session = ISyncSession::begin(*client, {entity}, deadlineAfter(5s));
        EXPECT_TRUE(session);
        if (!session)
            return changes;
        // Deletions are pushed before the pull is prepared, so that they are part of the same
        // session. The identifiers are those of changes pulled earlier.
        for (const QString &id : deletes)
            session->deleteRecord(id);
        EXPECT_TRUE(session->prepareToPullChanges({entity}, distantFuture()));
        ISyncChangeEnumerator enumerator = session->changeEnumerator({entity});
        while (const auto change = enumerator.next()) {
            changes.push_back(*change);
            // Each change is accepted under the identifier it came with, so a test can hand that
            // identifier back in deletes later.
            session->clientAcceptedChanges(change->recordIdentifier, std::nullopt, change->recordIdentifier);
        }
        // The accepted changes are committed before the session ends. Tests that expect an empty
        // second pull rely on this, since they take an empty answer to mean that the conduit
        // pushed nothing new.
        session->clientCommittedAcceptedChanges();
        session->finishSyncing();
        return changes;
    }

    // The answer points into changes, so the vector must outlive it and must not grow meanwhile.
    // Changes without a record, such as deletions, are passed over.
    static const ISyncChange *withName(const std::vector<ISyncChange> &changes, const QString &name)
    {
        for (const ISyncChange &change : changes)
            if (change.record && change.record->value(QStringLiteral("name")).toString() == name)
                return &change;
        return nullptr;
    }

    uint8_t attributesOf(const QByteArray &database, uint32_t id) const
    {
        for (const FakeMonitor::Record &record : mMonitor->records(database))
            if (record.id == id)
                return record.attributes;
        // The 0 returned here has no dirty bit, so a test that expects the flag to be kept fails
        // on its own check as well.
        ADD_FAILURE() << "no record " << id;
        return 0;
    }

    // Members are destroyed in reverse order, so being first keeps the time scale in force from
    // before the monitor is made until after it is gone.
    Kx::Timing::ScopedScale mFast{0.01};
    QTemporaryDir mFolders;
    std::unique_ptr<Kx::ScopedMainBundle> mHost;
    std::unique_ptr<FakeMonitor> mMonitor = std::make_unique<FakeMonitor>();
    uint32_t mUserID = 0;
    QString mUserFolder;
    // Set only by the test that blocks the conduit. It is a member so that TearDown can end the
    // session even when an ASSERT leaves the test early.
    std::unique_ptr<ISyncSession> mViewerSession;
};

TEST_F(PhoneLogEngineTest, firstSyncPushesEveryCallAndClearsTheHandheldFlags)
{
    // Only 4711 is both modified and present. 4712 is not marked modified but is pushed all the
    // same, because a client's first sync reads everything, and 4713 was deleted before the engine
    // ever knew it. That leaves two additions.
    mMonitor->addDatabase(phoneCalls({call(4711, 3, kDirty | 3, "Ann Lee", 300, "5551234567"), call(4712, 2, 2, "Bob Ray", 0),
                                    call(4713, 0, kDeleted | kDirty, "Gone", 1)}));
    start();
    EXPECT_EQ(syncCalls(), 0);

    ISyncManager *manager = ISyncManager::sharedManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->clientIdentifiers().contains(clientIdentifier("com.kestrix.corvane.palmos.calltrail")))
        << qPrintable(manager->clientIdentifiers().join(u' '));
    const std::vector<ISyncChange> changes = viewerSync(callViewer(), kCallEntity);
    ASSERT_EQ(changes.size(), 2u);
    const ISyncChange *ann = withName(changes, QStringLiteral("Ann Lee"));
    const ISyncChange *bob = withName(changes, QStringLiteral("Bob Ray"));
    ASSERT_TRUE(ann && bob);
    EXPECT_EQ(ann->type, ISyncChangeTypeAdd);
    EXPECT_EQ(ann->record->value("startDate").toDateTime(),
              QDateTime(QDate(2007, 6, 15), QTime(14, 30), Kx::localTimeZone()));
    EXPECT_EQ(ann->record->value("duration").toInt(), 300);
    // The type is not the category number as it stands: category 3 gives type 1 here, while
    // category 2 gives type 2 for Bob.
    EXPECT_EQ(ann->record->value("type").toInt(), 1);
    EXPECT_EQ(ann->record->value("number").toString(), QStringLiteral("5551234567"));
    EXPECT_EQ(ann->record->value("device").toString(), QStringLiteral("Ann's Treo"));
    EXPECT_EQ(ann->record->value("deviceType").toInt(), 0);
    EXPECT_EQ(bob->record->value("type").toInt(), 2);
    EXPECT_EQ(bob->record->value("duration").toInt(), 0);

    // The handheld forgot the changes it handed over.
    const QList<FakeMonitor::Record> left = mMonitor->records("PhoneCallDB");
    ASSERT_EQ(left.size(), 2) << "the deleted record is purged";
    for (const FakeMonitor::Record &record : left)
        EXPECT_FALSE(record.attributes & kDirty) << record.id;

    // A second sync of the unchanged handheld adds nothing.
    EXPECT_EQ(syncCalls(), 0);
    EXPECT_TRUE(viewerSync(callViewer(), kCallEntity).empty());
    EXPECT_FALSE(syncLog().contains(QLatin1String("error"), Qt::CaseInsensitive)) << qPrintable(syncLog());
}

TEST_F(PhoneLogEngineTest, fastSyncPushesOnlyModifiedCallsAndSlowSyncPushesAll)
{
    mMonitor->addDatabase(phoneCalls({call(1, 0, kDirty, "One", 1)}));
    start();
    ASSERT_EQ(syncCalls(), 0);
    ASSERT_EQ(viewerSync(callViewer(), kCallEntity).size(), 1u);

    // A record the handheld does not call modified is not read by a fast
    // sync; a slow sync reads everything.
    changeHandheld(phoneCalls({call(1, 0, 0, "One", 1), call(2, 0, 0, "Clean", 2), call(3, 0, kDirty, "Dirty", 3)}));
    // Of the three records only 3 is marked modified. Record 2 is new to the engine but unmarked,
    // so the fast sync misses it and the viewer gets one change.
    ASSERT_EQ(syncCalls(), 0);
    std::vector<ISyncChange> changes = viewerSync(callViewer(), kCallEntity);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(withName(changes, QStringLiteral("Dirty")));

    // The slow sync reads all three records, but 1 and 3 match what the truth already holds, so
    // the viewer is offered only record 2.
    ASSERT_EQ(syncCalls(PhoneLogConduit::kSyncTypeSlow), 0);
    changes = viewerSync(callViewer(), kCallEntity);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(withName(changes, QStringLiteral("Clean")));
}

TEST_F(PhoneLogEngineTest, handheldWithoutCallsGetsAnEmptyDatabaseAndPushesNothing)
{
    start();
    EXPECT_EQ(syncCalls(), 0);
    const std::optional<FakeMonitor::Database> made = mMonitor->database("PhoneCallDB");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->creator, fourCharCode("memo"));
    EXPECT_EQ(made->type, fourCharCode("DATA"));
    EXPECT_EQ(made->flags, 0x0008);
    EXPECT_EQ(made->version, 0);
    EXPECT_TRUE(made->records.isEmpty());
    ISyncClient *conduit =
        ISyncManager::sharedManager()->clientWithIdentifier(clientIdentifier("com.kestrix.corvane.palmos.calltrail"));
    ASSERT_TRUE(conduit);
    // Having nothing to push still counts as a finished session, not as a cancelled one.
    EXPECT_EQ(conduit->lastSyncStatus(kCallEntity), ISyncStatusSuccess);
    EXPECT_TRUE(viewerSync(callViewer(), kCallEntity).empty());
}

TEST_F(PhoneLogEngineTest, callDeletedOnTheHandheldIsPushedAsADeletion)
{
    mMonitor->addDatabase(phoneCalls({call(1, 0, kDirty, "Kept", 1), call(2, 0, kDirty, "Dropped", 2)}));
    start();
    ASSERT_EQ(syncCalls(), 0);
    ASSERT_EQ(viewerSync(callViewer(), kCallEntity).size(), 2u);

    // The kept call comes back unmarked, so this fast sync does not read it. Its absence from the
    // push must not be taken for a deletion, which the look into the truth below confirms.
    changeHandheld(phoneCalls({call(1, 0, 0, "Kept", 1), call(2, 0, kDeleted | kDirty, "Dropped", 2)}));
    ASSERT_EQ(syncCalls(), 0);
    const std::vector<ISyncChange> changes = viewerSync(callViewer(), kCallEntity);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].type, ISyncChangeTypeDelete);
    const auto truth = ISyncManager::sharedManager()->snapshotOfRecordsInTruth({kCallEntity}, nullptr);
    ASSERT_TRUE(truth);
    ASSERT_EQ(truth->records().size(), 1);
    EXPECT_EQ(truth->records().first().toMap().value("name").toString(), QStringLiteral("Kept"))
        << "the kept call is whole";
}

TEST_F(PhoneLogEngineTest, callDeletedInTheViewerIsDeletedOnTheHandheld)
{
    mMonitor->addDatabase(phoneCalls({call(4711, 3, kDirty, "Ann Lee", 300), call(4712, 2, kDirty, "Bob Ray", 0)}));
    start();
    ASSERT_EQ(syncCalls(), 0);
    ISyncClient *viewer = callViewer();
    const std::vector<ISyncChange> added = viewerSync(viewer, kCallEntity);
    const ISyncChange *ann = withName(added, QStringLiteral("Ann Lee"));
    ASSERT_TRUE(ann);
    // The viewer deletes the call by the identifier it pulled. The conduit has to find its way
    // from there to handheld record 4711, and the check below that 4712 is left shows that it hit
    // the right one.
    viewerSync(viewer, kCallEntity, {ann->recordIdentifier});

    // The counts are cleared after the first sync, so deleteRec: counts only what the viewer's
    // deletion causes.
    mMonitor->resetCounts();
    ASSERT_EQ(syncCalls(), 0);
    EXPECT_EQ(mMonitor->count("deleteRec:"), 1);
    const QList<FakeMonitor::Record> left = mMonitor->records("PhoneCallDB");
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].id, 4712u);

    // The deletion was answered: the next sync deletes nothing again.
    mMonitor->resetCounts();
    ASSERT_EQ(syncCalls(), 0);
    EXPECT_EQ(mMonitor->count("deleteRec:"), 0);
}

TEST_F(PhoneLogEngineTest, messageDeletedInTheViewerStaysOnTheHandheld)
{
    mMonitor->addDatabase(messages());
    start();
    ASSERT_EQ(syncMessages(), 0);
    ISyncClient *viewer = messageViewer();
    const std::vector<ISyncChange> added = viewerSync(viewer, kMessageEntity);
    ASSERT_EQ(added.size(), 2u);
    for (const ISyncChange &change : added) {
        EXPECT_EQ(change.record->value("sms").toString(), QStringLiteral("See you at 6"));
        // The message's 14:30 is expected in UTC, whereas the same time in a call record is
        // expected in the local time zone.
        EXPECT_EQ(change.record->value("date").toDateTime(), QDateTime(QDate(2007, 6, 15), QTime(14, 30), QTimeZone::utc()));
    }
    viewerSync(viewer, kMessageEntity, {added[0].recordIdentifier, added[1].recordIdentifier});

    mMonitor->resetCounts();
    ASSERT_EQ(syncMessages(), 0);
    EXPECT_EQ(mMonitor->count("deleteRec:"), 0);
    EXPECT_EQ(mMonitor->records("Messages Database").size(), 1);
    const QString explanation = QStringLiteral("The Texttrail conduit cannot delete SMS records from your Palm OS device.");
    // Two messages were deleted in the viewer, but the explanation is written once for the sync
    // and not once for each message.
    EXPECT_EQ(syncLog().count(explanation), 1) << qPrintable(syncLog());

    // Accepted: not offered, nor explained, again.
    ASSERT_EQ(syncMessages(), 0);
    EXPECT_EQ(syncLog().count(explanation), 1) << qPrintable(syncLog());
}

TEST_F(PhoneLogEngineTest, handheldWithoutMessagesIsToldSo)
{
    start();
    EXPECT_EQ(syncMessages(), 0);
    EXPECT_TRUE(syncLog().contains(QLatin1String("There is no SMS database on your device. It is possible that your "
                                                 "device is not supported by this conduit.\n")))
        << qPrintable(syncLog());
    // Unlike the call conduit, which makes an empty database when there is none, the message
    // conduit leaves the handheld without one.
    EXPECT_FALSE(mMonitor->database("Messages Database"));
}

TEST_F(PhoneLogEngineTest, sessionThatCannotBeginUnregistersTheConduitAndKeepsTheFlags)
{
    mMonitor->addDatabase(phoneCalls({call(1, 0, kDirty, "One", 1)}));
    start();
    // The viewer holds the entity for the whole sync; the conduit's wait
    // for it runs on a test clock.
    ISyncClient *viewer = callViewer();
    ASSERT_TRUE(viewer);
    // The viewer's session begins before the test clock is installed. It is not finished during
    // the test, so the conduit cannot get the same entity and runs out of time.
    mViewerSession = ISyncSession::begin(*viewer, {kCallEntity}, deadlineAfter(5s));
    ASSERT_TRUE(mViewerSession);
    Kx::TestClock clock;
    {
        // The inner block limits the test clock to the conduit's sync; the checks that follow run
        // on the normal clock again.
        Kx::ScopedClock installed(clock);
        EXPECT_EQ(syncCalls(), -1);
    }
    const QString log = syncLog();
    EXPECT_TRUE(log.contains(QLatin1String("There was an error starting a synchronization session. This conduit has "
                                           "been unregistered")))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QLatin1String("SyncClient error. Can't initialize sync session.\n"))) << qPrintable(log);
    // A busy entity and a disabled engine both stop the sync, and the log must not give the second
    // as the reason for the first.
    EXPECT_FALSE(log.contains(QLatin1String("Synchronization is currently disabled."))) << qPrintable(log);
    EXPECT_FALSE(ISyncManager::sharedManager()->clientIdentifiers().contains(
        clientIdentifier("com.kestrix.corvane.palmos.calltrail")));
    EXPECT_TRUE(attributesOf("PhoneCallDB", 1) & kDirty) << "the call is pushed at the next sync";
}

TEST_F(PhoneLogEngineTest, failedMingleCancelsAndKeepsTheFlags)
{
    mMonitor->addDatabase(phoneCalls({call(1, 0, kDirty, "One", 1)}));
    start();
    SteppedConduit<CalltrailConduit> conduit;
    // The engine gives the session up while the conduit reads the handheld.
    conduit.onRecord = [](SteppedConduit<CalltrailConduit> &self, QList<QVariantMap> &) {
        // By the time a record is read the session has already begun, so the cancellation shows up
        // at the mingle and not as a failure to start.
        self.session()->cancelSyncing();
    };
    EXPECT_EQ(sync(conduit, calltrailBundle()), -1) << "a failed session is the conduit's failure";
    EXPECT_TRUE(syncLog().contains(QLatin1String("SyncClient error. Mingling failed.\n"))) << qPrintable(syncLog());
    EXPECT_TRUE(attributesOf("PhoneCallDB", 1) & kDirty);
    EXPECT_TRUE(viewerSync(callViewer(), kCallEntity).empty());
}

TEST_F(PhoneLogEngineTest, failedPushIsCancelledEvenThoughThePullWorked)
{
    mMonitor->addDatabase(phoneCalls({call(1, 0, kDirty, "One", 1), call(2, 0, kDirty, "Two", 2)}));
    start();
    SteppedConduit<CalltrailConduit> conduit;
    conduit.onRecord = [](SteppedConduit<CalltrailConduit> &, QList<QVariantMap> &dictionaries) {
        // Only the call named Two gets text where the schema wants a number. One stays valid,
        // which lets the test show that a single bad record holds back the whole push.
        for (QVariantMap &dictionary : dictionaries)
            if (dictionary.value("name") == QStringLiteral("Two"))
                dictionary.insert(QStringLiteral("duration"), QStringLiteral("two seconds"));
    };
    EXPECT_EQ(sync(conduit, calltrailBundle()), -1);
    const QString log = syncLog();
    for (const char *line : {"SyncInvalidRecordException ", "ISyncInvalidRecordIdentifiersKey: ",
                             "ISyncInvalidRecordReasonsKey: ", "ISyncInvalidRecordsKey: "})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << "\n" << qPrintable(log);
    ISyncClient *client =
        ISyncManager::sharedManager()->clientWithIdentifier(clientIdentifier("com.kestrix.corvane.palmos.calltrail"));
    ASSERT_TRUE(client);
    EXPECT_EQ(client->lastSyncStatus(kCallEntity), ISyncStatusCancelled);
    // Both records keep their flag, the valid one too, so a later fast sync still reads them.
    EXPECT_TRUE(attributesOf("PhoneCallDB", 1) & kDirty);
    EXPECT_TRUE(attributesOf("PhoneCallDB", 2) & kDirty);
    EXPECT_TRUE(viewerSync(callViewer(), kCallEntity).empty()) << "nothing of the failed session reached the truth";
}

TEST_F(PhoneLogEngineTest, disabledSyncEngineLeavesTheHandheldAsItWas)
{
    mMonitor->addDatabase(phoneCalls({call(1, 0, kDirty, "One", 1)}));
    start();
    // The engine is switched off before the conduit runs, so the conduit already fails to register
    // its client. The zero counts below show that it gave up without resetting flags or purging
    // records.
    ISyncManager::sharedManager()->setEnabled(false);
    EXPECT_EQ(syncCalls(), -1);
    const QString log = syncLog();
    EXPECT_TRUE(log.contains(QLatin1String(
        "The synchronization engine is not enabled. Launch iSync and choose Preferences from the iSync menu. Make "
        "sure \"Enable syncing on this computer\" is turned on.\n")))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QLatin1String("SyncClient error. Can't register sync client.\n"))) << qPrintable(log);
    EXPECT_TRUE(attributesOf("PhoneCallDB", 1) & kDirty);
    EXPECT_EQ(mMonitor->count("resetSyncFlags:"), 0);
    EXPECT_EQ(mMonitor->count("purgeDeletedRecs:"), 0);
}

TEST_F(PhoneLogEngineTest, installedViewersSchemaComesFirst)
{
    // The viewer's copy of the schema knows one attribute more.
    const QString viewer = mFolders.filePath(QStringLiteral("Applications/Calltrail.app"));
    const QString schema = viewer + QStringLiteral("/Contents/Resources/Calltrail.syncschema/Contents/Resources");
    ASSERT_TRUE(QDir().mkpath(schema));
    ASSERT_TRUE(Kx::writePropertyListFile(viewer + QStringLiteral("/Contents/Info.plist"),
                                          QVariantMap{{"CFBundleIdentifier", "com.kestrix.corvane.calltrail"},
                                                      {"CFBundleName", "Calltrail"}},
                                          Kx::PropertyListFormat::Xml, 0644));
    // A property list that cannot be read becomes an empty map, which the check for exactly one
    // entity then catches.
    QVariantMap plist = Kx::readPropertyListFile(calltrailBundle() +
                                                 QStringLiteral("/Contents/Resources/Calltrail.syncschema/Contents/"
                                                                "Resources/Schema.plist"))
                            .valueOr(QVariant())
                            .toMap();
    QVariantList entities = plist.value(QStringLiteral("Entities")).toList();
    ASSERT_EQ(entities.size(), 1);
    QVariantMap entity = entities[0].toMap();
    QVariantList attributes = entity.value(QStringLiteral("Attributes")).toList();
    // No other copy of the schema has this attribute, so finding it among the registered ones
    // proves that the viewer's copy was taken.
    attributes.append(QVariantMap{{"Name", "rating"}, {"Type", "number"}});
    // The Qt containers hold values, so each changed level is only a copy until it is put back:
    // the attributes into the entity, the entity into the list, the list into the property list.
    entity.insert(QStringLiteral("Attributes"), attributes);
    entities[0] = entity;
    plist.insert(QStringLiteral("Entities"), entities);
    ASSERT_TRUE(Kx::writePropertyListFile(schema + QStringLiteral("/Schema.plist"), plist, Kx::PropertyListFormat::Xml,
                                          0644));

    mMonitor->addDatabase(phoneCalls({call(1, 0, kDirty, "One", 1)}));
    start();
    ASSERT_EQ(syncCalls(), 0);
    const Kx::SyncEntity *registered = ISyncManager::sharedManager()->schemas().entity(kCallEntity);
    ASSERT_TRUE(registered);
    EXPECT_TRUE(registered->attributes.contains(QStringLiteral("rating")));
}

TEST_F(PhoneLogEngineTest, oldHostAndDoNothingTouchNothing)
{
    mMonitor->addDatabase(phoneCalls({call(1, 0, kDirty, "One", 1)}));
    start();
    const QString versionLine =
        QStringLiteral("The Calltrail Conduit requires Corvane for Palm OS version 6 or higher.\n");
    const struct {
        const char *version;
        bool syncs;
    } hosts[] = {{"5.2", false}, {"", false}, {"five", false}, {"6.0", true}, {"10.1", true}};
    for (const auto &host : hosts) {
        SCOPED_TRACE(host.version);
        setHostVersion(QString::fromLatin1(host.version));
        const QString before = syncLog();
        mMonitor->resetCounts();
        // A host that is too old is no error for the caller: the result is 0 as after a real sync,
        // and only the log and the opened database tell the two apart.
        EXPECT_EQ(syncCalls(), 0);
        const QString added = syncLog().mid(before.size());
        EXPECT_EQ(mMonitor->count("openDB:rHandle:openMode:"), host.syncs ? 1 : 0);
        // This checks both directions: an old host adds exactly the version line and nothing else,
        // and a new enough host adds something different.
        EXPECT_EQ(added == versionLine, !host.syncs) << qPrintable(added);
    }

    mMonitor->addDatabase(messages());
    // Conduitor's sync manager talks to the handheld when it is made; the
    // conduits themselves send nothing.
    CalltrailConduit calls;
    SMSConduit texts;
    // A braced list needs elements of one type, so both addresses are cast to the common base
    // class.
    for (PhoneLogConduit *conduit : {static_cast<PhoneLogConduit *>(&calls), static_cast<PhoneLogConduit *>(&texts)}) {
        const QString before = syncLog();
        mMonitor->resetCounts();
        CSyncProperties properties{};
        // The loop above ended with host version 10.1, so the version check passes and the sync
        // type alone is what keeps the conduits from working.
        properties.m_SyncType = PhoneLogConduit::kSyncTypeDoNothing;
        EXPECT_EQ(conduit->openConduitWithProgress(nullptr, &properties), 0);
        EXPECT_EQ(mMonitor->totalCount(), 0);
        EXPECT_EQ(syncLog(), before);
    }
}

} // namespace
