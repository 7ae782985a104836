#include "DebugLog.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(corvaneDebugLog, "corvane.debuglog", QtWarningMsg)
}

void debugLog(const QString &line)
{
    qCDebug(corvaneDebugLog).noquote() << line;
}
