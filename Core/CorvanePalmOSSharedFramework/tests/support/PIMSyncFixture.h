#pragma once

#include "Bundle.h"
#include "FakeMonitor.h"
#include "ISyncClient.h"
#include "TestClock.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

class PIMConduit;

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
    void setNow(const QDateTime &now) { mClock.setCurrentDateTime(now); }
    void setTimeZone(const QTimeZone &zone) { mClock.setTimeZone(zone); }

private:
    Kx::TestClock mClock;
};

// What the whole-sync tests of the PIM conduits share: the host process's
// identity, the private bus, a fresh truth with the built-in schemas, the
// handheld user "Ada" with no one-time action and no settings for the
// conduit, and a fake monitor whose handheld holds the databases scripted
// before start().
class PIMSyncFixture : public ::testing::Test
{
protected:
    // The conduit's creator and settings domain ("" for none).
    PIMSyncFixture(uint32_t creator, const QString &settingsDomain);
    ~PIMSyncFixture() override;
    void SetUp() override;
    void TearDown() override;

    // A handheld database from a database file.
    static FakeMonitor::Database databaseFromFile(const QString &path);
    void start();
    QList<FakeMonitor::Record> handheldRecords(const QByteArray &name) const;
    // A new sync of the conduit, which the fixture keeps until the next.
    int32_t runConduitSync(std::unique_ptr<PIMConduit> conduit, uint8_t firstDevice, uint8_t syncType);

    uint32_t adaID() const;
    // base "_" Ada's ID.
    QString clientIdentifier(const QString &base) const;
    void storeSettings(const QVariantMap &settings);
    QVariantMap storedSettings() const;
    QStringList syncLog() const;
    void clearSyncLog() const;

    // The desktop side: a client "com.kestrix.test.desktop" of type "app"
    // with these entities (name -> properties), registered once.
    ISyncClient &desktopClient(const QVariantMap &entities);
    // Pushes the records (identifier -> record) and deletions, accepts what
    // comes, commits.
    void desktopSyncOf(const QStringList &entities, const QVariantMap &description,
                       const QMap<QString, QVariantMap> &records, const QStringList &deletions);
    // Records of the entities, identifier -> record: global identifiers, or
    // those of the client when one is given.
    QVariantMap truthRecordsOf(const QStringList &entities, const QString &clientIdentifier = QString()) const;

    Kx::ScopedMainBundle mIdentity;
    PacedTestClock mClock;
    std::unique_ptr<Kx::ScopedClock> mScopedClock;
    FakeMonitor monitor;
    QList<FakeMonitor::Database> databases;
    std::unique_ptr<PIMConduit> mConduit;

private:
    uint32_t mCreator;
    QString mSettingsDomain;
};
