/*
 * Checks three pieces of display logic: translating Qt date formats to strftime ones and applying
 * them, splitting a raw contact name into last and first name, and centring text vertically in a
 * cell.
 */
#include "KxVerticallyCenteredTextCell.h"
#include "ViewerDateFormats.h"
#include "ViewerNames.h"

#include <gtest/gtest.h>

TEST(ViewerFormatsTest, strftimeFormats)
{
    EXPECT_EQ(ViewerDateFormats::strftimeFromQtFormat(QStringLiteral("M/d/yy")), QStringLiteral("%m/%d/%y"));
    EXPECT_EQ(ViewerDateFormats::strftimeFromQtFormat(QStringLiteral("h:mm:ss AP")), QStringLiteral("%I:%M:%S %p"));
    // The zone letter t is left out, together with the space before it.
    EXPECT_EQ(ViewerDateFormats::strftimeFromQtFormat(QStringLiteral("HH:mm:ss t")), QStringLiteral("%H:%M:%S"));
    EXPECT_EQ(ViewerDateFormats::strftimeFromQtFormat(QStringLiteral("dd.MM.yyyy")), QStringLiteral("%d.%m.%Y"));
    const QDateTime date(QDate(2026, 1, 9), QTime(7, 5, 3));
    EXPECT_EQ(ViewerDateFormats::formatDate(date, QStringLiteral("%Y-%m-%d %H:%M:%S %% %q")),
              QStringLiteral("2026-01-09 07:05:03 % %q"));
}

TEST(ViewerFormatsTest, rawNames)
{
    // A bracketed suffix is removed, then the last word becomes the last name. With the bracket in
    // front, the whole string stays the last name.
    const std::tuple<const char *, const char *, const char *> cases[] = {
        {"John Paul Smith (M)", "Smith", "John Paul"},
        {"John Paul Smith", "Smith", "John Paul"},
        {"Smith (M)", "Smith", nullptr},
        {"(M) Smith", "(M) Smith", nullptr},
        {"Smith", "Smith", nullptr},
    };
    for (const auto &[raw, last, first] : cases) {
        const QString l = ViewerNames::lastNameFromRawName(QString::fromLatin1(raw));
        EXPECT_EQ(l, QString::fromLatin1(last)) << raw;
        const QString f = ViewerNames::firstNameFromRawName(QString::fromLatin1(raw), l);
        EXPECT_EQ(f, first ? QString::fromLatin1(first) : QString()) << raw;
    }
}

TEST(ViewerFormatsTest, verticallyCenteredFrame)
{
    // The spare height is 30 - 14 = 16, so the top moves down 8 to 18 and the height becomes 30 -
    // 8 - 1 = 21. A text height of 0 moves nothing.
    EXPECT_EQ(KxVerticallyCenteredTextCell::centeredFrame(QRect(0, 10, 100, 30), 14), QRect(0, 18, 100, 21));
    EXPECT_EQ(KxVerticallyCenteredTextCell::centeredFrame(QRect(0, 10, 100, 30), 0), QRect(0, 10, 100, 29));
}
