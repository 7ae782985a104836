/*
 * Turns pairs of decimal USB numbers into a nested map, then into a udev rule file.
 * deviceListFromPairs() takes text in only through usbNumber() and rebuilds the keys from the
 * parsed integers, so none of the caller's text reaches the rules. It has to succeed before
 * writeUdevRules() is called, which checks no numbers itself.
 */
#include "UdevRulesInstall.h"

#include "UdevRules.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace CorvaneRepair {

namespace {

// A decimal number of 1 to 65535 written plainly: digits only, no sign, no
// leading zero.
std::optional<uint> usbNumber(const QString &text)
{
    // Five digits are at most 99999, so toUInt() cannot overflow and 65536 is left to the range
    // test below. Refusing a leading zero refuses 0 itself too.
    if (text.isEmpty() || text.size() > 5 || text.startsWith(QLatin1Char('0')))
        return std::nullopt;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const uint value = text.toUInt();
    return value >= 1 && value <= 65535 ? std::optional<uint>(value) : std::nullopt;
}

} // namespace

std::optional<QVariantMap> deviceListFromPairs(const QStringList &pairs, QString *error)
{
    if (pairs.isEmpty()) {
        *error = QStringLiteral("no handheld in the list");
        return std::nullopt;
    }
    QVariantMap vendors;
    for (const QString &pair : pairs) {
        const QStringList parts = pair.split(QLatin1Char(':'));
        const std::optional<uint> vendor = parts.size() == 2 ? usbNumber(parts[0]) : std::nullopt;
        const std::optional<uint> product = parts.size() == 2 ? usbNumber(parts[1]) : std::nullopt;
        if (!vendor || !product) {
            *error = QStringLiteral("\"%1\" is not a vendor and product pair (VENDOR:PRODUCT, 1 to 65535)").arg(pair);
            return std::nullopt;
        }
        // toMap() gives a copy, so the vendor's products are fetched, extended and put back.
        // 2281:2 and 2281:3 end as one vendor with two products; a repeated pair only replaces its
        // own entry.
        QVariantMap products = vendors.value(QString::number(*vendor)).toMap();
        products.insert(QString::number(*product), QVariantMap());
        vendors.insert(QString::number(*vendor), products);
    }
    return QVariantMap{{QStringLiteral("PalmOSDevices"), vendors}};
}

bool writeUdevRules(const QString &folder, const QVariantMap &deviceList, QString *error)
{
    if (!QDir(folder).exists()) {
        *error = QStringLiteral("%1 does not exist").arg(folder);
        return false;
    }
    QSaveFile file(QDir(folder).filePath(QLatin1String(kUdevRulesFile)));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    QString rules = udevRulesForDeviceList(deviceList);
    rules.replace(QStringLiteral("Generated from\n# DeviceList.plist when Corvane is built."),
                  QStringLiteral("Installed from\n# an updated device list; overrides the packaged rule."));
    file.write(rules.toUtf8());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    // QSaveFile remembers a failed write(), so that shows here too: commit() returns false and the
    // file already in place stays.
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace CorvaneRepair
