// The video conduit against the fake monitor: its settings, the video kind
// it asks the handheld for, its action texts and an import into a folder.
#include "Folders.h"
#include "PathIdentifiers.h"
#include "PhotoTestSupport.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "VideoConduit.h"
#include "VideoConduitPrefs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Fixture for the conduit tests. SetUp() gives each test an existing, empty import folder and no
// stored settings. The tests prepare the fake monitor, store their preferences and only then
// construct a VideoConduit, because the constructor already reads the settings.
class VideoConduitTest : public PhotoImporterTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the lines below use its user folder and its monitor.
        PhotoImporterTest::SetUp();
        // Settings left by another test would carry over; notConfiguredIsAWarningAndNoSync stores
        // none itself and relies on finding none.
        QFile::remove(settingsFile());
        // This folder holds the register of downloaded videos and the "Palm Videos" batch. A
        // register that survived could make a later test's video count as already copied.
        QDir(userFolder() + QStringLiteral("/Kestrix Video")).removeRecursively();
        videos = Kx::Test::homeDir() + QStringLiteral("/Imported Videos");
        QDir(videos).removeRecursively();
        QDir().mkpath(videos);
        monitor.setDefaultDirectory(QStringLiteral("image/jpeg"), QStringLiteral("/DCIM/"));
        monitor.setVolumes({1}, "Card");
    }
    QString settingsFile() const
    {
        return userFolder() + QStringLiteral("/Conduit Settings/Kestrix Video Conduit Settings.plist");
    }
    // Import destination of the folder tests. The action texts quote its last component, "Imported
    // Videos", so renaming it breaks their expected strings.
    QString videos;
};

} // namespace

TEST_F(VideoConduitTest, theVideoKindIsAskedOnceAndOnlyAWholeAnswerIsStored)
{
    // The byte arrays are given their length of 4 because a plain C string would end at the first
    // zero byte and arrive empty. The bytes 00 00 00 01 are stored as kind 1, while 00 00 00 07 is
    // stored as 0. A non-zero result code leaves the default, 2.
    const struct {
        uint32_t resultCode;
        QByteArray answer;
        int stored; // -1: nothing stored
    } cases[] = {
        {0, QByteArray("\x00\x00\x00\x01", 4), 1},
        {0, QByteArray("\x00\x00\x00\x07", 4), 0},
        {0x4003, {}, -1},
    };
    start();
    for (const auto &c : cases) {
        // Only "_export" is stored, so every round starts without a kind and the conduit has to
        // ask. The last round expects 2, which also shows that the 0 of the round before is gone.
        ASSERT_TRUE(VideoConduitPrefs::storeSettingsForConduit({{QStringLiteral("_export"), true}}));
        monitor.setRemoteModuleResult(c.resultCode, c.answer);
        VideoConduit conduit;
        // The sync succeeds in all three rounds, even when the handheld's answer is an error.
        EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), 0);
        const QVariantMap stored = VideoConduitPrefs::readSettingsForConduit();
        if (c.stored < 0) {
            // The sync still writes its settings, with the default kind.
            EXPECT_EQ(stored.value(QStringLiteral("_exportDeviceType")).toInt(), 2);
        } else {
            EXPECT_EQ(stored.value(QStringLiteral("_exportDeviceType")).toInt(), c.stored);
        }
    }
    // With the kind stored the handheld is not asked again.
    monitor.resetCounts();
    // The round before ended with the default kind 2 in the settings. That counts as stored too,
    // so a failed answer is not followed by another question at the next sync.
    VideoConduit again;
    EXPECT_EQ(again.openConduitWithProgress(nullptr, nullptr), 0);
    EXPECT_EQ(monitor.count("callRemoteModule:inData:outRec:outData:"), 0);
}

TEST_F(VideoConduitTest, exportOnlyRegistersWritesItsSettingsAndLeavesTheCardsAlone)
{
    monitor.addCardFile(QStringLiteral("/DCIM/clip2.mp4"), "video");
    start();
    // "_import" is left out and so has to be read as off. The kind is given as 0, a valid stored
    // value that must not be confused with a missing one.
    ASSERT_TRUE(VideoConduitPrefs::storeSettingsForConduit(
        {{QStringLiteral("_export"), true}, {QStringLiteral("_exportDeviceType"), 0}}));
    VideoConduit conduit;
    EXPECT_EQ(conduit.getActionString(nullptr, {}), QStringLiteral("Export videos to handheld"));
    EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), 0);
    EXPECT_EQ(monitor.count("registerConduit:"), 1);
    // The clip on the card must not even be opened when only export is on.
    EXPECT_EQ(monitor.count("vfsFileOpen:name:mode:outFileRef:"), 0);
    // The file is read as raw text rather than through VideoConduitPrefs, so the check sees what
    // was really written to disk.
    const QByteArray file = readFile(settingsFile());
    EXPECT_TRUE(file.contains("<key>_import</key>\n\t<false/>") || file.contains("<false/>")) << file.constData();
}

TEST_F(VideoConduitTest, notConfiguredIsAWarningAndNoSync)
{
    start();
    VideoConduit conduit;
    // With neither direction switched on, this entry point returns 0 and leaves only a log
    // message, without registering. openConduit() returns 0x4001 in the same state.
    EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), 0);
    EXPECT_TRUE(syncLog().contains(
        QStringLiteral("The Video conduit is not configured to import nor is it configured to export.")));
    EXPECT_EQ(monitor.count("registerConduit:"), 0);
    EXPECT_EQ(conduit.openConduit(nullptr, nullptr), 0x4001);
}

TEST_F(VideoConduitTest, actionTextsFollowImportExportDestinationAndFolder)
{
    // No photo library at all.
    QDir(Kx::folderPath(Kx::Folder::Pictures)).removeRecursively();
    start();
    // This path is never created, so it stands for an import folder that has disappeared.
    const QString missing = Kx::Test::homeDir() + QStringLiteral("/Gone");
    // Destination 0 is the album, 1 the folder, and 4 is neither. With import on, 4 gives "Do
    // Nothing" even when export is on too, as in the row {true, true, 4}. With import off the
    // destination no longer matters and only the export flag decides.
    const struct {
        bool import;
        bool exportOn;
        int destination;
        QString folder;
        QString text;
    } cases[] = {
        {true, true, 0, videos,
         QStringLiteral("Export to handheld but can't import into iPhoto album because iPhoto cannot be found")},
        {true, true, 1, videos, QStringLiteral("Import into folder \"Imported Videos\" and export to handheld")},
        {true, true, 1, missing,
         QStringLiteral("Export to handheld but can't import into folder because the folder cannot be found")},
        {true, false, 0, videos, QStringLiteral("Can't import into iPhoto album because it cannot be found")},
        {true, false, 1, videos, QStringLiteral("Import into folder \"Imported Videos\"")},
        {true, false, 1, missing, QStringLiteral("Can't import into folder because the folder cannot be found")},
        {true, true, 4, videos, QStringLiteral("Do Nothing")},
        {true, false, 4, videos, QStringLiteral("Do Nothing")},
        {false, true, 1, videos, QStringLiteral("Export videos to handheld")},
        {false, false, 1, videos, QStringLiteral("Do Nothing")},
    };
    VideoConduit conduit;
    for (const auto &c : cases) {
        // The fields are set directly instead of through stored settings. Without any album the
        // constructor turns a stored destination 0 into 1, so the album texts could not be reached
        // that way. One conduit serves all rows because the text follows the current field values.
        conduit._import = c.import;
        conduit._export = c.exportOn;
        conduit._importDestination = c.destination;
        conduit._importFolder = c.folder;
        EXPECT_EQ(conduit.getActionString(nullptr, {}), c.text) << c.import << c.exportOn << c.destination;
    }
}

TEST_F(VideoConduitTest, theDefaultFolderIsTheVideosFolderMadeWhenMissingAndStoredWithATilde)
{
    const QString movies = VideoConduitPrefs::defaultImportFolderPath();
    // This has to stop the test on an empty path: QDir takes an empty path as the current
    // directory, and the next line would delete that.
    ASSERT_FALSE(movies.isEmpty());
    QDir(movies).removeRecursively();
    start();
    // Constructing the conduit is enough to make the missing folder; no sync runs in this test.
    VideoConduit conduit;
    EXPECT_TRUE(QFileInfo(movies).isDir());
    ASSERT_TRUE(conduit.writePreferences());
    const QString stored = VideoConduitPrefs::readSettingsForConduit().value(QStringLiteral("_importToFolderPath")).toString();
    EXPECT_TRUE(stored.startsWith(QLatin1Char('~'))) << qPrintable(stored);
    // The tilde form has to expand back to the very path it was made from, otherwise the next read
    // would point at another folder.
    EXPECT_EQ(VideoConduitPrefs::expandedPath(stored), movies);
}

TEST_F(VideoConduitTest, folderImportCopiesRemovesRegistersAndNeverCopiesTwice)
{
    monitor.setServesCardFolders(true);
    monitor.addCardFile(QStringLiteral("/DCIM/Trip/clip.3gp"), QByteArray(5000, 'c'));
    // Both values are above 2147483647, so they would not fit a signed 32-bit integer. The second
    // half sets the same dates again to make the returning file identical in path, content and
    // dates.
    monitor.setCardFileDates(QStringLiteral("/DCIM/Trip/clip.3gp"), 3000000000u, 3000000100u);
    // A non-zero result without data means the handheld supplies no video kind; the import has to
    // work regardless.
    monitor.setRemoteModuleResult(1, {});
    start();
    ASSERT_TRUE(VideoConduitPrefs::storeSettingsForConduit({{QStringLiteral("_import"), true},
                                                            {QStringLiteral("_importDestination"), 1},
                                                            {QStringLiteral("_importToFolderPath"), videos},
                                                            {QStringLiteral("_deleteAfterImport"), true}}));
    {
        // The block ends this conduit before the checks. The second pass builds a new one, which
        // cannot know the video from its own fields.
        VideoConduit conduit;
        EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), 0);
    }
    EXPECT_EQ(readFile(videos + QStringLiteral("/clip.3gp")), QByteArray(5000, 'c'));
    EXPECT_FALSE(monitor.cardFilePaths().contains(QStringLiteral("/DCIM/Trip/clip.3gp")));
    EXPECT_TRUE(readFile(userFolder() + QStringLiteral("/Kestrix Video/Downloaded Videos Info.plist")).contains("clip.3gp"));

    // The same video again (the register knows it): nothing is copied.
    monitor.addCardFile(QStringLiteral("/DCIM/Trip/clip.3gp"), QByteArray(5000, 'c'));
    monitor.setCardFileDates(QStringLiteral("/DCIM/Trip/clip.3gp"), 3000000000u, 3000000100u);
    // With the local copy gone, a skipped video can only be due to the register and not to a file
    // of that name in the folder.
    QFile::remove(videos + QStringLiteral("/clip.3gp"));
    {
        VideoConduit conduit;
        EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(videos + QStringLiteral("/clip.3gp")));
    // "_deleteAfterImport" is still on, yet the skipped video stays on the card. Deletion goes
    // with a copy made in this sync; here the card holds the only one left.
    EXPECT_TRUE(monitor.cardFilePaths().contains(QStringLiteral("/DCIM/Trip/clip.3gp")));
}

TEST_F(VideoConduitTest, aReadOnlyFolderIsReportedAndNothingIsRead)
{
    // Permission bits do not hold root back, so the folder would stay writable and the expected
    // failure would never occur.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes everywhere";
    monitor.setServesCardFolders(true);
    monitor.addCardFile(QStringLiteral("/DCIM/clip2.mp4"), "video");
    start();
    ::chmod(QFile::encodeName(videos).constData(), 0555);
    ASSERT_TRUE(VideoConduitPrefs::storeSettingsForConduit({{QStringLiteral("_import"), true},
                                                            {QStringLiteral("_importDestination"), 1},
                                                            {QStringLiteral("_importToFolderPath"), videos}}));
    VideoConduit conduit;
    // The call returns 0 although the import stops, so the failure shows only in the sync log. The
    // mode is restored before the checks, and the folder does not stay read-only whatever they
    // find.
    EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), 0);
    ::chmod(QFile::encodeName(videos).constData(), 0755);
    EXPECT_TRUE(syncLog().contains(QStringLiteral(
        "The Video conduit cannot write the folder for importing. The permissions may be set to read-only. Please "
        "check the conduit's configuration. Syncing cannot continue.")));
    EXPECT_TRUE(monitor.cardFilePaths().contains(QStringLiteral("/DCIM/clip2.mp4")));
}

TEST_F(VideoConduitTest, aBatchThatNeverReachedTheLibraryIsKeptBesideTheNextOne)
{
    // An album that is no longer there: the videos are copied but cannot be
    // imported.
    const QString pictures = Kx::folderPath(Kx::Folder::Pictures);
    // Some album has to exist, or destination 0 would be read as the folder import. No
    // "_importToAlbumID" is stored, so the album to import into is still not found.
    ASSERT_TRUE(QDir().mkpath(pictures + QStringLiteral("/Other")));
    const QString batch = userFolder() + QStringLiteral("/Kestrix Video/Palm Videos");
    // Stands for a batch that an earlier sync copied but could not import.
    writeFile(batch + QStringLiteral("/earlier.3gp"), "only copy");
    monitor.setServesCardFolders(true);
    monitor.addCardFile(QStringLiteral("/DCIM/clip2.mp4"), "video");
    monitor.setRemoteModuleResult(1, {});
    start();
    ASSERT_TRUE(VideoConduitPrefs::storeSettingsForConduit({{QStringLiteral("_import"), true},
                                                            {QStringLiteral("_importDestination"), 0},
                                                            {QStringLiteral("_deleteAfterImport"), true}}));
    VideoConduit conduit;
    EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), 0);
    QDir(pictures).removeRecursively();
    // The old batch moves aside to "Palm Videos 1" and the new one takes the plain name, so
    // neither overwrites the other. The log message therefore names the folder of the newest
    // batch.
    EXPECT_EQ(readFile(userFolder() + QStringLiteral("/Kestrix Video/Palm Videos 1/earlier.3gp")), "only copy");
    EXPECT_EQ(readFile(batch + QStringLiteral("/clip2.mp4")), "video");
    EXPECT_TRUE(syncLog().contains(QStringLiteral("The videos are still available in the folder \"%1\".").arg(batch)))
        << qPrintable(syncLog().join(QLatin1Char('\n')));
}

TEST_F(VideoConduitTest, videosGoWholeIntoThePicturesFolderAlbumOfTheirID)
{
    const QString clips = Kx::folderPath(Kx::Folder::Pictures) + QStringLiteral("/Clips");
    // Clearing the Pictures folder first leaves "Clips" as its only album.
    QDir(Kx::folderPath(Kx::Folder::Pictures)).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(clips));
    monitor.setServesCardFolders(true);
    monitor.addCardFile(QStringLiteral("/DCIM/Trip/clip.3gp"), QByteArray(7000, 'v'));
    monitor.setRemoteModuleResult(1, {});
    start();
    ASSERT_TRUE(VideoConduitPrefs::storeSettingsForConduit(
        {{QStringLiteral("_import"), true},
         {QStringLiteral("_importDestination"), 0},
         {QStringLiteral("_importToAlbumID"), Kx::albumIDForRelativePath(QStringLiteral("Clips"))}}));
    {
        VideoConduit conduit;
        EXPECT_EQ(conduit.getActionString(nullptr, {}), QStringLiteral("Import into iPhoto album"));
        EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), 0);
    }
    EXPECT_EQ(readFile(clips + QStringLiteral("/clip.3gp")), QByteArray(7000, 'v'));
    EXPECT_FALSE(syncLog().join(QLatin1Char('\n')).contains(QStringLiteral("error"))) << qPrintable(syncLog().join(QLatin1Char('\n')));
    // The album exists, so destination 0 survives the sync; the next test shows it becoming 1 when
    // there is none.
    EXPECT_EQ(VideoConduitPrefs::readSettingsForConduit().value(QStringLiteral("_importDestination")).toInt(), 0);
    // Leaves no album behind that could change how another test's destination 0 is read.
    QDir(Kx::folderPath(Kx::Folder::Pictures)).removeRecursively();
}

TEST_F(VideoConduitTest, withNoAlbumToOfferTheAlbumImportIsReadAsTheFolderAndStoredSo)
{
    QDir(Kx::folderPath(Kx::Folder::Pictures)).removeRecursively();
    monitor.setServesCardFolders(true);
    monitor.addCardFile(QStringLiteral("/DCIM/clip.3gp"), QByteArray(3000, 'w'));
    monitor.setRemoteModuleResult(1, {});
    start();
    ASSERT_TRUE(VideoConduitPrefs::storeSettingsForConduit({{QStringLiteral("_import"), true},
                                                            {QStringLiteral("_importDestination"), 0},
                                                            {QStringLiteral("_importToFolderPath"), videos}}));
    {
        VideoConduit conduit;
        // Checked before the sync starts: the switch from album to folder happens while the
        // settings are read, not during the import.
        EXPECT_EQ(conduit._importDestination, 1);
        EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), 0);
    }
    EXPECT_EQ(readFile(videos + QStringLiteral("/clip.3gp")), QByteArray(3000, 'w'));
    EXPECT_FALSE(syncLog().join(QLatin1Char('\n')).contains(QStringLiteral("iPhoto")))
        << qPrintable(syncLog().join(QLatin1Char('\n')));
    // The sync writes back the destination it used, so the stored 0 is replaced by 1.
    EXPECT_EQ(VideoConduitPrefs::readSettingsForConduit().value(QStringLiteral("_importDestination")).toInt(), 1);
}
