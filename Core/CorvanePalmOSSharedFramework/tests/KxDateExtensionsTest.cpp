/*
 * Converts between seconds and ISO 8601 duration texts, between Unix and handheld times, and
 * between dates and formatted text. A table of durations is run in both directions, while texts
 * that parse but would not be written that way have a test of their own. Time-zone dependence is
 * handled either by computing the expectation from the machine's present offset or by passing UTC
 * explicitly.
 */
#include "KxDateExtensions.h"

#include <gtest/gtest.h>

namespace {

struct DurationCase {
    int32_t seconds;
    const char *text;
};

class DurationTest : public ::testing::TestWithParam<DurationCase>
{
};

TEST_P(DurationTest, secondsAndTextRoundTrip)
{
    EXPECT_EQ(KxDateExtensions::ISO8601DurationFromSeconds(GetParam().seconds).toStdString(), GetParam().text);
    EXPECT_EQ(KxDateExtensions::secondsFromISO8601Duration(QLatin1String(GetParam().text)), GetParam().seconds);
}

// Fields that are zero are left out, except that 0 itself needs "PT0S". 90061 is 86400 + 3600 + 60
// + 1. The last case is the smallest int32_t, whose magnitude 2147483648 does not fit the type:
// 24855 days leave 11648 seconds, which is 3 h 14 min 8 s.
INSTANTIATE_TEST_SUITE_P(Values, DurationTest,
                         ::testing::Values(DurationCase{90061, "P1DT1H1M1S"}, DurationCase{3600, "PT1H"},
                                           DurationCase{86400, "P1D"}, DurationCase{-60, "-PT1M"},
                                           DurationCase{0, "PT0S"}, DurationCase{59, "PT59S"},
                                           DurationCase{3660, "PT1H1M"}, DurationCase{172800, "P2D"},
                                           DurationCase{-2147483647 - 1, "-P24855DT3H14M8S"}));

TEST(KxDateExtensionsTest, durationTextsThatAreNotRoundTrips)
{
    EXPECT_EQ(KxDateExtensions::secondsFromISO8601Duration(QStringLiteral("PT1H30M")), 5400);
    // The leading minus covers the whole duration: -(86400 + 7200) = -93600. Unsupported or
    // malformed texts below answer 0, which a caller cannot tell from a real zero duration.
    EXPECT_EQ(KxDateExtensions::secondsFromISO8601Duration(QStringLiteral("-P1DT2H")), -93600);
    EXPECT_EQ(KxDateExtensions::secondsFromISO8601Duration(QStringLiteral("P1Y")), 0);
    EXPECT_EQ(KxDateExtensions::secondsFromISO8601Duration(QStringLiteral("1D")), 0);
    EXPECT_EQ(KxDateExtensions::secondsFromISO8601Duration(QString()), 0);
    EXPECT_EQ(KxDateExtensions::secondsFromISO8601Duration(QStringLiteral("-")), 0);
    // Minutes also before "T".
    EXPECT_EQ(KxDateExtensions::secondsFromISO8601Duration(QStringLiteral("P2M")), 120);
    // A number too long for any field wraps instead of overflowing.
    (void)KxDateExtensions::secondsFromISO8601Duration(QStringLiteral("P99999999999999999999999999D"));
}

TEST(KxDateExtensionsTest, handheldTimesUseTheCurrentOffset)
{
    const int64_t offset = QDateTime::currentDateTime().offsetFromUtc();
    // Handheld times count local wall-clock seconds, so the zone offset is added to the epoch
    // constant. With an offset of 3600, Unix time 0 becomes the constant plus 3600. The offset is
    // today's, even for a date in 1970.
    const uint32_t epoch = uint32_t(int64_t(KxDateExtensions::kMacToUnixEpochSeconds) + offset);
    EXPECT_EQ(KxDateExtensions::dateWithMacDate(epoch).toSecsSinceEpoch(), 0);
    for (uint32_t unixTime : {0u, 1u, 1000000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(KxDateExtensions::MacToUnixDate(KxDateExtensions::UnixToMacDate(unixTime)), unixTime);
    }
    EXPECT_EQ(KxDateExtensions::UnixToMacDate(0), epoch);
}

TEST(KxDateExtensionsTest, comparisonIgnoresLessThanAMinute)
{
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC);
    using Order = KxDateExtensions::Order;
    // The tolerance works in both directions and ends just short of 60 seconds: 59.9 is still the
    // same, exactly 60 is not. Ascending means the second date is the later one.
    EXPECT_EQ(KxDateExtensions::compareDateWithSlop(base, base.addMSecs(59900)), Order::Same);
    EXPECT_EQ(KxDateExtensions::compareDateWithSlop(base, base.addMSecs(-59900)), Order::Same);
    EXPECT_EQ(KxDateExtensions::compareDateWithSlop(base, base.addSecs(60)), Order::Ascending);
    EXPECT_EQ(KxDateExtensions::compareDateWithSlop(base, base.addSecs(-60)), Order::Descending);
}

TEST(KxDateExtensionsTest, fixedFormatsRoundTripInAGivenZone)
{
    const QTimeZone utc = QTimeZone::utc();
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC);
    const QString text = KxDateExtensions::dateAsString(date, QStringLiteral("yyyy-MM-dd HH:mm:ss"), utc);
    EXPECT_EQ(text, QLatin1String("2001-09-09 01:46:40"));
    const auto parsed = KxDateExtensions::dateWithFormattedString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"), utc);
    // An unparsable text gives an empty optional, so the value is checked before it is
    // dereferenced.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->toSecsSinceEpoch(), 1000000000);
    EXPECT_FALSE(KxDateExtensions::dateWithFormattedString(QStringLiteral("not a date"),
                                                           QStringLiteral("yyyy-MM-dd"), utc));
}

} // namespace
