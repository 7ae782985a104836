/*
 * Checks how phone numbers are fitted into patterns in which each # takes one digit. The cases
 * cover a single pattern, the choice among several patterns, the patterns found by default, and
 * the reduced form used to compare senders. A number that does not fit gives a null string.
 */
#include "PhoneNumberFormatter.h"

#include "ViewerNumbers.h"

#include <gtest/gtest.h>

TEST(PhoneNumberFormatterTest, oneFormat)
{
    const QString f = QStringLiteral("(###) ###-####");
    // Existing punctuation is dropped before the ten digits fill the ten places. Six or eleven
    // digits do not fit, nor does a letter among the digits, but a trailing x12 is carried over
    // behind the result.
    const std::pair<const char *, const char *> cases[] = {
        {"5551234567", "(555) 123-4567"},
        {"555-123-4567", "(555) 123-4567"},
        {"(555) 123-4567", "(555) 123-4567"},
        {"555123", nullptr},
        {"15551234567", nullptr},
        {"5551234567 x12", "(555) 123-4567 x12"},
        {"555a234567", nullptr},
        {"", nullptr},
    };
    for (const auto &[number, expected] : cases) {
        const QString result = PhoneNumberFormatter::format(QString::fromLatin1(number), f);
        if (expected)
            EXPECT_EQ(result, QString::fromLatin1(expected)) << number;
        else
            EXPECT_TRUE(result.isNull()) << number << " gave " << result.toStdString();
    }
    EXPECT_TRUE(PhoneNumberFormatter::format(QString(51, QLatin1Char('5')), QString(60, QLatin1Char('#'))).isNull());
}

TEST(PhoneNumberFormatterTest, shortestResultWinsAndTheFirstOnEqualLength)
{
    const PhoneNumberFormatter formatter({QStringLiteral("###-####"), QStringLiteral("(###) ###-####")});
    EXPECT_EQ(formatter.formatLikeAddressBook(QStringLiteral("5551234")), QStringLiteral("555-1234"));
    EXPECT_EQ(formatter.formatLikeAddressBook(QStringLiteral("5551234567")), QStringLiteral("(555) 123-4567"));

    // The first two patterns both give 12 characters and the third gives 14, so the tie goes to
    // the one listed first.
    const PhoneNumberFormatter twoFit({QStringLiteral("### ### ####"), QStringLiteral("###.###.####"),
                                       QStringLiteral("(###) ###-####")});
    EXPECT_EQ(twoFit.formatLikeAddressBook(QStringLiteral("5551234567")), QStringLiteral("555 123 4567"));
    EXPECT_TRUE(PhoneNumberFormatter(QStringList()).formatLikeAddressBook(QStringLiteral("5551234567")).isNull());
}

TEST(PhoneNumberFormatterTest, formatsComeFromTheAddressBookDomain)
{
    EXPECT_TRUE(PhoneNumberFormatter().formats().isEmpty()) << "absent on this desktop";
}

TEST(PhoneNumberFormatterTest, senderComparisonForm)
{
    // A leading 1 is dropped even when nothing else is left.
    EXPECT_EQ(ViewerNumbers::numberForCompare(QStringLiteral("1"), false), QString(QLatin1String("")));
    EXPECT_EQ(ViewerNumbers::numberForCompare(QStringLiteral("1-555-123-4567"), false), QStringLiteral("5551234567"));
    EXPECT_EQ(ViewerNumbers::numberForCompare(QStringLiteral("*67 555"), false), QStringLiteral("67555"));
}
