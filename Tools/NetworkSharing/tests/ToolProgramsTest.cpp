#include "CallerCheck.h"
#include "NamespaceHarness.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace NetworkSharingTest;

namespace {

constexpr const char *kTools[] = {"natarm", "natdisarm", "peerscribe", "pppkick"};

bool mayUsePppkick()
{
    using namespace Kx::NetworkSharing;
    return isCallerAllowed(::getuid(), seatUsersFromLogind(), CallerPolicy::ActiveSeatUser);
}

QProcessEnvironment callerEnvironment(const char *cookie, const char *parent)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("CV_MAGIC_COOKIE"));
    environment.remove(QStringLiteral("CV_MAGIC_PID"));
    if (cookie)
        environment.insert(QStringLiteral("CV_MAGIC_COOKIE"), QLatin1String(cookie));
    if (parent)
        environment.insert(QStringLiteral("CV_MAGIC_PID"), QLatin1String(parent));
    return environment;
}

} // namespace

TEST(ToolProgramsTest, everyToolExplainsItselfWithHelp)
{
    for (const char *tool : kTools) {
        const ProgramRun run = runProgram(toolPath(tool), {QStringLiteral("--help")});
        EXPECT_EQ(run.exitCode, 0) << tool << ": " << run.err;
        EXPECT_EQ(run.out.rfind(std::string("usage: ") + tool, 0), 0u) << tool << ": " << run.out;
    }
}

TEST(ToolProgramsTest, toolsAreStagedSetUserId)
{
    for (const char *tool : kTools) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(toolPath(tool)).constData(), &info), 0) << tool;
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
    for (const QStringList &arguments : {QStringList {}, QStringList {QStringLiteral("27"), QStringLiteral("3")}}) {
        const ProgramRun disarm = runProgram(toolPath("natdisarm"), arguments);
        EXPECT_EQ(disarm.exitCode, 0);
        EXPECT_NE(disarm.err.find("exactly one argument"), std::string::npos) << disarm.err;
    }
    const ProgramRun peers = runProgram(toolPath("peerscribe"), {QStringLiteral("x")});
    EXPECT_NE(peers.exitCode, 0);
    EXPECT_NE(peers.err.find("takes no arguments"), std::string::npos) << peers.err;
}

TEST(ToolProgramsTest, pppkickChecksTheCallerNumberAndTheParent)
{
    if (!mayUsePppkick())
        GTEST_SKIP() << "pppkick serves only root and the active seat0 user";

    const std::string credentials = "pppkick - credentials incorrect \n";
    const std::string parentLine = "pppkick - parent process incorrect \n";
    const std::string self = std::to_string(::getpid());

    // The installed cookie file is not there in a build tree, or holds
    // another number: no caller number opens it.
    const ProgramRun staged = runProgram(toolPath("pppkick"), {}, callerEnvironment("1", self.c_str()));
    EXPECT_EQ(staged.exitCode, 1);
    EXPECT_EQ(staged.err, credentials);

    const std::string cookieFile = PPPKICK_TEST_COOKIE_FILE;
    const auto run = [](const char *cookie, const char *parent) {
        return runProgram(QStringLiteral(PPPKICK_TEST_COOKIE_PROGRAM), {}, callerEnvironment(cookie, parent));
    };

    ::unlink(cookieFile.c_str());
    EXPECT_EQ(run("4242", self.c_str()).err, credentials) << "no cookie file";

    std::ofstream(cookieFile, std::ios::trunc) << "4242\n";
    ASSERT_EQ(::chmod(cookieFile.c_str(), 0600), 0);
    struct Case
    {
        const char *name;
        const char *cookie;
        const char *parent;
        const std::string &err;
    };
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

    ASSERT_EQ(::chmod(cookieFile.c_str(), 0660), 0);
    EXPECT_EQ(run("4242", "1").err, credentials) << "a group-writable cookie file is not used";
    ::unlink(cookieFile.c_str());
}
