#pragma once

// The 32-bit result codes of every handheld call; 0 is success. Codes the
// transport monitor passes through unmapped (the link library's own
// failures, such as 202 for a time-out) reach callers as they are.

#include <cstdint>

inline constexpr uint32_t kSyncErrNone = 0;
inline constexpr uint32_t kSyncErrMediaListing = 0x4001;      // photo importers' media listing failed
inline constexpr uint32_t kSyncErrPartialRead = 0x4002;       // more bytes remain; what came is valid
inline constexpr uint32_t kSyncErrNotFound = 0x4003;          // also a refused handle or an overlong list
inline constexpr uint32_t kSyncErrCannotOpen = 0x4004;
inline constexpr uint32_t kSyncErrRecordBusy = 0x4006;
inline constexpr uint32_t kSyncErrRecordDeleted = 0x4007;
inline constexpr uint32_t kSyncErrReadOnly = 0x4009;
inline constexpr uint32_t kSyncErrNoConnection = 0x400A;      // no manager, monitor, call lock or session
inline constexpr uint32_t kSyncErrAlreadyExists = 0x400B;
inline constexpr uint32_t kSyncErrDatabaseOpen = 0x400C;
inline constexpr uint32_t kSyncErrNoDatabaseOpen = 0x400D;
inline constexpr uint32_t kSyncErrNotSupported = 0x400E;
inline constexpr uint32_t kSyncErrWriteFailed = 0x400F;       // the handheld's log entry or clock
inline constexpr uint32_t kSyncErrBadArgWrapper = 0x4010;
inline constexpr uint32_t kSyncErrArgMissing = 0x4011;        // also a reply shorter than its fixed part
inline constexpr uint32_t kSyncErrOutOfMemory = 0x4013;
inline constexpr uint32_t kSyncErrOutOfSpace = 0x4014;
inline constexpr uint32_t kSyncErrSystem = 0x4015;
inline constexpr uint32_t kSyncErrDesktopOutOfMemory = 0x4016;
inline constexpr uint32_t kSyncErrBadParameter = 0x4017;      // also a request refused before sending
inline constexpr uint32_t kSyncErrLimitExceeded = 0x4018;
inline constexpr uint32_t kSyncErrTooManyOpenDatabases = 0x4403;
inline constexpr uint32_t kSyncErrCardFileSystemBase = 0x2A00; // + the card file system's error 1..255
inline constexpr uint32_t kSyncErrEndOfFile = 0x2A07;         // also past a card folder's last entry
inline constexpr uint32_t kSyncErrHandheldCancelled = 0x10004405;
inline constexpr uint32_t kSyncErrCancelled = 0x10004411;     // cancelled on the desktop
inline constexpr uint32_t kSyncErrUserRecord = 0x10006410;    // the handheld's user record
