#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The monitor's way into the debug log. Until the log manager lands, lines
// go to the Qt logging category "corvane.monitor" (off unless enabled, e.g.
// QT_LOGGING_RULES="corvane.monitor.debug=true"); verbose dumps need
// "corvane.monitor.verbose.debug=true" as well. Lines are text, never a
// format. Thread-safe.
namespace MonitorLog {

void log(const QString &line);
bool isLoggingEnabled();
bool isVerboseLoggingEnabled();
// A hex dump of the bytes, 16 a line, when verbose logging is on.
void dump(const QByteArray &bytes);

// Tests: every line goes to `sink` as well, and logging is on at the levels
// given, until the sink is reset with nullptr.
using Sink = std::function<void(const QString &line)>;
void setSinkForTesting(Sink sink, bool verbose = true);

} // namespace MonitorLog
