/*
 * Checks the paths that folderPath and libraryPath give for the user and the local domain, mostly
 * as places below the test home folder. Cases that need other surroundings change the environment
 * through ScopedVariable, which puts the old value back at the end of its scope, so the order of
 * the tests does not matter. Paths are compared as std::string so that a failure prints readable
 * text.
 */
#include "Folders.h"

#include "TestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

using namespace Kx;

namespace {

// Sets or clears one environment variable for the life of the object.
class ScopedVariable
{
public:
    // Keeps the name as a pointer, so the string must outlive the object, as a literal does. No
    // value clears the variable, while an empty one sets it to the empty string. The change is
    // seen by the whole process.
    ScopedVariable(const char *name, std::optional<QByteArray> value) : mName(name)
    {
        // The old value has to be saved before the change below overwrites it.
        if (qEnvironmentVariableIsSet(name))
            mOld = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Objects in one scope are destroyed in reverse order, so even two for the same variable would
    // end at the value found first.
    ~ScopedVariable()
    {
        if (mOld)
            qputenv(mName, *mOld);
        else
            qunsetenv(mName);
    }

private:
    const char *mName;
    // Empty when the variable was not set before; this keeps "unset" apart from "set to nothing"
    // when it is restored.
    std::optional<QByteArray> mOld;
};

// Joins without cleaning, so a trailing slash in the argument survives; the fallback test relies
// on that when it appends to "elsewhere/".
QString home(const char *below)
{
    return Kx::Test::homeDir() + QLatin1Char('/') + QLatin1String(below);
}

struct FolderCase {
    // Becomes part of the test's name, so it must be unique in the list and hold letters, digits
    // or underscores, as googletest requires.
    const char *name;
    Folder folder;
    const char *belowHome;
};

// Failures and test listings name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo(const FolderCase &c, std::ostream *os)
{
    *os << c.name;
}

class UserFolder : public ::testing::TestWithParam<FolderCase> {};

} // namespace

// Runs once per entry of the list below, in the environment the test program starts with.
TEST_P(UserFolder, followsTheXdgVariables)
{
    EXPECT_EQ(folderPath(GetParam().folder).toStdString(), home(GetParam().belowHome).toStdString());
}

// Movies differs in name from its folder, Videos. Home and Temporary are checked in a test of
// their own.
INSTANTIATE_TEST_SUITE_P(Folders, UserFolder, ::testing::Values(
    FolderCase{"Documents", Folder::Documents, "Documents"},
    FolderCase{"Music", Folder::Music, "Music"},
    FolderCase{"Pictures", Folder::Pictures, "Pictures"},
    FolderCase{"Movies", Folder::Movies, "Videos"},
    FolderCase{"Desktop", Folder::Desktop, "Desktop"},
    FolderCase{"Library", Folder::Library, ".local/share/Library"},
    FolderCase{"Preferences", Folder::Preferences, ".config/kestrix"},
    FolderCase{"ApplicationSupport", Folder::ApplicationSupport, ".local/share"},
    FolderCase{"Caches", Folder::Caches, ".cache"},
    FolderCase{"Logs", Folder::Logs, ".local/state/Logs"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Folders, homeAndTemporaryAreTheProcessOwn)
{
    EXPECT_EQ(folderPath(Folder::Home).toStdString(), QDir::cleanPath(Kx::Test::homeDir()).toStdString());
    // The folder must exist before TMPDIR names it, because Qt gives no temporary path for one
    // that is missing.
    ASSERT_TRUE(QDir().mkpath(home("tmp")));
    const ScopedVariable tmp("TMPDIR", home("tmp").toUtf8());
    EXPECT_EQ(folderPath(Folder::Temporary).toStdString(), home("tmp").toStdString());
}

// Both ways of being unusable, unset and relative, must lead to the same default. Each variable is
// changed in a block of its own, so the first change is undone before the next is made.
TEST(Folders, unsetOrRelativeXdgVariablesFallBackToHomeDefaults)
{
    const struct {
        const char *variable;
        Folder folder;
        const char *expected;
    } cases[] = {
        {"XDG_CONFIG_HOME", Folder::Preferences, ".config/kestrix"},
        {"XDG_DATA_HOME", Folder::ApplicationSupport, ".local/share"},
        {"XDG_CACHE_HOME", Folder::Caches, ".cache"},
        {"XDG_STATE_HOME", Folder::Logs, ".local/state/Logs"},
    };
    // Moves the home folder away from the test home. A result still built from the original
    // variable would then lie elsewhere and fail the comparison.
    const ScopedVariable homeVariable("HOME", home("elsewhere").toUtf8());
    for (const auto &c : cases) {
        const QString expected = home("elsewhere/") + QLatin1String(c.expected);
        {
            const ScopedVariable unset(c.variable, std::nullopt);
            EXPECT_EQ(folderPath(c.folder).toStdString(), expected.toStdString()) << c.variable << " unset";
        }
        {
            const ScopedVariable relative(c.variable, QByteArray("relative/folder"));
            EXPECT_EQ(folderPath(c.folder).toStdString(), expected.toStdString()) << c.variable << " relative";
        }
    }
}

// Application Support is the override folder itself, and Library lies below it. The loop samples
// folders that have no local form and must come back empty.
TEST(Folders, localDomainIsTheOverridableDataFolder)
{
    const ScopedVariable local("CORVANE_LOCAL_DATA_DIR", home("system-share").toUtf8());
    EXPECT_EQ(folderPath(Folder::ApplicationSupport, FolderDomain::Local).toStdString(),
              home("system-share").toStdString());
    EXPECT_EQ(folderPath(Folder::Library, FolderDomain::Local).toStdString(),
              home("system-share/Library").toStdString());
    for (Folder userOnly : {Folder::Home, Folder::Documents, Folder::Movies, Folder::Desktop, Folder::Temporary})
        EXPECT_TRUE(folderPath(userOnly, FolderDomain::Local).isEmpty()) << int(userOnly);
}

// The prefix depends on the build, so what is checked is that the path is absolute and ends in
// /share.
TEST(Folders, localDomainWithoutOverrideIsThePrefixShare)
{
    const ScopedVariable local("CORVANE_LOCAL_DATA_DIR", std::nullopt);
    const QString path = folderPath(Folder::ApplicationSupport, FolderDomain::Local);
    EXPECT_TRUE(QDir::isAbsolutePath(path));
    EXPECT_TRUE(path.endsWith(QLatin1String("/share"))) << path.toStdString();
}

TEST(Folders, libraryPathsMapTheirFirstComponent)
{
    // Placed below the test home so that expected paths of both domains can be built with home().
    const ScopedVariable local("CORVANE_LOCAL_DATA_DIR", home("system-share").toUtf8());
    // Among the cases: a trailing slash after a deeper component is kept, a longer name that
    // merely begins like a listed one stays below Library, and an empty path is the Library folder
    // itself.
    const struct {
        const char *relative;
        FolderDomain domain;
        const char *expected;
    } cases[] = {
        {"Logs/CorvaneLog.txt", FolderDomain::User, ".local/state/Logs/CorvaneLog.txt"},
        {"Logs", FolderDomain::User, ".local/state/Logs"},
        {"Preferences/com.kestrix.corvane.palmos.plist", FolderDomain::User,
         ".config/kestrix/com.kestrix.corvane.palmos.plist"},
        {"Application Support/Palm HotSync/Conduits", FolderDomain::User, ".local/share/Palm HotSync/Conduits"},
        {"Caches/Metadata/com.kestrix.scriblet", FolderDomain::User, ".cache/Metadata/com.kestrix.scriblet"},
        {"Logs/CrashReporter/", FolderDomain::User, ".local/state/Logs/CrashReporter/"},
        {"Frameworks/Corvane.framework", FolderDomain::User, ".local/share/Library/Frameworks/Corvane.framework"},
        {"Application Supportive", FolderDomain::User, ".local/share/Library/Application Supportive"},
        {"", FolderDomain::User, ".local/share/Library"},
        {"Application Support/Palm HotSync/Conduits", FolderDomain::Local, "system-share/Palm HotSync/Conduits"},
        {"Frameworks/Corvane.framework", FolderDomain::Local, "system-share/Library/Frameworks/Corvane.framework"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(libraryPath(QString::fromUtf8(c.relative), c.domain).toStdString(), home(c.expected).toStdString())
            << c.relative;
}
