// Whole HotSyncs of the contacts conduit through the staged programs:
// handheld-sim with the LifeDrive address database, Corvane Monitor,
// Conduitor and the contacts conduit beside the backup and install
// conduits, into a fresh truth that kxsync-tool dumps and seeds.

#include "HotSyncFixture.h"
#include "PropertyList.h"
#include "TestDatabaseFile.h"
#include "TestEnvironment.h"
#include "TruthDump.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include <optional>

namespace {

using HotSyncTest::stageDir;

const QString kContactsConduit = QStringLiteral("KestrixSyncServicesContactsConduit.plugin");

using Dumped = HotSyncTest::DumpedRecords;
using HotSyncTest::ofEntity;

// Each test gets its own handheld folder and a running monitor. The tests alternate between
// syncing, reading the database file straight from the handheld's RAM folder, and dumping the
// truth, so both ends are checked from outside the conduit.
class ContactsEndToEnd : public HotSyncTest::HotSyncFixture
{
protected:
    // The handheld's files, the settings and the conduit links are all in place before the monitor
    // starts. A test can therefore call sync() as its first step.
    void SetUp() override
    {
        // A plugin bundle is a directory, hence isDir(). GTEST_SKIP returns from SetUp at once and
        // the test body does not run, so a build without this conduit reports a skip instead of a
        // failure.
        if (!QFileInfo(stageDir() + QStringLiteral("/share/Palm HotSync/Conduits/") + kContactsConduit).isDir())
            GTEST_SKIP() << "the contacts conduit is not staged";
        HotSyncFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function. Without this check the
        // lines below would go on with a handheld folder that may not have been prepared.
        if (HasFatalFailure())
            return;
        const QString address = mHandheld + QStringLiteral("/RAM/AddressDB.pdb");
        // QFile::copy does not overwrite an existing file, so any earlier address database has to
        // go first. The result is ignored because there may be none to remove.
        QFile::remove(address);
        ASSERT_TRUE(QFile::copy(Kx::Test::testDataDir() + QStringLiteral("/pdb/AddressDB-LifeDrive.pdb"), address));
        // The copy takes over the permissions of the test data, which may be read-only. The syncs
        // and the tests that edit this file need to write it.
        QFile::setPermissions(address, QFile::ReadOwner | QFile::WriteOwner);
        writeSettings({{QStringLiteral("Logging"), true}});
        linkConduits();
        startMonitor();
    }

    // The staged share folder, with the backup, install and contacts
    // conduits alone in the global conduit folder.
    void linkConduits()
    {
        linkStagedShare();
        for (const QString &bundle : {QStringLiteral("Safestow Conduit.plugin"), QStringLiteral("Handover Conduit.plugin"),
                                      kContactsConduit}) {
            // A backup or install bundle that is not staged is passed over, and the test runs
            // without it. The contacts bundle is known to be there, since SetUp skips the test
            // otherwise.
            if (QFileInfo(stageDir() + QStringLiteral("/share/Palm HotSync/Conduits/") + bundle).isDir()) {
                ASSERT_TRUE(linkStagedConduit(bundle)) << qPrintable(bundle);
            }
        }
    }

    // One HotSync; the handheld requests it made.
    QStringList sync()
    {
        // The qualified name is needed: this sync() hides the one of the base class, and a plain
        // call would recurse without end.
        const HotSyncTest::Session session = HotSyncFixture::sync();
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a failed sync the test still goes on, so later failures may only be
        // consequences of this one.
        EXPECT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();
        return session.requests();
    }

    // The records of the dump; staged pushes are left out.
    Dumped dump() const { return HotSyncTest::parseDump(syncTool({QStringLiteral("dump")})); }

    std::optional<TestDatabaseFile> addressDatabase() const
    {
        // The file is read anew at each call, so a result is a snapshot that later syncs do not
        // alter. Tests keep several of them to compare the states before and after a sync.
        return TestDatabaseFile::read(mHandheld + QStringLiteral("/RAM/AddressDB.pdb"));
    }

    QString syncLog() const { return syncLogText(); }
};

// Requests are compared as text and as whole list entries, so the spelling must match the
// session's own, with the 0x prefix and two digits.
constexpr const char *kWriteRecord = "0x21";

} // namespace

// Three snapshots of the handheld are compared: before any sync, after the first and after the
// second. The first sync may fill the truth but must leave the application info alone; the second
// must change neither side.
TEST_F(ContactsEndToEnd, firstSyncBringsTheHandheldsContactsAndTheSecondIsInStep)
{
    const std::optional<TestDatabaseFile> before = addressDatabase();
    ASSERT_TRUE(before);
    sync();
    const Dumped records = dump();
    const Dumped contacts = ofEntity(records, QStringLiteral("com.apple.contacts.Contact"));
    ASSERT_EQ(contacts.size(), 2) << qPrintable(syncLog());
    QMap<QString, QString> accessories;
    for (const auto &contact : contacts) {
        EXPECT_FALSE(contact.contains(QStringLiteral("parent groups")));
        // String values keep their quotation marks in the dump, so the expected text has to
        // include them.
        if (contact.value(QStringLiteral("last name")) == QLatin1String("\"Accessories\""))
            accessories = contact;
    }
    ASSERT_FALSE(accessories.isEmpty());
    QStringList phones;
    for (const auto &phone : ofEntity(records, QStringLiteral("com.apple.contacts.Phone Number"))) {
        // Phones are separate records in the dump. One belongs to the contact if its identifier
        // occurs in the text of the contact's "phone numbers" value.
        if (accessories.value(QStringLiteral("phone numbers")).contains(phone.value(QStringLiteral("id"))))
            phones << phone.value(QStringLiteral("type")) + QLatin1Char(' ') + phone.value(QStringLiteral("value"));
    }
    // Sorting makes the check independent of the dump's order: the entry starting with "main"
    // comes before the one starting with "other".
    phones.sort();
    ASSERT_EQ(phones.size(), 2);
    EXPECT_EQ(phones.at(0), QStringLiteral("\"main\" \"www.palmOne.com\""));
    EXPECT_TRUE(phones.at(1).startsWith(QLatin1String("\"other\" ")));

    const std::optional<TestDatabaseFile> after = addressDatabase();
    ASSERT_TRUE(after);
    // 0x40 is the dirty bit of a Palm record. Were it still set after the sync, the next one would
    // take the record for changed again.
    for (const TestDatabaseFile::Record &record : after->records)
        EXPECT_FALSE(record.attributes & 0x40) << record.uniqueId;
    ASSERT_TRUE(after->appInfo);
    EXPECT_EQ(after->appInfo->size(), 638);
    EXPECT_EQ(after->appInfo, before->appInfo);

    // The raw output is kept, not the parsed records, so that the comparison after the second sync
    // also covers what dump() leaves out.
    const QByteArray dumped = syncTool({QStringLiteral("dump")});
    const QStringList second = sync();
    // WriteRecord, WriteAppBlock, CleanUpDatabase, ResetSyncFlags.
    for (const char *write : {kWriteRecord, "0x1c", "0x26", "0x27"})
        EXPECT_FALSE(second.contains(QLatin1String(write))) << write;
    const std::optional<TestDatabaseFile> inStep = addressDatabase();
    ASSERT_TRUE(inStep);
    EXPECT_EQ(inStep->modificationNumber, after->modificationNumber) << "the backup has nothing to copy";
    EXPECT_EQ(inStep->modificationDate, after->modificationDate);
    EXPECT_EQ(syncTool({QStringLiteral("dump")}), dumped) << "a sync in step changes nothing";
}

TEST_F(ContactsEndToEnd, contactSeededOnTheDesktopReachesTheHandheld)
{
    sync();
    // The outer keys are the record identifiers, and relations refer to them in both directions:
    // the contact lists its phones and e-mail, and each of those names the contact. An identifier
    // changed in one place must be changed in the other.
    const QVariantMap seed{
        {QStringLiteral("ann"),
         QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), QStringLiteral("com.apple.contacts.Contact")},
                     {QStringLiteral("first name"), QStringLiteral("Ann")},
                     {QStringLiteral("last name"), QStringLiteral("Lee")},
                     {QStringLiteral("birthday"), QDateTime(QDate(1980, 5, 17), QTime(12, 0), Qt::UTC)},
                     {QStringLiteral("notes"), QStringLiteral("line one\rline two")},
                     {QStringLiteral("phone numbers"), QStringList{QStringLiteral("ann-p1"), QStringLiteral("ann-p2")}},
                     {QStringLiteral("email addresses"), QStringList{QStringLiteral("ann-e1")}}}},
        {QStringLiteral("ann-p1"),
         QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), QStringLiteral("com.apple.contacts.Phone Number")},
                     {QStringLiteral("type"), QStringLiteral("home")},
                     {QStringLiteral("value"), QStringLiteral("555-0101")},
                     {QStringLiteral("contact"), QStringList{QStringLiteral("ann")}}}},
        {QStringLiteral("ann-p2"),
         QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), QStringLiteral("com.apple.contacts.Phone Number")},
                     {QStringLiteral("type"), QStringLiteral("mobile")},
                     {QStringLiteral("value"), QStringLiteral("555-0102")},
                     {QStringLiteral("contact"), QStringList{QStringLiteral("ann")}}}},
        {QStringLiteral("ann-e1"),
         QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), QStringLiteral("com.apple.contacts.Email Address")},
                     {QStringLiteral("type"), QStringLiteral("home")},
                     {QStringLiteral("value"), QStringLiteral("ann@example.com")},
                     {QStringLiteral("contact"), QStringList{QStringLiteral("ann")}}}}};
    const QString seedFile = home(QStringLiteral("seed.plist"));
    ASSERT_TRUE(Kx::writePropertyListFile(seedFile, seed, Kx::PropertyListFormat::Xml));
    syncTool({QStringLiteral("seed"), seedFile});

    sync();
    const std::optional<TestDatabaseFile> handheld = addressDatabase();
    ASSERT_TRUE(handheld);
    // Two records came with the test database and one is added by the sync.
    ASSERT_EQ(handheld->records.size(), 3) << qPrintable(syncLog());
    // The new record is taken to be the last in the file; the name check that follows fails if it
    // is not.
    const QByteArray added = handheld->records.last().data;
    // The length is given because the text holds NUL bytes: 3 + 1 + 3 + 1 = 8. Without it the
    // array would end at the first NUL and match "Lee" alone.
    EXPECT_TRUE(added.contains(QByteArray("Lee\0Ann\0", 8)));
    // The phones in slots 1 and 2 (in the order of their identifiers), the
    // e-mail in slot 3.
    const bool homeFirst = added.contains(QByteArray("555-0101\0" "555-0102\0" "ann@example.com\0", 34));
    // The literals are split after each \0 because a digit following it would be read as part of
    // the octal escape. The length is 9 + 9 + 16 = 34, counting the NUL after each field.
    EXPECT_TRUE(homeFirst || added.contains(QByteArray("555-0102\0" "555-0101\0" "ann@example.com\0", 34)));
    // The seed separates the lines with a carriage return; the handheld's record must hold a line
    // feed instead.
    EXPECT_TRUE(added.contains("line one\nline two"));
    EXPECT_FALSE(added.contains("Corvane Temp"));
    // Labels "Home" 1, "Mobile" 7, "E-mail" 4.
    EXPECT_EQ(quint8(added.at(3)) & 0x0F, homeFirst ? 1 : 7);
    EXPECT_EQ(quint8(added.at(3)) >> 4, homeFirst ? 7 : 1);
    EXPECT_EQ(quint8(added.at(2)) & 0x0F, 4);
    for (const auto &contact : ofEntity(dump(), QStringLiteral("com.apple.contacts.Contact"))) {
        if (contact.value(QStringLiteral("last name")) == QLatin1String("\"Lee\"")) {
            EXPECT_TRUE(contact.contains(QStringLiteral("birthday"))) << "the truth keeps the birthday";
        }
    }

    // Taken after the sync that delivered the contact, so the third sync is measured against a
    // settled state: it must neither write a record back nor alter the truth.
    const QByteArray dumped = syncTool({QStringLiteral("dump")});
    const QStringList third = sync();
    EXPECT_FALSE(third.contains(QLatin1String(kWriteRecord)));
    EXPECT_EQ(syncTool({QStringLiteral("dump")}), dumped);
}

TEST_F(ContactsEndToEnd, handheldCategoryBecomesAGroupAndDeselectingItTakesTheContactOff)
{
    sync();
    // "Accessories" moves to "Business" on the handheld.
    std::optional<TestDatabaseFile> handheld = addressDatabase();
    ASSERT_TRUE(handheld);
    // The low four bits of the attributes hold the category index, so 0x40 | 1 = 0x41 means dirty
    // and in category 1. The assignment replaces the other attribute bits too. That record 0 is
    // "Accessories" is confirmed later, when the group's members are checked.
    handheld->records[0].attributes = quint8(0x40 | 1);
    handheld->modificationNumber += 1;
    {
        // The inner scope closes the file before the sync starts. Otherwise the bytes could still
        // sit in the buffer while the simulator reads the database.
        QFile file(mHandheld + QStringLiteral("/RAM/AddressDB.pdb"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(handheld->toBytes()), handheld->toBytes().size());
    }
    sync();
    const Dumped records = dump();
    const Dumped groups = ofEntity(records, QStringLiteral("com.apple.contacts.Group"));
    ASSERT_EQ(groups.size(), 1) << qPrintable(syncLog());
    EXPECT_EQ(groups.first().value(QStringLiteral("name")), QStringLiteral("\"Business\""));
    QString accessories;
    for (const auto &contact : ofEntity(records, QStringLiteral("com.apple.contacts.Contact"))) {
        if (contact.value(QStringLiteral("last name")) == QLatin1String("\"Accessories\""))
            accessories = contact.value(QStringLiteral("id"));
    }
    ASSERT_FALSE(accessories.isEmpty());
    EXPECT_TRUE(groups.first().value(QStringLiteral("members")).contains(accessories));

    // Only Unfiled chosen in the settings.
    const QString preferences = preferencesFile();
    // An unreadable file gives an empty map here, which the check on the number of users then
    // catches.
    QVariantMap values = Kx::readPropertyListFile(preferences).valueOr(QVariant()).toMap();
    QVariantList users = values.value(QStringLiteral("User List")).toList();
    ASSERT_EQ(users.size(), 1);
    QVariantMap user = users.first().toMap();
    QVariantMap settings = user.value(QStringLiteral("com.kestrix.corvane.palmos.syncservices.contacts")).toMap();
    // The conduit's settings must already exist for this user. The two keys are changed inside
    // them, so the rest stays as it was.
    ASSERT_FALSE(settings.isEmpty());
    settings.insert(QStringLiteral("SyncPreferencesContactAllGroupsKey"), 0);
    settings.insert(QStringLiteral("SyncPreferencesContactGroupKey"),
                    QStringList{QStringLiteral("com.kestrix.corvane.palmos.unfiled_group")});
    // Each toMap() and toList() above gave a copy, so the change has to be put back level by
    // level: settings into user, user into list, list into the file's values. Leaving out one step
    // would lose it.
    user.insert(QStringLiteral("com.kestrix.corvane.palmos.syncservices.contacts"), settings);
    users[0] = user;
    values.insert(QStringLiteral("User List"), users);
    ASSERT_TRUE(Kx::writePropertyListFile(preferences, values, Kx::PropertyListFormat::Xml, 0600));

    sync();
    handheld = addressDatabase();
    ASSERT_TRUE(handheld);
    ASSERT_EQ(handheld->records.size(), 1) << qPrintable(syncLog());
    EXPECT_TRUE(handheld->records.first().data.contains("Technical Support"));
    ASSERT_TRUE(handheld->appInfo);
    // The labels start at byte 2 and take 16 bytes each, so that of category 1 fills bytes 18 to
    // 33. It held "Business" until its only contact left the handheld.
    EXPECT_EQ(handheld->appInfo->mid(2 + 16, 16), QByteArray(16, '\0')) << "the label is freed";
    const Dumped after = dump();
    // Deselecting a group takes the contact off the handheld but must not count as a deletion, so
    // the contact and both its phones stay in the truth.
    EXPECT_EQ(ofEntity(after, QStringLiteral("com.apple.contacts.Contact")).size(), 2) << "the truth keeps both";
    int phonesOfAccessories = 0;
    for (const auto &phone : ofEntity(after, QStringLiteral("com.apple.contacts.Phone Number")))
        phonesOfAccessories += phone.value(QStringLiteral("contact")).contains(accessories) ? 1 : 0;
    EXPECT_EQ(phonesOfAccessories, 2);
}

// A contact deleted on the desktop and another added there in the same
// sync, with the handheld handing the deleted contact's record ID to the
// new one (its ID seed set back to force it): the new contact and its
// phone take the slot identifiers the deleted one held, and no placeholder
// is left on the handheld or in the truth, then or at the next sync.
TEST_F(ContactsEndToEnd, aContactAddedOnTheRecordIDOfOneDeletedOnTheDesktopLeavesNoPlaceholder)
{
    sync();
    QString accessories;
    for (const auto &contact : ofEntity(dump(), QStringLiteral("com.apple.contacts.Contact"))) {
        if (contact.value(QStringLiteral("last name")) == QLatin1String("\"Accessories\""))
            accessories = contact.value(QStringLiteral("id"));
    }
    ASSERT_FALSE(accessories.isEmpty());
    std::optional<TestDatabaseFile> handheld = addressDatabase();
    ASSERT_TRUE(handheld);
    // Zero stands for "not found", and the check after the loop stops the test if no record
    // matched.
    quint32 freed = 0;
    for (const TestDatabaseFile::Record &record : handheld->records)
        if (record.data.contains("Accessories"))
            freed = record.uniqueId;
    ASSERT_NE(freed, 0u);
    // The next ID handed out is the one after the seed: with a freed ID of 500 the seed becomes
    // 499 and the new record gets 500.
    handheld->uniqueIdSeed = freed - 1;
    {
        QFile file(mHandheld + QStringLiteral("/RAM/AddressDB.pdb"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(handheld->toBytes()), handheld->toBytes().size());
    }
    const QString contact = QStringLiteral("com.apple.contacts.Contact");
    const QString phone = QStringLiteral("com.apple.contacts.Phone Number");
    // The deletion is keyed by the identifier the truth gave the contact, read from the dump
    // above. Both changes go into one seed file so that a single sync has to carry them out
    // together.
    const QVariantMap seed{
        {accessories, QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), contact},
                                  {QStringLiteral("deleted"), true}}},
        {QStringLiteral("ann"),
         QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), contact},
                     {QStringLiteral("first name"), QStringLiteral("Ann")},
                     {QStringLiteral("last name"), QStringLiteral("Lee")},
                     {QStringLiteral("phone numbers"), QStringList{QStringLiteral("ann-p1"), QStringLiteral("ann-p2")}}}},
        {QStringLiteral("ann-p1"), QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), phone},
                                               {QStringLiteral("type"), QStringLiteral("home")},
                                               {QStringLiteral("value"), QStringLiteral("555-0101")},
                                               {QStringLiteral("contact"), QStringList{QStringLiteral("ann")}}}},
        {QStringLiteral("ann-p2"), QVariantMap{{QStringLiteral("com.apple.syncservices.RecordEntityName"), phone},
                                               {QStringLiteral("type"), QStringLiteral("mobile")},
                                               {QStringLiteral("value"), QStringLiteral("555-0102")},
                                               {QStringLiteral("contact"), QStringList{QStringLiteral("ann")}}}}};
    const QString seedFile = home(QStringLiteral("seed.plist"));
    ASSERT_TRUE(Kx::writePropertyListFile(seedFile, seed, Kx::PropertyListFormat::Xml));
    syncTool({QStringLiteral("seed"), seedFile});

    // Nothing is changed between the two passes, so the second shows that the result of the first
    // is stable and that no placeholder turns up late.
    for (const char *when : {"the sync of the changes", "the next sync"}) {
        SCOPED_TRACE(when);
        sync();
        handheld = addressDatabase();
        ASSERT_TRUE(handheld);
        // Two records at the start, less the deleted one, plus the new one.
        ASSERT_EQ(handheld->records.size(), 2) << qPrintable(syncLog());
        // Points into the snapshot read in this pass, so it must not be used once `handheld` is
        // assigned again.
        const TestDatabaseFile::Record *ann = nullptr;
        for (const TestDatabaseFile::Record &record : handheld->records) {
            EXPECT_FALSE(record.data.contains("Corvane Temp"));
            EXPECT_FALSE(record.data.contains("Accessories"));
            if (record.data.contains(QByteArray("Lee\0Ann\0", 8)))
                ann = &record;
        }
        ASSERT_NE(ann, nullptr);
        // Without the reused ID the test would pass without having met the case it is for.
        EXPECT_EQ(ann->uniqueId, freed) << "the record ID was not handed out again";
        const Dumped records = dump();
        const Dumped contacts = ofEntity(records, contact);
        EXPECT_EQ(contacts.size(), 2);
        for (const auto &record : contacts)
            EXPECT_NE(record.value(QStringLiteral("last name")), QStringLiteral("\"Corvane Temp\""));
        int phonesOfAnn = 0;
        // The prefix includes the dump's opening quotation mark and fits both seeded numbers,
        // 555-0101 and 555-0102. A count other than 2 means that one was lost or doubled.
        for (const auto &number : ofEntity(records, phone))
            phonesOfAnn += number.value(QStringLiteral("value")).startsWith(QLatin1String("\"555-010")) ? 1 : 0;
        EXPECT_EQ(phonesOfAnn, 2);
        const QString log = syncLog();
        EXPECT_FALSE(log.contains(QLatin1String("already names another record"))) << qPrintable(log);
        EXPECT_FALSE(log.contains(QLatin1String("Exception"))) << qPrintable(log);
    }
}
