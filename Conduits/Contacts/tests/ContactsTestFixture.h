#pragma once

#include "CvAddressBookConduit.h"
#include "PIMSyncFixture.h"

#include <QMap>
#include <QStringList>
#include <QVariantMap>

// The contacts conduit as built, its resources from the staged bundle.
class TestContactsConduit : public CvAddressBookConduit
{
public:
    TestContactsConduit();
};

// Whole syncs of the contacts conduit: the handheld holds the contacts
// database scripted before start().
class ContactsFixture : public PIMSyncFixture
{
protected:
    ContactsFixture();
    void SetUp() override;
    void TearDown() override;

    // The handheld's AddressDB from the LifeDrive file.
    static FakeMonitor::Database lifeDriveDatabase();
    QList<FakeMonitor::Record> handheldRecords(const QByteArray &name = "AddressDB") const;
    int32_t runSync(uint8_t firstDevice = 0, uint8_t syncType = 0);
    TestContactsConduit &conduit() { return static_cast<TestContactsConduit &>(*mConduit); }

    QString clientIdentifier() const;
    // The desktop: a client of its own with every contacts entity.
    ISyncClient &desktop();
    void desktopSync(const QMap<QString, QVariantMap> &records, const QStringList &deletions = {});
    QVariantMap truthRecords(const QStringList &entities, bool asClient = false) const;
    QVariantMap contacts(bool asClient = false) const;
};
