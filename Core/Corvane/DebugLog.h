#pragma once

#include <QString>

// One line of the debug log, already formatted (never a format itself).
//
// Stand-in until the debug log lands: the line goes to the Qt logging
// category "corvane.debuglog", which is off unless enabled
// (QT_LOGGING_RULES="corvane.debuglog=true").
void debugLog(const QString &line);
