// The photos conduit against the fake monitor: its settings, its action
// texts, and job 1 into a folder.
#include "Folders.h"
#include "KxIPhoto.h"
#include "UserManager.h"
#include "PhotoTestSupport.h"
#include "PhotosConduit.h"
#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Gives each test an empty Pictures folder, no record of earlier downloads, and a fake handheld
// whose card holds one JPEG. The tests add what else they need and then call start() before using
// the conduit.
class PhotosConduitTest : public PhotoImporterTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, since the lines below use its monitor and user folder.
        PhotoImporterTest::SetUp();
        pictures = KxIPhoto::picturesFolderPath();
        // An empty path would make QDir mean the current directory, and the next line would delete
        // that.
        ASSERT_FALSE(pictures.isEmpty());
        QDir(pictures).removeRecursively();
        QDir().mkpath(pictures);
        // The conduit records here what it has already downloaded. A record left by an earlier
        // test would make it pass over Harbour.jpg as already copied.
        QDir(userFolder() + QStringLiteral("/Kestrix Photos")).removeRecursively();
        setDevice("Palm", "TunX");
        monitor.setVolumes({1}, "Card");
        monitor.setDefaultDirectory(QStringLiteral("image/jpeg"), QStringLiteral("/DCIM/"));
        // The file lies in the directory just registered for JPEGs.
        monitor.addCardFile(QStringLiteral("/DCIM/Harbour.jpg"), jpeg);
        monitor.setCardFileDates(QStringLiteral("/DCIM/Harbour.jpg"), macTime(kTaken), macTime(kTaken));
    }
    // Puts the handheld program on the fake device. Job 1 refuses to run without it, so a test
    // that expects photos to be copied calls this before start().
    void installProgram()
    {
        FakeMonitor::Database program;
        program.name = "Corvane";
        program.type = fourCharCode("appl");
        program.creator = fourCharCode("CORV");
        program.flags = 0x0001;
        monitor.addDatabase(program);
    }
    const QDateTime kTaken{QDate(2006, 3, 5), QTime(14, 7, 9)};
    QByteArray jpeg = makeJpeg(24, 24);
    QString pictures;
};

} // namespace

TEST_F(PhotosConduitTest, settingsAreStoredAtomicallyWithIntegersAndReadBack)
{
    start();
    PhotosConduit conduit;
    // The empty folder path has to survive the round trip as an empty string and must not be
    // dropped.
    const QVariantMap settings{{QStringLiteral("Download photos from handheld"), 1},
                               {QStringLiteral("Sync Option"), 1},
                               {QStringLiteral("Folder Path"), QString()}};
    ASSERT_TRUE(conduit.storeSettingsForConduit(settings));
    EXPECT_EQ(conduit.readSettingsForConduit(), settings);
    const QByteArray file =
        readFile(userFolder() + QStringLiteral("/Conduit Settings/Kestrix Photos Conduit Settings.plist"));
    // The flags are stored as numbers. A boolean QVariant would be written as a true element,
    // which the next check rules out.
    EXPECT_TRUE(file.contains("<integer>1</integer>")) << file.constData();
    EXPECT_FALSE(file.contains("<true/>"));
}

TEST_F(PhotosConduitTest, gettersTakeTheirDefaultsAndTheOptionIsTheFolderWithoutALibrary)
{
    start();
    PhotosConduit conduit;
    // An empty album name counts as unset, so getAlbumName below still gives "Library".
    conduit.setPreferences({{QStringLiteral("Sync Option"), 0}, {QStringLiteral("Album Name"), QString()}});
    // The Pictures folder is the library: the album option stands.
    EXPECT_EQ(conduit.getSyncOption(), 0);
    // The option is worked out at each call from what is on disk: the preference stays 0, but once
    // the folder is gone the getter answers 1.
    ASSERT_TRUE(QDir(pictures).removeRecursively());
    EXPECT_EQ(conduit.getSyncOption(), 1);
    // The folder is put back because the getters below are expected to return it.
    ASSERT_TRUE(QDir().mkpath(pictures));
    EXPECT_EQ(conduit.getAlbumID(), 999000);
    EXPECT_EQ(conduit.getAlbumName(), QStringLiteral("Library"));
    EXPECT_EQ(conduit.getFolderPath(), pictures);
    // A folder that doesn't exist is ignored in favour of Pictures.
    conduit.setPreferences({{QStringLiteral("Folder Path"), QStringLiteral("/no/such/folder")}});
    EXPECT_EQ(conduit.getFolderPath(), pictures);
    EXPECT_FALSE(conduit.getRemovePhotosAfterDownload());
    EXPECT_FALSE(conduit.getDownloadDuplicates());
}

TEST_F(PhotosConduitTest, actionTextsFollowTheJobsAndTheOption)
{
    start();
    // This folder has to exist, or the conduit would fall back to Pictures and show that name in
    // the text.
    const QString other = Kx::Test::homeDir() + QStringLiteral("/Harbour Shots");
    QDir().mkpath(other);
    const struct {
        QVariantMap settings;
        QString text;
    } cases[] = {
        {{}, QStringLiteral("Do nothing")},
        {{{QStringLiteral("Download photos from handheld"), 1}, {QStringLiteral("Download photos to handheld"), 1}},
         QStringLiteral("Synchronize")},
        // The Pictures folder is the library: option 0 is its album.
        {{{QStringLiteral("Download photos from handheld"), 1}, {QStringLiteral("Sync Option"), 0}},
         QStringLiteral("Download to iPhoto album \"Library\"")},
        {{{QStringLiteral("Download photos from handheld"), 1}, {QStringLiteral("Sync Option"), 1}},
         QStringLiteral("Download to folder \"%1\"").arg(QFileInfo(pictures).fileName())},
        {{{QStringLiteral("Download photos from handheld"), 1},
          {QStringLiteral("Sync Option"), 1},
          {QStringLiteral("Folder Path"), other}},
         QStringLiteral("Download to folder \"Harbour Shots\"")},
        {{{QStringLiteral("Download photos to handheld"), 1}}, QStringLiteral("Download iPhoto albums to handheld")},
    };
    PhotosConduit conduit;
    // Storing replaces the whole set of settings. If keys were merged, the last case would still
    // have the job from the handheld switched on and would read "Synchronize".
    for (const auto &c : cases) {
        ASSERT_TRUE(conduit.storeSettingsForConduit(c.settings));
        EXPECT_EQ(conduit.getActionString(nullptr, {}), c.text);
    }
}

TEST_F(PhotosConduitTest, jobOneCopiesIntoThePicturesFolderAndOnlyOnce)
{
    installProgram();
    start();
    PhotosConduit conduit;
    // The empty folder path selects the Pictures folder.
    ASSERT_TRUE(conduit.storeSettingsForConduit({{QStringLiteral("Download photos from handheld"), 1},
                                                 {QStringLiteral("Sync Option"), 1},
                                                 {QStringLiteral("Folder Path"), QString()}}));
    EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), 0);
    EXPECT_EQ(readFile(pictures + QStringLiteral("/Harbour.jpg")).size() > 0, true);
    EXPECT_TRUE(QFileInfo::exists(userFolder() + QStringLiteral("/Kestrix Photos/Downloaded Photos Info.plist")));
    EXPECT_EQ(monitor.count("registerConduit:"), 1);

    // Removing the copy leaves the download record in place. The second run succeeds but doesn't
    // bring the photo back, so the record decides what is new, not the files in the folder.
    QFile::remove(pictures + QStringLiteral("/Harbour.jpg"));
    EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), 0);
    EXPECT_FALSE(QFileInfo::exists(pictures + QStringLiteral("/Harbour.jpg")));
}

// installProgram is left out here, so the handheld has no database for the program.
TEST_F(PhotosConduitTest, withoutTheHandheldProgramJobOneFailsAndJobTwoIsSkipped)
{
    start();
    PhotosConduit conduit;
    ASSERT_TRUE(conduit.storeSettingsForConduit(
        {{QStringLiteral("Download photos from handheld"), 1}, {QStringLiteral("Download photos to handheld"), 1}}));
    EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), -1);
    const QStringList log = syncLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Photos conduit was unable to find \"Corvane.prc\" on the handheld.")))
        << qPrintable(log.join(QLatin1Char('\n')));
    EXPECT_FALSE(log.contains(QStringLiteral("iPhoto is required to synchronize albums.")));
    // The photo is on the card, yet nothing was copied, even though the target folder exists.
    EXPECT_FALSE(QFileInfo::exists(pictures + QStringLiteral("/Harbour.jpg")));
}

TEST_F(PhotosConduitTest, jobTwoWithoutALibraryIsRefusedAndTheOldEntryAsksForANewerHost)
{
    // SetUp created the folder, and an existing Pictures folder counts as a library, so it has to
    // go for this case.
    ASSERT_TRUE(QDir(pictures).removeRecursively());
    start();
    PhotosConduit conduit;
    ASSERT_TRUE(conduit.storeSettingsForConduit({{QStringLiteral("Download photos to handheld"), 1}}));
    EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), -1);
    // The older entry point does no sync. It answers with an error code of its own and logs that a
    // newer version is needed.
    EXPECT_EQ(conduit.openConduit(nullptr, nullptr), 0x4001);
    const QStringList log = syncLog();
    EXPECT_TRUE(log.contains(QStringLiteral("iPhoto is required to synchronize albums.")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("The Kestrix Photos conduit requires a newer version of \"Corvane for Palm OS\".")));
}

TEST_F(PhotosConduitTest, jobTwoWithinItsIntervalIsSkippedUntilTheLastSyncPlusTheInterval)
{
    // The Pictures folder is the library.
    start();
    // A precondition: without a library the job would be refused before the interval mattered.
    ASSERT_TRUE(KxIPhoto::hasIPhoto());
    // The last sync was two hours ago. With a frequency of 4 the next one is due in two hours, so
    // the job is skipped with 30000; with 1 it was due an hour ago, so it runs and gives 0.
    const QDateTime last = QDateTime::currentDateTime().addSecs(-2 * 3600);
    ASSERT_EQ(UserManager::defaultManager()->setLastSyncTime(0, PhotosConduit::kCreator, last), 0);
    PhotosConduit conduit;
    conduit.setPreferences({{QStringLiteral("Download photos to handheld"), 1},
                            {QStringLiteral("Sync every connection"), 0},
                            {QStringLiteral("Sync frequency"), 4}});
    EXPECT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 30000);
    // The time shown is the last sync plus the interval, not the current time plus the interval.
    const QString expected = QStringLiteral("Skipping iPhoto album sync. Next sync on or before %1.")
                                 .arg(QLocale().toString(last.addSecs(4 * 3600), QLocale::ShortFormat));
    EXPECT_TRUE(syncLog().contains(expected)) << qPrintable(syncLog().join(QLatin1Char('\n')));
    // Past the interval, or with every connection, it runs.
    conduit.setPreferences({{QStringLiteral("Download photos to handheld"), 1},
                            {QStringLiteral("Sync every connection"), 0},
                            {QStringLiteral("Sync frequency"), 1}});
    EXPECT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 0);
    // With neither key set, the job is taken to run at every connection.
    conduit.setPreferences({{QStringLiteral("Download photos to handheld"), 1}});
    EXPECT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 0);
}

TEST_F(PhotosConduitTest, withNoAlbumChosenOnlyTheConduitsOwnPhotoDatabasesLeaveMemory)
{
    // Only Harbour.jpg has both the photo type and the conduit's creator. Other.jpg differs in the
    // creator and Notes in the type, so each shows that one match alone isn't enough for removal.
    const struct {
        const char *name;
        const char *type;
        const char *creator;
    } databases[] = {{"Harbour.jpg", "Foto", "CvFo"}, {"Other.jpg", "Foto", "Pics"}, {"Notes", "DATA", "CvFo"}};
    for (const auto &d : databases) {
        FakeMonitor::Database db;
        db.name = d.name;
        // fourCharCode takes an array of five chars, but the table holds pointers. The cast is
        // valid only because each string has exactly four characters and the closing zero.
        db.type = fourCharCode(*reinterpret_cast<const char(*)[5]>(d.type));
        db.creator = fourCharCode(*reinterpret_cast<const char(*)[5]>(d.creator));
        monitor.addDatabase(db);
    }
    monitor.setServesCardInfo(true);
    start();
    PhotosConduit conduit;
    // No album has the id 42, so the stored choice comes to nothing and is handled like an empty
    // one. The job still succeeds with 0.
    conduit.setPreferences({{QStringLiteral("Download photos to handheld"), 1},
                            {QStringLiteral("Albums to download"), QVariantList{42}}});
    EXPECT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 0);
    QStringList left;
    for (const auto &db : monitor.databases())
        left << QString::fromLatin1(db.name);
    EXPECT_EQ(left, (QStringList{QStringLiteral("Other.jpg"), QStringLiteral("Notes")}));
    const QStringList log = syncLog();
    EXPECT_TRUE(log.contains(QStringLiteral("No albums have been selected to synchronize.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Removed \"Harbour.jpg\" from internal")));
    // Exactly one removal is logged, so the two databases that stay aren't reported either.
    EXPECT_EQ(log.filter(QStringLiteral("from internal")).size(), 1);
}

TEST_F(PhotosConduitTest, folderHelpersRemoveOnlyJpegsAndFindTheNextFreeName)
{
    const QString folder = Kx::Test::homeDir() + QStringLiteral("/Helpers");
    // Start from nothing, since a leftover a_1.jpg or a_2.jpg would change the names expected
    // below.
    QDir(folder).removeRecursively();
    for (const char *name : {"a.jpg", "b.JPEG", "c.png", "d.jpg.txt"})
        writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x");
    // A name that is still free comes back unchanged.
    EXPECT_EQ(PhotosConduit::generateUniqueFilename(folder + QStringLiteral("/new.jpg")),
              folder + QStringLiteral("/new.jpg"));
    writeFile(folder + QStringLiteral("/a_1.jpg"), "x");
    // Both a.jpg and a_1.jpg are taken, so the counter goes on to 2. It is placed before the
    // extension.
    EXPECT_EQ(PhotosConduit::generateUniqueFilename(folder + QStringLiteral("/a.jpg")), folder + QStringLiteral("/a_2.jpg"));
    // The last extension decides, in upper or lower case: a.jpg, a_1.jpg and b.JPEG go, while
    // d.jpg.txt stays because it ends in txt.
    PhotosConduit::removeAllFilesAtPath(folder);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{QStringLiteral("c.png"), QStringLiteral("d.jpg.txt")}));
}
