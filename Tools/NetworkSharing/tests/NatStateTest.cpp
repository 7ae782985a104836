/*
 * Checks the record of who armed sharing and what was changed, first as text and then as a file on
 * disk. The text tests show that writing and reading are exact inverses and that near misses are
 * refused. The file test walks one path through missing, stored, wrongly shared, wrongly owned and
 * removed, so its steps depend on their order.
 */
#include "NatState.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace Kx::NetworkSharing;

TEST(NatStateTest, readsBackExactlyWhatItWrites)
{
    // 4294967294 is the highest real user ID, as 4294967295 is the value -1 takes in an unsigned
    // 32-bit ID.
    for (const NatState &state : {NatState {1000, true, false}, NatState {0, false, true}, NatState {4294967294u, true, true}})
        EXPECT_EQ(parseNatState(formatNatState(state)), state) << formatNatState(state);
    EXPECT_EQ(formatNatState({1000, true, false}), "user=1000\nforwarding=1\nmasquerade=0\n");
    // Each text breaks one rule: missing lines, no final line end, a negative or too large ID, a
    // flag other than 0 or 1, swapped lines, or an extra line.
    for (const char *text : {"", "user=1000\n", "user=1000\nforwarding=1\nmasquerade=0", "user=-1\nforwarding=1\nmasquerade=0\n",
                             "user=1000\nforwarding=2\nmasquerade=0\n", "user=1000\nmasquerade=0\nforwarding=1\n",
                             "user=1000\nforwarding=1\nmasquerade=0\nextra\n", "user=4294967296\nforwarding=1\nmasquerade=0\n"})
        EXPECT_EQ(parseNatState(text), std::nullopt) << text;
}

TEST(NatStateTest, onlyRootsOwnFileCountsAndAnEmptyStateRemovesIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the state is root's";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("state/nat-state")).toStdString();
    EXPECT_EQ(readNatState(path), std::nullopt);
    // The folder "state" does not exist yet, so storing has to make it as well.
    ASSERT_TRUE(storeNatState(path, {1000, true, true}));
    EXPECT_EQ(readNatState(path), (NatState {1000, true, true}));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // 0620 adds only the group's write bit, which is already enough for the file to be ignored.
    ASSERT_EQ(::chmod(path.c_str(), 0620), 0);
    EXPECT_EQ(readNatState(path), std::nullopt) << "a state others may write is nobody's";
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0);
    EXPECT_EQ(readNatState(path), std::nullopt) << "a state another user owns is nobody's";

    // With both flags false there is nothing left to undo, so the file goes, although another user
    // owns it at this point.
    ASSERT_TRUE(storeNatState(path, {1000, false, false}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    EXPECT_TRUE(storeNatState(path, {1000, false, false})) << "nothing to remove is no failure";
}
