/*
 * Lists processes from /proc, finds them by executable, bundle identifier or command name, and
 * signals or ends them. Each scan builds a fresh ProcessInfo per numeric entry, and the searches
 * filter such a scan. A listed process may end and its id be reused before anyone acts on it, so
 * the functions that take a ProcessInfo first open a handle, then compare the executable, and then
 * signal through that same handle.
 */
#include "ProcessList.h"

#include "ProcessHandle.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QVariantMap>

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace Kx {

namespace {

// The kernel's command name holds at most this many characters.
constexpr qsizetype kKernelCommandLength = 15;

const QString kProc = QStringLiteral("/proc");

QByteArray readProcFile(pid_t pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // /proc files report no size; they are read to the end.
    return file.readAll();
}

// Leaves *uid untouched and returns false when the status file cannot be read or has no usable Uid
// line.
bool readRealUid(pid_t pid, uid_t *uid)
{
    const QByteArray status = readProcFile(pid, "status");
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // The line lists the real, effective, saved and file system ids in that order. For "Uid:
        // 1000 0 0 0" the result is 1000, so a set-uid program counts as belonging to the user who
        // started it.
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const uint value = fields.value(0).toUInt(&ok);
        if (ok)
            *uid = uid_t(value);
        return ok;
    }
    return false;
}

// Empty when the link cannot be read, as happens for kernel threads and for processes the caller
// may not inspect.
QString executableOf(pid_t pid)
{
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // A program whose file was replaced or removed since it started.
    static const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

QString fileName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString commandNameOf(pid_t pid, const QString &executable)
{
    QString comm = QString::fromUtf8(readProcFile(pid, "comm"));
    if (comm.endsWith(QLatin1Char('\n')))
        comm.chop(1);
    // A shorter name cannot have been cut. At 15 characters it may have been: "document-converter"
    // is reported as "document-conver", and the executable's file name, which starts with that
    // text, restores the rest. A process that renamed itself matches neither source and keeps the
    // kernel's name.
    if (comm.size() < kKernelCommandLength)
        return comm;
    // Possibly cut short: the full name is the executable's, or argv[0]'s for
    // a script (whose executable is its interpreter).
    const QString fromExecutable = fileName(executable);
    if (fromExecutable.startsWith(comm))
        return fromExecutable;
    const QByteArray commandLine = readProcFile(pid, "cmdline");
    // Arguments in cmdline are separated by NUL bytes, so the text before the first one is
    // argv[0].
    const QString argv0 = fileName(QString::fromUtf8(commandLine.left(commandLine.indexOf('\0'))));
    if (argv0.startsWith(comm))
        return argv0;
    return comm;
}

// Avoids reading the same Info.plist again when several processes run from one bundle. Callers
// create one per scan, so a changed bundle is noticed by the next scan.
class BundleIdentifiers
{
public:
    QString identifierOf(const QString &bundlePath)
    {
        auto it = mCache.constFind(bundlePath);
        if (it != mCache.constEnd())
            return *it;
        QString identifier;
        const auto info = readPropertyListFile(bundlePath + QStringLiteral("/Contents/Info.plist"));
        if (info.isOk())
            identifier = info->toMap().value(QStringLiteral("CFBundleIdentifier")).toString();
        // Failures are stored too, as an empty identifier, so an unreadable Info.plist is tried
        // once per scan.
        mCache.insert(bundlePath, identifier);
        return identifier;
    }

private:
    QHash<QString, QString> mCache;
};

// The steps build on each other: the executable path is needed to complete a shortened command
// name and to find the bundle, and the bundle path to look up the identifier. An unreadable path
// leaves the bundle fields empty but still yields an entry if there is a command name.
std::optional<ProcessInfo> readProcess(pid_t pid, BundleIdentifiers &bundles)
{
    ProcessInfo info;
    info.pid = pid;
    if (!readRealUid(pid, &info.uid))
        return std::nullopt;
    info.executablePath = executableOf(pid);
    info.commandName = commandNameOf(pid, info.executablePath);
    if (info.commandName.isEmpty() && info.executablePath.isEmpty())
        return std::nullopt; // ended while being read
    info.bundlePath = bundlePathForExecutable(info.executablePath);
    if (!info.bundlePath.isEmpty())
        info.bundleIdentifier = bundles.identifierOf(info.bundlePath);
    return info;
}

// canonicalFilePath() is empty for a file that does not exist. The cleaned path then stands in, so
// a process whose executable has been removed can still be found by its old path.
QString canonical(const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

template <typename Predicate>
QList<ProcessInfo> filtered(Predicate matches)
{
    QList<ProcessInfo> out;
    // The list is a temporary that lives until the loop ends, so its elements can be moved out
    // instead of copied.
    for (ProcessInfo &process : runningProcesses())
        if (matches(process))
            out.append(std::move(process));
    return out;
}

// Reads the executable while holding the process: if the held process is
// still running after the read, the read was of that process and not of a
// newcomer given the same id.
bool isStillListedProcess(const ProcessHandle &handle, const ProcessInfo &process)
{
    const QString executable = executableOf(process.pid);
    if (handle.hasExited())
        return false;
    // With no recorded path there is nothing to compare, and being alive is enough. A process that
    // has since executed another program no longer matches and is treated as gone.
    return process.executablePath.isEmpty() || executable == process.executablePath;
}

// Asks with SIGTERM first and forces with SIGKILL after the grace period. The period applies to
// each wait, so a grace of 2 seconds can block for about 4.
TerminationResult terminateHeldProcess(const ProcessHandle &handle, std::chrono::milliseconds grace)
{
    if (handle.hasExited())
        return TerminationResult::NotRunning;
    if (!handle.sendSignal(SIGTERM))
        return errno == ESRCH ? TerminationResult::NotRunning : TerminationResult::Failed;
    if (handle.waitForExit(grace))
        return TerminationResult::Ended;
    // ESRCH here means the process went away after SIGTERM, between the wait and this call, so it
    // counts as Ended and not as NotRunning. errno must be read before any other call can change
    // it.
    if (!handle.sendSignal(SIGKILL))
        return errno == ESRCH ? TerminationResult::Ended : TerminationResult::Failed;
    return handle.waitForExit(grace) ? TerminationResult::Killed : TerminationResult::Failed;
}

} // namespace

QList<ProcessInfo> runningProcesses(ProcessScope scope)
{
    QList<ProcessInfo> out;
    BundleIdentifiers bundles;
    // The real id, to match the real uid read from each process.
    const uid_t me = getuid();
    const QStringList entries = QDir(kProc).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isNumber = false;
        const long pid = entry.toLong(&isNumber);
        // /proc also has directories such as "sys" that are not processes.
        if (!isNumber || pid <= 0)
            continue;
        std::optional<ProcessInfo> info = readProcess(pid_t(pid), bundles);
        // A process may vanish between the directory listing and this read; it is skipped and the
        // scan goes on.
        if (!info)
            continue;
        if (scope == ProcessScope::CurrentUser && info->uid != me)
            continue;
        out.append(std::move(*info));
    }
    return out;
}

std::optional<ProcessInfo> processInfo(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    BundleIdentifiers bundles;
    return readProcess(pid, bundles);
}

QList<ProcessInfo> processesWithExecutable(const QString &executablePath)
{
    // The exe link in /proc names the resolved file, so a symbolic link given by the caller must
    // be resolved before the comparison.
    const QString wanted = canonical(executablePath);
    // Without the emptiness test, an empty argument would match each process whose executable
    // could not be read.
    return filtered([&](const ProcessInfo &p) { return !p.executablePath.isEmpty() && p.executablePath == wanted; });
}

QList<ProcessInfo> processesWithBundleIdentifier(const QString &identifier, Qt::CaseSensitivity cs)
{
    return filtered([&](const ProcessInfo &p) {
        // Processes outside a bundle have an empty identifier, which must not match an empty
        // search text.
        return !p.bundleIdentifier.isEmpty() && p.bundleIdentifier.compare(identifier, cs) == 0;
    });
}

QList<ProcessInfo> processesWithCommandName(const QString &name, Qt::CaseSensitivity cs)
{
    return filtered([&](const ProcessInfo &p) { return p.commandName.compare(name, cs) == 0; });
}

// Accepts the layout <bundle>/Contents/Linux/<program>. For "/Apps/Foo.app/Contents/Linux/Foo" the
// parent is "Linux", the directory above it is "Contents", and the result is "/Apps/Foo.app". A
// program in a deeper subdirectory of Linux gives an empty string.
QString bundlePathForExecutable(const QString &executablePath)
{
    if (executablePath.isEmpty())
        return QString();
    const QFileInfo executable(executablePath);
    const QDir linuxDir = executable.dir();
    if (linuxDir.dirName() != QLatin1String("Linux"))
        return QString();
    const QString contents = QFileInfo(linuxDir.absolutePath()).path();
    if (QFileInfo(contents).fileName() != QLatin1String("Contents"))
        return QString();
    const QString bundle = QFileInfo(contents).path();
    if (!QFileInfo(bundle).isDir())
        return QString();
    return bundle;
}

// Acts on whichever process has the id at the time of the call. A caller holding an earlier
// listing should use the ProcessInfo overload, which detects a reused id.
TerminationResult terminateProcess(pid_t pid, std::chrono::milliseconds grace)
{
    const ProcessHandle handle = ProcessHandle::open(pid);
    if (!handle.isValid())
        return handle.error() == ESRCH ? TerminationResult::NotRunning : TerminationResult::Failed;
    return terminateHeldProcess(handle, grace);
}

TerminationResult terminateProcess(const ProcessInfo &process, std::chrono::milliseconds grace)
{
    const ProcessHandle handle = ProcessHandle::open(process.pid);
    if (!handle.isValid())
        return handle.error() == ESRCH ? TerminationResult::NotRunning : TerminationResult::Failed;
    // The handle has to be opened before this check: opened afterwards, it could refer to a
    // newcomer that the check never saw.
    if (!isStillListedProcess(handle, process))
        return TerminationResult::NotRunning;
    return terminateHeldProcess(handle, grace);
}

// On failure errno holds the reason, including ESRCH when the id now belongs to a different
// program, so callers can treat both kinds of disappearance alike.
bool signalProcess(const ProcessInfo &process, int signal)
{
    const ProcessHandle handle = ProcessHandle::open(process.pid);
    if (!handle.isValid()) {
        // The handle kept the error from the open call, and errno itself may have changed since.
        errno = handle.error();
        return false;
    }
    if (!isStillListedProcess(handle, process)) {
        errno = ESRCH;
        return false;
    }
    return handle.sendSignal(signal);
}

} // namespace Kx
