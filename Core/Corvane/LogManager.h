#pragma once

#include "Format.h"

#include <QString>

#include <atomic>
#include <cstdint>

// The log manager: the per-handheld-user sync log, the warning count of
// the running conduit, and the debug log for C++ code.
//
// The sync log is "Sync Log" in the handheld user's folder, UTF-16 with a
// byte-order mark at its start. A new file gets this machine's order; an
// entry appended to an existing file follows the file's mark (little-endian
// after FF FE, big-endian after FE FF, this machine's order without one).
// Only Conduitor and Archbridge write it; in any other program the entry
// calls do nothing (and do not count). A file past 4,096,000 bytes is moved
// to "Sync Log.old" before the next entry. Errors are not reported.
//
// Thread-safe. The shared instance lives until releaseManager().
class LogManager
{
public:
    // The shared instance, made on first use; never null.
    static LogManager *manager();
    static void releaseManager();

    // The shared instance's warning count.
    static void ResetWarningCount();
    static int32_t GetWarningCount();

    void setWarningCount(int32_t count);
    int32_t getWarningCount() const;

    // Appends one line, "<entry>\n", or with `bTimeStamp` "<date and time>
    // <entry>\n" in the user's short date-and-time form, to the sync log of
    // the handheld user (0: the current one). An activity code other than
    // -1, 19, 20 and 24 adds one to the warning count. A null entry writes
    // and counts nothing. Always answers 0.
    int32_t addEntryToUser(const QString &entry, uint32_t iUserID, int32_t act, bool bTimeStamp);
    int32_t addEntryToCurrentUser(const QString &entry, int32_t act, bool bTimeStamp);
    // The same line written from any program, without the writer rule and
    // without counting a warning: for the few lines another program owns
    // (the main application's forced cancel). True when it was written.
    bool appendEntryToUserLog(const QString &entry, uint32_t iUserID, bool bTimeStamp);

    // The formatted text (Kx::format) as an entry for the current user; a
    // null format does nothing. The format must be our own literal.
    template <typename... Args>
    int32_t addLogEntryToCurrentUser(int32_t act, bool bTimeStamp, const QString &format, const Args &...arguments)
    {
        if (format.isNull())
            return 0;
        return addEntryToCurrentUser(Kx::format(format, arguments...), act, bTimeStamp);
    }

    // Whether an activity code counts as a warning.
    static bool isWarningActivity(int32_t act);

    // Debug-log lines for C++ code: the message (text, never a format) is
    // written while debug logging is on, and for logDebugMessage only while
    // verbose logging is on as well.
    static void logMessage(const QString &message);
    static void logDebugMessage(const QString &message);
    // A line the user must be able to find whatever the logging setting
    // says (a fault of the installation): the debug log and stderr.
    static void logMessageAlways(const QString &message);

private:
    LogManager() = default;

    std::atomic<int32_t> warningCount{0};
};
