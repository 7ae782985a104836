/*
 * Serves the helpers' tests: installs the helpers below the test's home folder, runs a program to
 * its end and lays out a small bundle on disk. Failures are recorded with GoogleTest, but the
 * calling test goes on, so it must check what it gets back.
 */
#include "InstalledHelpers.h"

#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace Kx::Test {

QString installHelpers(const QString &name)
{
    const QString prefix = homeDir() + QLatin1Char('/') + name;
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(CORVANE_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(CORVANE_BINARY_DIR), QStringLiteral("--prefix"), prefix,
                   QStringLiteral("--component"), QStringLiteral("CorvaneHelpers")});
    const bool finished = install.waitForFinished(60000);
    const QByteArray output = install.readAll();
    EXPECT_TRUE(finished && install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0)
        << output.constData();
    // An empty string tells the caller that there is no installation to use.
    return finished && install.exitCode() == 0 ? prefix : QString();
}

ToolRun runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForFinished(30000)) {
        ADD_FAILURE() << "did not end: " << qPrintable(program);
        process.kill();
        // Waits for the killed process to end, so that the QProcess isn't destroyed while it runs.
        process.waitForFinished();
        return run;
    }
    // After a crash the exit code means nothing; -1 marks it.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    return run;
}

void makeBundle(const QString &path, const QVariantMap &info, const QByteArray &content)
{
    // A failed ASSERT leaves this function only.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/Contents/Linux")));
    ASSERT_TRUE(writePropertyListFile(path + QStringLiteral("/Contents/Info.plist"), info, PropertyListFormat::Xml).isOk());
    QFile file(path + QStringLiteral("/Contents/Linux/code"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace Kx::Test
