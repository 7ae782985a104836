#pragma once

#include <QString>

// One line of the conduit framework's debug log, already formatted (never a
// format itself). Goes to the Qt logging category "corvane.debuglog", off
// unless enabled (QT_LOGGING_RULES="corvane.debuglog=true"), until the core
// framework exports its debug-log call.
void kxFrameworkLog(const QString &line);
