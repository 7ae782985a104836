#pragma once

// What the Conduitor tests share: a fake main application on the bus, a
// recording monitor link and sync log, fixture conduits, and a fixture
// that runs one whole sync in process against the fake monitor.

#include "ConduitCatalog.h"
#include "ConduitServer.h"
#include "FakeMonitor.h"
#include "HostedConduit.h"
#include "MonitorLink.h"
#include "SyncLogWriter.h"

#include "Bundle.h"
#include "BusServer.h"
#include "Timing.h"

#include <QStringList>

// Fixture conduits are written with designated initialisers that name only
// what each case sets; the rest keeps its default on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The main application's two served names, scripted.
class FakeMainApplication
{
public:
    FakeMainApplication();
    ~FakeMainApplication();

    [[nodiscard]] bool start();
    // The status object only: as a main application that is still starting.
    [[nodiscard]] bool startStatusObject();
    void stop();
    // Keeps the status object's thread busy for a while from now on, as a
    // main application's start-up keeps it right after it announced itself.
    void holdStatusThread(std::chrono::milliseconds duration);

    std::atomic<bool> busy{false};
    std::atomic<bool> startSyncAnswer{true};
    std::atomic<bool> verifyPasswordAnswer{true};
    std::atomic<bool> selectUserAnswer{true};

    // The selectors received, in order.
    QStringList calls() const;
    int count(const QString &selector) const;
    // The arguments of the last endSync:conduitMessage:.
    std::pair<bool, bool> lastEndSync() const;
    // Every setSyncOutcome: received: the outcome's value and the cause.
    QList<std::pair<uint32_t, QString>> outcomes() const;
    QStringList statusTexts() const;
    QStringList conduitNames() const;
    // The creators of setLastSyncDateForConduit: (nothing for the handheld's).
    QList<std::optional<uint32_t>> lastSyncDates() const;

private:
    QDBusMessage answer(const QDBusMessage &call);

    Kx::BusServer mUIStatus;
    Kx::BusServer mStatus;
    mutable std::mutex mMutex;
    QStringList mCalls;
    std::pair<bool, bool> mLastEndSync{};
    QList<std::pair<uint32_t, QString>> mOutcomes;
    QStringList mStatusTexts;
    QStringList mConduitNames;
    QList<std::optional<uint32_t>> mLastSyncDates;
};

// What the monitor link saw and answers; shared with the server's link.
struct MonitorLinkState {
    std::atomic<int32_t> connectionType{1};
    std::atomic<bool> available{true};
    std::atomic<bool> cancelNameAnswers{true};
    std::atomic<int> stopSyncCalls{0};
    std::atomic<int> cancelSyncCalls{0};
    std::atomic<int> cardSlots{0};
    // What the monitor says of the handheld's link: 1 connected, 0 gone,
    // -1 it does not say.
    std::atomic<int> linkConnected{1};
    // What the monitor says ended the link.
    QString linkError;
};

class TestMonitorLink final : public MonitorLink
{
public:
    explicit TestMonitorLink(std::shared_ptr<MonitorLinkState> state) : mState(std::move(state)) {}
    bool isAvailable() override { return mState->available; }
    int32_t currentConnectionType() override { return mState->connectionType; }
    QString incomingIPAddressString() override { return QStringLiteral("192.0.2.7"); }
    bool stopSync() override
    {
        ++mState->stopSyncCalls;
        return true;
    }
    bool cancelSync() override
    {
        ++mState->cancelSyncCalls;
        return mState->cancelNameAnswers;
    }
    std::optional<bool> isConnected() override
    {
        const int connected = mState->linkConnected;
        return connected < 0 ? std::nullopt : std::optional<bool>(connected != 0);
    }
    QString lastLinkError() override { return mState->linkError; }
    int slotCount() override { return mState->cardSlots; }

private:
    std::shared_ptr<MonitorLinkState> mState;
};

struct LogEntry {
    uint32_t userID = 0;
    QString text;
    int32_t activity = 0;
};

// The log lines, shared with the server's writer.
struct SyncLogState {
    mutable std::mutex mutex;
    QStringList debugLines;
    QList<LogEntry> entries;
    int32_t warnings = 0;

    QStringList syncLog(uint32_t userID = 0) const;
    bool hasDebugLine(const QString &line) const;
};

class TestSyncLog final : public SyncLogWriter
{
public:
    explicit TestSyncLog(std::shared_ptr<SyncLogState> state) : mState(std::move(state)) {}
    void debug(const QString &line) override;
    void addEntry(uint32_t userID, const QString &entry, int32_t activity) override;
    void resetWarningCount() override;
    int32_t warningCount() const override;

private:
    std::shared_ptr<SyncLogState> mState;
};

// A conduit of the fixture: it records its run and answers as scripted.
class FixtureConduit final : public HostedConduit
{
public:
    struct Script {
        uint32_t creator = 0;
        QString name;
        QString fileName;
        bool wantsUI = false;
        int16_t priority = 0;
        std::optional<QStringList> remoteNames;
        uint32_t result = 0;
        int warnings = 0;
        bool throws = false;
        // Opens a handheld database and leaves it open.
        QByteArray leavesOpen;
        std::function<void()> whileRunning;
    };
    struct Run {
        QString name;
        uint8_t syncType = 0;
        uint8_t firstDevice = 0;
        QStringList remoteNames;
        QStringList remoteDatabases;
        QString pathName;
        QString userName;
    };

    FixtureConduit(Script script, std::shared_ptr<QList<Run>> runs, std::shared_ptr<SyncLogState> log)
        : mScript(std::move(script)), mRuns(std::move(runs)), mLog(std::move(log))
    {
    }

    uint32_t creatorID() const override { return mScript.creator; }
    QString name() const override { return mScript.name; }
    QString fileName() const override { return mScript.fileName; }
    bool wantsUI() const override { return mScript.wantsUI; }
    int16_t priority() const override { return mScript.priority; }
    std::optional<QStringList> remoteDatabaseNames() const override { return mScript.remoteNames; }
    std::optional<QStringList> localDatabaseNames() const override { return std::nullopt; }
    uint32_t openConduit(CarbonStatusCallback carbonStatus, ClassicStatusCallback classicStatus,
                         CSyncProperties *properties) override;
    void unload() override {}

private:
    Script mScript;
    std::shared_ptr<QList<Run>> mRuns;
    std::shared_ptr<SyncLogState> mLog;
};

class TestCatalog final : public ConduitCatalog
{
public:
    explicit TestCatalog(ConduitList conduits, QString conflict = {})
        : mConduits(std::move(conduits)), mConflict(std::move(conflict))
    {
    }
    ConduitList installedConduits() override { return mConduits; }
    QString generateConflictTextAndTrimConduits(ConduitList &conduits) override;

private:
    ConduitList mConduits;
    QString mConflict;
};

// One sync in process: Conduitor's identity, the fake monitor over a small
// handheld, the fake main application, a handheld user.
class ConduitorTest : public ::testing::Test
{
protected:
    ConduitorTest();
    void SetUp() override;
    void TearDown() override;

    void addConduit(FixtureConduit::Script script);
    // Makes the server and starts it; runSync() also waits for its quit.
    void startServer();
    void runSync();
    // Runs the event loop until `done` or the time is up.
    static bool waitFor(const std::function<bool()> &done, int milliseconds = 20000);

    QStringList runOrder() const;

    Kx::ScopedMainBundle mIdentity;
    Kx::Timing::ScopedScale mTiming{0.05};
    FakeMonitor monitor;
    FakeMainApplication mainApp;
    std::shared_ptr<MonitorLinkState> link = std::make_shared<MonitorLinkState>();
    std::shared_ptr<SyncLogState> log = std::make_shared<SyncLogState>();
    std::shared_ptr<QList<FixtureConduit::Run>> runs = std::make_shared<QList<FixtureConduit::Run>>();
    ConduitList conduits;
    QString conflictText;
    // When set, the sync lists its conduits here instead of `conduits`.
    std::unique_ptr<ConduitCatalog> catalog;
    QString bundlePath;
    std::function<bool(const QString &)> openApplication;
    // startServer starts the main application ahead first, as the program does.
    bool launchUIAppAhead = false;
    std::unique_ptr<ConduitServer> server;
    std::atomic<bool> quitCalled{false};
    std::atomic<bool> forceQuitCalled{false};
};
