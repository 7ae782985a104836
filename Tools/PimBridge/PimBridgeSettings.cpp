/*
 * Fills a new settings object from the preferences domain on each call and keeps nothing between
 * calls.
 */
#include "PimBridgeSettings.h"

#include "UserDefaults.h"

PimBridgeSettings PimBridgeSettings::read()
{
    Kx::UserDefaults defaults{QLatin1String(kDomain)};
    PimBridgeSettings s;
    const QVariant enabled = defaults.objectForKey(QLatin1String(kEnabledKey));
    // A missing key has no valid value and counts as on; only a key that is present is read as a
    // boolean.
    s.enabled = !enabled.isValid() || defaults.boolForKey(QLatin1String(kEnabledKey));
    s.sources.addressBook = defaults.stringForKey(QLatin1String(kAddressBookKey));
    s.sources.calendar = defaults.stringForKey(QLatin1String(kCalendarKey));
    s.sources.taskList = defaults.stringForKey(QLatin1String(kTaskListKey));
    return s;
}
