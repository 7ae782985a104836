/*
 * Checks that a list of dates kept in user defaults ignores fractions of a second, holds no
 * duplicates and is stored in ascending order.
 */
#include "KxCalltrailTexttrailFiltering.h"

#include "UserDefaults.h"

#include <gtest/gtest.h>

TEST(FilteringTest, datesCompareToTheSecondAndAreStoredSorted)
{
    Kx::UserDefaults defaults(QStringLiteral("com.kestrix.corvane.calltrail"));
    const QDateTime noon(QDate(2026, 3, 2), QTime(12, 0, 0), Qt::UTC);
    {
        KxCalltrailTexttrailFiltering list(&defaults);
        EXPECT_FALSE(list.isObjectInArray(noon));
        list.addObjectToArray(noon);
        list.addObjectToArray(noon.addSecs(-3600));
        // Falls in the same second as noon, so three additions leave two dates.
        list.addObjectToArray(noon.addMSecs(300));
        EXPECT_EQ(list.dates().size(), 2);
        EXPECT_TRUE(list.isObjectInArray(noon.addMSecs(999)));
        EXPECT_FALSE(list.isObjectInArray(noon.addSecs(1)));
        EXPECT_FALSE(list.isObjectInArray(QDateTime()));
    }
    const QVariantList stored = defaults.arrayForKey(QStringLiteral("LogFilteringArray"));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_LT(stored.at(0).toDateTime(), stored.at(1).toDateTime());
    // A second list on the same defaults must find noon, which proves it reads the stored dates.
    KxCalltrailTexttrailFiltering again(&defaults);
    EXPECT_TRUE(again.isObjectInArray(noon));
}
