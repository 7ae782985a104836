/*
 * Checks, with a test clock in place of the real one, that the keep-alive progress sink calls its
 * yield function on the first message and then again only once six ticks have passed since the
 * last yield.
 */
#include "KxIndeterminantProgress.h"
#include "TestClock.h"
#include "_KeepConnectionAliveProgress.h"

#include <gtest/gtest.h>

namespace {

TEST(KeepConnectionAliveProgressTest, yieldsAtMostOncePerSixTicks)
{
    Kx::TestClock clock;
    Kx::ScopedClock installed(clock);
    clock.setTickCount(1000);
    int yields = 0;
    _KeepConnectionAliveProgress progress([&yields](uint16_t cycles) {
        EXPECT_EQ(cycles, 1);
        ++yields;
        return 0u;
    });
    KxIndeterminantProgress &sink = progress;

    sink.setMessage(QStringLiteral("first"));
    EXPECT_EQ(yields, 1);
    for (int i = 0; i < 100; ++i) {
        if (i == 50)
            clock.advanceTicks(5);
        sink.setMessage(QStringLiteral("more"));
    }
    EXPECT_EQ(yields, 1);
    // Five ticks so far plus this one make six.
    clock.advanceTicks(1);
    sink.setMessage(QStringLiteral("later"));
    EXPECT_EQ(yields, 2);
}

TEST(KeepConnectionAliveProgressTest, measuresAcrossTheTickCountWrapping)
{
    Kx::TestClock clock;
    Kx::ScopedClock installed(clock);
    // Adding 0x20 wraps the count from 0xFFFFFFF0 to 0x10, yet the unsigned difference is still 32
    // ticks, well over six.
    clock.setTickCount(0xFFFFFFF0u);
    int yields = 0;
    _KeepConnectionAliveProgress progress([&yields](uint16_t) {
        ++yields;
        return 0u;
    });
    progress.setMessage({});
    clock.advanceTicks(0x20);
    progress.setMessage({});
    EXPECT_EQ(yields, 2);
}

} // namespace
