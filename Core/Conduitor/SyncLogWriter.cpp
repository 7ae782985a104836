/*
 * Hands debug lines, sync-log entries and warning-count calls straight to the log manager and
 * keeps no state of its own, so separate writer objects, and code without one, all reach the same
 * logs.
 */
#include "SyncLogWriter.h"

#include "LogManager.h"

SyncLogWriter::~SyncLogWriter() = default;

bool isInformationActivity(int32_t activity)
{
    return !LogManager::isWarningActivity(activity);
}

void conduitorDebug(const QString &line)
{
    LogManager::logMessage(line);
}

void FrameworkSyncLogWriter::debug(const QString &line)
{
    LogManager::logMessage(line);
}

void FrameworkSyncLogWriter::addEntry(uint32_t userID, const QString &entry, int32_t activity)
{
    LogManager::manager()->addEntryToUser(entry, userID, activity, false);
}

void FrameworkSyncLogWriter::resetWarningCount()
{
    LogManager::ResetWarningCount();
}

int32_t FrameworkSyncLogWriter::warningCount() const
{
    return LogManager::GetWarningCount();
}
