/*
 * Checks how a process exit is reported through the exited signal: once for a child that ends
 * while watched, after which the watch is over, and also for a process that was gone before the
 * watcher was built. Id 0 gives no watch, only an error text. Reports are collected in a list
 * while waitUntil runs the event loop, so a test must connect before it waits.
 */
#include "ProcessExitWatcher.h"
#include "ProcessTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using Kx::Test::Child;
using Kx::Test::waitUntil;

TEST(ProcessExitWatcher, ReportsTheExitOfAChildOnce)
{
    Child child(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    const pid_t pid = child.pid();
    ASSERT_GT(pid, 0);
    Kx::ProcessExitWatcher watcher(pid);
    ASSERT_TRUE(watcher.isWatching()) << watcher.errorString().toStdString();
    QList<qint64> reported;
    QObject::connect(&watcher, &Kx::ProcessExitWatcher::exited, [&](qint64 pid) { reported.append(pid); });

    ::kill(pid, SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
    // More event-loop passes must not report it again.
    child.process().waitForFinished(5000);
    QCoreApplication::processEvents();
    EXPECT_EQ(reported, QList<qint64>{pid});
    EXPECT_FALSE(watcher.isWatching());
}

TEST(ProcessExitWatcher, AProcessAlreadyGoneIsReportedFromTheEventLoop)
{
    QProcess done;
    done.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(done.waitForStarted(5000));
    // Read before waitForFinished, because QProcess gives 0 as the id once the child has ended.
    const pid_t gone = pid_t(done.processId());
    ASSERT_TRUE(done.waitForFinished(5000));

    Kx::ProcessExitWatcher watcher(gone);
    QList<qint64> reported;
    QObject::connect(&watcher, &Kx::ProcessExitWatcher::exited, [&](qint64 p) { reported.append(p); });
    EXPECT_TRUE(reported.isEmpty()) << "reported before a connection could be made";
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
    EXPECT_EQ(reported.first(), qint64(gone));
}

TEST(ProcessExitWatcher, AnInvalidIdIsNotWatched)
{
    Kx::ProcessExitWatcher watcher(0);
    EXPECT_FALSE(watcher.isWatching());
    EXPECT_FALSE(watcher.errorString().isEmpty());
}

} // namespace
