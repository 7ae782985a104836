/*
 * Binds the general sync fixture to the contacts conduit by supplying its creator code, domain,
 * client base and entity descriptions, and leaves the syncing itself to the base class. A test
 * typically fills the truth through the desktop client, runs a conduit sync, then reads the
 * handheld's records or the truth back. The desktop's entity descriptions come from the staged
 * bundle's property list, so the tests depend on that bundle being in place.
 */
#include "ContactsTestFixture.h"

#include "ABPerson.h"
#include "AddressBookMiddleNameMap.h"
#include "ContactSettingsKeys.h"
#include "CvSyncConstants.h"
#include "PropertyList.h"

TestContactsConduit::TestContactsConduit()
{
    // A bundle that fails to open is reported with its message but does not stop construction, as
    // a fatal assertion cannot be used in a constructor. The conduit then keeps the bundle its
    // base class gave it.
    const auto staged = Kx::Bundle::open(QStringLiteral(CONTACTS_BUNDLE));
    EXPECT_TRUE(staged) << qPrintable(staged.message());
    if (staged)
        mConduitBundle = *staged;
}

ContactsFixture::ContactsFixture() : PIMSyncFixture(fourCharCode("CvSA"), QString(kContactConduitDomain)) {}

void ContactsFixture::SetUp()
{
    PIMSyncFixture::SetUp();
    // An empty people list keeps the middle-name map independent of any address book on the
    // machine running the tests.
    AddressBookMiddleNameMap::setPeopleSourceForTesting([] { return QList<ABPerson>(); });
}

void ContactsFixture::TearDown()
{
    PIMSyncFixture::TearDown();
    // The source is static, so it is reset for tests outside this fixture, and only after the base
    // teardown has finished.
    AddressBookMiddleNameMap::setPeopleSourceForTesting(nullptr);
}

FakeMonitor::Database ContactsFixture::lifeDriveDatabase()
{
    return databaseFromFile(QStringLiteral(CORVANE_TESTDATA "/pdb/AddressDB-LifeDrive.pdb"));
}

QList<FakeMonitor::Record> ContactsFixture::handheldRecords(const QByteArray &name) const
{
    return PIMSyncFixture::handheldRecords(name);
}

int32_t ContactsFixture::runSync(uint8_t firstDevice, uint8_t syncType)
{
    // Each call builds a new conduit and hands over its ownership, so no member state of one
    // conduit object carries into the next sync.
    return runConduitSync(std::make_unique<TestContactsConduit>(), firstDevice, syncType);
}

QString ContactsFixture::clientIdentifier() const
{
    return PIMSyncFixture::clientIdentifier(QString(kContactClientBase));
}

namespace {

QStringList contactEntities()
{
    return {CvContactSyncEntity_Contact, CvContactSyncEntity_PhoneNumber, CvContactSyncEntity_EmailAddress,
            CvContactSyncEntity_StreetAddress, CvContactSyncEntity_URL, CvContactSyncEntity_IM,
            CvContactSyncEntity_Date, CvContactSyncEntity_Custom, CvContactSyncEntity_Group};
}

QVariantMap desktopEntities()
{
    const auto read = Kx::readPropertyListFile(QStringLiteral(CONTACTS_BUNDLE) +
                                               QStringLiteral("/Contents/Resources/ContactClientDescription.plist"));
    // An unreadable property list gives an empty map, not an error, and the desktop would then
    // know only the group entity added below.
    const QVariantMap described = read ? read->toMap() : QVariantMap();
    QVariantMap entities = described.value(QStringLiteral("Entities")).toMap();
    // Replaces any group entry from the property list, so the desktop's groups have exactly a name
    // and members.
    entities.insert(CvContactSyncEntity_Group, QStringList{CvContactSyncGroupName, QStringLiteral("members")});
    return entities;
}

} // namespace

ISyncClient &ContactsFixture::desktop()
{
    return desktopClient(desktopEntities());
}

void ContactsFixture::desktopSync(const QMap<QString, QVariantMap> &records, const QStringList &deletions)
{
    desktopSyncOf(contactEntities(), desktopEntities(), records, deletions);
}

QVariantMap ContactsFixture::truthRecords(const QStringList &entities, bool asClient) const
{
    // Without asClient a null identifier is passed; with it, the records are requested under the
    // conduit's own client identifier.
    return truthRecordsOf(entities, asClient ? clientIdentifier() : QString());
}

QVariantMap ContactsFixture::contacts(bool asClient) const
{
    return truthRecords({CvContactSyncEntity_Contact}, asClient);
}
