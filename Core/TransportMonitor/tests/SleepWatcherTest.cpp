// The sleep watcher against a fake logind on the test's private bus.

#include "SleepWatcher.h"
#include "MonitorFixture.h"
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Answers Inhibit with the read end of a pipe whose write end it keeps, so
// the test sees the lock released when the watcher closes its copy.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    std::atomic<int> inhibits{0};
    QString lastWhat;
    QString lastMode;
    int pipeWrite = -1;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &, const QString &, const QString &mode)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return {};
        lastWhat = what;
        lastMode = mode;
        pipeWrite = fds[1];
        QDBusUnixFileDescriptor held(fds[0]);
        ::close(fds[0]);
        ++inhibits;
        return held;
    }
};

TEST(SleepWatcherTest, inhibitsSleepWhileHeldAndRelaysPrepareForSleep)
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty());
    QDBusConnection fakeBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-logind"));
    ASSERT_TRUE(fakeBus.isConnected());
    QThread thread;
    FakeLogind logind;
    logind.moveToThread(&thread);
    thread.start();
    ASSERT_TRUE(fakeBus.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(fakeBus.registerService(QStringLiteral("org.freedesktop.login1")));

    SleepWatcher watcher(QDBusConnection::sessionBus());
    ASSERT_TRUE(watcher.isActive());
    int sleeps = 0, wakes = 0;
    QObject::connect(&watcher, &SleepWatcher::systemWillSleep, [&] { ++sleeps; });
    QObject::connect(&watcher, &SleepWatcher::systemHasPoweredOn, [&] { ++wakes; });

    watcher.setSleepInhibited(true);
    EXPECT_TRUE(watcher.isSleepInhibited());
    EXPECT_EQ(logind.inhibits.load(), 1);
    EXPECT_EQ(logind.lastWhat, QStringLiteral("sleep"));
    EXPECT_EQ(logind.lastMode, QStringLiteral("block"));
    watcher.setSleepInhibited(true);
    EXPECT_EQ(logind.inhibits.load(), 1) << "one lock is enough";

    watcher.setSleepInhibited(false);
    EXPECT_FALSE(watcher.isSleepInhibited());
    // The fake keeps the write end; once every copy of the read end is
    // closed (the bus may drop its copies a moment later), a poll reports
    // the error condition.
    EXPECT_TRUE(MonitorFixture::waitFor(
        [&] {
            pollfd probe{logind.pipeWrite, POLLOUT, 0};
            return poll(&probe, 1, 0) == 1 && (probe.revents & POLLERR);
        },
        std::chrono::seconds(5)))
        << "the inhibitor was not released";
    ::close(logind.pipeWrite);

    for (bool start : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << start;
        ASSERT_TRUE(fakeBus.send(signal));
    }
    EXPECT_TRUE(MonitorFixture::waitFor([&] { return sleeps == 1 && wakes == 1; }, std::chrono::seconds(5)));

    fakeBus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    thread.quit();
    thread.wait();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
}

} // namespace

#include "SleepWatcherTest.moc"
