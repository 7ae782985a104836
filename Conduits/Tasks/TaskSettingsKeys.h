/*
 * Names the entries of the tasks conduit's settings and two identifier strings, as inline
 * constants that all including sources share without allocating anything.
 */
#pragma once

#include <QLatin1String>

// Keys of the tasks conduit's settings dictionary; an absent key means its
// default.
inline constexpr QLatin1String SyncPreferencesTaskUseDebugLogKey("SyncPreferencesTaskUseDebugLogKey");
// Changing the text of a key detaches the values already stored under it: they are no longer
// found, and the default applies.
inline constexpr QLatin1String SyncPreferencesTaskOverwriteKey("SyncPreferencesTaskOverwriteKey");
// This text begins with "kCv" and its neighbours do not. A lookup needs the exact string, so the
// prefix must stay.
inline constexpr QLatin1String kCvSyncPreferencesTaskOverwriteAlwaysKey("kCvSyncPreferencesTaskOverwriteAlwaysKey");
inline constexpr QLatin1String SyncPreferencesTaskDefaultStateKey("SyncPreferencesTaskDefaultStateKey");
inline constexpr QLatin1String SyncPreferencesTaskDayRangeKey("SyncPreferencesTaskDayRangeKey");
inline constexpr QLatin1String SyncPreferencesTaskCalendarKey("SyncPreferencesTaskCalendarKey");
inline constexpr QLatin1String SyncPreferencesTaskFromDeviceCalendarKey("SyncPreferencesTaskFromDeviceCalendarKey");
inline constexpr QLatin1String SyncPreferencesTaskAllCalendarsKey("SyncPreferencesTaskAllCalendarsKey");
inline constexpr QLatin1String SyncPreferencesTaskHandheldOverwritesKey("SyncPreferencesTaskHandheldOverwritesKey");
inline constexpr QLatin1String SyncPreferencesTaskForcePushAllRecordsKey("SyncPreferencesTaskForcePushAllRecordsKey");

// The domain has a "syncservices" part that the client base below lacks, so one cannot be derived
// from the other by adding an ending.
inline constexpr QLatin1String kTaskConduitDomain("com.kestrix.corvane.palmos.syncservices.tasks");
inline constexpr QLatin1String kTaskClientBase("com.kestrix.corvane.palmos.tasks");
