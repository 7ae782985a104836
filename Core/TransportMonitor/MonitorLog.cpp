#include "MonitorLog.h"

#include <QLoggingCategory>

#include <mutex>

Q_LOGGING_CATEGORY(lcMonitor, "corvane.monitor", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMonitorVerbose, "corvane.monitor.verbose", QtWarningMsg)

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
    return lcMonitor().isDebugEnabled();
}

bool isVerboseLoggingEnabled()
{
    {
        std::lock_guard guard(gSinkLock);
        if (gSink)
            return gSinkVerbose;
    }
    return lcMonitor().isDebugEnabled() && lcMonitorVerbose().isDebugEnabled();
}

void log(const QString &line)
{
    Sink sink;
    {
        std::lock_guard guard(gSinkLock);
        sink = gSink;
    }
    if (sink)
        sink(line);
    if (lcMonitor().isDebugEnabled())
        qCDebug(lcMonitor).noquote() << line;
}

void dump(const QByteArray &bytes)
{
    if (!isVerboseLoggingEnabled())
        return;
    for (qsizetype offset = 0; offset < bytes.size(); offset += 16)
        log(QStringLiteral("%1  %2")
                .arg(offset, 4, 16, QLatin1Char('0'))
                .arg(QString::fromLatin1(bytes.mid(offset, 16).toHex(' '))));
}

void setSinkForTesting(Sink sink, bool verbose)
{
    std::lock_guard guard(gSinkLock);
    gSink = std::move(sink);
    gSinkVerbose = verbose;
}

} // namespace MonitorLog
