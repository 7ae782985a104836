#pragma once

#include "FakeBlueZ.h"
#include "SharingPreferencesWatch.h"
#include "TransportMonitorController.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

// An in-process monitor on the test's private bus, listening on a free
// loopback port, with a stand-in at Conduitor's path that records its start
// (or runs a given program), and a simulated handheld to connect.
class MonitorFixture : public ::testing::Test
{
public:
    // Spins the event loop until `done` or the time-out; false on time-out.
    static bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Writes the shared settings domain the monitor reads.
    static void writeSettings(const QVariantMap &settings);
    static uint16_t freePort();
    // Reads the packets arriving on a socket until `total` bytes came,
    // spinning the event loop meanwhile; fewer on time-out.
    static QList<QByteArray> receivePackets(int descriptor, qsizetype total,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the monitor (both start-up stages).
    void startMonitor(const QVariantMap &settings = {{QStringLiteral("Listen on Network"), true}});
    // Starts handheld-sim against the monitor's port with extra arguments.
    void startHandheld(const QStringList &extraArguments = {});
    // Waits until the session is open and the stand-in Conduitor has started.
    bool waitForSession();
    bool conduitorStarted() const;
    // Waits for the simulator to exit; its exit code, or -1.
    int waitForHandheldExit();
    // The simulator's raw log (hex of each datagram the desktop wrote).
    QStringList writtenDatagrams() const;
    QStringList transcriptFunctions(const QString &direction) const;
    QStringList logLines() const;
    bool logContains(const QString &text) const;
    // A stand-in Conduitor that execs `program` instead of recording.
    void useConduitorProgram(const QString &program, const QStringList &arguments = {});

    // Given to the controller before start-up; by default none watches USB.
    TransportMonitorController::USBWatcherFactory mUSBWatcherFactory;
    // BlueZ as the monitor sees it: a fake with a powered adapter on the
    // private bus (never the machine's own), unless a test drops it.
    std::unique_ptr<FakeBlueZ::Server> mBlueZ;
    // Stand-ins for the network tools, in a folder of the test's, each
    // noting its run (and natdisarm its arguments) in toolRuns(); natarm
    // exits with `natarmStatus`.
    void writeNetworkTools(int natarmStatus);
    QStringList toolRuns() const;
    // The stand-in pppd's record (STUB_PPPD_RECORD): its lines.
    QStringList pppdRecord() const;

    // Given to the controller before start-up when set.
    QString mSerialPortRecordPath;
    std::unique_ptr<SharingPreferencesWatch> mSharingWatch;
    // Never the machine's own pppd or tools.
    QString mPPPDaemonPath;
    QString mToolsFolder;
    int mBluetoothWritePieceSize = 0;

    QTemporaryDir mDir;
    QString mHandheldDir;
    QString mConduitorFolder;
    QString mMarker;
    uint16_t mPort = 0;
    std::unique_ptr<TransportMonitorController> mController;
    std::unique_ptr<QProcess> mHandheld;
    mutable std::mutex mLogLock;
    QStringList mLog;
};
