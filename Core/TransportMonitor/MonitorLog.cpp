/*
 * Sends a line to the test sink, if one is set, and to the log manager as the shared settings
 * allow. The sink and its verbose flag are guarded by one lock, and a set sink overrides the
 * shared settings in both level checks.
 */
#include "MonitorLog.h"

#include "LogFunctions.h"
#include "LogManager.h"

#include <mutex>

namespace MonitorLog {
namespace {

std::mutex gSinkLock;
Sink gSink;
bool gSinkVerbose = false;

} // namespace

bool isLoggingEnabled()
{
    {
        std::lock_guard guard(gSinkLock);
        if (gSink)
            return true;
    }
    return gLoggingEnabled != 0;
}

bool isVerboseLoggingEnabled()
{
    {
        std::lock_guard guard(gSinkLock);
        if (gSink)
            return gSinkVerbose;
    }
    return gLoggingEnabled != 0 && gVerboseLoggingEnabled != 0;
}

void log(const QString &line)
{
    // Copied under the lock and called after it is released, so a sink that itself logs cannot
    // deadlock on this non-recursive mutex.
    Sink sink;
    {
        std::lock_guard guard(gSinkLock);
        sink = gSink;
    }
    if (sink)
        sink(line);
    if (gLoggingEnabled)
        LogManager::logMessage(line);
}

void logAlways(const QString &line)
{
    Sink sink;
    {
        std::lock_guard guard(gSinkLock);
        sink = gSink;
    }
    if (sink)
        sink(line);
    LogManager::logMessageAlways(line);
}

QStringList hexDumpLines(const QByteArray &bytes)
{
    QStringList lines;
    for (qsizetype offset = 0; offset < bytes.size(); offset += 16) {
        QString line = QStringLiteral("%1  ").arg(offset, 5, 16, QLatin1Char('0'));
        QString text;
        for (int column = 0; column < 16; ++column) {
            const qsizetype at = offset + column;
            if (at < bytes.size()) {
                // Made unsigned first, since a plain char of 0x80 or more may be negative and
                // would spoil both the hex and the printable test.
                const auto byte = uint8_t(bytes.at(at));
                line += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0'));
                text += byte >= 0x20 && byte < 0x7F ? QChar(char16_t(byte)) : QLatin1Char('.');
            } else {
                // Past the end, filler keeps the text column aligned: 20 bytes leave 12 such gaps
                // on the second line.
                line += QStringLiteral("-- ");
                text += QLatin1Char('.');
            }
            if (column == 7)
                line += QLatin1Char(' ');
        }
        lines << line + QStringLiteral("  ") + text;
    }
    return lines;
}

void dump(const QByteArray &bytes)
{
    if (!isVerboseLoggingEnabled())
        return;
    for (const QString &line : hexDumpLines(bytes))
        log(line);
}

void setSinkForTesting(Sink sink, bool verbose)
{
    std::lock_guard guard(gSinkLock);
    gSink = std::move(sink);
    gSinkVerbose = verbose;
}

} // namespace MonitorLog
