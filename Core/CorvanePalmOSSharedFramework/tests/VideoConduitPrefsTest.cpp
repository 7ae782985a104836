// The video conduit's settings file of the current handheld user.

#include "Folders.h"
#include "PhotoTestSupport.h"
#include "UserManager.h"
#include "VideoConduitPrefs.h"

#include <QFileInfo>

class VideoConduitPrefsTest : public PhotoImporterTest
{
};

TEST_F(VideoConduitPrefsTest, noFileGivesAnEmptyDictionaryAndAStoreReadsBackEqual)
{
    EXPECT_TRUE(VideoConduitPrefs::readSettingsForConduit().isEmpty());
    // The values mix a boolean, integers and strings, so the comparison below also checks that
    // types survive the file. The last key stands for settings the video conduit does not know,
    // which must come back as well.
    const QVariantMap settings{
        {QStringLiteral("_import"), true},
        {QStringLiteral("_importDestination"), 1},
        {QStringLiteral("_importToFolderPath"), VideoConduitPrefs::abbreviatedPath(
                                                     Kx::folderPath(Kx::Folder::Home) + QStringLiteral("/Clips"))},
        {QStringLiteral("_maxWidth"), 320},
        {QStringLiteral("a key of another conduit"), QStringLiteral("kept")},
    };
    ASSERT_TRUE(VideoConduitPrefs::storeSettingsForConduit(settings));
    EXPECT_EQ(VideoConduitPrefs::readSettingsForConduit(), settings);
    EXPECT_EQ(settings.value(QStringLiteral("_importToFolderPath")).toString(), QStringLiteral("~/Clips"));
    EXPECT_TRUE(QFileInfo(userFolder() + QStringLiteral("/Conduit Settings/Kestrix Video Conduit Settings.plist")).isFile());

    // A file that cannot be parsed reads the same as a missing one: as an empty dictionary.
    writeFile(userFolder() + QStringLiteral("/Conduit Settings/Kestrix Video Conduit Settings.plist"), "not a plist");
    EXPECT_TRUE(VideoConduitPrefs::readSettingsForConduit().isEmpty());
}

TEST_F(VideoConduitPrefsTest, withoutAHandheldUserNothingIsReadOrStored)
{
    UserManager *users = UserManager::defaultManager();
    uint32_t id = 0;
    // Index 0 is asked for each time because every deletion brings another user to the front,
    // until none is left. The assertion in the loop ends the test if a deletion fails; otherwise
    // the same user would be found forever.
    while (users->getUserID(0, &id) == 0)
        ASSERT_EQ(users->deleteUser(id), 0);
    EXPECT_FALSE(VideoConduitPrefs::userSupportFolder());
    EXPECT_TRUE(VideoConduitPrefs::readSettingsForConduit().isEmpty());
    EXPECT_FALSE(VideoConduitPrefs::storeSettingsForConduit({{QStringLiteral("_import"), true}}));
}

TEST(VideoConduitPrefsPathsTest, homeIsAbbreviatedAndMoviesIsTheDefault)
{
    const QString home = Kx::folderPath(Kx::Folder::Home);
    EXPECT_EQ(VideoConduitPrefs::abbreviatedPath(home + QStringLiteral("/Videos/x")), QStringLiteral("~/Videos/x"));
    // The home path counts only as a whole folder name. With a home of /home/a, the path
    // /home/aother starts with the same characters but must stay as it is.
    EXPECT_EQ(VideoConduitPrefs::abbreviatedPath(home + QStringLiteral("other")), home + QStringLiteral("other"));
    EXPECT_EQ(VideoConduitPrefs::expandedPath(QStringLiteral("~/Videos/x")), home + QStringLiteral("/Videos/x"));
    EXPECT_EQ(VideoConduitPrefs::defaultImportFolderPath(), Kx::folderPath(Kx::Folder::Movies));
}
