/*
 * Checks that a name has a single owner: the first claim becomes primary, a later one becomes
 * secondary and forwards its arguments, which the primary emits as a signal. All instances live in
 * the test process and talk over a private session bus.
 */
#include "SingleInstance.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <thread>

namespace {

class SingleInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon"; }
};

} // namespace

TEST_F(SingleInstanceTest, secondInstanceHandsItsArgumentsToTheFirst)
{
    const QString name = QStringLiteral("com.kestrix.test.single.first");
    Kx::SingleInstance first(name);
    ASSERT_EQ(first.claim(), Kx::SingleInstance::Role::Primary);
    QList<QStringList> received;
    QObject::connect(&first, &Kx::SingleInstance::activated, [&](const QStringList &a) { received.append(a); });

    Kx::SingleInstance second(name);
    EXPECT_EQ(second.claim(), Kx::SingleInstance::Role::Secondary);
    // The owner serves from this thread, so the hand-over runs on another.
    std::atomic<int> forwarded = -1;
    std::thread caller([&] {
        forwarded = second.forward({QStringLiteral("--search-text"), QStringLiteral("a & b"), QStringLiteral("x")});
    });
    QElapsedTimer timer;
    timer.start();
    // -1 means that forward() has not returned; its result then reads as 0 or 1. The loop waits
    // for both the result and the signal, since either may be seen first, and gives up after ten
    // seconds.
    while ((forwarded == -1 || received.isEmpty()) && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    caller.join();
    EXPECT_EQ(forwarded, 1);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0], (QStringList{"--search-text", "a & b", "x"}));

    // Once the first leaves, the name is free again.
    first.stop();
    // "second" still exists here, but as a secondary it must not have taken the name over.
    Kx::SingleInstance third(name);
    EXPECT_EQ(third.claim(), Kx::SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, forwardWithoutAnOwnerFails)
{
    Kx::SingleInstance lonely(QStringLiteral("com.kestrix.test.single.nobody"));
    EXPECT_FALSE(lonely.forward({}, std::chrono::milliseconds(2000)));
}
