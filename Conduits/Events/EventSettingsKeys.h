/*
 * Holds the events conduit's setting keys and its two identifying names as compile-time strings. A
 * changed spelling would no longer match a value stored under the old one, and the setting would
 * silently fall back to its default.
 */
#pragma once

#include <QLatin1String>

// Keys of the events conduit's settings dictionary; an absent key means its
// default.
inline constexpr QLatin1String SyncPreferencesEventUseDebugLogKey("SyncPreferencesEventUseDebugLogKey");
inline constexpr QLatin1String SyncPreferencesEventOverwriteKey("SyncPreferencesEventOverwriteKey");
// Unlike its neighbours, the text of this key itself starts with kCv, so it cannot be derived from
// their pattern.
inline constexpr QLatin1String kCvSyncPreferencesEventOverwriteAlwaysKey("kCvSyncPreferencesEventOverwriteAlwaysKey");
inline constexpr QLatin1String SyncPreferencesEventDefaultStateKey("SyncPreferencesEventDefaultStateKey");
inline constexpr QLatin1String SyncPreferencesEventDayRangeKey("SyncPreferencesEventDayRangeKey");
inline constexpr QLatin1String SyncPreferencesEventCalendarKey("SyncPreferencesEventCalendarKey");
inline constexpr QLatin1String SyncPreferencesEventFromDeviceCalendarKey("SyncPreferencesEventFromDeviceCalendarKey");
inline constexpr QLatin1String SyncPreferencesEventAllCalendarsKey("SyncPreferencesEventAllCalendarsKey");
inline constexpr QLatin1String SyncPreferencesEventHandheldOverwritesKey("SyncPreferencesEventHandheldOverwritesKey");
inline constexpr QLatin1String SyncPreferencesEventForcePushAllRecordsKey("SyncPreferencesEventForcePushAllRecordsKey");
inline constexpr QLatin1String SyncPreferencesUseTimeZone("SyncPreferencesUseTimeZone");

// The domain has a syncservices part that the client base lacks; neither can replace the other.
inline constexpr QLatin1String kEventConduitDomain("com.kestrix.corvane.palmos.syncservices.events");
inline constexpr QLatin1String kEventClientBase("com.kestrix.corvane.palmos.events");
