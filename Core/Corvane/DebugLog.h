#pragma once

#include <QString>

// One line of the debug log, already formatted (never a format itself):
// written to the debug log while logging is on (LogFunctions.h), and to the
// Qt logging category "corvane.debuglog", which is off unless enabled
// (QT_LOGGING_RULES="corvane.debuglog=true").
void debugLog(const QString &line);
