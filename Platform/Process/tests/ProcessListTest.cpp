/*
 * Exercises listing, bundle lookup and termination against real child processes. Except for the
 * pure path check, each test runs a copy of sleep from its own temporary folder, so a lookup by
 * executable can match that child alone, and waits until the child is seen running it before
 * asking anything. Termination works from a listing taken at that point, since id and executable
 * together decide whether a signal is sent. A Child declared in a test is destroyed before the
 * fixture's folder, so it no longer runs from there when the folder is removed.
 */
#include "ProcessList.h"
#include "ProcessTestSupport.h"
#include "PropertyList.h"

#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>

namespace {

using namespace std::chrono_literals;
using Kx::Test::Child;
using Kx::Test::copyOfSleep;

bool contains(const QList<Kx::ProcessInfo> &processes, pid_t pid)
{
    return std::any_of(processes.cbegin(), processes.cend(), [&](const Kx::ProcessInfo &p) { return p.pid == pid; });
}

class ProcessList : public testing::Test
{
protected:
    QTemporaryDir mDir;
};

TEST_F(ProcessList, FindsAChildByExecutableWithItsFullLongName)
{
    // Longer than the kernel's 15-character command name.
    const QString name = QStringLiteral("Corvane Test Program");
    const QString executable = copyOfSleep(mDir.filePath(name));
    ASSERT_FALSE(executable.isEmpty());
    Child child(executable, {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForExecutable(executable));

    const auto byPath = Kx::processesWithExecutable(executable);
    ASSERT_EQ(byPath.size(), 1);
    EXPECT_EQ(byPath.first().pid, child.pid());
    EXPECT_EQ(byPath.first().commandName, name);
    EXPECT_EQ(byPath.first().uid, getuid());
    // The copy lies straight in the temporary folder, not under Name.ext/Contents/Linux, so no
    // bundle is found.
    EXPECT_TRUE(byPath.first().bundlePath.isEmpty());

    EXPECT_TRUE(contains(Kx::processesWithCommandName(name.toUpper(), Qt::CaseInsensitive), child.pid()));
    // The first 15 characters, "Corvane Test Pr", are what the kernel keeps; a match on them would
    // mean the shortened name was reported.
    EXPECT_FALSE(contains(Kx::processesWithCommandName(name.left(15)), child.pid()));
    EXPECT_TRUE(contains(Kx::runningProcesses(), child.pid()));
}

TEST_F(ProcessList, AProgramInABundleCarriesItsBundleIdentifier)
{
    const QString bundle = mDir.filePath(QStringLiteral("Helper Thing.app"));
    const QString executable = copyOfSleep(bundle + QStringLiteral("/Contents/Linux/Helper Thing"));
    ASSERT_FALSE(executable.isEmpty());
    ASSERT_TRUE(Kx::writePropertyListFile(bundle + QStringLiteral("/Contents/Info.plist"),
                                          QVariantMap{{QStringLiteral("CFBundleIdentifier"),
                                                       QStringLiteral("com.example.HelperThing")}},
                                          Kx::PropertyListFormat::Xml)
                    .isOk());
    Child child(executable, {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForExecutable(executable));

    const auto exact = Kx::processesWithBundleIdentifier(QStringLiteral("com.example.HelperThing"));
    ASSERT_EQ(exact.size(), 1);
    EXPECT_EQ(exact.first().pid, child.pid());
    // The listing's paths have symbolic links resolved, so the expected one is made canonical too;
    // a temporary folder reached through a link would differ otherwise.
    EXPECT_EQ(exact.first().bundlePath, QFileInfo(bundle).canonicalFilePath());
    EXPECT_TRUE(Kx::processesWithBundleIdentifier(QStringLiteral("com.example.helperthing")).isEmpty());
    EXPECT_EQ(Kx::processesWithBundleIdentifier(QStringLiteral("com.example.helperthing"), Qt::CaseInsensitive).size(), 1);
}

TEST_F(ProcessList, BundlePathNeedsTheContentsLinuxLayout)
{
    struct Row
    {
        const char *executable;
        const char *bundle; // nullptr: not in a bundle
    };
    // The second row nests one bundle in another: the executable belongs to the inner B.app, not
    // to Outer.app. The third and fourth show that neither another platform folder nor Linux
    // without Contents above it is enough.
    const Row rows[] = {
        {"A.app/Contents/Linux/a", "A.app"},
        {"Outer.app/Contents/SharedSupport/B.app/Contents/Linux/b", "Outer.app/Contents/SharedSupport/B.app"},
        {"C.app/Contents/MacOS/c", nullptr},
        {"D/Linux/d", nullptr},
        {"plain/e", nullptr},
    };
    for (const Row &row : rows) {
        const QString executable = mDir.filePath(QString::fromUtf8(row.executable));
        QDir().mkpath(QFileInfo(executable).path());
        const QString expected = row.bundle ? mDir.filePath(QString::fromUtf8(row.bundle)) : QString();
        EXPECT_EQ(Kx::bundlePathForExecutable(executable), expected) << row.executable;
    }
}

struct TerminationCase
{
    // Also the suffix of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char *name;
    bool ignoresTerm;
    Kx::TerminationResult expected;
};

// Failures and test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const TerminationCase &c, std::ostream *os)
{
    *os << c.name;
}

std::ostream &operator<<(std::ostream &os, const TerminationCase &c)
{
    return os << c.name;
}

class Termination : public testing::TestWithParam<TerminationCase>
{
protected:
    QTemporaryDir mDir;
};

TEST_P(Termination, EndsTheProcessTheWayItAllows)
{
    const TerminationCase &c = GetParam();
    const QString executable = copyOfSleep(mDir.filePath(QStringLiteral("sleeper")));
    ASSERT_FALSE(executable.isEmpty());
    // An ignored signal stays ignored across exec.
    const QString script = c.ignoresTerm ? QStringLiteral("trap '' TERM; exec \"$0\" 30")
                                         : QStringLiteral("exec \"$0\" 30");
    // The executable after the script becomes $0 in it. exec keeps the process id, so child.pid()
    // names the shell first and then the copy of sleep.
    Child child(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, executable});
    // Seeing the new executable also means the trap has run, so SIGTERM cannot arrive before it is
    // ignored.
    ASSERT_TRUE(child.waitForExecutable(executable));

    // Taken after the exec: a listing of the shell would hold another executable and answer
    // NotRunning.
    const auto listed = Kx::processInfo(child.pid());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(Kx::terminateProcess(*listed, 300ms), c.expected);
    EXPECT_TRUE(child.process().waitForFinished(5000));
    EXPECT_EQ(Kx::terminateProcess(child.pid(), 300ms), Kx::TerminationResult::NotRunning);
}

INSTANTIATE_TEST_SUITE_P(Process, Termination,
                         testing::Values(TerminationCase{"polite", false, Kx::TerminationResult::Ended},
                                         TerminationCase{"ignores_term", true, Kx::TerminationResult::Killed}),
                         [](const testing::TestParamInfo<TerminationCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(ProcessList, AListingWhoseIdNowRunsAnotherProgramIsLeftAlone)
{
    const QString executable = copyOfSleep(mDir.filePath(QStringLiteral("sleeper")));
    ASSERT_FALSE(executable.isEmpty());
    Child child(executable, {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForExecutable(executable));

    // A right id with a wrong path stands for an id that was reused since the listing.
    Kx::ProcessInfo stale = *Kx::processInfo(child.pid());
    stale.executablePath = mDir.filePath(QStringLiteral("some other program"));
    EXPECT_EQ(Kx::terminateProcess(stale, 300ms), Kx::TerminationResult::NotRunning);
    EXPECT_FALSE(Kx::signalProcess(stale, SIGKILL));
    EXPECT_EQ(child.process().state(), QProcess::Running);

    // A fresh listing matches again, and SIGHUP ends sleep by its default action.
    EXPECT_TRUE(Kx::signalProcess(*Kx::processInfo(child.pid()), SIGHUP));
    EXPECT_TRUE(child.process().waitForFinished(5000));
}

} // namespace
