/*
 * Checks the crash hooks from outside, with real processes. A helper program is crashed on purpose
 * and its exit status, log file and reporter start are examined; the hooks are also configured
 * inside the test process, and reporters are ended over process lists cut down to the test's own
 * children. Two tests share the crash log folder and plant the files they need there. What another
 * process brings about is polled for with a deadline or waited for, as its timing is open.
 */
#include "CrashHooks.h"
#include "CrashHooks_p.h"

#include "LogFunctions.h"

#include "Folders.h"
#include "ProcessHandle.h"
#include "ProcessList.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QString crashFolder()
{
    return Kx::folderPath(Kx::Folder::Logs) + QStringLiteral("/CrashReporter");
}

// ASSERT_TRUE needs a function returning void, and its failure leaves only this helper, not the
// calling test.
void makeFile(const QString &path, const QByteArray &bytes = "old")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

// A file that does not exist yet reads as empty, which lets the marker be polled before the
// reporter has made it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits for a condition another process brings about, up to ten seconds.
template <typename Condition>
bool eventually(Condition condition)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tried before the clock is looked at, so one that already holds passes
    // without a wait.
    while (!condition()) {
        if (timer.elapsed() > 10000)
            return false;
        QThread::msleep(20);
    }
    return true;
}

TEST(CrashHooks, aCrashLeavesOneLogAndStartsTheReporter)
{
    struct Case {
        const char *how;
        const char *signal;
    };
    // A reporter already runs, so the program does not start one as it
    // begins: the one start the stand-in notes comes from the crash.
    QProcess running;
    QProcessEnvironment staying = QProcessEnvironment::systemEnvironment();
    staying.insert(QStringLiteral("CRASHHOOKS_REPORTER_STAYS"), QStringLiteral("1"));
    running.setProcessEnvironment(staying);
    running.start(QStringLiteral(STAND_IN_REPORTER), {});
    ASSERT_TRUE(running.waitForStarted());
    // waitForStarted() does not show that the process list has the identifier yet. Running the
    // program before that would let it start a second reporter and spoil the count.
    ASSERT_TRUE(eventually([] {
        return !Kx::processesWithBundleIdentifier(QStringLiteral("com.kestrix.corvane.palmos.crashreporter")).isEmpty();
    }));

    for (const Case c : {Case{"segv", "SIGSEGV (11)"}, Case{"abort", "SIGABRT (6)"}}) {
        SCOPED_TRACE(c.how);
        // An empty folder for each case, so that the count of one below proves both the deletion
        // of the planted log and the writing of a new one.
        QDir(crashFolder()).removeRecursively();
        makeFile(crashFolder() + QStringLiteral("/Crashy_2020-01-01-000000_old.crash"));
        makeFile(crashFolder() + QStringLiteral("/Other_2020-01-01-000000_old.crash"));
        QTemporaryDir scratch;
        const QString marker = scratch.filePath(QStringLiteral("reporter-starts"));

        QProcess crashy;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The marker path travels from the program to the reporter, because the handler passes its
        // environ on to execve().
        environment.insert(QStringLiteral("CRASHHOOKS_MARKER"), marker);
        // The sanitizers' own reports would stand in for the program's crash.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_segv=0:handle_abort=0:detect_leaks=0"));
        crashy.setProcessEnvironment(environment);
        crashy.start(QStringLiteral(CRASHY_PROGRAM), {QString::fromLatin1(c.how)});
        ASSERT_TRUE(crashy.waitForFinished(30000));
        // The handler ends the process with _exit(255), so even a SIGSEGV appears as a normal
        // exit.
        EXPECT_EQ(crashy.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(crashy.exitCode(), 255);

        const QStringList logs = QDir(crashFolder()).entryList({QStringLiteral("Crashy_*")}, QDir::Files);
        ASSERT_EQ(logs.size(), 1) << qPrintable(logs.join(QLatin1Char(' ')));
        EXPECT_NE(logs.first(), QStringLiteral("Crashy_2020-01-01-000000_old.crash")) << "the old log of this program is deleted";
        // The time is six digits without separators, as in 2020-01-01-000000; the host part may be
        // any text but not empty.
        const QRegularExpression name(QStringLiteral("^Crashy_\\d{4}-\\d{2}-\\d{2}-\\d{6}_.+\\.crash$"));
        EXPECT_TRUE(name.match(logs.first()).hasMatch()) << qPrintable(logs.first());
        const QByteArray log = readAll(crashFolder() + QLatin1Char('/') + logs.first());
        EXPECT_TRUE(log.startsWith("Process:         Crashy [")) << log.constData();
        EXPECT_TRUE(log.contains(QByteArray("Exception Type:  ") + c.signal)) << log.constData();
        EXPECT_TRUE(log.contains("Identifier:      com.kestrix.corvane.test.crashy")) << log.constData();
        EXPECT_TRUE(QFileInfo::exists(crashFolder() + QStringLiteral("/Other_2020-01-01-000000_old.crash")))
            << "another program's log is kept";

        // The program ends without waiting for the reporter it forked, so the marker may be
        // written after waitForFinished() returned.
        EXPECT_TRUE(eventually([&] { return readAll(marker).count("started\n") == 1; }))
            << "reporter starts: " << readAll(marker).count("started\n");
    }
    running.kill();
    running.waitForFinished();
}

TEST(CrashHooks, withoutAReporterTheProgramGoesOnAndLogsIt)
{
    // This test program lies in no bundle, so there is no reporter to find.
    makeFile(crashFolder() + QStringLiteral("/KxCrashHooksTests_2020-01-01-000000_old.crash"));
    makeFile(crashFolder() + QStringLiteral("/KxCrashHooksTests.crash"));
    // Logging is on only around the call, so that the missing reporter's message reaches
    // CorvaneLog.txt.
    gLoggingEnabled = 1;
    configureCrashReporter();
    gLoggingEnabled = 0;
    EXPECT_FALSE(QFileInfo::exists(crashFolder() + QStringLiteral("/KxCrashHooksTests_2020-01-01-000000_old.crash")));
    EXPECT_TRUE(QFileInfo::exists(crashFolder() + QStringLiteral("/KxCrashHooksTests.crash")))
        << "a name without \"_\" is no crash log of this program";
    EXPECT_TRUE(readAll(Kx::folderPath(Kx::Folder::Logs) + QStringLiteral("/CorvaneLog.txt")).contains("crash reporter"));
    // A null new action makes sigaction() only report the handler in place.
    struct sigaction current{};
    sigaction(SIGSEGV, nullptr, &current);
    EXPECT_EQ(current.sa_handler, &Corvane_HandleCrashSignal);
}

TEST(CrashHooks, theReporterStaysWhileAnotherSuiteProgramRuns)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CRASHHOOKS_REPORTER_STAYS"), QStringLiteral("1"));

    QProcess reporter;
    reporter.setProcessEnvironment(environment);
    reporter.start(QStringLiteral(STAND_IN_REPORTER), {});
    ASSERT_TRUE(reporter.waitForStarted());

    // A program named as the main application is.
    QTemporaryDir scratch;
    const QString mainApplication = scratch.filePath(QStringLiteral("Corvane for Palm OS"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(STAND_IN_REPORTER), mainApplication));
    QProcess application;
    application.setProcessEnvironment(environment);
    application.start(mainApplication, {});
    ASSERT_TRUE(application.waitForStarted());

    // Other tests run the suite's real programs meanwhile: look only at ours.
    auto ours = [&] {
        // Listed afresh on each call, so the application is gone from the list after its end.
        QList<Kx::ProcessInfo> listed;
        for (const Kx::ProcessInfo &p : Kx::runningProcesses()) {
            if (p.pid == pid_t(reporter.processId()) || p.pid == pid_t(application.processId()))
                listed << p;
        }
        return listed;
    };
    // Were the reporter missing from the list, it would survive the next call for the wrong
    // reason.
    EXPECT_EQ(ours().size(), 2);
    terminateCrashReporterAmong(ours());
    const Kx::ProcessHandle handle = Kx::ProcessHandle::open(pid_t(reporter.processId()));
    ASSERT_TRUE(handle.isValid());
    // A SIGTERM sent by mistake gets 300 ms to take effect before the reporter counts as alive.
    EXPECT_FALSE(handle.waitForExit(std::chrono::milliseconds(300))) << "ended while the application runs";

    application.kill();
    // Waiting also reaps the child, which could otherwise remain in the process list as a zombie.
    ASSERT_TRUE(application.waitForFinished());
    terminateCrashReporterAmong(ours());
    EXPECT_TRUE(reporter.waitForFinished(10000)) << "the last program's end ends the reporter";
}

} // namespace

namespace {

TEST(CrashHooks, aProgramWithItsOwnNamesKeepsOnlyItsOwnReporter)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CRASHHOOKS_REPORTER_STAYS"), QStringLiteral("1"));
    QProcess reporter;
    reporter.setProcessEnvironment(environment);
    reporter.start(QStringLiteral(STAND_IN_REPORTER), {});
    ASSERT_TRUE(reporter.waitForStarted());
    QTemporaryDir scratch;
    const QString mainApplication = scratch.filePath(QStringLiteral("Corvane for Palm OS"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(STAND_IN_REPORTER), mainApplication));
    QProcess application;
    application.setProcessEnvironment(environment);
    application.start(mainApplication, {});
    ASSERT_TRUE(application.waitForStarted());

    const CrashReporterNames calltrail{QStringLiteral("Kestrix Calltrail Crash Reporter"),
                                       QStringLiteral("com.kestrix.corvane.calltrail.crashreporter"),
                                       QStringLiteral("com.kestrix.corvane.calltrail"),
                                       QStringLiteral("com.kestrix.corvane.calltrail.crashreporter"),
                                       {QStringLiteral("Calltrail")}};
    // The stand-in plays the viewer's reporter: listed under that name.
    auto listed = [&] {
        QList<Kx::ProcessInfo> processes;
        for (Kx::ProcessInfo p : Kx::runningProcesses()) {
            if (p.pid == pid_t(reporter.processId())) {
                p.commandName = calltrail.reporterName;
                p.bundleIdentifier.clear();
                processes << p;
            } else if (p.pid == pid_t(application.processId())) {
                processes << p;
            }
        }
        return processes;
    };
    ASSERT_EQ(listed().size(), 2);
    terminateCrashReporterAmong(listed());
    const Kx::ProcessHandle handle = Kx::ProcessHandle::open(pid_t(reporter.processId()));
    ASSERT_TRUE(handle.isValid());
    EXPECT_FALSE(handle.waitForExit(std::chrono::milliseconds(300))) << "the suite's names do not reach it";

    // calltrail keeps its reporter only for "Calltrail", so the listed main application does not
    // count and the name match sends SIGTERM.
    terminateCrashReporterAmong(listed(), calltrail);
    EXPECT_TRUE(reporter.waitForFinished(10000)) << "the suite's main application keeps no viewer reporter alive";
    application.kill();
    application.waitForFinished();
}

} // namespace
