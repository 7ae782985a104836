#pragma once

#include "ConduitCatalog.h"
#include "KitRecords.h"
#include "KxArchbridgeLink.h"
#include "MainApplicationLink.h"
#include "MonitorLink.h"
#include "SyncLogWriter.h"
#include "SyncOutcome.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class HostedConduit;

namespace Kx {
class BusServer;
}

// Runs the one sync of a Conduitor: serves ConduitorProtocol under
// `com.kestrix.corvane.conduitor-%@` on a thread of its own, keeps the
// main application informed (and starts it when its status object does not
// answer), identifies the handheld user, builds and runs the conduit list,
// writes the sync log and ends the session through the monitor.
//
// Lives on the main thread, which runs the whole sync; only the protocol,
// the 2.5-second liveness check and passing a cancel on to the monitor run
// on the server thread.
class ConduitServer : public QObject
{
    Q_OBJECT
public:
    // What the server needs from its surroundings; tests give their own.
    struct Environment {
        std::unique_ptr<MonitorLink> monitor;
        std::unique_ptr<ConduitCatalog> catalog;
        std::unique_ptr<SyncLogWriter> log;
        // The path of Conduitor's own bundle (for the main application's
        // place and its "Corvane.prc").
        QString bundlePath;
        // Ends the program normally (called on the main thread).
        std::function<void()> quit;
        // Ends the process at once (the forced quit).
        std::function<void()> forceQuit;
        // Starts the main application bundle at that path; false when it
        // could not be started.
        std::function<bool(const QString &bundlePath)> openApplication;
        // A conduit's ExitToShell, after the sync has ended: the critical
        // alert, and the end of the process (tests give their own).
        std::function<void(const QString &title, const QString &text, const QString &button)> showCriticalAlert;
        std::function<void()> exitToShell;
    };

    explicit ConduitServer(Environment environment, QObject *parent = nullptr);
    ~ConduitServer() override;

    // Before the start-up delay: starts the main application when its
    // status object does not answer, so it comes up while the delay runs.
    // `startServer` then treats it as one it started itself: not running at
    // start-up, and the sync waits for its announcement.
    void launchUIAppAheadOfStart();
    // Start-up: the busy question, the server thread, then the sync or the
    // start of the main application.
    void startServer();
    // Stops the server thread (waiting at most 15 seconds).
    void stopServer();

    // --- ConduitorProtocol (any thread)

    void cancelSync();
    void quitConduitor();
    void uiAvailable();
    void pingDevice();
    void terminateSync();
    bool syncStarted() const { return mStarted; }
    // 0x400F without a sync manager.
    uint32_t dbInfo(const QString &databaseName, QByteArray *outData);

    // --- state, for the program and tests

    uint32_t firstSync() const { return mFirstSync; }
    // How the last sync ended and why (what the main application was told);
    // nothing before a sync ended.
    std::optional<std::pair<SyncOutcome, QString>> syncOutcome() const { return mOutcome; }
    bool isCancelled() const { return mCancel; }
    bool uiAppRunningOnStartup() const { return mUIAppRunningOnStartup; }
    // The main application bundle next to (or around) Conduitor's bundle.
    static QString mainApplicationPath(const QString &conduitorBundlePath);

    // Forwards to the status object when there is one.
    void setStatusText(const QString &text);

    // Archbridge, when it holds its name; the form without argument waits
    // 1 second for each call. Conduitor never starts it.
    static std::optional<KxArchbridgeProxy> proxyForCompatibilityApp(float seconds);
    static std::optional<KxArchbridgeProxy> proxyForCompatibilityApp();
    // Tells a running Archbridge to unload its conduits, so the list about
    // to be built loads them afresh.
    void unloadConduitsIfNeeded();

    // The monitor started this Conduitor for a session (CORVANE_SYNC_SESSION):
    // false when the monitor refuses it that session, which has ended. A
    // Conduitor started without one claims nothing here.
    bool claimMonitorSessionAtStart();
    // Waits, at most 10 seconds, while an older Conduitor still holds the
    // name this one is to serve.
    void waitForOlderConduitor(const QString &name);

    // The conduit shims' hooks (startServer installs them): a conduit's
    // ExitToShell or exit() ends the sync as a failure of that conduit
    // ("Failed NAME (0x4015)", no later conduit), then shows the alert and
    // ends the process.
    void installCarbonShims();

private:
    void endSyncAfterExitToShell(const QString &conduitName);
    // start-up and liaison
    void setupSync();
    void startSync();
    // Starts the main application bundle next to Conduitor; false when it
    // could not be started.
    bool openMainApplication();
    void startSyncInternal();
    void launchUIApp();
    void pingUIApp();
    void quit();
    void debug(const QString &line) const;
    bool setupUIProxy();
    void tearDownUIProxy() { mHasStatusObject = false; }
    const MainApplicationLink *ui() const { return mHasStatusObject ? &mUI : nullptr; }

    // user identification
    void doSync();
    bool identifyUser(const QStringList &knownNames);
    void refuseUnknownNetworkHandheld();
    void writeSyncLogHeader(const QString &connectionText);
    void queueHandheldApplication(const QString &userName);
    void checkHandheldApplicationVersion(bool userKnownAtStart);
    void readAcceptedFileTypes(uint32_t userID);
    QString handheldUserName() const;
    void setHandheldUserName(const QString &name);

    // conduit list and run
    void buildAndRunConduits();
    void handleConduits();
    void runConduit(const std::shared_ptr<HostedConduit> &conduit, const QList<CDbList> &databases,
                    uint32_t userID, const QString &userName, uint32_t pcID);
    void setLastSyncDate(std::optional<uint32_t> creator);

    // end of a sync
    void stopSync(bool errorOccurred, bool conduitMessages);
    // Whether the sync may go on: over the network, a handheld naming a
    // user with a stored password must report those bytes, and one with
    // other bytes needs the user at the desktop to confirm them.
    bool handheldPasswordAccepted();
    // The desktop user the handheld's ID, else its name, names.
    std::optional<uint32_t> userNamedByHandheld() const;
    // One Sync Log line for a settings file set aside as unreadable.
    void reportUnreadableSettings();
    // Remembers a handheld call that found no session any more.
    void noteHandheldResult(uint32_t result);
    bool linkLost();
    // The Sync Log line of the process's first failed write, noting it as
    // the sync's cause; empty when every write went through.
    QString storageFailureLine() const;
    QString dateText() const;

    Environment mEnv;
    MainApplicationLink mUI;
    std::unique_ptr<Kx::BusServer> mServerConnection;
    QObject *mPinger = nullptr; // lives on the server thread

    ConduitList mConduits;
    std::optional<QStringList> mEnabledConduitsAtStart;

    std::atomic<bool> mHasStatusObject{false};
    std::atomic<bool> mUIAppRunningOnStartup{false};
    // Set by `launchUIAppAheadOfStart` when it had to start the main
    // application, with whether that start worked.
    bool mUIAppLaunchedAhead = false;
    bool mUIAppLaunchAheadSucceeded = false;
    std::atomic<bool> mStarted{false};
    std::atomic<bool> mCancel{false};
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mServerThreadDone{false};
    std::atomic<bool> mQuitScheduled{false};
    std::atomic<bool> mQuitting{false};
    // The sync manager may be used (from the start of the sync to its
    // release); the server thread uses it only while holding the mutex,
    // which the release takes too.
    std::atomic<bool> mManagersLive{false};
    std::mutex mManagersMutex;
    bool mSyncSuccessful = false;
    bool mLinkLost = false;
    bool mDoingSync = false;
    bool mDebugConduits = false;
    bool mAllowUnknownNetworkSync = false;
    bool mUserNotSeenBefore = false;
    bool mConduitError = false;
    bool mConduitMessages = false;
    // Why the sync was refused, or the first conduit's failure line.
    QString mRefusalCause;
    QString mFailureCause;
    std::optional<std::pair<SyncOutcome, QString>> mOutcome;
    uint32_t mFirstSync = 0;
    int32_t mCurrentConnection = 1;
    CUserIDInfo mUserInfo{};
    CSystemInfo mSystemInfo{};
    uint8_t mProductID[256] = {};
};
