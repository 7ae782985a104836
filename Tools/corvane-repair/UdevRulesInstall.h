#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The handhelds' udev rule as the repair helper installs it after a
// device-list update: only rules generated from validated numbers, never
// text from the downloaded list.
namespace CorvaneRepair {

inline constexpr char kUdevRulesFolder[] = "/etc/udev/rules.d";
inline constexpr char kUdevRulesFile[] = "60-corvane-handhelds.rules";

// The list "VENDOR:PRODUCT ..." (decimal numbers 1 to 65535 each) as a
// device list's "PalmOSDevices"; nothing, with `error` saying why, when any
// entry is malformed or the list is empty.
std::optional<QVariantMap> deviceListFromPairs(const QStringList &pairs, QString *error);

// Writes the rule file for the list into `folder` atomically (0644), in
// place of the one there. False with `error` when it cannot.
bool writeUdevRules(const QString &folder, const QVariantMap &deviceList, QString *error);

} // namespace CorvaneRepair
