#pragma once

#include <QString>
#include <QVariantMap>

// The udev rules that let the console user open exactly the handhelds of a
// device list: one line per vendor and product pair of its "PalmOSDevices"
// (decimal keys, as the list keeps them), never a whole vendor.
QString udevRulesForDeviceList(const QVariantMap &deviceList);
