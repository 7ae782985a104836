#pragma once

#include "SyncReminder.h"

#include <QString>

// Start-up and shutdown steps whose desktop counterparts have no meaning on
// Linux, or whose owners have not landed yet. Each is one place to fill in;
// here they do nothing, so the monitor never reaches a network address.
namespace StartupSteps {

// Whether the core framework is there (it is linked, so always).
bool isCoreFrameworkPresent();
// Another vendor's transport monitor holding the links: none on Linux.
void detectOtherTransportMonitor();
// The system sync tool's configuration repair: nothing to repair here.
void checkForSyncToolAndFix();
// Login items of the other vendor's monitor: none to remove.
void removeOtherMonitorLoginItems();
// The first-run device-list download from the host in the setting
// "device list host" (nothing when it is empty).
void downloadDeviceListIfNeeded();
// (Re)arms the process's sync reminder; 0 turns it off.
void setReminderTime(int days);
// How the reminder shows its alert: on the desktop through the running
// controller ("OK", and "OK & Don't Remind" for one handheld), in the debug
// log when there is no controller.
SyncReminder::AlertFunction reminderAlert();

// True when a network tool is missing, or is set-user-ID with group and
// other read and execute and at least one owner bit.
bool checkPrivsOnFile(const QString &path);
// checkPrivsOnFile for peerscribe, natarm and natdisarm in `folder`.
bool checkPrivsOnSetupSharing(const QString &folder);

} // namespace StartupSteps
