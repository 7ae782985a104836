/*
 * Answers the fixture's questions about the running system from outside the programs, by reading
 * Linux's /proc and the environment and by binding a socket. Nothing is cached between calls, so
 * each answer is a snapshot that waitFor can poll until it changes. ourPrograms ties processes to
 * one test through stageDir, the session bus and the home together.
 */
#include "HotSyncProcesses.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>

namespace HotSyncTest {

QString stageDir()
{
    const QByteArray fromEnvironment = qgetenv("CORVANE_STAGE_DIR");
    // An unset variable and an empty one both read as empty, so either falls back to the path
    // compiled in.
    return fromEnvironment.isEmpty() ? QStringLiteral(CORVANE_STAGE_DIR) : QString::fromLocal8Bit(fromEnvironment);
}

bool waitFor(const std::function<bool()> &condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The condition is tried before the clock is read, so it runs at least once even with 0
        // ms, and a success that comes late still counts.
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(50);
    }
    return true;
}

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes as it goes out of scope, which leaves the
    // number for the caller to bind.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool listeningOn(quint16 port)
{
    // The tables give "address:PORT" in upper-case hex, state 0A for LISTEN.
    const QString needle = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    // IPv4 and IPv6 sockets stand in separate tables. Port 80 is searched as ":0050" and 8080 as
    // ":1F90".
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Field 1 is the local address; the remote one in field 2 is ignored, so a client
            // connected to this port elsewhere does not match. The size check drops the empty last
            // line.
            if (fields.size() > 3 && QString::fromLatin1(fields[1]).endsWith(needle) && fields[3] == "0A")
                return true;
        }
    }
    return false;
}

QString readUtf16(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xFF\xFE"))
        bytes.remove(0, 2);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
}

QList<qint64> ourPrograms(const QString &home, const QString &executableName, qint64 except)
{
    const QByteArray bus = "DBUS_SESSION_BUS_ADDRESS=" + qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray homeEntry = "HOME=" + home.toLocal8Bit();
    const QString stage = stageDir();
    QList<qint64> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Names such as "self" are not numbers; skipping them keeps this process from being listed
        // twice.
        if (!number || pid == except)
            continue;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (!exe.startsWith(stage) || (!executableName.isEmpty() && QFileInfo(exe).fileName() != executableName))
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        // A process may end between the listing and this read, or belong to another user; it is
        // then passed over.
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> variables = environ.readAll().split('\0');
        // Whole entries are compared, so HOME=/tmp/a does not match HOME=/tmp/ab.
        if (variables.contains(bus) && variables.contains(homeEntry))
            pids.append(pid);
    }
    return pids;
}

} // namespace HotSyncTest
