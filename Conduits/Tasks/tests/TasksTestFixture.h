#pragma once

#include "CvTaskConduit.h"
#include "FakeMonitor.h"
#include "ISyncClient.h"
#include "TestClock.h"

#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

// The tasks conduit as built, its resources from the staged bundle.
class TestTasksConduit : public CvTaskConduit
{
public:
    TestTasksConduit();
};

// A clock that moves on by itself when a thread sleeps, giving the other
// threads a moment, so the engine's wait loops run in test time.
class TasksPacedClock final : public Kx::Clock
{
public:
    std::chrono::nanoseconds monotonicTime() const override { return mClock.monotonicTime(); }
    QDateTime currentDateTime() const override { return mClock.currentDateTime(); }
    QTimeZone timeZone() const override { return mClock.timeZone(); }
    void sleepFor(std::chrono::nanoseconds duration) const override;
    void setNow(const QDateTime &now) { mClock.setCurrentDateTime(now); }

private:
    Kx::TestClock mClock;
};

// The private bus, a fresh truth, the handheld user "Ada" and a fake
// monitor whose handheld holds the databases scripted before start().
class TasksFixture : public ::testing::Test
{
protected:
    TasksFixture();
    ~TasksFixture() override;
    void SetUp() override;
    void TearDown() override;

    // The handheld's ToDoDB from the test data.
    static FakeMonitor::Database toDoDatabase();
    void start();
    QList<FakeMonitor::Record> handheldRecords(const QByteArray &name = "ToDoDB") const;
    int32_t runSync(uint8_t firstDevice = 0, uint8_t syncType = 0);
    TestTasksConduit &conduit() { return *mConduit; }
    void storeSettings(const QVariantMap &settings);
    QVariantMap storedSettings() const;

    QStringList syncLog() const;
    QString clientIdentifier() const;
    ISyncClient &desktop();
    // Pushes the records (identifier -> record), accepts what comes, commits.
    void desktopSync(const QMap<QString, QVariantMap> &records, const QStringList &deletions = {});
    QVariantMap truthRecords(const QStringList &entities, bool asClient = false) const;
    QVariantMap tasks(bool asClient = false) const;
    // The global identifier of the truth's calendar of that title.
    QString calendarNamed(const QString &title) const;

    Kx::ScopedMainBundle mIdentity;
    TasksPacedClock mClock;
    std::unique_ptr<Kx::ScopedClock> mScopedClock;
    FakeMonitor monitor;
    QList<FakeMonitor::Database> databases;
    std::unique_ptr<TestTasksConduit> mConduit;
};
