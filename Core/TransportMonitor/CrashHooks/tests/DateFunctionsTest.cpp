/*
 * Checks that both conversions add or remove the 1904-to-1970 gap plus the zone's offset of the
 * moment, first under a scoped test clock and then with the system zone.
 */
#include "DateFunctions.h"

#include "Clock.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

constexpr uint32_t kSecondsFrom1904To1970 = 2082844800u;

TEST(DateFunctions, addTheZonesCurrentOffset)
{
    Kx::TestClock clock;
    // Etc zone names have the sign reversed, so GMT-1 lies one hour east of UTC: 0 becomes
    // 2082844800 + 3600 = 2082848400.
    clock.setTimeZone(QTimeZone(QByteArrayLiteral("Etc/GMT-1")));
    Kx::ScopedClock scoped(clock);
    EXPECT_EQ(UnixToMacDate(0), 2082848400u);
    for (const uint32_t value : {0u, 1u, 1000000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFF000u})
        EXPECT_EQ(MacToUnixDate(UnixToMacDate(value)), value) << value;
    EXPECT_EQ(UnixToMacDate(0xFFFFFFFFu), 0xFFFFFFFFu + 3600u + kSecondsFrom1904To1970) << "wraps at 32 bits";
}

TEST(DateFunctions, aWinterDateTakesTodaysSummerOffset)
{
    Kx::TestClock clock;
    clock.setTimeZone(QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    clock.setCurrentDateTime(QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC));
    Kx::ScopedClock scoped(clock);
    // Berlin is at UTC+1 in January, but the clock stands in July, so 7200 rather than 3600 is
    // expected.
    const uint32_t winter = uint32_t(QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC).toSecsSinceEpoch());
    EXPECT_EQ(UnixToMacDate(winter), winter + 7200u + kSecondsFrom1904To1970);
    EXPECT_EQ(MacToUnixDate(winter + 7200u + kSecondsFrom1904To1970), winter);
    EXPECT_EQ(currentGMTOffsetSeconds(), 7200);
}

TEST(DateFunctions, followTheSystemZoneWithoutATestClock)
{
    setenv("TZ", "Etc/GMT-1", 1);
    tzset();
    EXPECT_EQ(UnixToMacDate(0), 2082848400u);
}

} // namespace
