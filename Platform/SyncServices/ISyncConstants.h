#pragma once

#include <QLatin1String>

// Keys and names shared by every client of the sync engine. The strings are
// the constants' own names where no other value is fixed, so logs read the
// same on every side.

inline constexpr QLatin1String ISyncRecordEntityNameKey("com.apple.syncservices.RecordEntityName");
inline constexpr QLatin1String ISyncGlobalIdentifierPrefix("com.apple.syncservices:");

inline constexpr QLatin1String ISyncChangePropertyNameKey("ISyncChangePropertyNameKey");
inline constexpr QLatin1String ISyncChangePropertyValueKey("ISyncChangePropertyValueKey");
inline constexpr QLatin1String ISyncChangePropertyActionKey("ISyncChangePropertyActionKey");
inline constexpr QLatin1String ISyncChangePropertySet("ISyncChangePropertySet");
inline constexpr QLatin1String ISyncChangePropertyClear("ISyncChangePropertyClear");

inline constexpr QLatin1String ISyncInvalidRecordIdentifiersKey("ISyncInvalidRecordIdentifiersKey");
inline constexpr QLatin1String ISyncInvalidRecordReasonsKey("ISyncInvalidRecordReasonsKey");
inline constexpr QLatin1String ISyncInvalidRecordsKey("ISyncInvalidRecordsKey");
// Set (true) when the record holds a value the truth has no stored form for:
// that record fails, the session goes on.
inline constexpr QLatin1String ISyncInvalidRecordUnstorableKey("ISyncInvalidRecordUnstorableKey");

inline constexpr QLatin1String ISyncAvailabilityChangedNotification("com.kestrix.SyncServices.AvailabilityChanged");
inline constexpr QLatin1String ISyncTruthChangedNotification("com.kestrix.SyncServices.TruthChanged");
inline constexpr QLatin1String ISyncAlertNotification("com.kestrix.SyncServices.SyncAlert");

inline constexpr QLatin1String SyncInvalidRecordException("SyncInvalidRecordException");
inline constexpr QLatin1String SyncSessionStateException("SyncSessionStateException");
inline constexpr QLatin1String SyncInvalidArgumentException("SyncInvalidArgumentException");
inline constexpr QLatin1String SyncStorageException("SyncStorageException");
inline constexpr QLatin1String SchemaError("SchemaError");

enum ISyncChangeType { ISyncChangeTypeNone = 0, ISyncChangeTypeAdd = 1, ISyncChangeTypeModify = 2, ISyncChangeTypeDelete = 3 };

// Values of `lastSyncStatus`.
enum ISyncStatus {
    ISyncStatusRunning = 1,
    ISyncStatusSuccess = 2,
    ISyncStatusWarnings = 3,
    ISyncStatusCancelled = 5,
    ISyncStatusFailed = 6,
    ISyncStatusNever = 7,
};

enum class ISyncClientType { App, Device, Server, Peer };
