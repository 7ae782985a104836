// The video importer against the fake monitor's card files: what the walk
// lists, the hidden volume, and copies that never remove a video without a
// whole desktop copy.
#include "KxDownloadedPhotosDB.h"
#include "KxPhotoImporter.h"
#include "KxPhotoImporterDelegate.h"
#include "KxVideoImporter.h"
#include "PhotoTestSupport.h"
#include "SyncManager.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A fixed time keeps the file dates independent of the clock.
const QDateTime kTaken(QDate(2006, 3, 5), QTime(14, 7, 9));

// Each test puts its volumes and files on the fake monitor first, then calls start(), and only
// then makes an importer.
class KxVideoImporterTest : public PhotoImporterTest
{
protected:
    void SetUp() override
    {
        PhotoImporterTest::SetUp();
        // Every file the tests add lies below this directory.
        monitor.setDefaultDirectory(QStringLiteral("image/jpeg"), QStringLiteral("/DCIM/"));
        // No hidden volume unless a test says so.
        monitor.setRemoteModuleResult(1, {});
    }
    // Puts a file on the card with two dates a minute apart, so that they can be told from each
    // other.
    void addVideo(const QString &path, const QByteArray &bytes)
    {
        monitor.addCardFile(path, bytes);
        monitor.setCardFileDates(path, macTime(kTaken), macTime(kTaken.addSecs(60)));
    }
    // Lists with a new importer each time. The check is an EXPECT because an ASSERT cannot be used
    // in a function that returns a value.
    QList<KxVideoImporter::Video> list()
    {
        KxVideoImporter importer{Kx::Bundle()};
        QList<KxVideoImporter::Video> videos;
        EXPECT_EQ(importer.getVideosListFromHandheld(&videos), 0u);
        return videos;
    }
    // Joins the two as "Trip|clip.3gp"; a video directly in /DCIM has an empty album and gives
    // "|clip2.mp4".
    static QString nameAndAlbum(const KxVideoImporter::Video &video)
    {
        return video.entry.value(KxPhotoEntry::kAlbumName).toString() + QLatin1Char('|') +
               video.entry.value(KxPhotoEntry::kName).toString();
    }
    QByteArray clip = QByteArray(40000, 'v');
};

} // namespace

// Seven files go in and three come out. The upper-case extension counts as a video, while the _CvV
// name, the Kestrix and #Thumbnail folders and the picture are left out.
TEST_F(KxVideoImporterTest, walkListsVideosByAlbumAndLeavesOursThumbnailsAndOtherFilesOut)
{
    monitor.setVolumes({1}, "Card");
    addVideo(QStringLiteral("/DCIM/Trip/clip.3gp"), clip);
    addVideo(QStringLiteral("/DCIM/clip2.mp4"), clip);
    addVideo(QStringLiteral("/DCIM/export_CvV.3gp"), clip);
    addVideo(QStringLiteral("/DCIM/Kestrix/ours.mp4"), clip);
    addVideo(QStringLiteral("/DCIM/#Thumbnail/thumb.3gp"), clip);
    addVideo(QStringLiteral("/DCIM/Harbour.jpg"), "jpeg");
    addVideo(QStringLiteral("/DCIM/UPPER.3G2"), clip);
    start();
    QStringList found;
    for (const auto &video : list())
        found << nameAndAlbum(video);
    // Sorting makes the check independent of the order of the walk. Letters sort before the bar
    // and capitals before small letters, hence Trip, UPPER, clip2.
    found.sort();
    EXPECT_EQ(found, (QStringList{QStringLiteral("Trip|clip.3gp"), QStringLiteral("|UPPER.3G2"),
                                  QStringLiteral("|clip2.mp4")}));
}

TEST_F(KxVideoImporterTest, theHiddenVolumeIsWalkedFirstAndOnce)
{
    // Volume 5 is in the ordinary list and is also the hidden one, so a walk that did not drop the
    // duplicate would give three entries instead of two.
    monitor.setVolumes({1, 5}, "Card");
    // The two bytes are the number 5 with the high byte first. The length is given because the
    // leading zero byte would otherwise end the string at once.
    monitor.setRemoteModuleResult(0, QByteArray("\x00\x05", 2));
    addVideo(QStringLiteral("/DCIM/clip2.mp4"), clip);
    start();
    const auto videos = list();
    ASSERT_EQ(videos.size(), 2);
    EXPECT_EQ(videos[0].entry.value(KxPhotoEntry::kVolRefNum).toUInt(), 5u);
    EXPECT_EQ(videos[1].entry.value(KxPhotoEntry::kVolRefNum).toUInt(), 1u);
}

// Two folders named C hold a "deep" video each, so a copy or delete that used only the last
// folder's name would hit the wrong path.
TEST_F(KxVideoImporterTest, aNestedVideoIsCopiedAndRemovedFromItsOwnPath)
{
    monitor.setVolumes({1}, "Card");
    addVideo(QStringLiteral("/DCIM/A/B/C/deep.3gp"), clip);
    // Where the video's album and name alone would point.
    addVideo(QStringLiteral("/DCIM/C/deep.mp4"), "other");
    addVideo(QStringLiteral("/DCIM/Trip/clip.3gp"), clip + "trip");
    start();
    KxVideoImporter importer{Kx::Bundle()};
    KxDownloadedPhotosDB registered(QStringLiteral("Downloaded Videos Info.plist"), QStringLiteral("Kestrix Video"));
    registered.setDownloadDuplicates(false);
    importer.setDelegate(&registered);
    RecordingProgress progress;
    // The last argument asks for each video to be deleted from the card once it is copied.
    const auto written = importer.downloadVideosToFolder(destination, &progress, true);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->size(), 3);
    EXPECT_EQ(readFile(destination + QStringLiteral("/deep.3gp")), clip);
    // This clip has extra bytes at its end, so mixed-up copies would show.
    EXPECT_EQ(readFile(destination + QStringLiteral("/clip.3gp")), clip + "trip");
    const QStringList left = monitor.cardFilePaths();
    EXPECT_FALSE(left.contains(QStringLiteral("/DCIM/A/B/C/deep.3gp")));
    EXPECT_FALSE(left.contains(QStringLiteral("/DCIM/Trip/clip.3gp")));
    EXPECT_FALSE(left.contains(QStringLiteral("/DCIM/C/deep.mp4")));
    EXPECT_TRUE(QFileInfo::exists(destination + QStringLiteral("/deep.mp4")));
    // Each of the three videos is announced once for its download and once for its deletion.
    EXPECT_EQ(progress.texts.filter(QStringLiteral("Downloading video \"")).size(), 3);
    EXPECT_EQ(progress.texts.filter(QStringLiteral("Deleting video \"")).size(), 3);
    // The register only has the entry's own keys.
    ASSERT_TRUE(registered.writeDB());
    // Reads the register back from disk: the name must be there, but neither the volume number nor
    // the card path that the walk works with.
    const QByteArray db = readFile(userFolder() + QStringLiteral("/Kestrix Video/Downloaded Videos Info.plist"));
    EXPECT_TRUE(db.contains("deep.3gp"));
    EXPECT_FALSE(db.contains("VFS VolRefNum"));
    EXPECT_FALSE(db.contains("/DCIM/A/B"));
}

// A video that cannot be read does not fail the whole call: the answer is an empty list, not a
// missing one.
TEST_F(KxVideoImporterTest, aFailedReadWritesAndDeletesNothing)
{
    monitor.setVolumes({1}, "Card");
    addVideo(QStringLiteral("/DCIM/Trip/clip.3gp"), clip);
    monitor.failWith("vfsFileRead:numBytes:outData:", 0x2A0A);
    start();
    KxVideoImporter importer{Kx::Bundle()};
    const auto written = importer.downloadVideosToFolder(destination, nullptr, true);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->isEmpty());
    // Hidden files are included so that a partial copy under a dotted name would be noticed too.
    EXPECT_TRUE(QDir(destination).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(monitor.cardFilePaths().contains(QStringLiteral("/DCIM/Trip/clip.3gp")));
    // Counting the calls shows that a delete was not even tried, which the surviving file alone
    // would not prove.
    EXPECT_EQ(monitor.count("vfsFileDelete:name:"), 0);
    EXPECT_TRUE(syncLog().contains(
        QStringLiteral("The Video conduit couldn't read \"clip.3gp\" from the handheld; it was left there.")));
}

namespace {

// Cancels the sync once the first video is written, as a user would.
class CancellingDelegate : public KxPhotoImporterDelegate
{
public:
    // The importer calls this after a video is written, so the cancel falls between the first and
    // the second.
    void photoDownloaded(const QVariantMap &) override { SyncManager::manager()->setStatusBits(1); }
};

} // namespace

TEST_F(KxVideoImporterTest, aCancelAnswersTheVideosAlreadyWrittenAndLeavesTheRest)
{
    monitor.setVolumes({1}, "Card");
    addVideo(QStringLiteral("/DCIM/a.3gp"), clip);
    addVideo(QStringLiteral("/DCIM/b.3gp"), clip);
    start();
    KxVideoImporter importer{Kx::Bundle()};
    CancellingDelegate cancelling;
    importer.setDelegate(&cancelling);
    const auto written = importer.downloadVideosToFolder(destination, nullptr, true);
    // The manager is shared by the whole process, so the bit is cleared before the ASSERTs, which
    // could leave the test early and pass the cancel on to the next one.
    SyncManager::manager()->clearStatusBits(1);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), 1);
    EXPECT_EQ(readFile(written->first().path()), clip);
    // The video written before the cancel is still removed from the card. Only the count is
    // checked, so either of the two may come first.
    EXPECT_EQ(monitor.cardFilePaths().filter(QStringLiteral(".3gp")).size(), 1);
}
