/*
 * Runs repairTools() and repairConduitFolders() on a throwaway installation tree and checks the
 * mode bits they leave. The fixture builds the tree before each test and derives the Installation
 * through installationForHelper(), as main() does. The current user and group stand where the
 * helper passes root, so files the tests create can meet the owner check. The refusal tests also
 * look at the mode of a valid target, to catch a call that changes something before it fails.
 */
#include "RepairTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

mode_t modeOf(const fs::path &path)
{
    struct stat info {};
    // lstat() reports on a link itself, not on its target. The mask keeps the set-user-ID bit, so
    // 04755 comes back whole where 0777 would cut it to 0755.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void makeFile(const fs::path &path, mode_t mode)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    // The mode is set after creation because the umask trims that of a new file: under 022, a
    // requested 0666 would end as 0644.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A group the user already belongs to, so the owner of the files may hand them to it without being
// root. Empty when the group database has no entry for it.
std::string myGroupName()
{
    const struct group *entry = ::getgrgid(::getgid());
    return entry ? entry->gr_name : std::string();
}

// A staged installation in a temporary folder, as the helper sees it.
class RepairTargetsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The process ID and the test's name keep runs side by side from sharing a tree.
        mRoot = fs::temp_directory_path() / ("corvane-repair-" + std::to_string(::getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(mRoot);
        mHelperFolder = mRoot / "lib/corvane";
        // Spelled out here instead of read from mInstallation, so a wrongly derived folder makes
        // the repairs refuse these paths and the tests fail.
        mTools = mHelperFolder / "Corvane for Palm OS.app/Contents/SharedSupport/Corvane Monitor.app/Contents/SharedSupport";
        mConduits = mRoot / "share/Palm HotSync/Conduits";
        for (const char *tool : {"peerscribe", "natarm", "natdisarm", "pppkick"})
            makeFile(mTools / tool, 0755);
        fs::create_directories(mConduits);
        fs::create_directories(mRoot / "share/Palm HotSync/Disabled Conduits");
        // From <root>/lib/corvane, "../../share" climbs to <root> and leads to <root>/share, where
        // the conduit folders were just made.
        mInstallation = CorvaneRepair::installationForHelper(mHelperFolder.string(), "../../share");
    }
    void TearDown() override { fs::remove_all(mRoot); }

    std::vector<std::string> allTools() const
    {
        std::vector<std::string> paths;
        for (const char *tool : {"peerscribe", "natarm", "natdisarm", "pppkick"})
            paths.push_back((mTools / tool).string());
        return paths;
    }

    fs::path mRoot;
    fs::path mHelperFolder;
    fs::path mTools;
    fs::path mConduits;
    CorvaneRepair::Installation mInstallation;
};

TEST_F(RepairTargetsTest, toolsOfTheInstallationBecomeSetUserID)
{
    std::string error;
    ASSERT_EQ(CorvaneRepair::repairTools(mInstallation, allTools(), ::getuid(), ::getgid(), error), 0) << error;
    for (const std::string &tool : allTools())
        EXPECT_EQ(modeOf(tool), mode_t(04755)) << tool;
}

struct RefusedTool {
    // Also becomes the last part of the test's name, so it has to be unique and made of letters,
    // digits and underscores.
    const char *name;
    // Changes the staged tree and answers the path handed to the helper.
    std::function<std::string(const fs::path &tools, const fs::path &root)> prepare;
    // Added to the current user's ID to form the demanded owner: with 1, a file that passes
    // otherwise belongs to the wrong user.
    uid_t ownerOffset = 0;
};

void PrintTo(const RefusedTool &row, std::ostream *os)
{
    *os << row.name;
}

class RefusedToolTest : public RepairTargetsTest, public testing::WithParamInterface<RefusedTool> {};

TEST_P(RefusedToolTest, nothingChangesWhenOneTargetIsRefused)
{
    const std::string bad = GetParam().prepare(mTools, mRoot);
    // The good tool comes first, so code that checked and changed one path at a time would already
    // have altered it on reaching the bad one.
    std::vector<std::string> paths{(mTools / "peerscribe").string(), bad};
    std::string error;
    EXPECT_EQ(CorvaneRepair::repairTools(mInstallation, paths, ::getuid() + GetParam().ownerOffset, ::getgid(), error), 1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(modeOf(mTools / "peerscribe"), mode_t(0755)) << "a tool changed although the call was refused";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RefusedToolTest,
    testing::Values(
        RefusedTool{"link", [](const fs::path &tools, const fs::path &root) {
                        // The link's target is a plain 0755 file and the link has an accepted
                        // name, which leaves the link itself as the reason to refuse.
                        makeFile(root / "elsewhere/program", 0755);
                        fs::remove(tools / "natarm");
                        fs::create_symlink(root / "elsewhere/program", tools / "natarm");
                        return (tools / "natarm").string();
                    }},
        RefusedTool{"outsideTheInstallation", [](const fs::path &, const fs::path &root) {
                        makeFile(root / "elsewhere/natarm", 0755);
                        return (root / "elsewhere/natarm").string();
                    }},
        RefusedTool{"linkedFolder", [](const fs::path &tools, const fs::path &root) {
                        makeFile(root / "elsewhere/natarm", 0755);
                        // Here the file at the end is plain and well named; the link is a folder
                        // on the way to it, which a look at the last component alone would miss.
                        fs::create_symlink(root / "elsewhere", tools / "more");
                        return (tools / "more/natarm").string();
                    }},
        RefusedTool{"otherName", [](const fs::path &tools, const fs::path &) {
                        makeFile(tools / "sh", 0755);
                        return (tools / "sh").string();
                    }},
        RefusedTool{"groupWritable", [](const fs::path &tools, const fs::path &) {
                        ::chmod((tools / "natarm").c_str(), 0775);
                        return (tools / "natarm").string();
                    }},
        RefusedTool{"relative", [](const fs::path &, const fs::path &) { return std::string("natarm"); }},
        RefusedTool{"notOwnedByRoot", [](const fs::path &tools, const fs::path &) { return (tools / "natarm").string(); },
                    1}),
    [](const testing::TestParamInfo<RefusedTool> &info) { return std::string(info.param.name); });

TEST_F(RepairTargetsTest, conduitFoldersGiveTheGroupWriteAndTakeItFromOthers)
{
    const fs::path outside = mRoot / "elsewhere/secret";
    // With no group rights at the start, a repair that followed the link would show up as 0660.
    makeFile(outside, 0600);
    fs::create_directories(mConduits / "Notes.plugin/Contents");
    ASSERT_EQ(::chmod((mConduits / "Notes.plugin").c_str(), 0755), 0);
    makeFile(mConduits / "Notes.plugin/Contents/Info.plist", 0666);
    makeFile(mConduits / "Notes.plugin/Contents/program", 0755);
    fs::create_symlink(outside, mConduits / "link");
    ASSERT_EQ(::chmod(mConduits.c_str(), 0755), 0);

    std::string error;
    ASSERT_EQ(CorvaneRepair::repairConduitFolders(mInstallation, myGroupName(), {mConduits.string()}, error), 0)
        << error;
    // Group read and write are added and write for others goes: 0666 becomes 0664. Folders and
    // programs also need group execute, so 0755 becomes 0775.
    EXPECT_EQ(modeOf(mConduits), mode_t(0775));
    EXPECT_EQ(modeOf(mConduits / "Notes.plugin"), mode_t(0775));
    EXPECT_EQ(modeOf(mConduits / "Notes.plugin/Contents/Info.plist"), mode_t(0664));
    EXPECT_EQ(modeOf(mConduits / "Notes.plugin/Contents/program"), mode_t(0775));
    EXPECT_EQ(modeOf(outside), mode_t(0600)) << "the repair followed a link out of the folder";
}

TEST_F(RepairTargetsTest, conduitFoldersRefuseOtherFoldersLinksAndUnknownGroups)
{
    fs::create_directories(mRoot / "elsewhere");
    // Points to an accepted folder, so resolving the link before comparing would wrongly let it
    // through.
    fs::create_symlink(mConduits, mRoot / "conduits-link");
    std::string error;
    EXPECT_EQ(CorvaneRepair::repairConduitFolders(mInstallation, myGroupName(), {(mRoot / "elsewhere").string()}, error), 1);
    EXPECT_EQ(CorvaneRepair::repairConduitFolders(mInstallation, myGroupName(), {(mRoot / "conduits-link").string()}, error),
              1);
    EXPECT_EQ(CorvaneRepair::repairConduitFolders(mInstallation, "no-such-group-here", {mConduits.string()}, error), 1);
    // The last call named a valid folder, so this shows the group is looked up before any mode
    // changes. 0755 is what a new folder gets under a umask of 022.
    EXPECT_EQ(modeOf(mConduits), mode_t(0755));
}

} // namespace
