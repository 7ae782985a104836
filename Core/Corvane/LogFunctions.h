#pragma once

// The debug log and the kit's sync-log calls as C functions.
//
// The debug log is "CorvaneLog.txt" in the Logs folder, one UTF-8 line per
// message: "[<program>] <HH:MM:SS>: <message>\n". Nothing is written, and
// no folder is made, while gLoggingEnabled is 0. Lines of several programs
// interleave whole; a file past 4,096,000 bytes is moved to
// "CorvaneLog.txt.old" before the next line.

#include "CvReferences.h"

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
#include <atomic>

extern "C" {

// Debug logging on; verbose debug logging on. Both start at 0 and change
// only through LogManagerSetupLogging. C sees them as plain bytes.
extern std::atomic<uint8_t> gLoggingEnabled;
extern std::atomic<uint8_t> gVerboseLoggingEnabled;
#else
extern uint8_t gLoggingEnabled;
extern uint8_t gVerboseLoggingEnabled;
#endif

// Clears both flags, then sets them from the user manager's logging
// settings. Each program calls it at start-up, and again after the user
// changed those settings.
void LogManagerSetupLogging(void);

// printf-style debug-log lines (UTF-8 format and text). Log and LogV write
// while gLoggingEnabled is set; LogDebug also needs gVerboseLoggingEnabled.
void Log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogV(const char *format, va_list arguments) __attribute__((format(printf, 1, 0)));
void LogDebug(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Appends an entry to the current handheld user's sync log with the kit's
// activity code (every code but -1, 19, 20 and 24 counts as a warning of
// the running conduit), with a time stamp when `timeStamp` is non-zero.
// Only Conduitor and Archbridge write; elsewhere nothing happens. Answers 0.
int32_t LogAddEntry(const char *entry, int32_t activity, uint8_t timeStamp);
int32_t LogAddEntryAsCFStringRef(CvStringRef entry, int32_t activity, uint8_t timeStamp);

#ifdef __cplusplus
} // extern "C"
#endif
