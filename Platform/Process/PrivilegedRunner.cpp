/*
 * Starts a program with administrator rights and returns its exit status, or hands the call to a
 * replacement installed through setRunner(). A mutex guards the shared replacement, while the
 * command line is chosen from the effective user id at each call.
 */
#include "PrivilegedRunner.h"

#include <QProcess>
#include <QStandardPaths>

#include <mutex>
#include <unistd.h>

namespace Kx {

namespace {

std::mutex gRunnerMutex;
// Null means programs are really run; otherwise this owns the replacement.
PrivilegedRunner::Runner *gRunner = nullptr;

int runForReal(const QString &program, const QStringList &arguments)
{
    QProcess process;
    const QStringList command = PrivilegedRunner::commandLine(program, arguments);
    // Without a pkexec on the path there is no one to ask for the rights.
    if (command.first() == QLatin1String("pkexec"))
        return PrivilegedRunner::kNotRun;
    process.start(command.first(), command.mid(1));
    // The -1 removes QProcess's default time limit, since the user may take long to answer the
    // prompt.
    if (!process.waitForStarted() || !process.waitForFinished(-1))
        return PrivilegedRunner::kNotRun;
    if (process.exitStatus() != QProcess::NormalExit)
        return PrivilegedRunner::kNotRun;
    return process.exitCode();
}

} // namespace

int PrivilegedRunner::run(const QString &program, const QStringList &arguments)
{
    // The replacement is copied under the lock and called after its release, so it may call
    // setRunner() itself without a deadlock.
    Runner runner;
    {
        std::lock_guard lock(gRunnerMutex);
        if (gRunner)
            runner = *gRunner;
    }
    return runner ? runner(program, arguments) : runForReal(program, arguments);
}

QStringList PrivilegedRunner::commandLine(const QString &program, const QStringList &arguments)
{
    if (::geteuid() == 0)
        return QStringList{program} + arguments;
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    return QStringList{pkexec.isEmpty() ? QStringLiteral("pkexec") : pkexec, program} + arguments;
}

void PrivilegedRunner::setRunner(Runner runner)
{
    std::lock_guard lock(gRunnerMutex);
    delete gRunner;
    gRunner = runner ? new Runner(std::move(runner)) : nullptr;
}

} // namespace Kx
