// The PIM engine: its identifier, key-map and category services, and whole
// syncs of the test conduit's handheld contacts against a private truth.

#include "PIMTestFixture.h"

#include "CvSyncConstants.h"
#include "FakeConduitStatus.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "NSBigEndianMutableData.h"
#include "SyncManager.h"
#include "UserManager.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The engine's protected services, for the tests that call them directly.
class ExposedSync : public PIMTestSync
{
public:
    using PIMTestSync::PIMTestSync;
    using CvPalmSync::_addCategoryToList;
    using CvPalmSync::_categoryIDFromLabel;
    using CvPalmSync::_categoryLabelFromID;
    using CvPalmSync::_changeRecordCategory;
    using CvPalmSync::_deleteAllCategories;
    using CvPalmSync::_deviceKeyInMap;
    using CvPalmSync::_doesCategoryExist;
    using CvPalmSync::_indexOfCategoryNamed;
    using CvPalmSync::_insertUnfiledCategoryAtIndexZero;
    using CvPalmSync::_isContact;
    using CvPalmSync::_isEvent;
    using CvPalmSync::_isIdentifierUnique;
    using CvPalmSync::_isKestrixIdentifier;
    using CvPalmSync::_isTask;
    using CvPalmSync::_objIDFromDeviceID;
    using CvPalmSync::_parentIdentifierFromChildIdentifier;
    using CvPalmSync::_removeCategoryFromList;
    using CvPalmSync::_syncKeyInMap;
    using CvPalmSync::_syncRecordFromDeviceRecord;
    using CvPalmSync::_uniqueKestrixIdentifierForIdentifier;
    using CvPalmSync::runOnWorker;

    // Returns the engine's own list, not a copy, so a test can put it into states that the
    // category services would not produce themselves.
    QVariantList &categories() { return _categories; }
    void setSnapshot(const ISyncRecordSnapshot &snapshot) { _snapshot = snapshot; }
    void setTypePrefix(const QString &prefix) { _typePrefix = prefix; }

    // Counts only the yields of 5 cycles.
    int yields = 0;
    // When set, each yield waits until the worker has read the clock's
    // present time (or is done), so the count follows test time alone.
    std::atomic<bool> *workerRunning = nullptr;
    // The last clock reading the worker stored. The wait in yieldToHandheld takes place only when
    // both this and workerRunning are set.
    std::atomic<int64_t> *workerSaw = nullptr;

protected:
    // Counts the wait loop's yields and, when a test asks for it, keeps the worker in step with
    // the test clock.
    void yieldToHandheld(uint16_t cycles) override
    {
        if (cycles == 5)
            ++yields;
        if (workerRunning && workerSaw) {
            // Read once, so the worker has a fixed time to reach.
            const int64_t now = Kx::clock().monotonicTime().count();
            // The running flag ends the wait too; a worker that finished before it read this time
            // would otherwise leave the loop spinning for good.
            while (*workerRunning && *workerSaw < now)
                std::this_thread::yield();
        }
    }
};

QString prefix()
{
    return QString::fromLatin1(PIMTestSync::kBase);
}

bool containsLine(const QStringList &log, const QString &line)
{
    return log.contains(line);
}

} // namespace

class CvPalmSyncTest : public PIMFixture
{
protected:
    // The client identifier the engine is expected to use: the base, an underscore and Ada's user
    // ID. It is built here from its parts and not asked of the engine, so it can be compared with
    // the engine's own.
    QString client() const { return prefix() + QLatin1Char('_') + QString::number(adaID()); }
    static uint32_t adaID()
    {
        uint32_t id = 0;
        UserManager::defaultManager()->getIDFromName(QStringLiteral("Ada"), &id);
        return id;
    }
    // The identifier of a handheld contact: the type letter C, the client identifier and the
    // record ID, as in C, client, "_5" for record 5.
    QString device(uint32_t recordID) const { return QStringLiteral("C") + client() + QLatin1Char('_') + QString::number(recordID); }
    QString phoneOf(const QString &contact) const { return client() + QLatin1Char('_') + contact + QStringLiteral("_phone_0"); }
    QByteArray handheldBody(uint32_t id) const
    {
        for (const FakeMonitor::Record &record : handheldRecords()) {
            if (record.id == id)
                return record.body;
        }
        // A missing record and a record with an empty body look the same to the caller.
        return QByteArray();
    }
    // Removes a record from the handheld as its user would, outside a sync.
    void removeFromHandheld(uint32_t id)
    {
        SyncManager *manager = SyncManager::manager();
        uint8_t handle = 0;
        ASSERT_EQ(manager->openDB(PIMTestConduit::kDatabaseName, &handle, 0xD0), 0u);
        // The rest of the structure stays zero, so the file handle and the record ID alone choose
        // the record to delete.
        CRawRecordInfo record{};
        record.m_FileHandle = handle;
        record.m_RecId = id;
        ASSERT_EQ(manager->deleteRec(&record), 0u);
        manager->closeDB(handle);
    }
    // Sets what is done to the engine before a sync, so it must be called before runSync. The
    // setting stays for later syncs until configure({}) clears it.
    void configure(const std::function<void(PIMTestSync &)> &setup) { conduit().configureEngine = setup; }
};

// --- identifiers, key maps, categories

TEST_F(CvPalmSyncTest, identifiersAreMadeAndTakenApart)
{
    start();
    ExposedSync sync(&conduit());
    sync.setTypePrefix(QStringLiteral("T"));
    const QString C = sync.clientIdentifier();
    EXPECT_EQ(C, client());

    struct Case {
        const char *name;
        QString deviceID;
        uint32_t recordID;
    };
    // The number is read after the type and client, or after the type alone, and stops at the
    // first character that is no digit, so "T17x" gives 17. Without digits the result is 0, and so
    // it is for 99999999999, which does not fit below 4294967296.
    for (const Case &c : {Case{"type, client, record", QStringLiteral("T") + C + QStringLiteral("_42"), 42},
                          Case{"bare number", QStringLiteral("42"), 42},
                          Case{"type without client or digits", QStringLiteral("Tabc"), 0},
                          Case{"type without client", QStringLiteral("T17x"), 17},
                          Case{"past 32 bits", QStringLiteral("99999999999"), 0}})
        EXPECT_EQ(sync._objIDFromDeviceID(c.deviceID), c.recordID) << c.name;

    const QString P = prefix();
    // The base counts as a whole, with anything after it, and with one type letter in front. One
    // character short or two letters in front is refused.
    EXPECT_TRUE(sync._isKestrixIdentifier(P));
    EXPECT_TRUE(sync._isKestrixIdentifier(P + QStringLiteral("_7_x")));
    EXPECT_TRUE(sync._isKestrixIdentifier(QStringLiteral("E") + P));
    EXPECT_FALSE(sync._isKestrixIdentifier(P.chopped(1)));
    EXPECT_FALSE(sync._isKestrixIdentifier(QStringLiteral("EE") + P));

    // A child's identifier holds the client, then the whole identifier of its parent, then a
    // suffix. The parent ends after its record ID, so "_recurrence_0" is dropped and "_42" kept.
    EXPECT_EQ(sync._parentIdentifierFromChildIdentifier(C + QStringLiteral("_T") + C + QStringLiteral("_42_recurrence_0")),
              QStringLiteral("T") + C + QStringLiteral("_42"));
    EXPECT_EQ(sync._parentIdentifierFromChildIdentifier(C + QStringLiteral("_T")), QString()) << "no record ID";

    EXPECT_TRUE(sync._isTask(QStringLiteral("Tx")));
    // The type letter alone is not enough; something has to follow it.
    EXPECT_FALSE(sync._isTask(QStringLiteral("T")));
    EXPECT_TRUE(sync._isEvent(QStringLiteral("E1")));
    EXPECT_TRUE(sync._isContact(QStringLiteral("C1")));
    EXPECT_FALSE(sync._isContact(QStringLiteral("E1")));

    // Thirty-two hexadecimal digits and four hyphens make 36 characters; the letters are capitals.
    const QString uuid = CvPalmSync::GetUUID();
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(uuid, uuid.toUpper());
}

TEST_F(CvPalmSyncTest, anUnknownHandheldUserGivesTheIDZero)
{
    start();
    // An ID that belongs to no user. The client identifier is still made, with 0 in the place of
    // the user ID.
    UserManager::defaultManager()->setCurrentPalmUserID(0xFFFFFF);
    PIMTestSync sync(&conduit());
    EXPECT_TRUE(sync.clientIdentifier().endsWith(QStringLiteral("_0"))) << qPrintable(sync.clientIdentifier());
}

TEST_F(CvPalmSyncTest, mintingSkipsIdentifiersTheTruthHolds)
{
    start();
    // "Z_0" is taken as well, so the first suffix tried for "Z" must fail too.
    desktopSync({{QStringLiteral("Z"), contact(QStringLiteral("Zed"), QStringLiteral("One"))},
                 {QStringLiteral("Z_0"), contact(QStringLiteral("Zed"), QStringLiteral("Two"))}});
    ExposedSync sync(&conduit());
    // Without a snapshot the two services differ: no identifier is called unique, yet minting
    // gives back the one asked for, even "Z", which the truth already holds.
    EXPECT_FALSE(sync._isIdentifierUnique(QStringLiteral("free"))) << "no snapshot yet";
    EXPECT_EQ(sync._uniqueKestrixIdentifierForIdentifier(QStringLiteral("Z")), QStringLiteral("Z"));
    const auto snapshot = ISyncManager::sharedManager()->snapshotOfRecordsInTruth({CvContactSyncEntity_Contact}, &desktop());
    ASSERT_TRUE(snapshot);
    sync.setSnapshot(*snapshot);
    EXPECT_EQ(sync._uniqueKestrixIdentifierForIdentifier(QStringLiteral("free")), QStringLiteral("free"));
    // "Z" is taken and so is "Z_0", which makes "Z_1" the first free one.
    EXPECT_EQ(sync._uniqueKestrixIdentifierForIdentifier(QStringLiteral("Z")), QStringLiteral("Z_1"));
    EXPECT_TRUE(sync._isIdentifierUnique(QStringLiteral("free")));
    EXPECT_FALSE(sync._isIdentifierUnique(QStringLiteral("Z_0")));
}

TEST_F(CvPalmSyncTest, keyMapsTakeTheLaterPairAndLeaveEmptyValuesOut)
{
    start();
    ExposedSync sync(&conduit());
    // The list holds pairs, the sync key first and the device key second. The device key "first"
    // stands in two pairs, which is what the lookups below turn on.
    const QStringList map{QStringLiteral("first name"), QStringLiteral("first"), QStringLiteral("nickname"),
                          QStringLiteral("first"), QStringLiteral("last name"), QStringLiteral("last"),
                          QStringLiteral("notes"), QStringLiteral("note")};
    // From the device key to the sync key, the later of the two pairs wins: "nickname", not "first
    // name".
    EXPECT_EQ(ExposedSync::_syncKeyInMap(map, QStringLiteral("first")), QStringLiteral("nickname"));
    EXPECT_EQ(ExposedSync::_deviceKeyInMap(map, QStringLiteral("last name")), QStringLiteral("last"));
    EXPECT_TRUE(ExposedSync::_syncKeyInMap(map, QStringLiteral("phone")).isNull());
    // Filling a record goes through the pairs, so the value of "first" lands under both sync keys.
    // The empty "last" is left out, while the number 7 is kept although it is no text.
    const QVariantMap record = sync._syncRecordFromDeviceRecord(
        {{QStringLiteral("first"), QStringLiteral("Ada")}, {QStringLiteral("last"), QString()}, {QStringLiteral("note"), 7}},
        map, QString());
    EXPECT_EQ(record, (QVariantMap{{QStringLiteral("first name"), QStringLiteral("Ada")},
                                   {QStringLiteral("nickname"), QStringLiteral("Ada")},
                                   {QStringLiteral("notes"), 7}}));
}

TEST_F(CvPalmSyncTest, categoryListAnswersLabelsPositionsAndFreeSlots)
{
    start();
    ExposedSync sync(&conduit());
    const QString unfiled = QStringLiteral("Unfiled Test"); // the conduit bundle's text
    EXPECT_EQ(sync._categoryLabelFromID(0), unfiled) << "empty list";
    // Clearing keeps position 0 occupied, so the first category added below gets position 1.
    sync._deleteAllCategories();
    EXPECT_EQ(sync._addCategoryToList(QStringLiteral("Business")), 1);
    EXPECT_EQ(sync._addCategoryToList(QStringLiteral("Twenty characters!!!")), 2);
    EXPECT_EQ(sync._addCategoryToList(QStringLiteral("Personal")), 3);
    EXPECT_EQ(sync._addCategoryToList(QStringLiteral("Travel")), 4);
    // Labels are stored with at most 15 characters: "Twenty " is 7, and "characte" makes it 15.
    EXPECT_EQ(sync._categoryLabelFromID(2), QStringLiteral("Twenty characte"));
    EXPECT_EQ(sync._categoryIDFromLabel(QStringLiteral("Twenty characters, more")), 2) << "first 15 characters";
    // This lookup cuts its argument to 15 characters as well, so a different ending still matches.
    // _indexOfCategoryNamed compares the label uncut and does not find the stored, shortened one.
    EXPECT_TRUE(sync._doesCategoryExist(QStringLiteral("Twenty characte and more")));
    EXPECT_EQ(sync._indexOfCategoryNamed(QStringLiteral("Twenty characters!!!")), -1) << "whole label";

    // Removing a category empties its slot without closing the gap, as records refer to categories
    // by position. "Travel" stays at 4, and the next category added takes slot 3.
    EXPECT_EQ(sync._removeCategoryFromList(QStringLiteral("Personal")), 3);
    EXPECT_EQ(sync._removeCategoryFromList(QStringLiteral("Nowhere")), -1);
    EXPECT_EQ(sync._categoryLabelFromID(3), QString()) << "a free slot";
    EXPECT_EQ(sync._categoryLabelFromID(4), QStringLiteral("Travel")) << "positions stay";
    EXPECT_EQ(sync._categoryLabelFromID(9), unfiled) << "past the end";
    EXPECT_EQ(sync._categoryLabelFromID(-1), unfiled);
    // An unknown label gives 0, the position of Unfiled, while removing an unknown label gives -1.
    EXPECT_EQ(sync._categoryIDFromLabel(QStringLiteral("Nowhere")), 0);
    EXPECT_EQ(sync._addCategoryToList(QStringLiteral("Family")), 3) << "the free slot";

    // An entry with no label key at all is not the same as a free slot, whose label is present but
    // empty and is returned as it is.
    sync.categories()[4] = QVariantMap{{kPIMCategoryIDKey, 4}};
    EXPECT_EQ(sync._categoryLabelFromID(4), unfiled) << "an entry without a label answers entry 0's";

    // A Date Book whose sixteen slots are all free.
    sync.categories().clear();
    for (int slot = 0; slot < 16; ++slot)
        sync.categories() << QVariantMap{{kPIMCategoryLabelKey, QString()}, {kPIMCategoryIDKey, slot}};
    // The text for Unfiled stands in only when the list is empty or has no such entry. Here entry
    // 0 exists with an empty label, so the answer is empty.
    EXPECT_EQ(sync._categoryLabelFromID(0), QString());
}

TEST_F(CvPalmSyncTest, unfiledGoesFirstOnlyWhenMissingAndThereIsRoom)
{
    start();
    ExposedSync sync(&conduit());
    sync.categories() = {QVariantMap{{kPIMCategoryLabelKey, QStringLiteral("Work")}, {kPIMCategoryIDKey, 0}},
                         QVariantMap{{kPIMCategoryLabelKey, QStringLiteral("Home")}, {kPIMCategoryIDKey, 1}}};
    // Inserting at the front shifts the others, and their IDs have to follow: "Home" moves from 1
    // to 2.
    sync._insertUnfiledCategoryAtIndexZero();
    ASSERT_EQ(sync.categories().size(), 3);
    EXPECT_EQ(sync.categories().at(0).toMap().value(kPIMCategoryLabelKey), QStringLiteral("Unfiled Test"));
    EXPECT_EQ(sync.categories().at(2).toMap().value(kPIMCategoryIDKey), 2);
    // A second call finds Unfiled and must not insert it again.
    sync._insertUnfiledCategoryAtIndexZero();
    EXPECT_EQ(sync.categories().size(), 3) << "already there";

    // Fifteen entries count as full: the list stays exactly as it was, with no Unfiled and no
    // entry pushed out.
    QVariantList fifteen;
    for (int i = 0; i < 15; ++i)
        fifteen << QVariantMap{{kPIMCategoryLabelKey, QStringLiteral("C%1").arg(i)}, {kPIMCategoryIDKey, i}};
    sync.categories() = fifteen;
    sync._insertUnfiledCategoryAtIndexZero();
    EXPECT_EQ(sync.categories(), fifteen);
}

TEST_F(CvPalmSyncTest, movingARecordToAnotherCategoryKeepsItPrivate)
{
    // Two records in category 1: a private one of ordinary size and one of 64500 bytes, which is
    // more than the engine's buffer takes.
    addContact(5, QStringLiteral("Secret"), QStringLiteral("Agent"), QString(), FakeMonitor::kRecordSecret, 1);
    contacts.records << FakeMonitor::Record{6, 0, 1, QByteArray(64500, 'x')};
    start();
    uint8_t handle = 0;
    ASSERT_EQ(conduit().syncManager()->openDB(PIMTestConduit::kDatabaseName, &handle, 0xD0), 0u);
    // The category change is called here without a sync around it, so the test opens the database
    // and gives the conduit the handle to work with.
    conduit().setLeftOpenHandle(handle);
    ExposedSync sync(&conduit());
    // The call reports success although only the first entry can be carried out; the oversized
    // record and the identifier without a number are passed over.
    EXPECT_TRUE(sync._changeRecordCategory(
        {QVariantMap{{kCvPalmRecordIDKey, device(5)}, {kPIMCategoryIDKey, 3}},
         QVariantMap{{kCvPalmRecordIDKey, device(6)}, {kPIMCategoryIDKey, 3}},
         QVariantMap{{kCvPalmRecordIDKey, QStringLiteral("no number")}, {kPIMCategoryIDKey, 3}}}));
    const QList<FakeMonitor::Record> records = handheldRecords();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].category, 3);
    // Writing a record back replaces its attributes as well, so the private flag has to be carried
    // along. Losing it would show a private record openly.
    EXPECT_EQ(records[0].attributes & FakeMonitor::kRecordSecret, FakeMonitor::kRecordSecret);
    EXPECT_EQ(records[0].body, PIMTestSync::recordBody(QStringLiteral("Secret"), QStringLiteral("Agent"), QString()));
    EXPECT_EQ(records[1].category, 1) << "a record longer than the buffer is not written back cut";
    EXPECT_EQ(records[1].body.size(), 64500);
}

TEST_F(CvPalmSyncTest, theWaitLoopYieldsEveryTenthOfASecond)
{
    start();
    ExposedSync sync(&conduit());
    Kx::TestClock clock;
    // The engine and the worker both read this clock, so the two seconds are test time and do not
    // depend on the speed of the machine.
    Kx::ScopedClock scoped(clock);
    std::atomic<bool> running{false};
    // Starts below zero, so a clock that stands at 0 is not taken for a time the worker has
    // already seen.
    std::atomic<int64_t> saw{-1};
    sync.workerRunning = &running;
    sync.workerSaw = &saw;
    const auto until = clock.monotonicTime() + 2s;
    // The worker stores each time it reads, which lets yieldToHandheld hold the wait loop back
    // until the worker has caught up.
    sync.runOnWorker(running, [&] {
        for (auto now = Kx::clock().monotonicTime(); now < until; now = Kx::clock().monotonicTime())
            saw = now.count();
    });
    // The flag must be down when the call returns, because the worker uses variables of this test
    // by reference.
    EXPECT_FALSE(running);
    // Two seconds at a tenth of a second each make 20 yields; one more or less is allowed for the
    // start and the end.
    EXPECT_GE(sync.yields, 19);
    EXPECT_LE(sync.yields, 21);
}

TEST_F(CvPalmSyncTest, bigEndianWriterAppendsMostSignificantByteFirst)
{
    QByteArray bytes;
    NSBigEndianMutableData writer(bytes);
    // In two's complement -2 is fffffffe in four bytes and -3 is fffd in two, so signed values get
    // no special treatment. The writer appends to the array it was given.
    writer.appendInt(int32_t(-2));
    writer.appendInt(uint32_t(0x01020304));
    writer.appendInt(int16_t(-3));
    writer.appendInt(uint16_t(0xA1B2));
    EXPECT_EQ(bytes, QByteArray::fromHex("fffffffe01020304fffda1b2"));
}

// --- whole syncs

TEST_F(CvPalmSyncTest, firstSyncPushesHandheldContactsWithTheirPhones)
{
    // Both contacts are marked as changed, but only Ada has a number, so two contacts and a single
    // phone record are expected in the truth.
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QStringLiteral("555-1815"), FakeMonitor::kRecordDirty);
    addContact(2, QStringLiteral("Charles"), QStringLiteral("Babbage"), QString(), FakeMonitor::kRecordDirty);
    start();
    EXPECT_EQ(runSync(), 0);
    ASSERT_TRUE(conduit().lastSyncResult) << qPrintable(syncLog().join(QLatin1Char('\n')));
    EXPECT_EQ(truthRecords(CvContactSyncEntity_Contact).size(), 2);
    const QVariantMap phones = truthRecords(CvContactSyncEntity_PhoneNumber);
    ASSERT_EQ(phones.size(), 1);
    EXPECT_EQ(phones.first().toMap().value(QStringLiteral("value")), QStringLiteral("555-1815"));
    EXPECT_TRUE(clientsDump().contains(client().toUtf8() + " (device)\n  com.apple.contacts.Contact status 2"))
        << clientsDump().constData();
    EXPECT_EQ(engine().readAllCount, 1) << "a first sync pushes every record";
}

TEST_F(CvPalmSyncTest, onlyASyncThatMetOrMadeAChangeDoesTheHandheldsBookkeeping)
{
    // Three syncs in a row: one that reads a changed record, one with nothing to do, and one that
    // writes a new record. The purge count goes 1, 1, 2.
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QStringLiteral("555-1815"), FakeMonitor::kRecordDirty);
    start();
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult) << qPrintable(syncLog().join(QLatin1Char('\n')));
    EXPECT_TRUE(conduit().databaseTouched()) << "a changed record was read";
    EXPECT_EQ(monitor.count("purgeDeletedRecs:"), 1);
    // The handheld's flags are cleared outside the engine, as the test
    // conduit's own would be.
    SyncManager *manager = SyncManager::manager();
    // Without this the record would still be marked as changed, and the second sync would not be
    // one without changes.
    uint8_t handle = 0;
    ASSERT_EQ(manager->openDB(PIMTestConduit::kDatabaseName, &handle, 0xD0), 0u);
    manager->resetSyncFlags(handle);
    manager->closeDB(handle);

    // In step on both sides: a purge would only move the database's
    // modification number and date.
    const int blockWrites = monitor.count("writeDBAppInfoBlock:infoData:data:");
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult) << qPrintable(syncLog().join(QLatin1Char('\n')));
    // Neither side has changed, so the database must be left untouched, the purge count must stay
    // at 1 and the category block must not be written again.
    EXPECT_FALSE(conduit().databaseTouched());
    EXPECT_EQ(monitor.count("purgeDeletedRecs:"), 1);
    EXPECT_EQ(monitor.count("writeDBAppInfoBlock:infoData:data:"), blockWrites) << "the same categories again";

    // The change comes from the desktop this time; nothing on the handheld is marked.
    desktopSync({{QStringLiteral("d0"), contact(QStringLiteral("New"), QStringLiteral("Contact"))}});
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult) << qPrintable(syncLog().join(QLatin1Char('\n')));
    EXPECT_EQ(handheldRecords().size(), 2);
    EXPECT_TRUE(conduit().databaseTouched()) << "a written record is a change";
    EXPECT_EQ(monitor.count("purgeDeletedRecs:"), 2);
}

TEST_F(CvPalmSyncTest, sevenPulledAdditionsReachTheHandheldInTwoBatches)
{
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QString());
    start();
    QMap<QString, QVariantMap> records;
    for (int i = 0; i < 7; ++i) {
        const QString id = QStringLiteral("d%1").arg(i);
        // Each contact names its phone record and the phone names its contact, so both are put in
        // together, "d0" with "d0p" and so on.
        records.insert(id, contact(QStringLiteral("New"), QString::number(i), {id + QStringLiteral("p")}));
        records.insert(id + QStringLiteral("p"), phone(id, QStringLiteral("555-000%1").arg(i)));
    }
    desktopSync(records);
    EXPECT_EQ(runSync(), 0);
    ASSERT_TRUE(conduit().lastSyncResult) << qPrintable(syncLog().join(QLatin1Char('\n')));
    // Contacts are added at most five at a time, so seven make 5 and 2. The phones do not count as
    // additions of their own; they travel inside their contacts.
    EXPECT_EQ(engine().addBatches, (QList<int>{5, 2}));
    // The seven new contacts and Ada, who was there before.
    EXPECT_EQ(handheldRecords().size(), 8);
    for (const FakeMonitor::Record &record : handheldRecords()) {
        // Record 1 is Ada, who was added without a phone.
        if (record.id != 1) {
            EXPECT_TRUE(record.body.contains("555-000")) << "record " << record.id << " has its phone";
        }
    }

    // Had the additions not been accepted, the truth would offer them again and the contacts would
    // be added twice.
    runSync();
    EXPECT_TRUE(engine().addBatches.isEmpty()) << "the additions were accepted under their record IDs";
    EXPECT_TRUE(engine().updated.isEmpty());
}

TEST_F(CvPalmSyncTest, anEntityNeverCommittedResetsEveryEntityAndPushesAll)
{
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QStringLiteral("555-1815"));
    start();
    // The first sync knows only contacts, so this client commits them while the phone entity is
    // left without any sync of its own.
    configure([](PIMTestSync &sync) { sync.setEntityNames({CvContactSyncEntity_Contact}); });
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult);
    EXPECT_TRUE(truthRecords(CvContactSyncEntity_PhoneNumber).isEmpty());

    // Back to the engine's full set of entities, which now includes phones.
    configure({});
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult) << qPrintable(syncLog().join(QLatin1Char('\n')));
    // One entity without a committed sync is enough: contacts are pushed in full as well, and the
    // reading of modified records is skipped. A phone is stored inside its contact's record, so
    // only reading that record again brings it into the truth.
    EXPECT_TRUE(engine().forcePushAllRecords());
    EXPECT_EQ(engine().readAllCount, 1);
    EXPECT_EQ(engine().readModifiedCount, 0);
    EXPECT_EQ(truthRecords(CvContactSyncEntity_PhoneNumber).size(), 1);
}

TEST_F(CvPalmSyncTest, aDeletedPhoneRewritesItsContactRebuiltFromTheIdentifier)
{
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QStringLiteral("555-1815"));
    start();
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult);
    const QStringList phones = truthRecords(CvContactSyncEntity_PhoneNumber).keys();
    ASSERT_EQ(phones.size(), 1);
    desktopSync({});
    // Only the phone is deleted and the contact is left alone. The deleted record can no longer
    // name its contact, so the engine has to work the contact out from the phone's identifier.
    desktopSync({}, phones);

    runSync();
    ASSERT_TRUE(conduit().lastSyncResult) << qPrintable(syncLog().join(QLatin1Char('\n')));
    // A phone has no handheld record of its own; its deletion becomes one update of the contact
    // that held it.
    EXPECT_EQ(engine().updated, QStringList{device(1)});
    // The whole body is compared, so the names have to survive the rewrite and only the number may
    // go.
    EXPECT_EQ(handheldBody(1), PIMTestSync::recordBody(QStringLiteral("Ada"), QStringLiteral("Lovelace"), QString()));

    runSync();
    EXPECT_TRUE(engine().updated.isEmpty()) << "the deletion was answered";
}

TEST_F(CvPalmSyncTest, aContactDeletedOnTheDesktopLeavesTheHandheld)
{
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QString());
    addContact(2, QStringLiteral("Charles"), QStringLiteral("Babbage"), QString());
    start();
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult);
    QString babbage;
    const QVariantMap truth = truthRecords(CvContactSyncEntity_Contact);
    for (auto it = truth.begin(); it != truth.end(); ++it) {
        // The truth's identifier for the contact is found by last name, since the test does not
        // rely on how the truth names its records.
        if (it.value().toMap().value(CvContactSyncContactLastName) == QStringLiteral("Babbage"))
            babbage = it.key();
    }
    desktopSync({});
    desktopSync({}, {babbage});
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult);
    // One batch with one deletion, after which only Ada's record 1 is left.
    EXPECT_EQ(engine().deleteBatches, QList<int>{1});
    ASSERT_EQ(handheldRecords().size(), 1);
    EXPECT_EQ(handheldRecords().first().id, 1u);

    runSync();
    EXPECT_TRUE(engine().deleteBatches.isEmpty()) << "the deletion was answered at once";
}

TEST_F(CvPalmSyncTest, afterACancelledSyncARecordGoneFromTheHandheldStaysInTheTruth)
{
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QString());
    addContact(2, QStringLiteral("Charles"), QStringLiteral("Babbage"), QString());
    start();
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult);
    // Too many categories makes the engine cancel, which is an easy way to leave a cancelled sync
    // behind after a good one.
    configure([](PIMTestSync &sync) { sync.categoriesFit = false; });
    runSync();
    ASSERT_FALSE(conduit().lastSyncResult);

    // Removed between the syncs, so the next one simply does not find the record.
    removeFromHandheld(2);
    configure({});
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult) << qPrintable(syncLog().join(QLatin1Char('\n')));
    EXPECT_EQ(engine().readAllCount, 1) << "the engine wants every record after a cancel";
    // Record 2 is missing from a full read, and that must not be taken for a deletion: the truth
    // still holds both contacts.
    EXPECT_EQ(engine().pushed, QStringList{device(1)});
    EXPECT_EQ(truthRecords(CvContactSyncEntity_Contact).size(), 2);
}

TEST_F(CvPalmSyncTest, anEmptyHandheldDatabaseResetsAndReceivesEverything)
{
    // No contact is added before the start, so the handheld database is empty while the truth gets
    // two contacts from the desktop.
    start();
    desktopSync({{QStringLiteral("a"), contact(QStringLiteral("Grace"), QStringLiteral("Hopper"))},
                 {QStringLiteral("b"), contact(QStringLiteral("Alan"), QStringLiteral("Turing"))}});
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult) << qPrintable(syncLog().join(QLatin1Char('\n')));
    EXPECT_EQ(engine().readAllCount, 0) << "nothing to push";
    EXPECT_EQ(handheldRecords().size(), 2);
    // Two additions fit into a single batch.
    EXPECT_EQ(engine().addBatches, QList<int>{2});
}

TEST_F(CvPalmSyncTest, aChangeTheFilterRefusesIsLoggedOnceAndNeverAnswered)
{
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QString());
    start();
    desktopSync({{QStringLiteral("a"), contact(QStringLiteral("Grace"), QStringLiteral("Hopper"), {QStringLiteral("ap")})},
                 {QStringLiteral("ap"), phone(QStringLiteral("a"), QStringLiteral("555-1906"))}});
    // The handheld has not synced yet, so Grace is the only contact in the truth and the first key
    // is hers.
    const QString grace = truthRecords(CvContactSyncEntity_Contact).firstKey();
    configure([grace](PIMTestSync &sync) {
        // The filter goes by the parent, so refusing Grace also holds back the change to her
        // phone.
        sync.refusedParents = {grace};
        sync.setUseDebugLog(true);
    });
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult) << qPrintable(syncLog().join(QLatin1Char('\n')));
    EXPECT_TRUE(engine().addBatches.isEmpty());
    EXPECT_EQ(engine().ignoredAsked.count(grace), 2) << "asked for the contact and its phone";
    const QStringList log = syncLog();
    // The filter is asked twice, for the contact and for the phone, but the log may have only one
    // line about it.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const QString &line) { return line.startsWith(QStringLiteral("_pullData: Ignoring change")); }),
              1);

    // With the filter lifted the same contact must arrive. The earlier sync neither accepted nor
    // rejected the change, so the truth still has it to offer.
    configure({});
    runSync();
    EXPECT_EQ(engine().addBatches, QList<int>{1}) << "offered again";
    EXPECT_EQ(handheldRecords().size(), 2);
}

TEST_F(CvPalmSyncTest, tooManyCategoriesCancelsBeforeAnyPush)
{
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QString(), FakeMonitor::kRecordDirty);
    start();
    configure([](PIMTestSync &sync) { sync.categoriesFit = false; });
    runSync();
    EXPECT_FALSE(conduit().lastSyncResult);
    // The cancel has to come before either direction starts: nothing was pushed, and the pull
    // filter was not asked either.
    EXPECT_TRUE(engine().pushed.isEmpty());
    EXPECT_TRUE(engine().ignoredAsked.isEmpty());
    EXPECT_TRUE(containsLine(syncLog(), QStringLiteral(
        "There are too many categories selected for syncing. The handheld can sync at most 15 user-defined categories, "
        "plus Unfiled. Correct this in the conduit settings and sync again.")))
        << qPrintable(syncLog().join(QLatin1Char('\n')));
    EXPECT_TRUE(clientsDump().contains("com.apple.contacts.Contact status 5")) << clientsDump().constData();
    // Ada's record was marked as changed and would have been pushed, so the empty truth shows that
    // the cancel came in time.
    EXPECT_TRUE(truthRecords(CvContactSyncEntity_Contact).isEmpty());
}

TEST_F(CvPalmSyncTest, withSyncingDisabledTheSessionFailsAndTheClientIsUnregistered)
{
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QString());
    start();
    // A good sync first, so that there is a registered client to lose.
    runSync();
    ASSERT_TRUE(clientsDump().contains(client().toUtf8()));
    ISyncManager::sharedManager()->setEnabled(false);
    // The log is compared as a whole below, so the lines of the first sync have to go.
    clearSyncLog();
    runSync();
    // Switched on again before the checks, because the manager is shared and would otherwise stay
    // off after this test.
    ISyncManager::sharedManager()->setEnabled(true);
    EXPECT_FALSE(conduit().lastSyncResult);
    const QStringList expected{
        QStringLiteral("The synchronization engine is not enabled. Launch iSync and choose Preferences from the iSync "
                       "menu. Make sure \"Enable syncing on this computer\" is turned on."),
        QStringLiteral("There was an error starting a synchronization session. This conduit has been unregistered, "
                       "and the next time you synchronize you will be prompted to synchronize. If that does not "
                       "happen, try restarting and synchronize again."),
        QStringLiteral("Synchronization is currently disabled."),
        QStringLiteral("SyncClient error. Can't initialize sync session."),
    };
    // Compares the text, the number and the order of the lines, so an additional message would
    // fail here too.
    EXPECT_EQ(syncLog(), expected);
    EXPECT_FALSE(clientsDump().contains(client().toUtf8())) << clientsDump().constData();
    EXPECT_FALSE(engine().registered());
}

TEST_F(CvPalmSyncTest, anInvalidPushedRecordIsLoggedWithItsDetailsTwiceUnderTheDebugLog)
{
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QString());
    start();
    configure([](PIMTestSync &sync) {
        // A property that contacts do not have, which makes the pushed record invalid.
        sync.extraContactProperties = {{QStringLiteral("shoe size"), 38}};
        sync.setUseDebugLog(true);
    });
    runSync();
    const QStringList log = syncLog();
    const auto exceptionLines = std::count_if(log.begin(), log.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("SyncInvalidRecordException "));
    });
    // With the debug log on, the exception is written twice, and so is each of its three details
    // checked below.
    EXPECT_EQ(exceptionLines, 2) << qPrintable(log.join(QLatin1Char('\n')));
    for (const char *key : {"ISyncInvalidRecordIdentifiersKey: ", "ISyncInvalidRecordReasonsKey: ", "ISyncInvalidRecordsKey: "}) {
        const auto lines = std::count_if(log.begin(), log.end(),
                                         [key](const QString &line) { return line.startsWith(QLatin1String(key)); });
        EXPECT_EQ(lines, 2) << key;
    }
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [this](const QString &line) {
        // The detail line has to name the handheld identifier of the record at fault, not just
        // report that one was invalid.
        return line.startsWith(QStringLiteral("ISyncInvalidRecordIdentifiersKey: ")) && line.contains(device(1));
    }));
}

// A value the truth has no stored form for (a date some 300,000 years out)
// fails its own record: the other contact is pushed and the sync ends well,
// so the conduit's clean-up and its reset of the sync flags run.
TEST_F(CvPalmSyncTest, aValueTheTruthCannotStoreFailsItsRecordAlone)
{
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QString(), FakeMonitor::kRecordDirty);
    addContact(2, QStringLiteral("Charles"), QStringLiteral("Babbage"), QString(), FakeMonitor::kRecordDirty);
    start();
    const QString ada = device(1);
    // The identifier is worked out beforehand and captured by value, so the setup does not depend
    // on the local variable.
    configure([ada](PIMTestSync &sync) {
        sync.extraPropertiesOf.insert(
            ada, {{CvContactSyncContactBirthday, QDateTime(QDate(300000, 1, 1), QTime(0, 0), QTimeZone::utc())}});
    });
    // The sync as a whole must succeed even though one record is refused.
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult) << qPrintable(syncLog().join(QLatin1Char('\n')));
    const QStringList log = syncLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString &line) {
        return line.startsWith(QStringLiteral("ISyncInvalidRecordIdentifiersKey: ")) && line.contains(ada);
    })) << qPrintable(log.join(QLatin1Char('\n')));
    const QVariantMap contacts = truthRecords(CvContactSyncEntity_Contact);
    // Only Charles arrives; Ada's record is left out as a whole, not stored without the birthday.
    ASSERT_EQ(contacts.size(), 1);
    EXPECT_EQ(contacts.first().toMap().value(CvContactSyncContactFirstName), QStringLiteral("Charles"));
}

TEST_F(CvPalmSyncTest, aHardResetUnregistersTheClientFirst)
{
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QString());
    start();
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult);
    // The first sync registered the client. After the reset the engine starts with a new one, so
    // it reads all records instead of only the changed ones.
    runSync(PIMConduit::kFirstDeviceHardReset);
    ASSERT_TRUE(conduit().lastSyncResult);
    EXPECT_EQ(engine().readAllCount, 1) << "a new client pushes everything";
    EXPECT_EQ(truthRecords(CvContactSyncEntity_Contact).size(), 1) << "matched by identity, not added twice";
}

TEST_F(CvPalmSyncTest, statusTextsFollowTheStepsOfTheSession)
{
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QString(), FakeMonitor::kRecordDirty);
    start();
    FakeConduitStatus status;
    QString error;
    // The receiver has to be running before the sync, or the first status texts would be missed.
    ASSERT_TRUE(status.start(&error)) << qPrintable(error);
    runSync();
    ASSERT_TRUE(conduit().lastSyncResult);
    QStringList texts;
    // The texts arrive as calls from outside, so the test waits for them; six are expected, one
    // for each step.
    for (const FakeConduitStatus::Call &call : status.waitForCalls(6)) {
        // The first argument is a list with a flag and then the text. A call without arguments
        // gives an empty list, whose flag reads as false, so it is skipped.
        const QVariantList text = call.arguments.value(0).toList();
        if (call.member.startsWith(QStringLiteral("SetStatusTextWithProgress")) && text.value(0).toBool())
            texts << text.value(1).toString();
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Registering client"), QStringLiteral("Initializing session"),
                                  QStringLiteral("Pushing changes from device"), QStringLiteral("Mingling data"),
                                  QStringLiteral("Pulling changes from desktop"), QStringLiteral("Finishing sync")}));
}

TEST_F(CvPalmSyncTest, aPushThatFailsHalfwayCancelsTheSession)
{
    addContact(1, QStringLiteral("Ada"), QStringLiteral("Lovelace"), QString(), FakeMonitor::kRecordDirty);
    addContact(2, QStringLiteral("Charles"), QStringLiteral("Babbage"), QString(), FakeMonitor::kRecordDirty);
    start();
    // Ada's record goes first and succeeds; the push of record 2 then fails in the middle of the
    // session.
    configure([this](PIMTestSync &sync) { sync.failPushOf = device(2); });
    runSync();
    EXPECT_FALSE(conduit().lastSyncResult);
    EXPECT_EQ(engine().pushed, QStringList{device(1)}) << "the first record went before the failure";
    // Ada was already pushed, yet she is not in the truth either: a session is committed as a
    // whole or not at all.
    EXPECT_TRUE(truthRecords(CvContactSyncEntity_Contact).isEmpty()) << "nothing of the session was committed";
    EXPECT_TRUE(clientsDump().contains("com.apple.contacts.Contact status 5")) << clientsDump().constData();
    EXPECT_TRUE(containsLine(syncLog(), QStringLiteral("SyncInternalException the truth failed")))
        << qPrintable(syncLog().join(QLatin1Char('\n')));
    // The marks for changed records must outlast the failure, as they tell the next sync what
    // still has to go.
    for (const FakeMonitor::Record &record : handheldRecords())
        EXPECT_TRUE(record.attributes & FakeMonitor::kRecordDirty) << record.id;

    // Without the failure the next sync brings over both records, including the one whose push was
    // thrown away.
    configure({});
    runSync();
    EXPECT_TRUE(conduit().lastSyncResult) << qPrintable(syncLog().join(QLatin1Char('\n')));
    EXPECT_EQ(truthRecords(CvContactSyncEntity_Contact).size(), 2);
}
