#pragma once

#include "Bundle.h"
#include "FakeMonitor.h"
#include "ISyncClient.h"
#include "KitRecords.h"
#include "PIMTestConduit.h"
#include "TestClock.h"

#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

// A clock that moves on by itself when a thread sleeps, but gives the other
// threads a moment: the engine's wait loop then runs through 0.1 s steps of
// test time without racing its worker.
class PacedTestClock final : public Kx::Clock
{
public:
    std::chrono::nanoseconds monotonicTime() const override { return mClock.monotonicTime(); }
    QDateTime currentDateTime() const override { return mClock.currentDateTime(); }
    QTimeZone timeZone() const override { return mClock.timeZone(); }
    void sleepFor(std::chrono::nanoseconds duration) const override;

private:
    Kx::TestClock mClock;
};

// The host process's identity, the private bus, a fresh truth with the
// built-in schemas, the handheld user "Ada" and a fake monitor whose
// handheld has the test conduit's contacts database.
class PIMFixture : public ::testing::Test
{
protected:
    PIMFixture();
    ~PIMFixture() override;
    void SetUp() override;
    void TearDown() override;

    // Starts the monitor with the database as scripted so far.
    void start();
    void addContact(uint32_t id, const QString &first, const QString &last, const QString &phone,
                    uint8_t attributes = 0, int16_t category = 0);
    QList<FakeMonitor::Record> handheldRecords() const;
    // The conduit, made once the monitor runs.
    PIMTestConduit &conduit();
    // One sync of the conduit with the given sync properties.
    int32_t runSync(uint8_t firstDevice = 1, uint8_t syncType = 0);
    PIMTestSync &engine() { return *conduit().lastEngine; }

    QStringList syncLog() const;
    void clearSyncLog() const;
    QByteArray clientsDump() const;
    QByteArray truthDump() const;

    // The desktop side: a client of its own in the same truth.
    ISyncClient &desktop();
    // Pushes the records (identifier -> record) and deletions, accepts what
    // comes, commits.
    void desktopSync(const QMap<QString, QVariantMap> &records, const QStringList &deletions = {});
    static QVariantMap contact(const QString &first, const QString &last, const QStringList &phones = {});
    static QVariantMap phone(const QString &contactIdentifier, const QString &value);
    // Truth records of the entity, identifier -> record, in global ids.
    QVariantMap truthRecords(const QString &entity) const;

    Kx::ScopedMainBundle mIdentity;
    PacedTestClock mClock;
    std::unique_ptr<Kx::ScopedClock> mScopedClock;
    FakeMonitor monitor;
    FakeMonitor::Database contacts;
    std::unique_ptr<PIMTestConduit> mConduit;
};
