// Whole syncs of the contacts conduit against a fake monitor and a private
// truth: the first push of a handheld's contacts, desktop additions and
// edits written to the handheld, groups, the entry's own paths.

#include "ContactsTestFixture.h"

#include "ABGlobals.h"
#include "ABPerson.h"
#include "AddressBookMiddleNameMap.h"
#include "AddressBookModel.h"
#include "ContactSettingsKeys.h"
#include "CvSyncConstants.h"
#include "ISyncClient.h"
#include "ISyncConstants.h"
#include "ISyncDeadline.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "PIMBigEndianMutableData.h"
#include "UserManager.h"

#include <QBuffer>
#include <QImage>
#include <QTimeZone>

using namespace AddressKeys;

namespace {

// The records that hang off a contact keep their content under these field names. Phone numbers
// and e-mail addresses are built here with both; a custom field carries a "label" beside kValue
// instead of a type.
const QString kType = QStringLiteral("type");
const QString kValue = QStringLiteral("value");

// Answers a copy of the first record with this last name, in key order because QVariantMap is
// sorted, with its record identifier added under "_id". That key is the helper's own, so a test
// that sends the record back through desktopSync() takes it out first. With no match the map is
// empty, which the tests use to show that a contact is absent.
QVariantMap byLastName(const QVariantMap &records, const QString &last)
{
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it.value().toMap().value(CvContactSyncContactLastName).toString() == last) {
            QVariantMap found = it.value().toMap();
            found.insert(QStringLiteral("_id"), it.key());
            return found;
        }
    }
    return {};
}

// Reads a body in the address book layout only; records of ContactsDB-PAdd go through
// fromContactsData() instead. The size is narrowed to 16 bits, so a body must stay under 65,536
// bytes or its length would wrap.
AddressBookModel decode(const FakeMonitor::Record &record)
{
    return AddressBookModel::fromAddressData(reinterpret_cast<const uint8_t *>(record.body.constData()),
                                             uint16_t(record.body.size()), record.id, record.attributes, record.category);
}

// The phone and e-mail lists name the records "p1", "p2" and "e1", which annLeeRecords() supplies.
// A test that pushes this contact without them must remove both relationships, or the contact
// would point at records that are not there. The carriage return in the note and the birthday are
// there for the checks on line ends and on fields the truth must not lose.
QVariantMap annLee()
{
    return {{ISyncRecordEntityNameKey, CvContactSyncEntity_Contact},
            {CvContactSyncContactFirstName, QStringLiteral("Ann")},
            {CvContactSyncContactLastName, QStringLiteral("Lee")},
            {CvContactSyncContactBirthday, QDateTime(QDate(1980, 5, 17), QTime(12, 0), QTimeZone::utc())},
            {CvContactSyncContactNotes, QStringLiteral("line one\rline two")},
            {CvContactSyncRelationshipPhone, QStringList{QStringLiteral("p1"), QStringLiteral("p2")}},
            {CvContactSyncRelationshipEmail, QStringList{QStringLiteral("e1")}}};
}

// Builds the child's side of a relationship: its "contact" list points back at the parent, whose
// own list must name the child in turn. The entity and the back reference are inserted after the
// given values and so replace entries of the same name.
QVariantMap child(const QString &entity, const QString &contact, const QVariantMap &values)
{
    QVariantMap record = values;
    record.insert(ISyncRecordEntityNameKey, entity);
    record.insert(QStringLiteral("contact"), QStringList{contact});
    return record;
}

// The keys are record identifiers and must agree with both sides of the relationships: "p1" is in
// the phone list of "ann", and its own "contact" is "ann".
QMap<QString, QVariantMap> annLeeRecords()
{
    return {{QStringLiteral("ann"), annLee()},
            {QStringLiteral("p1"), child(CvContactSyncEntity_PhoneNumber, QStringLiteral("ann"),
                                         {{kType, QStringLiteral("home")}, {kValue, QStringLiteral("555-0101")}})},
            {QStringLiteral("p2"), child(CvContactSyncEntity_PhoneNumber, QStringLiteral("ann"),
                                         {{kType, QStringLiteral("mobile")}, {kValue, QStringLiteral("555-0102")}})},
            {QStringLiteral("e1"), child(CvContactSyncEntity_EmailAddress, QStringLiteral("ann"),
                                         {{kType, QStringLiteral("home")}, {kValue, QStringLiteral("ann@example.com")}})}};
}

// A test first shapes the handheld through databases, then calls start() and lets runSync() sync
// the handheld with the truth. desktopSync() plays the other client, changing the truth between
// two handheld syncs. Results are read on both sides: handheldRecords() for what the device holds,
// contacts() and truthRecords() for the truth, keyed by the client's own identifiers when their
// last argument is true.
class ContactSyncTest : public ContactsFixture
{
protected:
    // The sample database is added but start() is left to each test, so that a test can still
    // change records, attributes, categories or labels, or add databases, before the first sync
    // sees them.
    void SetUp() override
    {
        ContactsFixture::SetUp();
        databases << lifeDriveDatabase();
    }
};

} // namespace

TEST_F(ContactSyncTest, FirstSyncPushesTheHandheldsContacts)
{
    // A copy taken before the sync, compared byte for byte afterwards to show that a push rewrites
    // no category label.
    const QByteArray appInfo = databases.first().appInfo;
    ASSERT_EQ(appInfo.size(), 638);
    start();
    ASSERT_EQ(runSync(), 0);
    // The 0 from runSync() does not prove that the engine ran: the DoNothing test gets 0 as well,
    // with no engine result at all. Only an optional holding true tells of a run that succeeded,
    // and the log is printed when it is anything else.
    ASSERT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();

    const QVariantMap truth = contacts();
    ASSERT_EQ(truth.size(), 2);
    for (const QVariant &record : truth)
        EXPECT_FALSE(record.toMap().contains(CvContactSyncContactParentGroups));
    const QVariantMap accessories = byLastName(truth, QStringLiteral("Accessories"));
    // Phone numbers are records of their own, so the contact yields only identifiers, and each
    // must be looked up here to get its type and value.
    const QVariantMap phones = truthRecords({CvContactSyncEntity_PhoneNumber});
    QStringList types;
    for (const QString &id : accessories.value(CvContactSyncRelationshipPhone).toStringList())
        types << phones.value(id).toMap().value(kType).toString() + QLatin1Char('=') +
                     phones.value(id).toMap().value(kValue).toString();
    // Sorted because the order of the identifiers in the relationship is not part of what is
    // tested.
    types.sort();
    EXPECT_EQ(types, (QStringList{QStringLiteral("main=www.palmOne.com"),
                                  QStringLiteral("other=Int'l: www.palmOne.com/intl")}));

    // The client knows them by their handheld identifiers.
    const QString client = clientIdentifier();
    // With a client identifier of X, handheld record 2 is the contact "CX_2" and the number in its
    // first slot is "X_CX_2_phone_numbers_1". The identifiers are thus derived from the record ID
    // and the slot, which lets a later sync find the same truth records again.
    const QVariantMap mine = contacts(true);
    EXPECT_TRUE(mine.contains(QStringLiteral("C") + client + QStringLiteral("_2")));
    EXPECT_TRUE(mine.contains(QStringLiteral("C") + client + QStringLiteral("_3")));
    const QVariantMap myPhones = truthRecords({CvContactSyncEntity_PhoneNumber}, true);
    for (const char *slot : {"_phone_numbers_1", "_phone_numbers_2"})
        EXPECT_TRUE(myPhones.contains(client + QStringLiteral("_C") + client + QStringLiteral("_2") + QLatin1String(slot)))
            << slot;

    // The handheld's records are clean and its categories untouched.
    for (const FakeMonitor::Record &record : handheldRecords())
        EXPECT_FALSE(record.attributes & FakeMonitor::kRecordDirty) << record.id;
    EXPECT_EQ(monitor.database("AddressDB")->appInfo, appInfo);

    // A second sync has nothing to do.
    const int writesBefore = monitor.count("writeRec:data:outRecordInfo:");
    const QVariantMap before = truthRecords({CvContactSyncEntity_Contact, CvContactSyncEntity_PhoneNumber});
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(conduit().lastEngineResult(), std::optional<bool>(true));
    EXPECT_EQ(monitor.count("writeRec:data:outRecordInfo:"), writesBefore);
    EXPECT_EQ(truthRecords({CvContactSyncEntity_Contact, CvContactSyncEntity_PhoneNumber}), before);
}

// The sample contacts are synced first, so that the second handheld sync has just the desktop's
// contact and its three child records to bring over. The test follows them through the write, the
// renaming to the client's identifiers and a last sync that must change nothing.
TEST_F(ContactSyncTest, DesktopAdditionGoesOverOnePlaceholder)
{
    start();
    ASSERT_EQ(runSync(), 0);
    desktopSync(annLeeRecords());
    const int writesBefore = monitor.count("writeRec:data:outRecordInfo:");
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();
    // One placeholder, then the contact over it.
    EXPECT_EQ(monitor.count("writeRec:data:outRecordInfo:") - writesBefore, 2);

    const QList<FakeMonitor::Record> records = handheldRecords();
    ASSERT_EQ(records.size(), 3);
    // The new record comes last in the database, after the two sample records. Its ID was given
    // out by the handheld, so the test reads it from the record and does not assume a number.
    const FakeMonitor::Record added = records.last();
    const QVariantMap device = decode(added).dictionary();
    EXPECT_EQ(device.value(kLastName).toString(), QStringLiteral("Lee"));
    // Phones in slots 1 and 2, in the order of their sorted identifiers.
    QStringList phones{device.value(phone(1)).toString() + QLatin1Char(' ') + device.value(phoneLabel(1)).toString(),
                       device.value(phone(2)).toString() + QLatin1Char(' ') + device.value(phoneLabel(2)).toString()};
    // Number and label are joined before sorting. The two phones may therefore change places
    // without failing the test, but a number that lost its own label would fail it.
    phones.sort();
    EXPECT_EQ(phones, (QStringList{QStringLiteral("555-0101 Home"), QStringLiteral("555-0102 Mobile")}));
    // E-mail addresses share the phone slots. With two phones in slots 1 and 2 the address lands
    // in slot 3, and that slot number returns below in the identifier ending "_email_addresses_3".
    EXPECT_EQ(device.value(phone(3)).toString(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(device.value(phoneLabel(3)).toString(), QStringLiteral("E-mail"));
    // The truth separates lines with a carriage return, the handheld with a line feed, so the note
    // must be converted on its way over.
    EXPECT_EQ(device.value(kNote).toString(), QStringLiteral("line one\nline two"));
    for (const FakeMonitor::Record &record : records)
        EXPECT_NE(decode(record).lastName(), QStringLiteral("Corvane Temp"));

    // The desktop pushed this contact as "ann". Once it is on the handheld the client must know it
    // by its record ID, or the next sync could not tell that both are the same contact.
    const QString expected = QStringLiteral("C") + clientIdentifier() + QLatin1Char('_') + QString::number(added.id);
    const QVariantMap mine = contacts(true);
    ASSERT_TRUE(mine.contains(expected));
    EXPECT_TRUE(mine.value(expected).toMap().contains(CvContactSyncContactBirthday)) << "the truth keeps the birthday";
    const QVariantMap emails = truthRecords({CvContactSyncEntity_EmailAddress}, true);
    EXPECT_TRUE(emails.contains(clientIdentifier() + QLatin1Char('_') + expected + QStringLiteral("_email_addresses_3")));

    // Nothing more to do afterwards.
    const QVariantMap before = truthRecords({CvContactSyncEntity_Contact, CvContactSyncEntity_PhoneNumber,
                                             CvContactSyncEntity_EmailAddress});
    const int writesAfter = monitor.count("writeRec:data:outRecordInfo:");
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(monitor.count("writeRec:data:outRecordInfo:"), writesAfter);
    EXPECT_EQ(truthRecords({CvContactSyncEntity_Contact, CvContactSyncEntity_PhoneNumber,
                            CvContactSyncEntity_EmailAddress}),
              before);
}

// A desktop edit rewrites the whole handheld record, and the edited truth record here is given no
// private flag. The flag must therefore be carried over from the record being replaced, or the
// contact would become visible on the device.
TEST_F(ContactSyncTest, PrivateContactEditedOnTheDesktopStaysPrivate)
{
    databases.first().records[0].attributes |= FakeMonitor::kRecordSecret;
    start();
    ASSERT_EQ(runSync(), 0);
    desktopSync({}); // the desktop's first, slow sync
    QVariantMap accessories = byLastName(contacts(), QStringLiteral("Accessories"));
    // take() both reads the identifier and removes the "_id" that byLastName() added, so that it
    // is not pushed as a field of the contact.
    const QString id = accessories.take(QStringLiteral("_id")).toString();
    accessories.insert(CvContactSyncContactCompanyName, QStringLiteral("palmOne, Ltd."));
    desktopSync({{id, accessories}});
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();
    // The rewrite keeps the record in place, so the first record is still the one whose attributes
    // were changed before the sync.
    const FakeMonitor::Record record = handheldRecords().first();
    EXPECT_EQ(decode(record).company(), QStringLiteral("palmOne, Ltd."));
    EXPECT_TRUE(record.attributes & FakeMonitor::kRecordSecret);
}

// One unreadable record must not stop the sync: the entry still answers 0, the two sample contacts
// still reach the truth, and the log names the record that was left out by its ID.
TEST_F(ContactSyncTest, DamagedRecordIsNotPushed)
{
    // A last name whose NUL is missing: the field runs to the record's end.
    QByteArray cut;
    PIMBigEndianMutableData writer(cut);
    writer.appendInt(uint32_t(0));
    writer.appendInt(uint32_t(0x3));
    cut += char(0);
    // Appending a C string stops at its first NUL, so only the six letters of "Broken" are added
    // and no terminator follows. The body is 4 + 4 + 1 + 6 = 15 bytes and ends inside the last
    // name.
    cut += "Broken\0Rec";
    databases.first().records << FakeMonitor::Record{9, FakeMonitor::kRecordDirty, 0, cut};
    start();
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(contacts().size(), 2);
    EXPECT_TRUE(byLastName(contacts(), QStringLiteral("Broken")).isEmpty());
    EXPECT_TRUE(syncLog().join(QLatin1Char('\n')).contains(QStringLiteral("record 9 is damaged")));
}

// The handheld record is packed with a first and a last name only, so the middle name can come
// only from the address book person. The names differ in case, "MARY" against "Mary" and "smith"
// against "Smith", which shows that the lookup ignores case.
TEST_F(ContactSyncTest, MiddleNameComesBackFromTheAddressBook)
{
    ABPerson mary = ABPerson::newPerson();
    mary.setValue(QStringLiteral("Mary"), kABFirstNameProperty);
    mary.setValue(QStringLiteral("Ann"), kABMiddleNameProperty);
    mary.setValue(QStringLiteral("Smith"), kABLastNameProperty);
    // The callback holds its own copy of the person and answers it on each call, so the test does
    // not depend on the real address book of the machine it runs on.
    AddressBookMiddleNameMap::setPeopleSourceForTesting([mary] { return QList<ABPerson>{mary}; });
    AddressBookModel model = AddressBookModel::fromDictionary(
        {{kFirstName, QStringLiteral("MARY")}, {kLastName, QStringLiteral("smith")}});
    databases.first().records << FakeMonitor::Record{12, FakeMonitor::kRecordDirty, 0, model.packPalmData()};
    start();
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(byLastName(contacts(), QStringLiteral("smith")).value(CvContactSyncContactMiddleName).toString(),
              QStringLiteral("Ann"));
}

// Covers a category in both directions: first it creates a group with its member in the truth,
// then leaving that group out of the selection empties it on the handheld. Being deselected must
// never count as a deletion in the truth.
TEST_F(ContactSyncTest, CategoryBecomesAGroupAndDeselectingItPurges)
{
    databases.first().records[0].category = 1; // "Business"
    start();
    ASSERT_EQ(runSync(), 0);
    const QVariantMap groups = truthRecords({CvContactSyncEntity_Group});
    ASSERT_EQ(groups.size(), 1);
    const QVariantMap business = groups.first().toMap();
    EXPECT_EQ(business.value(CvContactSyncGroupName).toString(), QStringLiteral("Business"));
    const QString accessories = byLastName(contacts(), QStringLiteral("Accessories")).value(QStringLiteral("_id")).toString();
    // The contact's identifier must appear in the group's own "members" list. That is the link
    // which ties the contact to the group after the category number is gone.
    EXPECT_EQ(business.value(QStringLiteral("members")).toStringList(), QStringList{accessories});

    // Only Unfiled selected: the Business contact leaves the handheld, the
    // label is freed, the truth keeps the contact.
    uint32_t ada = 0;
    UserManager::defaultManager()->getIDFromName(QStringLiteral("Ada"), &ada);
    QVariantMap settings;
    // The stored settings are read first and only two keys are replaced, because storing a
    // dictionary replaces the one before it.
    UserManager::defaultManager()->getDictionaryForConduitDomain(ada, QString(kContactConduitDomain), &settings);
    // The list of chosen groups is meant to count only while the all-groups key is 0, so both are
    // set together.
    settings.insert(SyncPreferencesContactAllGroupsKey, 0);
    settings.insert(SyncPreferencesContactGroupKey, QStringList{QString(kContactUnfiledGroupIdentifier)});
    UserManager::defaultManager()->setDictionaryForConduitDomain(ada, QString(kContactConduitDomain), settings);
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();
    const QList<FakeMonitor::Record> records = handheldRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(decode(records.first()).lastName(), QStringLiteral("Technical Support"));
    // The labels follow two leading bytes and take 16 bytes each. Slot 1 therefore covers bytes 18
    // to 33, and a freed label is all zeros there.
    EXPECT_EQ(monitor.database("AddressDB")->appInfo.mid(2 + 16, 16), QByteArray(16, '\0'));
    EXPECT_EQ(contacts().size(), 2);
}

// The first sync registers the client, so that there is something to take away. The second is told
// to do nothing, yet the hard reset must still unregister the client while no database is opened
// and the engine is not run.
TEST_F(ContactSyncTest, DoNothingAndHardReset)
{
    start();
    ASSERT_EQ(runSync(), 0);
    ISyncManager *manager = ISyncManager::sharedManager();
    ASSERT_NE(manager->clientWithIdentifier(clientIdentifier()), nullptr);
    // The preference is set after the first sync, as that one has to run normally.
    UserManager::defaultManager()->setUserTempSyncPreferences(0, fourCharCode("CvSA"), PIMConduit::DoNothing);
    const int opens = monitor.count("openDB:rHandle:openMode:");
    EXPECT_EQ(runSync(PIMConduit::kFirstDeviceHardReset), 0);
    EXPECT_FALSE(conduit().lastEngineResult().has_value());
    EXPECT_EQ(monitor.count("openDB:rHandle:openMode:"), opens);
    EXPECT_EQ(manager->clientWithIdentifier(clientIdentifier()), nullptr) << "unregistered";
}

// Both databases are on the handheld, and the presence of the Contacts application decides which
// is read. The contact from ContactsDB-PAdd must arrive and those from AddressDB must not, since
// reading both would mix two lists.
TEST_F(ContactSyncTest, ContactsApplicationChoosesItsDatabase)
{
    FakeMonitor::Database app;
    app.name = "Contacts";
    app.type = fourCharCode("appl");
    app.creator = fourCharCode("PAdd");
    FakeMonitor::Database contactsDB;
    contactsDB.name = "ContactsDB-PAdd";
    contactsDB.type = fourCharCode("DATA");
    contactsDB.creator = fourCharCode("PAdd");
    AddressBookModel model = AddressBookModel::fromDictionary(
        {{kLastName, QStringLiteral("Kim")}, {phone(6), QStringLiteral("555-0106")}, {phoneLabel(6), QStringLiteral("Work")}});
    // The format must be set before packPalmData(), which lays out the body for the model's
    // current type. The sixth phone slot exists only in the Contacts layout.
    model.setContactsDatabaseType(AddressBookModel::ContactsFormat);
    contactsDB.records << FakeMonitor::Record{4, FakeMonitor::kRecordDirty, 0, model.packPalmData()};
    databases << app << contactsDB;
    start();
    ASSERT_EQ(runSync(), 0);
    EXPECT_TRUE(conduit().hasNewApplication());
    const QVariantMap kim = byLastName(contacts(), QStringLiteral("Kim"));
    ASSERT_FALSE(kim.isEmpty());
    EXPECT_EQ(kim.value(CvContactSyncRelationshipPhone).toStringList().size(), 1) << "the sixth slot, Contacts only";
    EXPECT_TRUE(byLastName(contacts(), QStringLiteral("Accessories")).isEmpty());
}

namespace {

// The fake counts calls and is told to fail them under this same string, so it must match the name
// the fake uses for a record write exactly.
constexpr const char *kWriteRecord = "writeRec:data:outRecordInfo:";
constexpr uint32_t kHandheldFull = 0x4003;

// Sorted, so a comparison does not depend on the order of the records in the database. It goes
// through decode() and is thus limited to the address book layout.
QStringList lastNames(const QList<FakeMonitor::Record> &records)
{
    QStringList names;
    for (const FakeMonitor::Record &record : records)
        names << decode(record).lastName();
    names.sort();
    return names;
}

} // namespace

// Two additions need two placeholders before either contact is written. When the second
// placeholder fails, the first must be taken off again, or the handheld would be left with a
// contact nobody entered. The next sync then has to offer both contacts anew.
TEST_F(ContactSyncTest, PlaceholdersThatCannotAllBeWrittenAreRemoved)
{
    start();
    ASSERT_EQ(runSync(), 0);
    QMap<QString, QVariantMap> added = annLeeRecords();
    QVariantMap kim = annLee();
    kim.insert(CvContactSyncContactLastName, QStringLiteral("Kim"));
    // The child records in the push belong to the first contact, so this copy must not claim them
    // as well.
    kim.remove(CvContactSyncRelationshipPhone);
    kim.remove(CvContactSyncRelationshipEmail);
    added.insert(QStringLiteral("kim"), kim);
    desktopSync(added);

    // The first placeholder is written, the second is not.
    monitor.failWithAfter(kWriteRecord, kHandheldFull, 1);
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(lastNames(handheldRecords()), (QStringList{QStringLiteral("Accessories"), QStringLiteral("Technical Support")}));

    // Nothing was accepted: both come again.
    monitor.clearFailure(kWriteRecord);
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(lastNames(handheldRecords()), (QStringList{QStringLiteral("Accessories"), QStringLiteral("Kim"),
                                                         QStringLiteral("Lee"), QStringLiteral("Technical Support")}));
}

// Each change has to be accepted by itself. Of two edits one is written and one is not, and the
// failed one must stay pending: accepting both would leave the handheld with the old title for
// good, while refusing both would lose track of what was written.
TEST_F(ContactSyncTest, UpdateWhoseWriteFailedComesAgain)
{
    start();
    ASSERT_EQ(runSync(), 0);
    desktopSync({});
    QMap<QString, QVariantMap> edits;
    for (const QString &last : {QStringLiteral("Accessories"), QStringLiteral("Technical Support")}) {
        QVariantMap record = byLastName(contacts(), last);
        const QString id = record.take(QStringLiteral("_id")).toString();
        record.insert(CvContactSyncContactJobTitle, QStringLiteral("Edited"));
        edits.insert(id, record);
    }
    desktopSync(edits);

    // The first rewrite fails, the second succeeds.
    monitor.failNext(kWriteRecord, kHandheldFull, 1);
    ASSERT_EQ(runSync(), 0);
    // Only the number is checked, because the test does not fix which of the two records is
    // written first and so meets the failure.
    int edited = 0;
    for (const FakeMonitor::Record &record : handheldRecords())
        edited += decode(record).text(kTitle) == QLatin1String("Edited") ? 1 : 0;
    EXPECT_EQ(edited, 1);

    // Nothing changed on the desktop since the last sync, so an edit that arrives now can only be
    // the one kept pending.
    ASSERT_EQ(runSync(), 0);
    for (const FakeMonitor::Record &record : handheldRecords())
        EXPECT_EQ(decode(record).text(kTitle), QStringLiteral("Edited")) << record.id;
}

// The value decides what a slot becomes: slot 1 holds an "@" and turns into an e-mail address
// although it is labelled "Home", while slot 3 is labelled "E-mail" but holds a number and turns
// into a phone. The second half then looks at two desktop contacts that differ only in their
// group.
TEST_F(ContactSyncTest, EmailSlotsAndUnplaceableGroups)
{
    // Phone 3 "E-mail" without "@" pushes as a "work fax" number; an e-mail
    // pushes as "work" whatever its label.
    AddressBookModel model = AddressBookModel::fromDictionary({{kLastName, QStringLiteral("Slots")},
                                                               {phone(1), QStringLiteral("me@example.com")},
                                                               {phoneLabel(1), QStringLiteral("Home")},
                                                               {phone(3), QStringLiteral("555-0199")},
                                                               {phoneLabel(3), QStringLiteral("E-mail")}});
    databases.first().records << FakeMonitor::Record{20, FakeMonitor::kRecordDirty, 0, model.packPalmData()};
    // Every handheld category is taken.
    for (int slot = 4; slot < 16; ++slot)
        databases.first().appInfo.replace(2 + 16 * slot, 3, QStringLiteral("C%1").arg(slot, 2, 10, QLatin1Char('0')).toLatin1());
    start();
    ASSERT_EQ(runSync(), 0);
    const QVariantMap slotted = byLastName(contacts(), QStringLiteral("Slots"));
    const QVariantMap phones = truthRecords({CvContactSyncEntity_PhoneNumber});
    const QVariantMap emails = truthRecords({CvContactSyncEntity_EmailAddress});
    const QStringList phoneIDs = slotted.value(CvContactSyncRelationshipPhone).toStringList();
    const QStringList emailIDs = slotted.value(CvContactSyncRelationshipEmail).toStringList();
    // Two filled slots must give one record of each kind. A slot counted under both kinds would
    // show up here as a second identifier.
    ASSERT_EQ(phoneIDs.size(), 1);
    ASSERT_EQ(emailIDs.size(), 1);
    EXPECT_EQ(phones.value(phoneIDs.first()).toMap().value(kType).toString(), QStringLiteral("work fax"));
    EXPECT_EQ(emails.value(emailIDs.first()).toMap().value(kType).toString(), QStringLiteral("work"));

    // A desktop contact whose group finds no free handheld category is not
    // written to the handheld; the truth keeps it.
    desktopSync({});
    QVariantMap late = annLee();
    late.remove(CvContactSyncRelationshipPhone);
    late.remove(CvContactSyncRelationshipEmail);
    late.insert(CvContactSyncContactLastName, QStringLiteral("Late"));
    late.insert(CvContactSyncRelationshipParentGroups, QStringList{QStringLiteral("newcomer")});
    // Copied after the phone and e-mail relationships were removed, so only the last name and the
    // group differ between the two contacts and only the group can explain a different outcome.
    QVariantMap early = late;
    early.insert(CvContactSyncContactLastName, QStringLiteral("Early"));
    early.insert(CvContactSyncRelationshipParentGroups, QStringList{QStringLiteral("business")});
    // "Business" is already a label on the handheld, so that group maps to its category and needs
    // no free slot. "Newcomer" would need a new one, and there is none.
    desktopSync({{QStringLiteral("business"), {{ISyncRecordEntityNameKey, CvContactSyncEntity_Group},
                                               {CvContactSyncGroupName, QStringLiteral("Business")}}},
                 {QStringLiteral("newcomer"), {{ISyncRecordEntityNameKey, CvContactSyncEntity_Group},
                                               {CvContactSyncGroupName, QStringLiteral("Newcomer")}}},
                 {QStringLiteral("late"), late},
                 {QStringLiteral("early"), early}});
    ASSERT_EQ(runSync(), 0);
    const QStringList onHandheld = lastNames(handheldRecords());
    EXPECT_TRUE(onHandheld.contains(QStringLiteral("Early"))) << onHandheld.join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(onHandheld.contains(QStringLiteral("Late")));
    EXPECT_FALSE(byLastName(contacts(), QStringLiteral("Late")).isEmpty());
}

// With all groups off and only an unknown group chosen, no contact can be selected. The settings
// are stored before the first sync, so the empty truth at the end shows that the run stopped
// before it pushed anything.
TEST_F(ContactSyncTest, EntryAnswersMinusOneWhenTheEngineFails)
{
    start();
    uint32_t ada = 0;
    UserManager::defaultManager()->getIDFromName(QStringLiteral("Ada"), &ada);
    UserManager::defaultManager()->setDictionaryForConduitDomain(
        ada, QString(kContactConduitDomain),
        QVariantMap{{SyncPreferencesContactAllGroupsKey, 0},
                    {SyncPreferencesContactDefaultStateKey, 0},
                    {SyncPreferencesContactForcePushAllRecordsKey, 1},
                    {SyncPreferencesContactGroupKey, QStringList{QStringLiteral("a group long gone")}}});
    // A failure, so the host writes no "OK".
    EXPECT_EQ(runSync(), -1);
    EXPECT_EQ(conduit().lastEngineResult(), std::optional<bool>(false));
    EXPECT_TRUE(syncLog().join(QLatin1Char('\n')).contains(QLatin1String("there are no groups selected")));
    // A failed run keeps the force-push key for the next sync.
    QVariantMap stored;
    UserManager::defaultManager()->getDictionaryForConduitDomain(ada, QString(kContactConduitDomain), &stored);
    EXPECT_EQ(stored.value(SyncPreferencesContactForcePushAllRecordsKey).toInt(), 1);
    EXPECT_TRUE(contacts().isEmpty());
}

// The counterpart of a contact that never got onto the handheld: this one is already there when
// the desktop moves it to a group without a category. Slots 4 to 15 are filled in the app info,
// slot 4 at byte 2 + 16 * 4 = 66, with three bytes replaced by three so that its size stays the
// same. The record must go, and the truth must not take that as a deletion.
TEST_F(ContactSyncTest, ChangedContactWhoseGroupFindsNoCategoryLeavesTheHandheld)
{
    // Every handheld category is taken.
    for (int slot = 4; slot < 16; ++slot)
        databases.first().appInfo.replace(2 + 16 * slot, 3, QStringLiteral("C%1").arg(slot, 2, 10, QLatin1Char('0')).toLatin1());
    start();
    ASSERT_EQ(runSync(), 0);
    desktopSync({});
    QVariantMap accessories = byLastName(contacts(), QStringLiteral("Accessories"));
    const QString id = accessories.take(QStringLiteral("_id")).toString();
    accessories.insert(CvContactSyncRelationshipParentGroups, QStringList{QStringLiteral("newcomer")});
    // The group goes in the same push as the contact that refers to it, so the relationship has
    // its target.
    desktopSync({{QStringLiteral("newcomer"), {{ISyncRecordEntityNameKey, CvContactSyncEntity_Group},
                                               {CvContactSyncGroupName, QStringLiteral("Newcomer")}}},
                 {id, accessories}});
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(lastNames(handheldRecords()), QStringList{QStringLiteral("Technical Support")});
    EXPECT_FALSE(byLastName(contacts(), QStringLiteral("Accessories")).isEmpty());
}

// A label that names a slot decides the slot, and other fields take what is left. "Custom 2" comes
// first by identifier but goes to slot 2, and "Shoe size" names no slot and gets slot 1. Filling
// the slots in the order of the identifiers would swap the two values.
TEST_F(ContactSyncTest, CustomFieldsTakeTheSlotsTheirLabelsName)
{
    start();
    ASSERT_EQ(runSync(), 0);
    QVariantMap ann = annLee();
    ann.remove(CvContactSyncRelationshipPhone);
    ann.remove(CvContactSyncRelationshipEmail);
    ann.insert(CvContactSyncRelationshipCustom, QStringList{QStringLiteral("c1"), QStringLiteral("c2")});
    desktopSync({{QStringLiteral("ann"), ann},
                 {QStringLiteral("c1"), child(CvContactSyncEntity_Custom, QStringLiteral("ann"),
                                              {{QStringLiteral("label"), QStringLiteral("Custom 2")},
                                               {kValue, QStringLiteral("second")}})},
                 {QStringLiteral("c2"), child(CvContactSyncEntity_Custom, QStringLiteral("ann"),
                                              {{QStringLiteral("label"), QStringLiteral("Shoe size")},
                                               {kValue, QStringLiteral("first")}})}});
    ASSERT_EQ(runSync(), 0);
    const QVariantMap device = decode(handheldRecords().last()).dictionary();
    EXPECT_EQ(device.value(custom(1)).toString(), QStringLiteral("first"));
    EXPECT_EQ(device.value(custom(2)).toString(), QStringLiteral("second"));
}

namespace {

// The buffer writes straight into the byte array, so the bytes can be returned without closing it.
// PNG is lossless, which keeps the noise picture as large as the test needs.
QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

} // namespace

// Two pictures take different paths to the handheld: one has the wrong dimensions and is scaled,
// the other has the right ones but is too large in bytes and is encoded again. Both are changes
// for the handheld alone and must not travel back to the truth.
TEST_F(ContactSyncTest, PicturesAreScaledOrReencodedForTheHandheld)
{
    FakeMonitor::Database app;
    app.name = "Contacts";
    app.type = fourCharCode("appl");
    app.creator = fourCharCode("PAdd");
    FakeMonitor::Database contactsDB;
    contactsDB.name = "ContactsDB-PAdd";
    contactsDB.type = fourCharCode("DATA");
    contactsDB.creator = fourCharCode("PAdd");
    databases << app << contactsDB;
    start();
    ASSERT_EQ(runSync(), 0);

    // Twice as wide as high on purpose. The result must be 128 by 128, where fitting it with its
    // proportions kept would give 128 by 64.
    QImage wide(256, 128, QImage::Format_RGB32);
    wide.fill(Qt::red);
    // Noise does not compress: as PNG it takes a record past 64,000 bytes.
    QImage noisy(128, 128, QImage::Format_ARGB32);
    // A fixed seed makes the same picture in each run, and the unsigned arithmetic below wraps at
    // 32 bits by definition. Each value fills a whole pixel, alpha included, so the raw picture is
    // 128 * 128 * 4 = 65,536 bytes.
    uint32_t seed = 12345;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            seed = seed * 1103515245u + 12345u;
            noisy.setPixel(x, y, seed);
        }
    }
    const QByteArray noisyPng = png(noisy);
    // Guards the premise of the second case: with a smaller file the picture would fit as it is
    // and the encoding step would go untested.
    ASSERT_GT(noisyPng.size(), 64000);
    QVariantMap a = annLee();
    a.remove(CvContactSyncRelationshipPhone);
    a.remove(CvContactSyncRelationshipEmail);
    a.insert(CvContactSyncContactImage, png(wide));
    QVariantMap b = a;
    b.insert(CvContactSyncContactLastName, QStringLiteral("Noisy"));
    b.insert(CvContactSyncContactImage, noisyPng);
    desktopSync({{QStringLiteral("wide"), a}, {QStringLiteral("noisy"), b}});
    ASSERT_EQ(runSync(), 0);

    QMap<QString, AddressBookModel> written;
    for (const FakeMonitor::Record &record : handheldRecords("ContactsDB-PAdd")) {
        EXPECT_LE(record.body.size(), 64000);
        // These bodies have the Contacts layout, so decode() cannot read them. Attributes and
        // category are passed as 0 because only the name and the picture are looked at.
        const AddressBookModel model = AddressBookModel::fromContactsData(
            reinterpret_cast<const uint8_t *>(record.body.constData()), uint16_t(record.body.size()), record.id, 0, 0);
        written.insert(model.lastName(), model);
    }
    ASSERT_TRUE(written.contains(QStringLiteral("Lee")));
    ASSERT_TRUE(written.contains(QStringLiteral("Noisy")));
    const QImage scaled = QImage::fromData(written.value(QStringLiteral("Lee")).image(), "JPEG");
    EXPECT_EQ(scaled.size(), QSize(128, 128));
    // A JPEG stream starts with the bytes FF D8, so this tells the new encoding from the PNG that
    // was pushed.
    EXPECT_TRUE(written.value(QStringLiteral("Noisy")).image().startsWith("\xFF\xD8")) << "re-encoded as JPEG";
    EXPECT_EQ(byLastName(contacts(), QStringLiteral("Noisy")).value(CvContactSyncContactImage).toByteArray(), noisyPng)
        << "the truth keeps the picture";
}

// No sync is run: the text must follow from the stored settings alone. In the last case the
// handheld-overwrites key is 1, and the text still has to read "Synchronize".
TEST_F(ContactSyncTest, ActionTextFollowsTheOverwriteKeyAlone)
{
    uint32_t ada = 0;
    UserManager::defaultManager()->getIDFromName(QStringLiteral("Ada"), &ada);
    const QString domain = QString(kContactConduitDomain);
    const struct {
        QVariantMap settings;
        const char *text;
    } cases[] = {
        {{}, "Synchronize"},
        {{{SyncPreferencesContactOverwriteKey, 1}}, "Desktop overwrites handheld"},
        {{{SyncPreferencesContactOverwriteKey, 0}, {SyncPreferencesContactHandheldOverwritesKey, 1}}, "Synchronize"},
    };
    for (const auto &c : cases) {
        UserManager::defaultManager()->setDictionaryForConduitDomain(ada, domain, c.settings);
        // Made anew after the settings are stored, so no case can see a text or a setting held
        // over from the case before it.
        TestContactsConduit conduit;
        EXPECT_EQ(conduit.getActionString(nullptr, QString()), QString::fromLatin1(c.text));
    }
}

// The two sample contacts are in the truth from the first sync, so overwriting the handheld keeps
// them and adds the desktop's contact: 2 + 1 = 3 on both sides. The key is reset only by the run
// itself; left at 1, it would make the desktop overwrite the handheld at each later sync.
TEST_F(ContactSyncTest, DesktopOverwritesHandheldOnce)
{
    start();
    ASSERT_EQ(runSync(), 0);
    desktopSync(annLeeRecords());
    uint32_t ada = 0;
    UserManager::defaultManager()->getIDFromName(QStringLiteral("Ada"), &ada);
    const QString domain = QString(kContactConduitDomain);
    QVariantMap settings;
    UserManager::defaultManager()->getDictionaryForConduitDomain(ada, domain, &settings);
    settings.insert(SyncPreferencesContactOverwriteKey, 1);
    UserManager::defaultManager()->setDictionaryForConduitDomain(ada, domain, settings);
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lastNames(handheldRecords()),
              (QStringList{QStringLiteral("Accessories"), QStringLiteral("Lee"), QStringLiteral("Technical Support")}));
    EXPECT_EQ(contacts().size(), 3);
    // Read again into the same map, since the run changed the stored value and the copy in hand
    // still says 1.
    UserManager::defaultManager()->getDictionaryForConduitDomain(ada, domain, &settings);
    EXPECT_EQ(settings.value(SyncPreferencesContactOverwriteKey).toInt(), 0) << "once only";
}

// --- placeholders and record IDs the handheld hands out again

namespace {

// Looks at the last name alone, so it suits only those tests in which no real contact bears that
// name.
bool holdsPlaceholder(const QList<FakeMonitor::Record> &records)
{
    for (const FakeMonitor::Record &record : records) {
        if (decode(record).lastName() == QLatin1String("Corvane Temp"))
            return true;
    }
    return false;
}

// The body of a placeholder as it stands on the handheld before its contact is written over it: a
// last name and no other field.
QByteArray placeholderBody()
{
    AddressBookModel placeholder = AddressBookModel::fromDictionary({{kLastName, QStringLiteral("Corvane Temp")}});
    placeholder.setContactsDatabaseType(AddressBookModel::AddressFormat);
    return placeholder.packPalmData();
}

bool truthHoldsPlaceholder(const QVariantMap &truth)
{
    return !byLastName(truth, QStringLiteral("Corvane Temp")).isEmpty();
}

} // namespace

// The deletion and the addition meet in one sync, and the new contact gets record ID 3 from the
// one just removed. With a client identifier of X, "CX_3" and "X_CX_3_phone_numbers_1" must then
// stand for the new contact and its phone. An old mapping left in place would tie them to the
// deleted contact's records.
TEST_F(ContactSyncTest, AContactAddedOnTheRecordIDOfOneDeletedOnTheDesktopTakesItsSlotIdentifiers)
{
    start();
    ASSERT_EQ(runSync(), 0);
    desktopSync({});
    // The handheld gives the highest record's ID to the next new record.
    const QVariantMap support = byLastName(contacts(), QStringLiteral("Technical Support"));
    ASSERT_TRUE(contacts(true).contains(QStringLiteral("C") + clientIdentifier() + QStringLiteral("_3")));
    // The second argument lists the truth records the desktop deletes, in the same desktop sync as
    // the additions.
    desktopSync(annLeeRecords(), {support.value(QStringLiteral("_id")).toString()});

    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lastNames(handheldRecords()), (QStringList{QStringLiteral("Accessories"), QStringLiteral("Lee")}));
    const QString lee = QStringLiteral("C") + clientIdentifier() + QStringLiteral("_3");
    ASSERT_EQ(decode(handheldRecords().last()).lastName(), QStringLiteral("Lee"));
    // Makes sure that the ID really was handed out again, without which the checks on the
    // identifiers would prove nothing.
    ASSERT_EQ(handheldRecords().last().id, 3u);
    const QVariantMap phones = truthRecords({CvContactSyncEntity_PhoneNumber}, true);
    EXPECT_TRUE(phones.contains(clientIdentifier() + QLatin1Char('_') + lee + QStringLiteral("_phone_numbers_1")));
    EXPECT_EQ(phones.size(), 4) << "Accessories' two and Lee's two";

    // Nothing left to do, and nothing to fail, at the next sync.
    const QVariantMap before = truthRecords({CvContactSyncEntity_Contact, CvContactSyncEntity_PhoneNumber});
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(truthRecords({CvContactSyncEntity_Contact, CvContactSyncEntity_PhoneNumber}), before);
}

// The failure comes one step later than in the test with two additions: each placeholder has been
// written, and it is the write over it that fails. The leftover must vanish from the handheld
// without reaching the truth, and the contact must stay pending until a write succeeds.
TEST_F(ContactSyncTest, APlaceholderWhoseContactCouldNotBeWrittenIsRemoved)
{
    start();
    ASSERT_EQ(runSync(), 0);
    desktopSync(annLeeRecords());
    // The placeholder is written, the contact over it is not.
    monitor.failWithAfter(kWriteRecord, kHandheldFull, 1);
    ASSERT_EQ(runSync(), 0);
    EXPECT_FALSE(holdsPlaceholder(handheldRecords()));
    EXPECT_FALSE(truthHoldsPlaceholder(contacts()));

    monitor.clearFailure(kWriteRecord);
    ASSERT_EQ(runSync(), 0);
    EXPECT_EQ(lastNames(handheldRecords()), (QStringList{QStringLiteral("Accessories"), QStringLiteral("Lee"),
                                                         QStringLiteral("Technical Support")}));
    EXPECT_FALSE(truthHoldsPlaceholder(contacts()));
}

// The record is marked dirty like a contact newly entered on the handheld, so it would be pushed
// unless the sync knew it for a placeholder. It has to be recognised by its content, since nothing
// else in this test tells the sync about the interrupted run.
TEST_F(ContactSyncTest, APlaceholderAnEarlierSyncLeftIsDeletedAndNeverPushed)
{
    // A sync whose link dropped after the placeholder was written.
    databases.first().records << FakeMonitor::Record{40, FakeMonitor::kRecordDirty, 0, placeholderBody()};
    start();
    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(holdsPlaceholder(handheldRecords()));
    EXPECT_EQ(contacts().size(), 2);
    EXPECT_FALSE(truthHoldsPlaceholder(contacts()));
}

// The clean-up must tell a placeholder from a real contact with the same last name. One holds the
// last name and nothing else, the other has a first name too, so matching by last name alone would
// delete both.
TEST_F(ContactSyncTest, APlaceholderThatReachedTheTruthIsDeletedThere)
{
    start();
    ASSERT_EQ(runSync(), 0);
    // An earlier version pushed a placeholder left on the handheld; the
    // desktop holds a contact of the same name with more to it.
    {
        // The block acts as the handheld's client and ends before the next sync, so that its
        // session is gone by the time another one begins.
        ISyncClient *client = ISyncManager::sharedManager()->clientWithIdentifier(clientIdentifier());
        ASSERT_NE(client, nullptr);
        auto session = ISyncSession::begin(*client, {CvContactSyncEntity_Contact}, deadlineAfter(std::chrono::seconds(5)));
        ASSERT_TRUE(session);
        // Pushed under record ID 40, for which this handheld has no record: the truth then holds a
        // placeholder that cannot be found by looking at the device.
        session->pushChangesFromRecord({{ISyncRecordEntityNameKey, CvContactSyncEntity_Contact},
                                        {CvContactSyncContactLastName, QStringLiteral("Corvane Temp")}},
                                       QStringLiteral("C") + clientIdentifier() + QStringLiteral("_40"));
        ASSERT_TRUE(session->prepareToPullChanges({CvContactSyncEntity_Contact}, distantFuture()));
        ISyncChangeEnumerator changes = session->changeEnumerator({CvContactSyncEntity_Contact});
        // The changes offered here are never written to the handheld, so each is refused before
        // the commit. Accepting them would make the truth believe that the handheld holds them.
        while (auto change = changes.next())
            session->clientRefusedChanges(change->recordIdentifier);
        session->clientCommittedAcceptedChanges();
        session->finishSyncing();
    }
    desktopSync({{QStringLiteral("namesake"), {{ISyncRecordEntityNameKey, CvContactSyncEntity_Contact},
                                               {CvContactSyncContactFirstName, QStringLiteral("Real")},
                                               {CvContactSyncContactLastName, QStringLiteral("Corvane Temp")}}}});
    // Two sample contacts, the placeholder and its namesake. The sync must bring this down to 3.
    ASSERT_EQ(contacts().size(), 4);

    ASSERT_EQ(runSync(), 0);
    ASSERT_EQ(conduit().lastEngineResult(), std::optional<bool>(true)) << syncLog().join(QLatin1Char('\n')).toStdString();
    const QVariantMap truth = contacts();
    EXPECT_EQ(truth.size(), 3) << "the namesake with a first name stays";
    EXPECT_EQ(byLastName(truth, QStringLiteral("Corvane Temp")).value(CvContactSyncContactFirstName).toString(),
              QStringLiteral("Real"));
    // One is expected, not none: the namesake is a desktop addition and belongs on the handheld
    // like any other.
    int temps = 0;
    for (const FakeMonitor::Record &record : handheldRecords())
        temps += decode(record).lastName() == QLatin1String("Corvane Temp") ? 1 : 0;
    EXPECT_EQ(temps, 1);
}

// The address has accented letters and a percent sign, so it must be escaped for the truth and
// restored exactly. A first sync takes it there, and an edit to another field then brings it back.
TEST_F(ContactSyncTest, AWebAddressComesBackAsTheHandheldHoldsIt)
{
    FakeMonitor::Database app;
    app.name = "Contacts";
    app.type = fourCharCode("appl");
    app.creator = fourCharCode("PAdd");
    FakeMonitor::Database contactsDB;
    contactsDB.name = "ContactsDB-PAdd";
    contactsDB.type = fourCharCode("DATA");
    contactsDB.creator = fourCharCode("PAdd");
    const QString page = QStringLiteral("http://www.example.fr/h\u00E9l\u00E8ne?a=b%20c");
    AddressBookModel model = AddressBookModel::fromDictionary({{kLastName, QStringLiteral("Martin")}, {kWebpage, page}});
    model.setContactsDatabaseType(AddressBookModel::ContactsFormat);
    contactsDB.records << FakeMonitor::Record{4, FakeMonitor::kRecordDirty, 0, model.packPalmData()};
    databases << app << contactsDB;
    start();
    ASSERT_EQ(runSync(), 0);
    const QVariantMap urls = truthRecords({CvContactSyncEntity_URL});
    ASSERT_EQ(urls.size(), 1);
    // Each accented letter becomes its two UTF-8 bytes, é as %C3%A9 and è as %C3%A8. The percent
    // sign itself becomes %25, which turns "%20" into "%2520". Left alone, it would be read as an
    // escape on the way back and give the handheld a space it never held.
    EXPECT_EQ(urls.first().toMap().value(kValue).toString().toStdString(),
              "http://www.example.fr/h%C3%A9l%C3%A8ne?a=b%2520c");

    desktopSync({});
    QVariantMap martin = byLastName(contacts(), QStringLiteral("Martin"));
    const QString id = martin.take(QStringLiteral("_id")).toString();
    // Changing the title makes the sync rewrite the whole record, and the web address with it, out
    // of the truth. Without an edit the handheld would simply keep its old bytes and the way back
    // would not be tested.
    martin.insert(CvContactSyncContactJobTitle, QStringLiteral("Luthi\u00E8re"));
    desktopSync({{id, martin}});
    ASSERT_EQ(runSync(), 0);
    const QList<FakeMonitor::Record> records = handheldRecords("ContactsDB-PAdd");
    ASSERT_EQ(records.size(), 1);
    const AddressBookModel back = AddressBookModel::fromContactsData(
        reinterpret_cast<const uint8_t *>(records.first().body.constData()), uint16_t(records.first().body.size()),
        records.first().id, records.first().attributes, records.first().category);
    EXPECT_EQ(back.text(kTitle), QStringLiteral("Luthi\u00E8re"));
    EXPECT_EQ(back.text(kWebpage).toStdString(), page.toStdString());
}
