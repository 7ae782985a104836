#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The monitor's way into the debug log: the log manager's lines, written
// while logging is on in the shared settings (LogManagerSetupLogging at
// start-up); hex dumps also need verbose logging. Lines are text, never a
// format. Thread-safe.
namespace MonitorLog {

void log(const QString &line);
// A line the user must find whatever "Logging" says: the debug log and
// stderr (and the tests' sink).
void logAlways(const QString &line);
bool isLoggingEnabled();
// Builds the line only when it goes somewhere: the per-record calls would
// otherwise format text that logging, off by default, throws away.
template <typename MakeLine>
void logLazily(MakeLine &&makeLine)
{
    if (isLoggingEnabled())
        log(makeLine());
}
bool isVerboseLoggingEnabled();
// A hex dump of the bytes, 16 a line, when verbose logging is on.
void dump(const QByteArray &bytes);
// The dump's lines: the offset in five hexadecimal digits, the 16 bytes in
// hex (a gap after the eighth, "--" past the end), then the bytes as text
// with "." for what does not print.
QStringList hexDumpLines(const QByteArray &bytes);

// Tests: every line goes to `sink` as well, and logging is on at the levels
// given, until the sink is reset with nullptr.
using Sink = std::function<void(const QString &line)>;
void setSinkForTesting(Sink sink, bool verbose = true);

} // namespace MonitorLog
