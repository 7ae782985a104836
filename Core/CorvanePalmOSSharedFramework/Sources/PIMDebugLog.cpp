/*
 * Hands a trace line to the log manager under the engines' activity code.
 */
#include "PIMDebugLog.h"

#include "LogManager.h"

void DebugLog(const QString &line)
{
    LogManager::manager()->addEntryToCurrentUser(line, kPIMLogActivity, false);
}
