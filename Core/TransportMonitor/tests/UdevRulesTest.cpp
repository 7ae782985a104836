// The udev rules name each handheld of the device list by vendor and
// product, and nothing else of those vendors.

#include "PropertyList.h"
#include "UdevRules.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(UdevRules, oneRulePerVendorAndProductOfTheDeviceList)
{
    // Ids are decimal in the list and four hex digits in the rules: 2082 becomes 0822, 65 becomes
    // 0041, 1356 becomes 054c and 154 becomes 009a. The last two vendors must yield no rule: one
    // is not a number, and 70000 does not fit in 16 bits.
    const QVariantMap list{{QStringLiteral("PalmOSDevices"),
                            QVariantMap{{QStringLiteral("2082"), QVariantMap{{QStringLiteral("65"), QVariantMap{}},
                                                                             {QStringLiteral("3"), QVariantMap{}}}},
                                        {QStringLiteral("1356"), QVariantMap{{QStringLiteral("154"), QVariantMap{}}}},
                                        {QStringLiteral("not a number"), QVariantMap{{QStringLiteral("1"), QVariantMap{}}}},
                                        {QStringLiteral("70000"), QVariantMap{{QStringLiteral("1"), QVariantMap{}}}}}}};
    const QStringList lines = udevRulesForDeviceList(list).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList rules;
    // Comment lines are dropped, so their wording can change without breaking the test.
    for (const QString &line : lines)
        if (!line.startsWith(QLatin1Char('#')))
            rules << line;
    const QString prefix = QStringLiteral("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ");
    // The order is part of the expectation: vendors ascending, then products ascending within a
    // vendor.
    EXPECT_EQ(rules, (QStringList{
                         prefix + QStringLiteral("ATTR{idVendor}==\"054c\", ATTR{idProduct}==\"009a\", TAG+=\"uaccess\""),
                         prefix + QStringLiteral("ATTR{idVendor}==\"0822\", ATTR{idProduct}==\"0003\", TAG+=\"uaccess\""),
                         prefix + QStringLiteral("ATTR{idVendor}==\"0822\", ATTR{idProduct}==\"0041\", TAG+=\"uaccess\""),
                     }));
}

TEST(UdevRules, theBuiltInListGivesEveryHandheldItServesAndNoWholeVendor)
{
    const Kx::Result<QVariant> list = Kx::readPropertyListFile(QStringLiteral(BUILT_IN_DEVICE_LIST));
    ASSERT_TRUE(list);
    const QString rules = udevRulesForDeviceList(list.value().toMap());
    // Demands a vendor and a product in each rule, both as exactly four lowercase hex digits. A
    // rule for a whole vendor fails to match.
    const QRegularExpression rule(QStringLiteral("ATTR\\{idVendor\\}==\"([0-9a-f]{4})\", ATTR\\{idProduct\\}==\"([0-9a-f]{4})\""));
    int count = 0;
    for (const QString &line : rules.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const QRegularExpressionMatch match = rule.match(line);
        ASSERT_TRUE(match.hasMatch()) << "a rule without its product: " << qPrintable(line);
        ++count;
    }
    int products = 0;
    const QVariantMap vendors = list.value().toMap().value(QStringLiteral("PalmOSDevices")).toMap();
    for (const QVariant &vendor : vendors)
        products += int(vendor.toMap().size());
    // Products are counted from the list itself, so an entry that gives no rule, such as one with
    // an invalid id, fails here.
    EXPECT_EQ(count, products);
    // Keeps an empty list from passing as 0 equal to 0.
    EXPECT_GT(count, 0);
}

} // namespace
