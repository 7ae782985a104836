// The Treo 650 family's importers against the fake monitor's card files:
// the folder walk, the download by extension, and the media application's
// collection files.

#include "KxLifeDriveImporter.h"
#include "KxPhotoImporterDelegate.h"
#include "KxTreo650Importer.h"
#include "KxTungstenImporter.h"
#include "PhotoTestSupport.h"

#include <QDir>
#include <QtEndian>

namespace {

const QDateTime kTaken(QDate(2006, 3, 5), QTime(14, 7, 9));

// Card and module data are big-endian whatever the byte order of the machine running the tests.
QByteArray be16(uint16_t v)
{
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray be32(uint32_t v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray collectionItem(const QByteArray &name, uint32_t date, uint8_t type)
{
    return be16(uint16_t(name.size())) + be16(0) + name + be16(0) + be16(0) + be32(date) + be16(0) + be16(0) +
           QByteArray(1, char(type));
}

QString nameOf(const QVariantMap &photo)
{
    return photo.value(KxPhotoEntry::kName).toString();
}

class KxTreo650ImporterTest : public PhotoImporterTest
{
protected:
    void SetUp() override
    {
        PhotoImporterTest::SetUp();
        monitor.setDefaultDirectory(QStringLiteral("image/jpeg"), QStringLiteral("/DCIM/"));
    }
    void addCardFile(const QString &path, const QByteArray &bytes)
    {
        monitor.addCardFile(path, bytes);
        // The two dates lie an hour apart, so a creation date mixed up with the modification date
        // shows.
        monitor.setCardFileDates(path, macTime(kTaken), macTime(kTaken.addSecs(3600)));
    }
    // The media application's answers to the handshake, in order.
    void queueHandshake(uint32_t code1A = 0xFF8F)
    {
        monitor.queueRemoteModuleResult(0, "H102");
        monitor.queueRemoteModuleResult(0xFF8F, {});
        // The only answer a test can change. The listing goes on with 0xFF8F here; any test
        // passing another code sees how the check fails.
        monitor.queueRemoteModuleResult(code1A, {});
        // Answers are handed out in order, so their number matters: one more or fewer would give
        // the pair of 320s below to the wrong call.
        for (int i = 0; i < 6; ++i)
            monitor.queueRemoteModuleResult(0, {});
        monitor.queueRemoteModuleResult(0, be32(320) + be32(320));
        monitor.queueRemoteModuleResult(0, be16(1));
    }
    QByteArray jpeg = makeJpeg(24, 24);
};

} // namespace

TEST_F(KxTreo650ImporterTest, walkListsImagesByAlbumAndLeavesThumbnailAndSuiteFoldersOut)
{
    monitor.setVolumes({1}, "Card");
    addCardFile(QStringLiteral("/DCIM/Top.jpg"), jpeg);
    addCardFile(QStringLiteral("/DCIM/Album1/Pic.jpg"), jpeg);
    // The album is the folder directly above the file, not the path from the photo folder, so this
    // photo belongs to Deeper and not to Album1.
    addCardFile(QStringLiteral("/DCIM/Album1/Deeper/Nested.jpg"), jpeg);
    // Only the folder with the leading # is left out; a plain Thumbnail folder is an album like
    // any other. The bytes are no complete GIF, which shows that listing does not need a readable
    // picture.
    addCardFile(QStringLiteral("/DCIM/Thumbnail/Shown.gif"), "GIF89a");
    addCardFile(QStringLiteral("/DCIM/#Thumbnail/Hidden.jpg"), jpeg);
    addCardFile(QStringLiteral("/DCIM/Kestrix Cache/Ours.jpg"), jpeg);
    addCardFile(QStringLiteral("/DCIM/Clip.3gp"), "video");
    addCardFile(QStringLiteral("/DCIM/Top.thb"), "thumb");
    addCardFile(QStringLiteral("/DCIM/Plan.png"), "\x89PNG");
    start();

    KxTreo650Importer importer(Kx::Bundle::mainBundle());
    QList<QVariantMap> photos;
    ASSERT_EQ(importer.getPhotosListFromHandheld(&photos), 0u);
    // Keyed by name, so the comparison does not depend on the order of the walk. The file names
    // must differ for this to work.
    QMap<QString, QString> albums;
    for (const QVariantMap &photo : photos)
        albums.insert(nameOf(photo), photo.value(KxPhotoEntry::kAlbumName).toString());
    // A photo lying directly in the photo folder has no album; toString() gives an empty string
    // whether the key is missing or empty.
    const QMap<QString, QString> expected{{QStringLiteral("Top.jpg"), QString()},
                                          {QStringLiteral("Pic.jpg"), QStringLiteral("Album1")},
                                          {QStringLiteral("Nested.jpg"), QStringLiteral("Deeper")},
                                          {QStringLiteral("Shown.gif"), QStringLiteral("Thumbnail")},
                                          {QStringLiteral("Plan.png"), QString()}};
    EXPECT_EQ(albums, expected);
    for (const QVariantMap &photo : photos) {
        // The creation date is the first of the two set by addCardFile, not the one an hour later.
        EXPECT_EQ(photo.value(KxPhotoEntry::kCreationDate).toDateTime(), kTaken) << qPrintable(nameOf(photo));
        EXPECT_EQ(photo.value(KxPhotoEntry::kVolRefNum).toUInt(), 1u);
    }
}

TEST_F(KxTreo650ImporterTest, hiddenVolumeIsListedOnceAndFirst)
{
    monitor.setVolumes({1, 5}, "Card");
    monitor.queueRemoteModuleResult(0, be16(5)); // the suite's handheld application names volume 5
    addCardFile(QStringLiteral("/DCIM/Top.jpg"), jpeg);
    start();

    KxTreo650Importer importer(Kx::Bundle::mainBundle());
    QList<QVariantMap> photos;
    ASSERT_EQ(importer.getPhotosListFromHandheld(&photos), 0u);
    // The fake shows the same card file on both volumes, so one photo for each volume is right. A
    // third would mean that volume 5 was walked once as the hidden volume and again in the volume
    // list.
    ASSERT_EQ(photos.size(), 2);
    EXPECT_EQ(photos[0].value(KxPhotoEntry::kVolRefNum).toUInt(), 5u);
    EXPECT_EQ(photos[1].value(KxPhotoEntry::kVolRefNum).toUInt(), 1u);

    // Without an answer with a zero result code there is no hidden volume.
    monitor.queueRemoteModuleResult(1, be16(5));
    // Emptied so that the second listing is counted by itself.
    photos.clear();
    importer.getPhotosListFromHandheld(&photos);
    ASSERT_EQ(photos.size(), 2);
    // Volume 5 is still listed, but now in its ordinary place after volume 1.
    EXPECT_EQ(photos[0].value(KxPhotoEntry::kVolRefNum).toUInt(), 1u);
}

TEST_F(KxTreo650ImporterTest, downloadTakesEachKindItsWayAndRemovesOnlyWhatItWrote)
{
    monitor.setVolumes({1}, "Card");
    const QByteArray bmp = "BM fake bitmap bytes";
    addCardFile(QStringLiteral("/DCIM/Album1/Pic.jpg"), jpeg);
    addCardFile(QStringLiteral("/DCIM/Album1/Deeper/Nested.jpg"), jpeg);
    addCardFile(QStringLiteral("/DCIM/Draw.bmp"), bmp);
    addCardFile(QStringLiteral("/DCIM/Plan.png"), "\x89PNG");
    addCardFile(QStringLiteral("/DCIM/Pic.thb"), "thumb");
    start();

    RecordingProgress progress;
    KxTungstenImporter importer(Kx::Bundle::mainBundle());
    // The model number is the subclass's own; the listing and download are checked here through
    // that subclass.
    EXPECT_EQ(importer.getModel(), 5);
    const auto written = importer.downloadPhotosToFolder(destination, &progress, true);
    ASSERT_TRUE(written);
    QStringList names;
    for (const KxFileInfo &file : *written)
        names << file.name();
    // Sorted because the order in which folders are walked is not part of what is tested.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Draw.bmp"), QStringLiteral("Nested.jpg"), QStringLiteral("Pic.jpg")}));
    // The bitmap must arrive byte for byte, while the JPEG below is compared by its image data
    // only.
    EXPECT_EQ(readFile(destination + QStringLiteral("/Draw.bmp")), bmp);
    EXPECT_EQ(imageDataOf(readFile(destination + QStringLiteral("/Pic.jpg"))), imageDataOf(jpeg));
    // The PNG is listed, then left alone; the thumbnail is never touched.
    EXPECT_EQ(monitor.cardFilePaths(), (QStringList{QStringLiteral("/DCIM/Pic.thb"), QStringLiteral("/DCIM/Plan.png")}));
    // A kind that is not downloaded must not leave an empty or partial file either.
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/Plan.png")));
    EXPECT_FALSE(progress.texts.isEmpty());
}

TEST_F(KxTreo650ImporterTest, fileThatCannotBeReadIsNeitherRegisteredNorRemoved)
{
    monitor.setVolumes({1}, "Card");
    addCardFile(QStringLiteral("/DCIM/Pic.jpg"), jpeg);
    // Every read fails, not just one, so trying again cannot rescue the photo.
    monitor.failWith("vfsFileRead:numBytes:outData:", 0x2A03);
    start();
    struct Counter : KxPhotoImporterDelegate {
        // Counts the reports of finished photos; a photo whose bytes never arrived must not be
        // reported.
        void photoDownloaded(const QVariantMap &) override { ++count; }
        int count = 0;
    } counter;
    KxLifeDriveImporter importer(Kx::Bundle::mainBundle());
    EXPECT_EQ(importer.getModel(), 4);
    importer.setDelegate(&counter);
    const auto written = importer.downloadPhotosToFolder(destination, nullptr, true);
    // One unreadable photo does not make the whole download fail: the result is there, but empty.
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->isEmpty());
    EXPECT_EQ(counter.count, 0);
    // Removal was asked for, so the file stays only because it was not written to the desktop.
    EXPECT_EQ(monitor.cardFilePaths(), QStringList{QStringLiteral("/DCIM/Pic.jpg")});
}

TEST_F(KxTreo650ImporterTest, mediaApplicationListsTheCollectionFilesItems)
{
    monitor.addVolume(1, 1);
    const uint32_t date = macTime(kTaken);
    // Eight bytes of header come before the first item.
    QByteArray collection = QByteArray("DTHD") + be32(0);
    // A single backslash separates the album from the file name; the next item has none and so no
    // album.
    collection += collectionItem("Vacation\\IMG_0001.jpg", date, 1);
    collection += collectionItem("IMG_0002.jpg", date, 1);
    // An item of type 2 is not listed as a photo, even though its name and date are in order.
    collection += collectionItem("Vacation", date, 2);
    // More than one backslash does not fit the album and name form, and this item is left out.
    collection += collectionItem("a\\b\\c.jpg", date, 1);
    // A name of 300 bytes is too long to be listed.
    collection += collectionItem(QByteArray(300, 'n'), date, 1);
    // The whole item would take 29 bytes. Cut to 20 it ends just before the date, so the reader
    // must check the remaining length before it reads on.
    collection += collectionItem("IMG_0003.jpg", date, 1).left(20); // cut mid-item
    addCardFile(QStringLiteral("/DCIM/card.db"), collection);
    monitor.queueRemoteModuleResult(1, {}); // no hidden volume
    // Queued after the hidden volume's answer because that question comes first; swapping them
    // would shift every handshake answer by one.
    queueHandshake();
    start();

    KxTreo650Importer importer(Kx::Bundle::mainBundle());
    QList<QVariantMap> photos;
    EXPECT_EQ(importer.callSyncMedia(&photos), 0u);
    // Six items go in and the first two come out.
    ASSERT_EQ(photos.size(), 2);
    EXPECT_EQ(nameOf(photos[0]), QStringLiteral("IMG_0001.jpg"));
    EXPECT_EQ(photos[0].value(KxPhotoEntry::kAlbumName).toString(), QStringLiteral("Vacation"));
    // This way of listing stores the item's date as the modification date, where the folder walk
    // gives a creation date.
    EXPECT_EQ(photos[0].value(KxPhotoEntry::kModificationDate).toDateTime(), kTaken);
    EXPECT_EQ(photos[0].value(KxPhotoEntry::kVolRefNum).toUInt(), 1u);
    EXPECT_EQ(nameOf(photos[1]), QStringLiteral("IMG_0002.jpg"));
    // Without an album the key is absent, not present with an empty string.
    EXPECT_FALSE(photos[1].contains(KxPhotoEntry::kAlbumName));
    // The collection file is gone from the card once its items have been read.
    EXPECT_FALSE(monitor.cardFilePaths().contains(QStringLiteral("/DCIM/card.db")));
    const QList<uint16_t> actions = monitor.remoteModuleActions();
    // Only the last three actions are compared, so this pins the end of the exchange and not the
    // handshake before it.
    EXPECT_EQ(actions.mid(actions.size() - 3), (QList<uint16_t>{0x03, 0x0B, 0x09}));
}

TEST_F(KxTreo650ImporterTest, handshakeWithAnotherResultCodeForTheSecondCheckFails)
{
    monitor.setVolumes({1}, "Card");
    // The collection file is well formed and holds one photo, so the failure can come only from
    // the handshake.
    addCardFile(QStringLiteral("/DCIM/card.db"), QByteArray("DTHD") + be32(0) + collectionItem("X.jpg", 0, 1));
    monitor.queueRemoteModuleResult(1, {});
    // Zero is the wrong answer at this step: the check expects 0xFF8F, and a result code that
    // usually means success makes the listing fail.
    queueHandshake(0x0000);
    start();
    KxTreo650Importer importer(Kx::Bundle::mainBundle());
    QList<QVariantMap> photos;
    EXPECT_EQ(importer.callSyncMedia(&photos), KxTreo650Importer::kMediaListingFailed);
    EXPECT_TRUE(photos.isEmpty());
    // After a failed handshake the collection file is neither read into the list nor deleted.
    EXPECT_TRUE(monitor.cardFilePaths().contains(QStringLiteral("/DCIM/card.db")));
}

TEST_F(KxTreo650ImporterTest, oneVolumeFormFallsBackToTheWalkWithoutACollectionFile)
{
    monitor.setVolumes({1}, "Card");
    addCardFile(QStringLiteral("/DCIM/Album1/Pic.jpg"), jpeg);
    start();
    KxTreo650Importer importer(Kx::Bundle::mainBundle());
    QList<QVariantMap> photos;
    // No module answers are queued and the card has no collection file, so the photo and its album
    // can come only from walking the folder.
    EXPECT_EQ(importer.getPhotosListFromHandheld(&photos, destination, 1, "/DCIM/"), 0u);
    ASSERT_EQ(photos.size(), 1);
    EXPECT_EQ(nameOf(photos[0]), QStringLiteral("Pic.jpg"));
    EXPECT_EQ(photos[0].value(KxPhotoEntry::kAlbumName).toString(), QStringLiteral("Album1"));
}

TEST_F(KxTreo650ImporterTest, fileThatCannotBeOpenedEndsItsFoldersListing)
{
    monitor.setVolumes({1}, "Card");
    addCardFile(QStringLiteral("/DCIM/Real.jpg"), jpeg);
    // The photo folder is the first card item opened, so its reference is
    // the fake's first; its listing names a file the card does not have.
    auto entry = [](const QByteArray &name) {
        // A listing entry is four zero bytes, the name and a NUL, padded to an even length:
        // Ghost.jpg takes 14 bytes as it is, Real.jpg takes 13 and is padded to 14.
        QByteArray bytes = be32(0) + name + '\0';
        if (bytes.size() % 2)
            bytes += '\0';
        return bytes;
    };
    // The missing file stands first. Real.jpg is on the card and could be opened, but it is not
    // reached because the listing stops at the failed open.
    monitor.setFolderListing(0x101, {entry("Ghost.jpg") + entry("Real.jpg")});
    start();
    KxTreo650Importer importer(Kx::Bundle::mainBundle());
    QList<QVariantMap> photos;
    // A folder cut short this way is not an error: the result is still 0.
    EXPECT_EQ(importer.getPhotosListFromHandheld(&photos), 0u);
    EXPECT_TRUE(photos.isEmpty());
}

TEST_F(KxTreo650ImporterTest, diagnosticsCopyACardFileIntoTheTemporaryFolder)
{
    monitor.setVolumes({1}, "Card");
    addCardFile(QStringLiteral("/DCIM/Album1/Pic.jpg"), jpeg);
    start();
    KxTreo650Importer importer(Kx::Bundle::mainBundle());
    importer.listVolumeContents(1);
    importer.dumpFileInfo("/DCIM/Album1/Pic.jpg", 1);
    // The copy keeps the card file's name without its folders, so it can be found in the temporary
    // folder by that name.
    EXPECT_EQ(readFile(KxFileInfo::tempFolder().find(QStringLiteral("Pic.jpg")).path()), jpeg);
}
