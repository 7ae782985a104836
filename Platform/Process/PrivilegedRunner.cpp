#include "PrivilegedRunner.h"

#include <QProcess>
#include <QStandardPaths>

#include <mutex>
#include <unistd.h>

namespace Kx {

namespace {

std::mutex gRunnerMutex;
PrivilegedRunner::Runner *gRunner = nullptr;

int runForReal(const QString &program, const QStringList &arguments)
{
    QProcess process;
    if (::geteuid() == 0) {
        process.start(program, arguments);
    } else {
        const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (pkexec.isEmpty())
            return PrivilegedRunner::kNotRun;
        process.start(pkexec, QStringList{program} + arguments);
    }
    if (!process.waitForStarted() || !process.waitForFinished(-1))
        return PrivilegedRunner::kNotRun;
    if (process.exitStatus() != QProcess::NormalExit)
        return PrivilegedRunner::kNotRun;
    return process.exitCode();
}

} // namespace

int PrivilegedRunner::run(const QString &program, const QStringList &arguments)
{
    Runner runner;
    {
        std::lock_guard lock(gRunnerMutex);
        if (gRunner)
            runner = *gRunner;
    }
    return runner ? runner(program, arguments) : runForReal(program, arguments);
}

void PrivilegedRunner::setRunner(Runner runner)
{
    std::lock_guard lock(gRunnerMutex);
    delete gRunner;
    gRunner = runner ? new Runner(std::move(runner)) : nullptr;
}

} // namespace Kx
