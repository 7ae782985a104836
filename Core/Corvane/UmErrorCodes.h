#pragma once

// Result codes of the user manager and the Um functions; 0 is success.

#include <cstdint>

inline constexpr int32_t kUmErrNone = 0;
inline constexpr int32_t kUmErrNotSupported = -43;
inline constexpr int32_t kUmErrBadArgument = -50;       // missing or empty argument, or a path that names no folder
inline constexpr int32_t kUmErrEmptyName = -71000;
inline constexpr int32_t kUmErrInUse = -71001;          // the user name or user ID is taken
inline constexpr int32_t kUmErrIndexOutOfRange = -71006;
inline constexpr int32_t kUmErrNoFolder = -71009;
inline constexpr int32_t kUmErrUnknownUser = -71010;    // also a missing value that has no default
inline constexpr int32_t kUmErrMoveFailed = -71011;
inline constexpr int32_t kUmErrNoUserList = -71013;
inline constexpr int32_t kUmErrNoEntry = -71014;        // no such entry or value for the user or conduit
inline constexpr int32_t kUmErrNoPassword = -71015;
inline constexpr int32_t kUmErrWrongPassword = -71016;
inline constexpr int32_t kUmErrNoSlot = -71019;
