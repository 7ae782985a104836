/*
 * Checks which file modes the startup check accepts for a network tool. Each case creates an empty
 * natarm in a temporary directory, sets its mode, then asks about the file alone and about its
 * directory, and both answers must agree.
 */
#include "StartupSteps.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct ModeCase {
    const char *name;
    mode_t mode;
    bool accepted;
};

// Makes a failing case print its name instead of the raw bytes of the struct.
void PrintTo(const ModeCase &c, std::ostream *out)
{
    *out << c.name;
}

class NetworkToolModeTest : public ::testing::TestWithParam<ModeCase>
{
};

TEST_P(NetworkToolModeTest, toolNeedsSetUserIdWithGroupAndOtherAccess)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("natarm"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The mode is set with chmod after creation, because the umask would strip bits from a mode
    // given at creation.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), GetParam().mode), 0);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    if ((info.st_mode & 07777) != GetParam().mode)
        GTEST_SKIP() << "this file system does not keep the mode";
    EXPECT_EQ(StartupSteps::checkPrivsOnFile(path), GetParam().accepted);
    EXPECT_EQ(StartupSteps::checkPrivsOnSetupSharing(dir.path()), GetParam().accepted);
}

// Accepted are the set-user-id bit, execute for the owner, and read plus execute for group and
// others. 04155 passes without owner read; 04715 fails because its group digit 1 is execute only.
INSTANTIATE_TEST_SUITE_P(Modes, NetworkToolModeTest,
                         ::testing::Values(ModeCase{"setUidReadable", 04755, true}, ModeCase{"setUidOwnerExecOnly", 04155, true},
                                           ModeCase{"notSetUid", 0755, false}, ModeCase{"otherCannotRun", 04750, false},
                                           ModeCase{"groupCannotRead", 04715, false}, ModeCase{"noOwnerBits", 04055, false}),
                         [](const ::testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

TEST(NetworkToolTest, missingToolsPassTheCheck)
{
    QTemporaryDir dir;
    EXPECT_TRUE(StartupSteps::checkPrivsOnSetupSharing(dir.path()));
}

} // namespace

