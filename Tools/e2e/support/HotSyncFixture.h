#pragma once

// The fixture of tests that run whole HotSyncs through the staged
// programs: handheld-sim connects over TCP to Corvane Monitor, which starts
// Conduitor, which starts the main application. Each test has its own home,
// handheld, port and (through the test main) session bus, so the suites run
// beside every other test. A test adds its own conduits, environment and
// checks.

#include "HotSyncProcesses.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>

namespace HotSyncTest {

// What one handheld session left: its exit code (-1 if it crashed or did
// not start), the transcript's lines and the handheld's state at the end.
struct Session {
    int exitCode = -1;
    QList<QJsonObject> transcript;
    QJsonObject state;

    // The functions the handheld requested, in order.
    QStringList requests() const;
    // The names of the databases opened, in order.
    QStringList openedDatabases() const;
    QStringList handheldLog() const;
};

class HotSyncFixture : public ::testing::Test
{
protected:
    // A session bus, the staged simulator and monitor, a fresh handheld in
    // the home, and a free port.
    void SetUp() override;
    // Ends the monitor and whatever staged program of this test is left.
    void TearDown() override;

    QString simulator() const;
    QString home(const QString &path = {}) const;
    QString preferencesFile() const;

    QVariantMap settings() const;
    QVariantList userList() const;
    // The settings so far, with what a first network sync needs, plus
    // `changes`.
    void writeSettings(const QVariantMap &changes);

    // The staged share folder but for its "Palm HotSync", so that the
    // global conduit folder holds only the conduits a test links.
    void linkStagedShare();
    // Links a staged conduit into the global conduit folder.
    bool linkStagedConduit(const QString &bundle);
    bool runsConduit(const QString &bundle) const;

    // The test's home and XDG folders, the monitor's port and the global
    // data folder, offscreen. A test adds what is its own.
    virtual QProcessEnvironment environment() const;

    void startMonitor();
    void stopMonitor();
    QList<qint64> ourPrograms(const QString &executableName = {}) const;

    // One HotSync from the handheld, with `options` added to handheld-sim's;
    // `during` runs while the session is under way, given the transcript's
    // path. Returns once the session is over and Conduitor (and, with
    // mExpectApplicationQuits, the main application) have quit; the
    // simulator's errors are in mSimulatorErrors.
    Session sync(const QStringList &options = {}, const std::function<void(const QString &)> &during = {});

    // kxsync-tool's output, run on this test's truth; a failure of the tool
    // fails the test.
    QByteArray syncTool(const QStringList &arguments) const;

    // Every handheld user's sync log, one after the other.
    QString syncLogText() const;

    // The handheld user's name in the simulator's profile.
    QString handheldUserName() const;

    // How handheld-sim reaches the desktop: "--connect" to the monitor's
    // port unless a test gives other link options (such as "--bluetooth").
    QStringList mLinkArguments;
    QTemporaryDir mHome;
    QString mHandheld;
    quint16 mPort = 0;
    QProcess mMonitor;
    QByteArray mSimulatorErrors;
    int mSyncs = 0;
    // Whether each sync expects the main application to have quit 30 s
    // after the session.
    bool mExpectApplicationQuits = true;
};

} // namespace HotSyncTest
