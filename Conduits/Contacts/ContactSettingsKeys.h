#pragma once

#include <QLatin1String>

// Keys of the contacts conduit's settings dictionary; an absent key means
// its default.
inline constexpr QLatin1String SyncPreferencesContactGroupKey("SyncPreferencesContactGroupKey");
inline constexpr QLatin1String SyncPreferencesContactAllGroupsKey("SyncPreferencesContactAllGroupsKey");
inline constexpr QLatin1String SyncPreferencesContactOverwriteKey("SyncPreferencesContactOverwriteKey");
inline constexpr QLatin1String kCvSyncPreferencesContactOverwriteAlwaysKey("kCvSyncPreferencesContactOverwriteAlwaysKey");
inline constexpr QLatin1String SyncPreferencesContactHandheldOverwritesKey("SyncPreferencesContactHandheldOverwritesKey");
inline constexpr QLatin1String SyncPreferencesContactForcePushAllRecordsKey("SyncPreferencesContactForcePushAllRecordsKey");
inline constexpr QLatin1String SyncPreferencesContactDefaultStateKey("SyncPreferencesContactDefaultStateKey");
inline constexpr QLatin1String SyncPreferencesContactUseDebugLogKey("SyncPreferencesContactUseDebugLogKey");

// Unfiled in the group list; no sync record carries it.
inline constexpr QLatin1String kContactUnfiledGroupIdentifier("com.kestrix.corvane.palmos.unfiled_group");
inline constexpr QLatin1String kContactConduitDomain("com.kestrix.corvane.palmos.syncservices.contacts");
inline constexpr QLatin1String kContactClientBase("com.kestrix.corvane.palmos.contacts");
