/*
 * Finds the suite's processes and reads their peak memory from /proc. programsOf() searches every
 * process by executable and environment, while OwnerWatch asks the bus once for the process behind
 * a name and keeps the answer until startOver(). From then on a sample reads a single status file,
 * and the highest peak seen outlives the process.
 */
#include "ProgramWatch.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ProgramWatch {

QList<qint64> programsOf(const Account &account, const QString &executableName)
{
    const QByteArray bus = "DBUS_SESSION_BUS_ADDRESS=" + account.busAddress;
    const QByteArray home = "HOME=" + account.home.toLocal8Bit();
    QList<qint64> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (!isNumber)
            continue;
        // Matched by the executable's path: the kernel's command name is cut
        // at 15 characters.
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        // The added slash keeps a stage "/tmp/stage" from matching programs under "/tmp/stage2".
        if (!exe.startsWith(account.stage + QLatin1Char('/')) || QFileInfo(exe).fileName() != executableName)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        // The entries are separated by NUL bytes and compared whole, so a HOME that only begins
        // with the account's does not match.
        const QList<QByteArray> variables = environ.readAll().split('\0');
        if (variables.contains(bus) && variables.contains(home))
            pids.append(pid);
    }
    return pids;
}

std::optional<qint64> peakResidentKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("VmHWM:"))
            continue;
        // "VmHWM:     5120 kB" becomes three fields, the second of which is 5120.
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        const qint64 kilobytes = fields.size() >= 2 ? fields[1].toLongLong(&ok) : 0;
        if (ok)
            return kilobytes;
    }
    return std::nullopt;
}

OwnerWatch::OwnerWatch(const QDBusConnection &bus, QString busName) : mBus(bus), mBusName(std::move(busName)) {}

std::optional<qint64> OwnerWatch::owner() const
{
    if (!mBus.isConnected() || !mBus.interface())
        return std::nullopt;
    const QDBusReply<uint> pid = mBus.interface()->servicePid(mBusName);
    if (!pid.isValid() || pid.value() == 0)
        return std::nullopt;
    return qint64(pid.value());
}

void OwnerWatch::sample()
{
    if (!mPid) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // A last look-up of -1 means none was made yet, so the first sample is not held back.
        if (mLastLookUp >= 0 && now - mLastLookUp < 100)
            return;
        mLastLookUp = now;
        mPid = owner();
        if (!mPid)
            return;
    }
    // A process that has exited yields nothing, and the peak read earlier stands.
    if (const auto peak = peakResidentKilobytes(*mPid))
        mPeak = std::max(mPeak, *peak);
}

bool OwnerWatch::running()
{
    if (mPid)
        return QFileInfo::exists(QStringLiteral("/proc/%1").arg(*mPid));
    mPid = owner();
    return mPid.has_value();
}

} // namespace ProgramWatch
