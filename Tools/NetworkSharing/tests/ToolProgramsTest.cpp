/*
 * Runs the staged tools as separate programs and judges them by exit status, output and file mode.
 * runProgram hands back a ProgramRun, whose fields the tests compare. The pppkick test also builds
 * the caller's side: callerEnvironment sets or removes the two variables and points the tool at a
 * temporary runtime folder, where the test later writes the session file. That test is skipped
 * when mayUsePppkick finds that the user running it would be turned away.
 */
#include "CallerCheck.h"
#include "NamespaceHarness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace NetworkSharingTest;

namespace {

// Each name serves both to find the program and as the word expected after "usage: ".
constexpr const char *kTools[] = {"natarm", "natdisarm", "peerscribe", "pppkick"};

// Asks with the real user id, because that is the one a set-user-id program keeps from its caller.
bool mayUsePppkick()
{
    using namespace Kx::NetworkSharing;
    return isCallerAllowed(::getuid(), seatUsersFromLogind(), CallerPolicy::ActiveSeatUser);
}

// A null cookie or parent leaves its variable unset, which is not the same as setting it to an
// empty text.
QProcessEnvironment callerEnvironment(const char *cookie, const char *parent, const QString &runtimeFolder = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Values inherited from the test's own environment must go first, or a case that wants a
    // variable unset would still pass one on.
    environment.remove(QStringLiteral("CV_MAGIC_COOKIE"));
    environment.remove(QStringLiteral("CV_MAGIC_PID"));
    if (cookie)
        environment.insert(QStringLiteral("CV_MAGIC_COOKIE"), QLatin1String(cookie));
    if (parent)
        environment.insert(QStringLiteral("CV_MAGIC_PID"), QLatin1String(parent));
    if (!runtimeFolder.isEmpty())
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
    return environment;
}

} // namespace

TEST(ToolProgramsTest, everyToolExplainsItselfWithHelp)
{
    for (const char *tool : kTools) {
        const ProgramRun run = runProgram(toolPath(tool), {QStringLiteral("--help")});
        EXPECT_EQ(run.exitCode, 0) << tool << ": " << run.err;
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // or npos.
        EXPECT_EQ(run.out.rfind(std::string("usage: ") + tool, 0), 0u) << tool << ": " << run.out;
    }
}

TEST(ToolProgramsTest, toolsAreStagedSetUserId)
{
    for (const char *tool : kTools) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(toolPath(tool)).constData(), &info), 0) << tool;
        // The mask drops the file type and keeps the permission and special bits: 04000 for
        // set-user-id plus 0755.
        EXPECT_EQ(info.st_mode & 07777, 04755u) << tool;
    }
}

TEST(ToolProgramsTest, badArgumentsChangeNothingAndSaySo)
{
    // natarm's and natdisarm's exit status is part of their interface, so a
    // bad call still ends with 0 (nothing changed, nothing to undo).
    const ProgramRun arm = runProgram(toolPath("natarm"), {QStringLiteral("extra")});
    EXPECT_EQ(arm.exitCode, 0);
    EXPECT_NE(arm.err.find("takes no arguments"), std::string::npos) << arm.err;
    // No argument and two arguments, one on each side of the single one natdisarm takes.
    for (const QStringList &arguments : {QStringList {}, QStringList {QStringLiteral("27"), QStringLiteral("3")}}) {
        const ProgramRun disarm = runProgram(toolPath("natdisarm"), arguments);
        EXPECT_EQ(disarm.exitCode, 0);
        EXPECT_NE(disarm.err.find("exactly one argument"), std::string::npos) << disarm.err;
    }
    const ProgramRun peers = runProgram(toolPath("peerscribe"), {QStringLiteral("x")});
    EXPECT_NE(peers.exitCode, 0);
    EXPECT_NE(peers.err.find("takes no arguments"), std::string::npos) << peers.err;
}

TEST(ToolProgramsTest, pppkickChecksTheSessionCookieAndTheParent)
{
    if (!mayUsePppkick())
        GTEST_SKIP() << "pppkick serves only root and the active seat0 user";

    // The blank before the line end is part of the text, since the messages are compared whole.
    const std::string credentials = "pppkick - credentials incorrect \n";
    const std::string parentLine = "pppkick - parent process incorrect \n";
    // The number of this test process, offered as the parent in the cases that are about the
    // cookie.
    const std::string self = std::to_string(::getpid());
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const auto run = [&](const char *cookie, const char *parent) {
        return runProgram(toolPath("pppkick"), {}, callerEnvironment(cookie, parent, runtime.path()));
    };

    // No sharing session, no number opens it.
    EXPECT_EQ(run("4242", self.c_str()).err, credentials) << "no sharing session";

    ASSERT_TRUE(QDir().mkpath(runtime.filePath(QStringLiteral("corvane"))));
    const std::string session = runtime.filePath(QStringLiteral("corvane/sharing-session")).toStdString();
    std::ofstream(session, std::ios::trunc) << "4242\n";
    // Set explicitly because a umask such as 002 would leave the new file group-writable, and the
    // last check below shows that such a file is not used.
    ASSERT_EQ(::chmod(session.c_str(), 0600), 0);
    struct Case
    {
        const char *name;
        const char *cookie;
        const char *parent;
        // A reference to one of the two messages above, which outlive the table.
        const std::string &err;
    };
    // The order of the tool's checks shows here: with both variables missing the complaint is
    // about the cookie, and the parent is named only once the cookie is right.
    const Case cases[] = {
        {"noVariables", nullptr, nullptr, credentials},
        {"wrongCookie", "4241", self.c_str(), credentials},
        {"cookieNotDecimal", "4242abc", self.c_str(), credentials},
        {"foreignParent", "4242", "1", parentLine},
        {"noParent", "4242", nullptr, parentLine},
    };
    for (const Case &c : cases) {
        const ProgramRun result = run(c.cookie, c.parent);
        EXPECT_EQ(result.exitCode, 1) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
    }

    ASSERT_EQ(::chmod(session.c_str(), 0660), 0);
    // The cookie is right and the parent wrong, so a tool that still used the file would answer
    // with parentLine. Getting the credentials message proves that the file was refused.
    EXPECT_EQ(run("4242", "1").err, credentials) << "a group-writable session file is not used";
}
