#include "DebugLog.h"

#include "LogManager.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(corvaneDebugLog, "corvane.debuglog", QtWarningMsg)
}

void debugLog(const QString &line)
{
    LogManager::logMessage(line);
    // The category lets a developer follow the framework on the console
    // without switching the user's debug log on.
    qCDebug(corvaneDebugLog).noquote() << line;
}
