/*
 * Checks how the user manager maps users to folders and folders back to users. The tests arrange
 * real folders below the test home, or a stored domain with a folder of its own, and then ask the
 * manager for paths, slots or IDs. Some requests create missing folders and others must not, so
 * the disk is examined along with the returned path. Two parameterized suites cover the escaping
 * of user names and the choice of the global conduits folder by program and language.
 */
#include "UserManagerFixture.h"

#include "PreferredLanguages.h"

#include <ostream>

namespace {

class UserManagerFoldersTest : public UserManagerTestBase
{
protected:
    // Asks for the shared manager at each use, so it is first created only when a test calls it,
    // after that test has prepared the disk.
    static UserManager *manager() { return UserManager::defaultManager(); }
    static uint32_t add(const QString &name)
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. On failure the ID stays 0.
        EXPECT_EQ(manager()->addUser(name), 0);
        uint32_t id = 0;
        EXPECT_EQ(manager()->getIDFromName(name, &id), 0);
        return id;
    }
};

struct FolderNameCase {
    const char *name;
    QString userName;
    QString folderName;
    friend void PrintTo(const FolderNameCase &c, std::ostream *os) { *os << c.name; }
};

class FolderNameTest : public ::testing::TestWithParam<FolderNameCase>
{
};

TEST_P(FolderNameTest, userNamesBecomeSingleFolderNames)
{
    // A static function of the name alone, which is why this suite needs neither a manager nor the
    // fixture.
    EXPECT_EQ(UserManager::getDirectoryStringFromUsername(GetParam().userName), GetParam().folderName);
}

// A character that cannot stand in a folder name becomes a backslash and its two hex digits: "/"
// is 2F and ":" is 3A. The backslash itself is doubled, so a user literally named "A\2F" does not
// end up in the folder of a user named "A/". "." and ".." are escaped as a whole because they
// would mean the folder itself and its parent, while "..." and ".Anna" are ordinary names and stay
// as they are.
INSTANTIATE_TEST_SUITE_P(
    Names, FolderNameTest,
    ::testing::Values(FolderNameCase{"slashAndColon", QStringLiteral("A/B:C"), QStringLiteral("A\\2FB\\3AC")},
                      FolderNameCase{"backslash", QStringLiteral("A\\B"), QStringLiteral("A\\\\B")},
                      FolderNameCase{"escapedAlready", QStringLiteral("A\\2F"), QStringLiteral("A\\\\2F")},
                      FolderNameCase{"dot", QStringLiteral("."), QStringLiteral("\\2E")},
                      FolderNameCase{"dotDot", QStringLiteral(".."), QStringLiteral("\\2E\\2E")},
                      FolderNameCase{"threeDots", QStringLiteral("..."), QStringLiteral("...")},
                      FolderNameCase{"hidden", QStringLiteral(".Anna"), QStringLiteral(".Anna")},
                      FolderNameCase{"empty", QStringLiteral(""), QString()}),
    [](const ::testing::TestParamInfo<FolderNameCase> &info) { return info.param.name; });

TEST_F(UserManagerFoldersTest, aMovedUserFolderIsUsedAndMovedBesideItself)
{
    const QString bob = Kx::Test::homeDir() + QStringLiteral("/Volumes/Data/Palm/Bob");
    makeFile(bob + QStringLiteral("/Sync Log"));
    // The domain has to be on disk before the first call of manager(), which creates the manager
    // from it. UserPath places Bob outside the users root.
    QVariantMap user{{QStringLiteral("Username"), QStringLiteral("Bob")},
                     {QStringLiteral("User ID"), 1},
                     {QStringLiteral("UserPath"), bob}};
    storeDomain({{QStringLiteral("User List"), QVariantList{user}}});

    QString folder;
    ASSERT_EQ(manager()->copyUserDirectoryString(1, &folder), 0);
    EXPECT_EQ(folder, bob);
    // Takes a new folder name, not a path: Bob becomes Robert within the same parent, and his sync
    // log moves along.
    ASSERT_EQ(manager()->setUserDirectory(1, QStringLiteral("Robert")), 0);
    const QString robert = Kx::Test::homeDir() + QStringLiteral("/Volumes/Data/Palm/Robert");
    EXPECT_TRUE(QFileInfo::exists(robert + QStringLiteral("/Sync Log")));
    // The log path follows the new folder, which shows that the manager recorded the move and did
    // not merely rename on disk.
    ASSERT_EQ(manager()->copyPathToLogString(1, &folder), 0);
    EXPECT_EQ(folder, robert + QStringLiteral("/Sync Log"));
    // An empty name gives no target and is refused before anything moves.
    EXPECT_EQ(manager()->setUserDirectory(1, QString()), kUmErrBadArgument);

    // Moving onto a folder that exists fails and leaves both as they were.
    makeFolder(Kx::Test::homeDir() + QStringLiteral("/Volumes/Data/Palm/Taken"));
    EXPECT_EQ(manager()->setUserDirectory(1, QStringLiteral("Taken")), kUmErrMoveFailed);
    EXPECT_TRUE(QFileInfo::exists(robert + QStringLiteral("/Sync Log")));
}

TEST_F(UserManagerFoldersTest, slotsAreTheFoldersInFilesToInstallByName)
{
    const uint32_t anna = add(QStringLiteral("Anna"));
    const QString install = usersRoot() + QStringLiteral("/Anna/Files To Install");
    // B is made before A, so the order expected below can only come from sorting by name. The
    // plain file is no slot and is left out of the count.
    makeFolder(install + QStringLiteral("/B"));
    makeFolder(install + QStringLiteral("/A"));
    makeFile(install + QStringLiteral("/Game.prc"));

    uint16_t count = 0;
    EXPECT_EQ(manager()->getSlotCount(anna, &count), 0);
    EXPECT_EQ(count, 2);
    QString name;
    // Slots are numbered from 0: with two of them, 0 is A, 1 is B, and 2 is the first index out of
    // range.
    EXPECT_EQ(manager()->copySlotName(anna, 2, &name), kUmErrNoSlot);
    EXPECT_EQ(manager()->copySlotName(anna, 0, &name), 0);
    EXPECT_EQ(name, QStringLiteral("A"));
    EXPECT_EQ(manager()->getSlotFolderPathString(anna, 1, &name), 0);
    EXPECT_EQ(name, install + QStringLiteral("/B"));
    // For an unknown user the count is set to 0, replacing the 2 from before.
    EXPECT_EQ(manager()->getSlotCount(999, &count), kUmErrUnknownUser);
    EXPECT_EQ(count, 0);
}

TEST_F(UserManagerFoldersTest, theRootFolderIsNeverMadeByAskingForIt)
{
    QUrl root;
    // No user exists yet, so there is no root folder. The request must report that and leave the
    // disk unchanged.
    EXPECT_EQ(manager()->copyRootDirectory(&root), kUmErrNoFolder);
    EXPECT_FALSE(QFileInfo::exists(usersRoot()));
    // Adding a user makes the user's folder and with it the root above, after which the same
    // request succeeds.
    add(QStringLiteral("Anna"));
    EXPECT_EQ(manager()->copyRootDirectory(&root), 0);
    // The URL carries a closing slash. QUrl takes that into account when comparing, so the
    // expected value needs it too.
    EXPECT_EQ(root, QUrl::fromLocalFile(usersRoot() + QLatin1Char('/')));
}

TEST_F(UserManagerFoldersTest, pathRequestsMakeWhatIsMissingButNotTheSyncLog)
{
    const uint32_t anna = add(QStringLiteral("Anna"));
    // Removes the folder behind the manager's back, so the next request has to restore the user's
    // folder and the settings folder inside it.
    ASSERT_TRUE(QDir(usersRoot() + QStringLiteral("/Anna")).removeRecursively());
    QString path;
    ASSERT_EQ(manager()->conduitCopierSettingsDirectoryString(anna, &path), 0);
    EXPECT_TRUE(QFileInfo(path).isDir());
    ASSERT_EQ(manager()->copyPathToLogString(anna, &path), 0);
    // The path to the log is returned although no file is there; asking must not leave an empty
    // log behind.
    EXPECT_FALSE(QFileInfo::exists(path));
    QUrl url;
    EXPECT_EQ(manager()->copyUserDirectory(anna, &url), 0);
    EXPECT_EQ(url, QUrl::fromLocalFile(usersRoot() + QStringLiteral("/Anna/")));
    EXPECT_EQ(manager()->copyUserDirectory(999, &url), kUmErrUnknownUser);
}

TEST_F(UserManagerFoldersTest, conduitFoldersLieInTheirLibraries)
{
    QString path;
    ASSERT_EQ(manager()->copyPathToUsersConduitsDirectoryString(&path), 0);
    // Without a domain argument this is the library of the user; the disabled conduits below lie
    // in the Local one.
    EXPECT_EQ(path, Kx::libraryPath(QStringLiteral("Application Support/Palm HotSync/Conduits")));
    EXPECT_TRUE(QFileInfo(path).isDir());
    ASSERT_EQ(manager()->copyPathToGlobalDisabledConduitsDirectoryString(&path), 0);
    EXPECT_EQ(path, Kx::libraryPath(QStringLiteral("Application Support/Palm HotSync/Disabled Conduits"),
                                    Kx::FolderDomain::Local));
    EXPECT_TRUE(QFileInfo(path).isDir());
    // The mask keeps just the group's write bit, so the other permission bits have no influence on
    // the result.
    EXPECT_EQ(QFileInfo(path).permissions() & QFile::WriteGroup, QFile::WriteGroup);
}

struct LanguageCase {
    const char *name;
    const char *bundleIdentifier;
    const char *language;
    bool isLocalized;
    friend void PrintTo(const LanguageCase &c, std::ostream *os) { *os << c.name; }
};

// The base already derives from ::testing::Test, and TestWithParam would bring it in a second
// time, so only the parameter interface is added.
class GlobalConduitsFolderTest : public UserManagerTestBase, public ::testing::WithParamInterface<LanguageCase>
{
};

TEST_P(GlobalConduitsFolderTest, onlyProgramsOutsideTheSuiteSeeTheJapaneseName)
{
    // Takes the place of the fixture's identity for this test. Program and language are both set
    // before the manager is first asked for.
    Kx::ScopedMainBundle program(Kx::Bundle::withIdentity(QString::fromLatin1(GetParam().bundleIdentifier),
                                                          QStringLiteral("Program")));
    Kx::ScopedPreferredLanguages languages({QString::fromLatin1(GetParam().language)});
    QString path;
    ASSERT_EQ(UserManager::defaultManager()->copyPathToGlobalConduitsDirectoryString(&path), 0);
    const QString english = Kx::libraryPath(QStringLiteral("Application Support/Palm HotSync/Conduits"),
                                            Kx::FolderDomain::Local);
    // Only checks whether the name differs from the English one, so no translation is written down
    // here.
    EXPECT_EQ(path != english, GetParam().isLocalized) << qPrintable(path);
    // Just the last part of the path may change; the parent folder is the same in every language.
    EXPECT_EQ(QFileInfo(path).path(), QFileInfo(english).path());
    EXPECT_TRUE(QFileInfo(path).isDir());
}

// The suite's own identifier keeps the English name even with Japanese preferred. "JA" in capitals
// checks that the case of the language code does not matter.
INSTANTIATE_TEST_SUITE_P(
    Programs, GlobalConduitsFolderTest,
    ::testing::Values(LanguageCase{"suiteOnJapanese", "com.kestrix.corvane.conduitor", "ja", false},
                      LanguageCase{"otherOnJapanese", "com.example.sync", "JA", true},
                      LanguageCase{"otherOnEnglish", "com.example.sync", "en", false}),
    [](const ::testing::TestParamInfo<LanguageCase> &info) { return info.param.name; });

TEST_F(UserManagerFoldersTest, aFolderIsKnownByItsPathBeforeItsContents)
{
    const uint32_t anna = add(QStringLiteral("Anna"));
    const uint32_t ben = add(QStringLiteral("Ben"));
    uint32_t id = 0;
    // Both fresh folders hold the same; Ben's path must still find Ben.
    EXPECT_EQ(manager()->getUserIDFromDirectory(QUrl::fromLocalFile(usersRoot() + QStringLiteral("/Ben/")), &id), 0);
    EXPECT_EQ(id, ben);
    // Neither the different case nor the absent closing slash prevents the match by path.
    EXPECT_EQ(manager()->getUserIDFromDirectory(QUrl::fromLocalFile(usersRoot() + QStringLiteral("/ANNA")), &id), 0);
    EXPECT_EQ(id, anna);

    // Gives Anna's folder contents that Ben's lacks. The copy lies under an unrelated path, so
    // only the matching contents can lead to Anna.
    makeFile(usersRoot() + QStringLiteral("/Anna/Conduit Settings/notes.plist"), "settings");
    const QString copy = Kx::Test::homeDir() + QStringLiteral("/Backup/Anna");
    makeFile(copy + QStringLiteral("/Conduit Settings/notes.plist"), "settings");
    makeFolder(copy + QStringLiteral("/Files To Install"));
    EXPECT_EQ(manager()->getUserIDFromDirectory(QUrl::fromLocalFile(copy), &id), 0);
    EXPECT_EQ(id, anna);

    // An empty folder matches no user by path or contents, and the ID left from the last call is
    // set back to 0.
    makeFolder(Kx::Test::homeDir() + QStringLiteral("/Elsewhere"));
    EXPECT_EQ(manager()->getUserIDFromDirectory(QUrl::fromLocalFile(Kx::Test::homeDir() + QStringLiteral("/Elsewhere")),
                                                &id),
              kUmErrUnknownUser);
    EXPECT_EQ(id, 0u);
}

} // namespace
