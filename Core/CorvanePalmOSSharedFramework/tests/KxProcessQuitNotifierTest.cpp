/*
 * Runs the quit notifier against real child processes and checks what reaches its delegate, once
 * for each watch mode. The notifier waits on a thread of its own, so RecordingDelegate gathers
 * events under a lock and lets a test wait for them with a time limit. In each parameterised test
 * the delegate is declared before the notifier, so it is destroyed after it. The tests also reap
 * their children with waitpid, since an exited process stays a zombie until its parent does so.
 */
#include "KxProcessQuitNotifier.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

using Mode = KxProcessNotifier::WatchMode;

class RecordingDelegate : public KxProcessNotifierProtocol
{
public:
    void handleProcessNotifierEvent(KxKEvent event) override
    {
        std::lock_guard lock(mMutex);
        mEvents.push_back(event);
        mChanged.notify_all();
    }

    bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mMutex);
        // The predicate makes this return at once when enough events are already stored, so an
        // event that arrives before the wait is not lost; false means the time ran out.
        return mChanged.wait_for(lock, timeout, [&] { return mEvents.size() >= count; });
    }

    // Returns a copy made under the lock, so a test can inspect it while more events come in.
    std::vector<KxKEvent> events()
    {
        std::lock_guard lock(mMutex);
        return mEvents;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<KxKEvent> mEvents;
};

pid_t spawnSleep(const char *seconds)
{
    pid_t pid = 0;
    char sleepPath[] = "/bin/sleep";
    char *argv[] = {sleepPath, const_cast<char *>(seconds), nullptr};
    EXPECT_EQ(posix_spawn(&pid, sleepPath, nullptr, nullptr, argv, environ), 0);
    return pid;
}

class KxProcessQuitNotifierTest : public ::testing::TestWithParam<Mode>
{
};

TEST_P(KxProcessQuitNotifierTest, reportsAnExitOnceAndKeepsWaiting)
{
    RecordingDelegate delegate;
    const pid_t child = spawnSleep("0.2");
    auto notifier = KxProcessQuitNotifier::initWithProcessID(child, QStringLiteral("/bin/sleep"), &delegate, GetParam());
    ASSERT_TRUE(notifier);
    EXPECT_EQ(notifier->pid(), child);
    EXPECT_EQ(notifier->processPath(), QStringLiteral("/bin/sleep"));
    ASSERT_TRUE(delegate.waitForEvents(1, std::chrono::seconds(5)));
    // Another second and a half leaves room for a second report, which must
    // not come.
    EXPECT_FALSE(delegate.waitForEvents(2, std::chrono::milliseconds(1500)));
    const auto events = delegate.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ident, uint32_t(child));
    EXPECT_EQ(events[0].filter, kKEventFilterProc);
    EXPECT_EQ(events[0].flags, kKEventAdd | kKEventClear);
    EXPECT_EQ(events[0].fflags & kKEventNoteExit, kKEventNoteExit);
    EXPECT_EQ(events[0].udata, notifier.get());
    // One reported exit does not end the watching thread; it runs until the notifier is released.
    EXPECT_TRUE(notifier->isThreadRunning());

    QElapsedTimer released;
    released.start();
    notifier.reset();
    EXPECT_LT(released.elapsed(), 1500);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
}

TEST_P(KxProcessQuitNotifierTest, processReapedBeforeWatchingIsReportedAtOnce)
{
    const pid_t child = spawnSleep("0");
    int status = 0;
    // Reaping here removes the process entirely, so the notifier starts with a pid that no longer
    // exists and must report an exit without having seen one.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    RecordingDelegate delegate;
    auto notifier = KxProcessQuitNotifier::initWithProcessID(child, &delegate, GetParam());
    ASSERT_TRUE(notifier);
    ASSERT_TRUE(delegate.waitForEvents(1, std::chrono::seconds(5)));
    EXPECT_EQ(delegate.events()[0].fflags, kKEventNoteExit);
    EXPECT_EQ(delegate.events()[0].ident, uint32_t(child));
}

TEST_P(KxProcessQuitNotifierTest, releaseWhileWaitingEndsTheThreadPromptly)
{
    RecordingDelegate delegate;
    // Thirty seconds far outlasts the test, so a release that waited for the child to exit would
    // break the 1500 ms limit.
    const pid_t child = spawnSleep("30");
    auto notifier = KxProcessQuitNotifier::initWithProcessID(child, &delegate, GetParam());
    ASSERT_TRUE(notifier);
    QElapsedTimer released;
    released.start();
    notifier.reset();
    EXPECT_LT(released.elapsed(), 1500);
    EXPECT_TRUE(delegate.events().empty());
    kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
}

INSTANTIATE_TEST_SUITE_P(Modes, KxProcessQuitNotifierTest, ::testing::Values(Mode::Descriptor, Mode::Poll),
                         [](const auto &info) { return info.param == Mode::Descriptor ? "descriptor" : "poll"; });

TEST(KxProcessQuitNotifierCreationTest, needsADelegateAndAProcess)
{
    RecordingDelegate delegate;
    EXPECT_FALSE(KxProcessQuitNotifier::initWithProcessID(getpid(), nullptr));
    EXPECT_FALSE(KxProcessQuitNotifier::initWithProcessID(0, &delegate));
}

} // namespace
