// The real program in its bundle, on the private session bus.
#include "TestEnvironment.h"

#include <UserDefaults.h>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

namespace {

const QString kProgram = QStringLiteral(CORVANE_STAGE_DIR "/bin/scriblet");

class ScribletProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        // No user-guide prompt: nobody would answer it.
        Kx::UserDefaults defaults(QStringLiteral("com.kestrix.scriblet"));
        ASSERT_TRUE(defaults.setObject(1, QStringLiteral("Show User Guide")));
    }

    static bool waitFor(const std::function<bool()> &condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 30000)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    static QProcess *start(const QStringList &arguments)
    {
        auto *process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(kProgram, arguments);
        return process;
    }
};

} // namespace

TEST_F(ScribletProgramTest, helpAndBadArguments)
{
    QProcess help;
    help.start(kProgram, {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(30000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.readAllStandardOutput().contains("--search-text"));
    QProcess bad;
    bad.start(kProgram, {QStringLiteral("--no-such-option")});
    ASSERT_TRUE(bad.waitForFinished(30000));
    EXPECT_EQ(bad.exitCode(), 2);
}

TEST_F(ScribletProgramTest, secondLaunchForwardsAndTerminationQuitsCleanly)
{
    std::unique_ptr<QProcess> first(start({}));
    ASSERT_TRUE(first->waitForStarted(30000));
    auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(waitFor([&] {
        return bus.interface()->isServiceRegistered(QStringLiteral("com.kestrix.scriblet")).value();
    }));
    const QString database = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             QStringLiteral("/Kestrix Scriblet/Scriblet.scdb");
    EXPECT_TRUE(waitFor([&] { return QFile::exists(database); }));

    std::unique_ptr<QProcess> second(start({QStringLiteral("no-such-note.txt")}));
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    Kx::UserDefaults defaults(QStringLiteral("com.kestrix.scriblet"));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("Application Exited Abnormally")));
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("Added Default Text Note")));
}
