/*
 * Turns the vendor and product keys of a device list into udev rule text. The decimal keys are
 * parsed by usbID(), gathered as pairs, sorted and freed of duplicates, then written in
 * hexadecimal by hex4(). Keys that are no valid id are left out silently, and a bad vendor key
 * takes its products with it.
 */
#include "UdevRules.h"

#include <QList>
#include <QPair>

#include <algorithm>

namespace {

// A decimal key of 1 to 0xFFFF; 0 for anything else.
uint16_t usbID(const QString &key)
{
    bool ok = false;
    const uint value = key.toUInt(&ok, 10);
    return ok && value > 0 && value <= 0xFFFF ? uint16_t(value) : 0;
}

// Four lower-case digits with leading zeros, the form sysfs shows and the rule compares as text:
// 2096 becomes "0830".
QString hex4(uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

QString udevRulesForDeviceList(const QVariantMap &deviceList)
{
    QList<QPair<uint16_t, uint16_t>> pairs;
    const QVariantMap vendors = deviceList.value(QStringLiteral("PalmOSDevices")).toMap();
    for (auto vendor = vendors.constBegin(); vendor != vendors.constEnd(); ++vendor) {
        const uint16_t vendorID = usbID(vendor.key());
        if (vendorID == 0)
            continue;
        const QVariantMap products = vendor.value().toMap();
        for (auto product = products.constBegin(); product != products.constEnd(); ++product)
            if (const uint16_t productID = usbID(product.key()))
                pairs.append({vendorID, productID});
    }
    // Sorted first because std::unique() drops only neighbours. Keys such as "2096" and "02096"
    // parse to the same id and would give the same rule twice.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

    QString rules = QStringLiteral("# Corvane: the console user may open the Palm OS handhelds of the built-in\n"
                                   "# device list, and no other device of their vendors. Generated from\n"
                                   "# DeviceList.plist when Corvane is built.\n");
    for (const auto &[vendorID, productID] : std::as_const(pairs))
        rules += QStringLiteral("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%1\", "
                                "ATTR{idProduct}==\"%2\", TAG+=\"uaccess\"\n")
                     .arg(hex4(vendorID), hex4(productID));
    return rules;
}
