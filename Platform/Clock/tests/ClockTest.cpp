/*
 * Checks ticks, wall time, zones, delay scaling and the event loop with hardly any real waiting. A
 * TestClock installed through ScopedClock replaces the system's time, ScopedScale shortens delays,
 * and the zone cache gets a counting reader and invented monotonic times. The scoped objects
 * restore the clock, factor or TZ even when an ASSERT leaves a test early, so one test does not
 * disturb the next. The environment's factor is read once per process, so that test starts a
 * separate program for each value.
 */
#include "Clock.h"
#include "EventLoop.h"
#include "SystemTimeZone.h"
#include "TestClock.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Kx;
using namespace std::chrono_literals;

TEST(Clock, ticksAreSixtiethsOfTheMonotonicTime)
{
    // 16,666,666 ns times 60 falls just short of a full second and gives 0; one nanosecond more
    // gives tick 1. For the wrap, 71,582,788 s make 4,294,967,280 ticks, and the added 266,666,667
    // ns make 16 more, exactly 2^32.
    const struct {
        std::chrono::nanoseconds time;
        quint32 ticks;
    } cases[] = {
        {0ns, 0},
        {16'666'666ns, 0},
        {16'666'667ns, 1},
        {1s, 60},
        {5s + 500ms, 330},
        // 2^32 ticks later the count starts again.
        {std::chrono::seconds(71'582'788) + 266'666'667ns, 0},
        {std::chrono::seconds(71'582'788) + 250ms, 0xffffffffu},
        // Years of uptime must not overflow on the way.
        {std::chrono::hours(24 * 365 * 200), quint32(quint64(24) * 365 * 200 * 3600 * 60)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ticksFromMonotonicTime(c.time), c.ticks) << c.time.count() << " ns";
}

TEST(Clock, installedTestClockDrivesTicksWallTimeAndZone)
{
    const quint32 systemTicks = tickCount();
    TestClock testClock;
    {
        const ScopedClock installed(testClock);
        EXPECT_EQ(tickCount(), 0u);
        testClock.advanceTicks(300);
        EXPECT_EQ(tickCount(), 300u);
        for (int i = 0; i < 600; ++i)
            testClock.advanceTicks(1);
        EXPECT_EQ(tickCount(), 900u);
        // 300 + 600 ticks are 15 s, so the wall clock has moved on with the ticks from midnight.
        EXPECT_EQ(currentDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0, 15), QTimeZone::utc()));

        testClock.setCurrentDateTime(QDateTime(QDate(2007, 3, 4), QTime(23, 30), QTimeZone::utc()));
        testClock.setTimeZone(QTimeZone("Asia/Tokyo"));
        EXPECT_EQ(localTimeZone(), QTimeZone("Asia/Tokyo"));
        const QDateTime local = currentLocalDateTime();
        // Tokyo is nine hours ahead of UTC, so 23:30 on the 4th is 8:30 on the 5th.
        EXPECT_EQ(local.date(), QDate(2007, 3, 5));
        EXPECT_EQ(local.time(), QTime(8, 30));
        EXPECT_EQ(local.toUTC(), currentDateTime());
    }
    // The system clock is back: its count does not run backwards.
    EXPECT_GE(quint32(tickCount() - systemTicks), 0u);
    // 3600 ticks are one minute. Had the count gone backwards, the unsigned difference would be
    // huge and fail here.
    EXPECT_LT(quint32(tickCount() - systemTicks), 60u * 60u);
    EXPECT_EQ(localTimeZone(), QTimeZone::systemTimeZone());
}

TEST(Clock, unsignedTickDifferenceSurvivesTheWrap)
{
    TestClock testClock;
    const ScopedClock installed(testClock);
    // Starts 0x100 ticks before the wrap. Advancing by 0x200 leaves the counter at 0x100, and the
    // unsigned difference still gives 0x200.
    testClock.setTickCount(0xffffff00u);
    const quint32 before = tickCount();
    const QDateTime wallBefore = currentDateTime();
    testClock.advanceTicks(0x200);
    EXPECT_EQ(tickCount(), 0x100u);
    EXPECT_EQ(quint32(tickCount() - before), 0x200u);
    // Setting the counter is no passing of time.
    EXPECT_EQ(wallBefore, QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
}

// Sets TZ for the life of the object, then puts the previous value back.
class ScopedTz
{
public:
    explicit ScopedTz(const char *value) : mHad(qEnvironmentVariableIsSet("TZ")), mPrevious(qgetenv("TZ"))
    {
        qputenv("TZ", value);
    }
    ~ScopedTz()
    {
        if (mHad)
            qputenv("TZ", mPrevious);
        else
            qunsetenv("TZ");
    }

private:
    // Tells an unset TZ from an empty one, since qgetenv returns an empty array for both. Both
    // members are filled before the constructor's body overwrites the variable.
    bool mHad;
    QByteArray mPrevious;
};

TEST(SystemTimeZone, readsTheZoneAgainAfterASecondOrAChangeOfTz)
{
    const ScopedTz tz("Europe/Paris");
    int reads = 0;
    SystemTimeZone zone([&] {
        ++reads;
        // Answers Paris once and Tokyo from then on, which imitates a change of the system's zone
        // while TZ stays the same.
        return QTimeZone(reads == 1 ? "Europe/Paris" : "Asia/Tokyo");
    });
    const std::chrono::nanoseconds start = 100s;
    EXPECT_EQ(zone.zoneAt(start).id(), "Europe/Paris");
    EXPECT_EQ(zone.zoneAt(start + 999ms).id(), "Europe/Paris");
    EXPECT_EQ(reads, 1) << "read again within the second";
    // /etc/localtime changed: seen within a second.
    EXPECT_EQ(zone.zoneAt(start + 1s).id(), "Asia/Tokyo");
    EXPECT_EQ(reads, 2);
    // Only 500 ms after the last read, which took place at start + 1 s, so the cached zone is
    // used.
    EXPECT_EQ(zone.zoneAt(start + 1500ms).id(), "Asia/Tokyo");
    EXPECT_EQ(reads, 2);

    // A new TZ is seen at once.
    qputenv("TZ", "America/New_York");
    (void)zone.zoneAt(start + 1600ms);
    // Less than a second has passed since the last read, so only the changed TZ can have caused
    // this one.
    EXPECT_EQ(reads, 3);
    (void)zone.zoneAt(start + 1700ms);
    EXPECT_EQ(reads, 3);
}

TEST(Clock, systemLocalTimeFollowsAChangeOfZone)
{
    // A fixed January date keeps daylight saving time out of the expected offsets; New York would
    // be at -4 hours in summer.
    const QDateTime winter(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());
    struct {
        const char *tz;
        int offsetSeconds;
    } const cases[] = {{"Asia/Tokyo", 9 * 3600}, {"America/New_York", -5 * 3600}, {"UTC", 0}};
    for (const auto &c : cases) {
        // The new TZ makes the zone cache read again at once, so the cases need no pause between
        // them.
        const ScopedTz tz(c.tz);
        SCOPED_TRACE(c.tz);
        EXPECT_EQ(localTimeZone().offsetFromUtc(winter), c.offsetSeconds);
        EXPECT_EQ(currentLocalDateTime().timeZone(), localTimeZone());
    }
}

TEST(Timing, scaledDelaysShrinkButNeverVanish)
{
    // Holds only if CORVANE_TIMING_SCALE is unset or 1 in the environment the tests run in.
    EXPECT_EQ(Timing::scale(), 1.0);
    EXPECT_EQ(Timing::scaled(5000ms), 5000ms);
    {
        const Timing::ScopedScale fast(0.01);
        const struct {
            std::chrono::milliseconds delay, expected;
        } cases[] = {
            {5000ms, 50ms}, {2500ms, 25ms}, {10ms, 1ms}, {1ms, 1ms}, {0ms, 0ms}, {-1ms, -1ms},
        };
        for (const auto &c : cases)
            EXPECT_EQ(Timing::scaled(c.delay), c.expected) << c.delay.count() << " ms";
    }
    EXPECT_EQ(Timing::scaled(5000ms), 5000ms);
}

TEST(Timing, environmentSetsTheScaleOfAWholeProcess)
{
    // Values that are not positive numbers leave the delay at 1000 ms. A factor of 0.0001 would
    // give 0.1 ms, which is raised to 1.
    const struct {
        const char *value;
        const char *milliseconds;
    } cases[] = {
        {nullptr, "1000"}, {"0.25", "250"}, {"0.0001", "1"}, {"0", "1000"}, {"-2", "1000"}, {"fast", "1000"},
    };
    for (const auto &c : cases) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (c.value)
            environment.insert(QStringLiteral("CORVANE_TIMING_SCALE"), QString::fromLatin1(c.value));
        else
            environment.remove(QStringLiteral("CORVANE_TIMING_SCALE"));
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral(KX_TIMING_PROBE), {});
        ASSERT_TRUE(probe.waitForFinished(30'000)) << probe.errorString().toStdString();
        EXPECT_EQ(probe.readAllStandardOutput().trimmed().toStdString(), c.milliseconds)
            << (c.value ? c.value : "unset");
    }
}

TEST(Timing, sleepMovesATestClockOnInsteadOfBlocking)
{
    TestClock testClock;
    const ScopedClock installed(testClock);
    const auto realStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i)
        Timing::sleep(100ms);
    // 30 sleeps of 100 ms add up to 3 s, or 180 ticks. The limit of 2 s in real time below is
    // shorter than that, so sleeping for real would fail.
    EXPECT_EQ(testClock.monotonicTime(), 3s);
    EXPECT_EQ(tickCount(), 180u);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 2s);
}

TEST(EventLoop, passesDeliverQueuedWork)
{
    int calls = 0;
    // A queued call is only posted here and runs when the event loop next does, so the count is
    // still 0 on the next line.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ++calls; }, Qt::QueuedConnection);
    EXPECT_EQ(calls, 0);
    processEvents();
    EXPECT_EQ(calls, 1);

    const Timing::ScopedScale fast(0.01);
    bool fired = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [&] { fired = true; });
    // Runs for 10 ms in real time after scaling, which gives the zero timer its chance to fire.
    runEventLoopFor(1000ms);
    EXPECT_TRUE(fired);
    yieldThread();
}
