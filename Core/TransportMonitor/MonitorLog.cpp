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
