/*
 * Writes finished lines at info level, below the category's default warning threshold.
 */
#include "KxFrameworkLog.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcDebugLog, "corvane.debuglog", QtWarningMsg)
}

void kxFrameworkLog(const QString &line)
{
    qCInfo(lcDebugLog).noquote() << line;
}
