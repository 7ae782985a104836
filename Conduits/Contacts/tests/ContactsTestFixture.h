#pragma once

#include "CvAddressBookConduit.h"
#include "FakeMonitor.h"
#include "ISyncClient.h"
#include "TestClock.h"

#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

// The contacts conduit as built, its resources from the staged bundle.
class TestContactsConduit : public CvAddressBookConduit
{
public:
    TestContactsConduit();
};

// A clock that moves on by itself when a thread sleeps, giving the other
// threads a moment, so the engine's wait loops run in test time.
class PacedClock final : public Kx::Clock
{
public:
    std::chrono::nanoseconds monotonicTime() const override { return mClock.monotonicTime(); }
    QDateTime currentDateTime() const override { return mClock.currentDateTime(); }
    QTimeZone timeZone() const override { return mClock.timeZone(); }
    void sleepFor(std::chrono::nanoseconds duration) const override;

private:
    Kx::TestClock mClock;
};

// The private bus, a fresh truth, the handheld user "Ada" and a fake
// monitor whose handheld holds the contacts database scripted before
// start().
class ContactsFixture : public ::testing::Test
{
protected:
    ContactsFixture();
    ~ContactsFixture() override;
    void SetUp() override;
    void TearDown() override;

    // The handheld's AddressDB from the LifeDrive file.
    static FakeMonitor::Database lifeDriveDatabase();
    void start();
    QList<FakeMonitor::Record> handheldRecords(const QByteArray &name = "AddressDB") const;
    int32_t runSync(uint8_t firstDevice = 0, uint8_t syncType = 0);
    TestContactsConduit &conduit() { return *mConduit; }

    QStringList syncLog() const;
    QString clientIdentifier() const;
    // The desktop: a client of its own with every contacts entity.
    ISyncClient &desktop();
    // Pushes the records (identifier -> record) and deletions, accepts what
    // comes, commits.
    void desktopSync(const QMap<QString, QVariantMap> &records, const QStringList &deletions = {});
    // Records of the entities, identifier -> record: global identifiers, or
    // the conduit client's.
    QVariantMap truthRecords(const QStringList &entities, bool asClient = false) const;
    QVariantMap contacts(bool asClient = false) const;

    Kx::ScopedMainBundle mIdentity;
    PacedClock mClock;
    std::unique_ptr<Kx::ScopedClock> mScopedClock;
    FakeMonitor monitor;
    QList<FakeMonitor::Database> databases;
    std::unique_ptr<TestContactsConduit> mConduit;
};
