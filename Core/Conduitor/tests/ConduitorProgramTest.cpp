// The Conduitor program itself, against the fake monitor and a fake main
// application on the test's bus.

#include "ConduitorFixture.h"

#include "SyncManager.h"
#include "UserManager.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

// Runs the built Conduitor program as a child process and judges it from outside: by its exit
// code, its printed output and the calls that reach the fakes, which live in the test process. A
// test scripts the fakes first, calls runProgram, which blocks until the child ends, and then
// reads the fakes' counters. After a whole sync the user's log file is looked up through
// UserManager and decoded by readUtf16.
QString readUtf16(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // FF FE marks little-endian UTF-16. The text starts two bytes in and is counted in 16-bit
    // units, so a file of 10 bytes gives 4 units. A file without the mark reads as empty, and the
    // contains checks then fail.
    if (bytes.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    return {};
}

class ConduitorProgramTest : public ConduitorTest
{
protected:
    // Returns the exit code, or -1 when the program crashed, so a crash can't pass for an ordinary
    // error exit of 1.
    int runProgram(const QStringList &arguments, QByteArray *output = nullptr, const QString &busAddress = {})
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child is a separate process, so the scale has to reach it through its environment;
        // the figure is the one the fixture uses.
        environment.insert(QStringLiteral("CORVANE_TIMING_SCALE"), QStringLiteral("0.05"));
        // A null address, the default, leaves the child on the bus this test process inherited.
        if (!busAddress.isNull())
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(CONDUITOR_PROGRAM), arguments);
        EXPECT_TRUE(program.waitForFinished(60000)) << "Conduitor did not end";
        if (output)
            *output = program.readAllStandardOutput() + program.readAllStandardError();
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }
};

TEST_F(ConduitorProgramTest, runsAWholeSyncAndEndsTheSession)
{
    ASSERT_TRUE(mainApp.start());
    EXPECT_EQ(runProgram({}), 0);

    EXPECT_EQ(mainApp.count(QStringLiteral("startSync")), 1);
    EXPECT_EQ(mainApp.count(QStringLiteral("endSync:conduitMessage:")), 1);
    // Once, at the end, and in the form that tells the handheld how it ended.
    EXPECT_EQ(monitor.count("stopSyncWithStatus:"), 1);
    EXPECT_EQ(monitor.count("stopSync"), 0);
    EXPECT_GE(monitor.count("writeUserID:"), 1);

    // The child worked on the users in its own process. Dropping this process's manager makes
    // defaultManager give a new one instead of one set up before the sync.
    UserManager::releaseManager();
    UserManager *users = UserManager::defaultManager();
    uint32_t id = 0;
    ASSERT_EQ(users->getIDFromName(QStringLiteral("Ada Lovelace"), &id), 0);
    QString logPath;
    ASSERT_EQ(users->copyPathToLogString(id, &logPath), 0);
    const QString syncLog = readUtf16(logPath);
    EXPECT_TRUE(syncLog.contains(QLatin1String("Sync starting at "))) << qPrintable(syncLog);
    EXPECT_TRUE(syncLog.contains(QLatin1String("Sync completed successfully at "))) << qPrintable(syncLog);
}

TEST_F(ConduitorProgramTest, busyMainApplicationEndsTheProgramWithoutASync)
{
    ASSERT_TRUE(mainApp.start());
    mainApp.busy = true;
    EXPECT_EQ(runProgram({}), 0);

    EXPECT_EQ(mainApp.count(QStringLiteral("startSync")), 0);
    EXPECT_GE(monitor.count("stopSync"), 1);
    // No read of the user ID shows that the program gave up before it looked at the handheld.
    EXPECT_EQ(monitor.count("readUserID:"), 0);
}

TEST_F(ConduitorProgramTest, commandLine)
{
    QByteArray output;
    EXPECT_EQ(runProgram({QStringLiteral("--help")}, &output), 0);
    EXPECT_TRUE(output.contains("HotSync")) << output.constData();
    EXPECT_EQ(runProgram({QStringLiteral("surplus")}, &output), 1);
    EXPECT_TRUE(output.contains("unexpected argument")) << output.constData();
}

// No bus: a message and the end, with no main application started.
TEST_F(ConduitorProgramTest, withoutASessionBusItEndsWithAMessage)
{
    QByteArray output;
    EXPECT_EQ(runProgram({}, &output, QStringLiteral("unix:path=/nonexistent/corvane-test-bus")), 1);
    EXPECT_TRUE(output.contains("no session bus")) << output.constData();
    EXPECT_EQ(mainApp.count(QStringLiteral("startSync")), 0);
}

} // namespace
