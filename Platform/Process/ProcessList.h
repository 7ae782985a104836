#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

#include <sys/types.h>

namespace Kx {

// One running process as the /proc scan sees it.
struct ProcessInfo
{
    pid_t pid = 0;
    uid_t uid = 0; // real user id
    // The program's full name: the kernel keeps only 15 characters of it,
    // so a longer one is taken from the executable or argv[0].
    QString commandName;
    // Empty when the kernel does not show it (another user's process, a
    // kernel thread, a zombie).
    QString executablePath;
    // The bundle holding the executable (Name.ext, when it runs from
    // Name.ext/Contents/Linux/), and that bundle's CFBundleIdentifier.
    QString bundlePath;
    QString bundleIdentifier;
};

enum class ProcessScope { CurrentUser, AllUsers };

// The running processes, this user's only unless asked otherwise; a process
// that ends during the scan is left out.
QList<ProcessInfo> runningProcesses(ProcessScope scope = ProcessScope::CurrentUser);

std::optional<ProcessInfo> processInfo(pid_t pid);

// This user's processes running the executable (symbolic links resolved).
QList<ProcessInfo> processesWithExecutable(const QString &executablePath);
QList<ProcessInfo> processesWithBundleIdentifier(const QString &identifier,
                                                 Qt::CaseSensitivity cs = Qt::CaseSensitive);
QList<ProcessInfo> processesWithCommandName(const QString &name, Qt::CaseSensitivity cs = Qt::CaseSensitive);

// The bundle an executable at Name.ext/Contents/Linux/<file> belongs to, or
// an empty string.
QString bundlePathForExecutable(const QString &executablePath);

enum class TerminationResult {
    Ended,      // it ended after SIGTERM
    Killed,     // it ignored SIGTERM for the grace period and SIGKILL ended it
    NotRunning, // there was no such process
    Failed,     // not ours to signal, or it outlived SIGKILL too
};

// Sends SIGTERM, waits up to the grace period, then sends SIGKILL and waits
// as long again. Blocks the calling thread meanwhile.
TerminationResult terminateProcess(pid_t pid, std::chrono::milliseconds grace);

// The same for a process from a listing, which is ended only while its id
// still runs the same executable: an id freed and reused since the listing
// answers NotRunning.
TerminationResult terminateProcess(const ProcessInfo &process, std::chrono::milliseconds grace);

// Sends one signal to a process from a listing, under the same check: false
// when its id no longer runs the listed program or the signal cannot be
// sent (errno says why).
bool signalProcess(const ProcessInfo &process, int signal);

} // namespace Kx
