#pragma once

#include "ProcessList.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <memory>

namespace Kx::Test {

// A copy of sleep(1) under a name and folder of the test's choosing, so a
// child can be told apart from every other process by its executable.
inline QString copyOfSleep(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    if (!QFile::copy(QStringLiteral("/bin/sleep"), path))
        return QString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QFileInfo(path).canonicalFilePath();
}

// Polls, running the event loop, until the condition holds or the time-out.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// A child process that is killed when the test ends.
class Child
{
public:
    Child(const QString &program, const QStringList &arguments)
    {
        mProcess->start(program, arguments);
        mProcess->waitForStarted();
    }
    ~Child()
    {
        if (mProcess->state() != QProcess::NotRunning) {
            mProcess->kill();
            mProcess->waitForFinished();
        }
    }
    pid_t pid() const { return pid_t(mProcess->processId()); }
    QProcess &process() { return *mProcess; }

    // True once the child runs the executable (after its exec, if any).
    bool waitForExecutable(const QString &executable)
    {
        return waitUntil([&] {
            const auto info = processInfo(pid());
            return info && info->executablePath == executable;
        });
    }

private:
    std::unique_ptr<QProcess> mProcess = std::make_unique<QProcess>();
};

} // namespace Kx::Test
