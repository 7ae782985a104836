/*
 * Formats a message with time, program and process id and sends it to standard error, flushed at
 * once.
 */
#include "__LogDebug.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

#include <unistd.h>

void __LogDebug(const QString &message)
{
    // Without an application object there is no name to ask for, so a fixed one is used.
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationName()
                                                         : QStringLiteral("corvane");
    // A newline is added only when the message does not end in one, so no blank line follows.
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char(' ')
                         + program + QLatin1Char('[') + QString::number(::getpid()) + QStringLiteral("] ") + message
                         + (message.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n"));
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

extern "C" void logDebugSetupLogging() {}
extern "C" void _bitBucket() {}
