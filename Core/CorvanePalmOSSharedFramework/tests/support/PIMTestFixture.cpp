/*
 * Runs whole syncs of the test conduit between a scripted handheld database and a desktop client
 * that share one truth. addContact() only gathers records in contacts; start() hands that database
 * to the base fixture, so contacts have to be added before it. runSync() then opens the conduit,
 * and the dump and truth helpers read the outcome.
 */
#include "PIMTestFixture.h"

#include "CvSyncConstants.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "KxProgress.h"
#include "SyncTruthDump.h"
#include "SyncTruthStore.h"


#include <cstring>

PIMFixture::PIMFixture() : PIMSyncFixture(fourCharCode("PAMt"), QString())
{
    contacts.name = PIMTestConduit::kDatabaseName;
    contacts.type = fourCharCode("DATA");
    // Same creator code as the one given to the base fixture above; change the two together.
    contacts.creator = fourCharCode("PAMt");
}

void PIMFixture::start()
{
    // Assigns instead of appending, so the list holds just this one database, as a copy taken now.
    databases = {contacts};
    PIMSyncFixture::start();
}

void PIMFixture::addContact(uint32_t id, const QString &first, const QString &last, const QString &phone,
                            uint8_t attributes, int16_t category)
{
    contacts.records << FakeMonitor::Record{id, attributes, category, PIMTestSync::recordBody(first, last, phone)};
}

QList<FakeMonitor::Record> PIMFixture::handheldRecords() const
{
    return PIMSyncFixture::handheldRecords(PIMTestConduit::kDatabaseName);
}

PIMTestConduit &PIMFixture::conduit()
{
    // Made on first use and then kept, so several syncs in one test run on the same conduit
    // object.
    if (!mConduit)
        mConduit = std::make_unique<PIMTestConduit>();
    // The base holds a plain PIMConduit and the cast is unchecked, so nothing may put a conduit of
    // another type into mConduit.
    return static_cast<PIMTestConduit &>(*mConduit);
}

int32_t PIMFixture::runSync(uint8_t firstDevice, uint8_t syncType)
{
    CSyncProperties properties;
    // Properties other than the two set below reach the conduit as zero bytes instead of stack
    // garbage.
    std::memset(static_cast<void *>(&properties), 0, sizeof properties);
    properties.m_FirstDevice = firstDevice;
    properties.m_SyncType = syncType;
    KxProgress progress;
    return conduit().openConduitWithProgress(&progress, &properties);
}

QByteArray PIMFixture::clientsDump() const
{
    ISyncManager *manager = ISyncManager::sharedManager();
    return manager ? Kx::dumpClients(*manager) : QByteArray();
}

QByteArray PIMFixture::truthDump() const
{
    ISyncManager *manager = ISyncManager::sharedManager();
    return manager ? Kx::dumpTruth(*manager) : QByteArray();
}

namespace {

// The same entities as the keys of desktopEntities(); desktopSync() passes both, so a new entity
// has to go into each.
const QStringList kDesktopEntities{CvContactSyncEntity_Contact, CvContactSyncEntity_PhoneNumber};

QVariantMap desktopEntities()
{
    return {
        {CvContactSyncEntity_Contact,
         QStringList{CvContactSyncContactFirstName, CvContactSyncContactLastName, CvContactSyncRelationshipPhone}},
        {CvContactSyncEntity_PhoneNumber,
         QStringList{QStringLiteral("type"), QStringLiteral("value"), QStringLiteral("contact")}},
    };
}

} // namespace

ISyncClient &PIMFixture::desktop()
{
    return desktopClient(desktopEntities());
}

void PIMFixture::desktopSync(const QMap<QString, QVariantMap> &records, const QStringList &deletions)
{
    desktopSyncOf(kDesktopEntities, desktopEntities(), records, deletions);
}

QVariantMap PIMFixture::contact(const QString &first, const QString &last, const QStringList &phones)
{
    QVariantMap record{
        {ISyncRecordEntityNameKey, CvContactSyncEntity_Contact},
        {CvContactSyncContactFirstName, first},
        {CvContactSyncContactLastName, last},
    };
    // Without phones the key is left out altogether, so the record differs from one with an empty
    // phone list.
    if (!phones.isEmpty())
        record.insert(CvContactSyncRelationshipPhone, phones);
    return record;
}

QVariantMap PIMFixture::phone(const QString &contactIdentifier, const QString &value)
{
    // The contact is given as a list although there is just one, the same shape contact() uses for
    // its phones.
    return {
        {ISyncRecordEntityNameKey, CvContactSyncEntity_PhoneNumber},
        {QStringLiteral("type"), CvContactSyncPhoneWork},
        {QStringLiteral("value"), value},
        {QStringLiteral("contact"), QStringList{contactIdentifier}},
    };
}

QVariantMap PIMFixture::truthRecords(const QString &entity) const
{
    return truthRecordsOf({entity});
}
