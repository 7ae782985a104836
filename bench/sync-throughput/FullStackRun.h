#pragma once

#include "ProgramWatch.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

// The whole suite in a throw-away account: settings for a first network
// sync, a private session bus, Corvane Monitor listening on a loopback
// port, and HotSyncs from the simulated handheld that the monitor hands to
// Conduitor, the conduit framework and the installed conduits, as a user's
// would run. Everything started is stopped when the object goes.
class FullStackRun
{
public:
    struct Sync {
        std::chrono::nanoseconds elapsed{}; // the handheld's session, start to end
        int simulatorExitCode = -1;
        QByteArray simulatorErrors;
        qint64 conduitorPeakKilobytes = 0; // 0: Conduitor was never seen
        qint64 mainApplicationPeakKilobytes = 0;
    };

    // `debugLog`: the suite's "Logging" setting, which makes the monitor
    // write every packet and record to the debug log. `conduits`: the
    // staged conduit bundles installed for the run; the backup and install
    // conduits unless told otherwise.
    FullStackRun(const QString &stage, const QString &home, bool debugLog,
                 QStringList conduits = {QStringLiteral("Safestow Conduit.plugin"),
                                         QStringLiteral("Handover Conduit.plugin")});
    ~FullStackRun();
    FullStackRun(const FullStackRun &) = delete;
    FullStackRun &operator=(const FullStackRun &) = delete;

    // Writes the settings, starts the bus and the monitor; false with
    // errorString() set when one of them does not come up. `extra` joins
    // the environment of every program the run starts.
    [[nodiscard]] bool start(const QProcessEnvironment &extra = {});

    // One HotSync of the handheld folder, its transcript written to
    // `transcriptPath`; returns once Conduitor and the main application have
    // quit, or nothing (errorString()) when the session or they hang.
    [[nodiscard]] std::optional<Sync> sync(const QString &handheld, const QString &transcriptPath);

    // VmHWM of the monitor so far.
    qint64 monitorPeakKilobytes() const { return mMonitorPeakKilobytes; }

    // What the environment of the suite's programs holds, for anything
    // else the run starts in this account.
    QProcessEnvironment environment() const { return mEnvironment; }
    QString home() const { return mAccount.home; }
    QString errorString() const { return mError; }

private:
    bool startBus();
    bool startMonitor();
    void sampleMemory();
    bool monitorListens() const;

    ProgramWatch::Account mAccount;
    QProcessEnvironment mEnvironment;
    QProcess mBus;
    QProcess mMonitor;
    quint16 mPort = 0;
    bool mDebugLog = false;
    QStringList mConduits;
    qint64 mMonitorPeakKilobytes = 0;
    // Conduitor and the main application, on the run's bus.
    std::unique_ptr<ProgramWatch::OwnerWatch> mConduitor;
    std::unique_ptr<ProgramWatch::OwnerWatch> mMainApplication;
    QString mWatchConnection;
    QString mError;
};
