/*
 * Small helpers for text that goes to the console or comes from a log file, with no state between
 * calls.
 */
#include "BenchOutput.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace BenchOutput {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

double seconds(std::chrono::nanoseconds elapsed)
{
    return std::chrono::duration<double>(elapsed).count();
}

QString readUtf16(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    // The byte order mark is dropped if there is one; the halving below leaves out an odd last
    // byte.
    if (bytes.startsWith("\xFF\xFE"))
        bytes.remove(0, 2);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
}

int failure(const QString &message, int code)
{
    std::fputs(qPrintable(QStringLiteral("%1: %2\n").arg(QCoreApplication::applicationName(), message)), stderr);
    return code;
}

QString megabytes(qint64 kilobytes)
{
    // 1536 gives "1.5".
    return QString::number(kilobytes / 1024.0, 'f', 1);
}

} // namespace BenchOutput
