// The Treo 600 importer against the fake monitor's two photo databases.

#include "KxDownloadedPhotosDB.h"
#include "KxExifData.h"
#include "KxPhotoImporterDelegate.h"
#include "KxTreo600Importer.h"
#include "PhotoTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

namespace {

const QDateTime kTaken(QDate(2006, 3, 5), QTime(14, 7, 9));

// The list record is 120 bytes, little-endian: name from byte 0, the chain's first record ID at
// 40, its record count at 52, the creation time at 56. At most 39 name bytes are copied, so a
// longer name still ends with a NUL at byte 39.
QByteArray photoRecord(const QByteArray &name, uint32_t firstRecord, uint16_t records, uint32_t created)
{
    QByteArray body(120, '\0');
    std::memcpy(body.data(), name.constData(), size_t(std::min<qsizetype>(name.size(), 39)));
    qToLittleEndian(firstRecord, body.data() + 40);
    qToLittleEndian(records, body.data() + 52);
    qToLittleEndian(created, body.data() + 56);
    return body;
}

// The JPEG data split into image records with IDs from `firstId` on, each
// linking to the next, the last to 0.
QList<FakeMonitor::Record> imageChain(const QByteArray &jpeg, uint32_t firstId, int pieces)
{
    QList<FakeMonitor::Record> records;
    // Rounded up, so no byte is left over: 1,000 bytes in 3 pieces give a step of 334, and mid()
    // clips the last piece to 332.
    const qsizetype step = (jpeg.size() + pieces - 1) / pieces;
    for (int i = 0; i < pieces; ++i) {
        QByteArray body(4, '\0');
        // The link is the record's first four bytes, little-endian. With firstId 100 and three
        // pieces the links are 101, 102 and 0.
        qToLittleEndian<quint32>(i + 1 == pieces ? 0 : firstId + uint32_t(i) + 1, body.data());
        body += jpeg.mid(i * step, step);
        records << FakeMonitor::Record{firstId + uint32_t(i), 0, 0, body};
    }
    return records;
}

class KxTreo600ImporterTest : public PhotoImporterTest
{
protected:
    void addPhotos(const QList<FakeMonitor::Record> &list, const QList<FakeMonitor::Record> &images)
    {
        // Both databases carry the same two codes, so only their names tell the list from the
        // images.
        monitor.addDatabase({"ImageLib_mainDB", fourCharCode("Imag"), fourCharCode("HsIm"), 0, 0, list, {}, {}, {}});
        monitor.addDatabase({"ImageLib_imageDB", fourCharCode("Imag"), fourCharCode("HsIm"), 0, 0, images, {}, {}, {}});
    }
    QList<KxFileInfo> download(bool remove)
    {
        KxTreo600Importer importer(Kx::Bundle::mainBundle());
        // An empty optional fails the test here, and the caller then gets an empty list, so a test
        // that expects no photos cannot pass because the whole download failed.
        const auto written = importer.downloadPhotosToFolder(destination, nullptr, remove);
        EXPECT_TRUE(written);
        return written.value_or(QList<KxFileInfo>());
    }
    QStringList downloaded() const { return QDir(destination).entryList(QDir::Files); }
    QByteArray jpeg = makeJpeg(40, 30);
};

} // namespace

TEST_F(KxTreo600ImporterTest, photosAreRebuiltFromTheirChainsAndNamedForTheDesktop)
{
    // A picture of another size, so image data taken from the wrong chain would show in the
    // comparisons below.
    const QByteArray other = makeJpeg(20, 20);
    auto images = imageChain(jpeg, 100, 3);
    images += imageChain(other, 200, 1);
    // Three records promised, but the chain ends after two: complete.
    images += imageChain(jpeg, 300, 2);
    // The fourth record points at a good chain but is 119 bytes long, one short of the full 120,
    // and so must not be among the three photos written.
    addPhotos({{1, 0, 0, photoRecord("Sunset", 100, 3, macTime(kTaken))},
               {2, 0, 0, photoRecord("Dog/Cat.jpg", 200, 1, macTime(kTaken))},
               {3, 0, 0, photoRecord("Short", 300, 3, macTime(kTaken))},
               {4, 0, 0, photoRecord("Odd size", 100, 3, 0).left(119)}},
              images);
    start();

    const QList<KxFileInfo> written = download(false);
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(written[0].name(), QStringLiteral("Sunset.jpg"));
    // The slash cannot stay in a file name and becomes an underscore; a name that already ends in
    // .jpg gets no second extension.
    EXPECT_EQ(written[1].name(), QStringLiteral("Dog_Cat.jpg"));
    EXPECT_EQ(written[2].name(), QStringLiteral("Short.jpg"));
    // Image data is compared, not whole files, because the written file also carries the date
    // looked for below.
    EXPECT_EQ(imageDataOf(readFile(written[0].path())), imageDataOf(jpeg));
    EXPECT_EQ(imageDataOf(readFile(written[1].path())), imageDataOf(other));
    KxExifData exif;
    exif.updateFromFilePath(written[0].path());
    bool dated = false;
    // Every item is searched by its text, so the test does not depend on which tag holds the date.
    for (int i = 0; i < exif.getNumItems(); ++i)
        dated |= exif.getExifItem(i).dataAsString() == QStringLiteral("2006:03:05 14:07:09");
    EXPECT_TRUE(dated);
    EXPECT_EQ(downloaded().size(), 3) << "no temporary file may stay";
    // Without removal all six image records (3 + 1 + 2) stay on the handheld.
    EXPECT_EQ(monitor.records("ImageLib_imageDB").size(), images.size());
}

TEST_F(KxTreo600ImporterTest, removalDeletesTheWholeChainThenThePhotoRecord)
{
    auto images = imageChain(jpeg, 100, 2);
    images += imageChain(jpeg, 500, 1);
    addPhotos({{7, 0, 0, photoRecord("Two", 100, 2, macTime(kTaken))},
               {8, 0, 0, photoRecord("Kept", 500, 1, macTime(kTaken))}},
              images);
    monitor.failRecordRead(1, 0x4003); // the list's second record cannot be read: one photo only
    start();

    ASSERT_EQ(download(true).size(), 1);
    const auto left = monitor.records("ImageLib_imageDB");
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].id, 500u);
    const auto list = monitor.records("ImageLib_mainDB");
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].id, 8u);
    // Image records 100 and 101 and list record 7 make three deletions.
    EXPECT_EQ(monitor.count("deleteRec:"), 3);
}

TEST_F(KxTreo600ImporterTest, readFailingMidChainWritesAndDeletesNothing)
{
    addPhotos({{1, 0, 0, photoRecord("Cut", 100, 2, macTime(kTaken))}}, imageChain(jpeg, 100, 2));
    // The first read goes through and the later ones fail, so piece 100 arrives and piece 101
    // never does. Removal is asked for, yet an incomplete photo must keep all its records.
    monitor.failWithAfter("readRecordById:data:outRecordInfo:", 0x4003, 1);
    start();
    EXPECT_TRUE(download(true).isEmpty());
    EXPECT_TRUE(downloaded().isEmpty());
    EXPECT_EQ(monitor.records("ImageLib_imageDB").size(), 2);
    EXPECT_EQ(monitor.records("ImageLib_mainDB").size(), 1);
    EXPECT_EQ(monitor.count("deleteRec:"), 0);
}

// A retry uses up a pass, so the chain cannot end within its count: the
// last read succeeded, yet the photo is cut.
TEST_F(KxTreo600ImporterTest, retriedReadThatEatsThePassesLeavesThePhoto)
{
    addPhotos({{1, 0, 0, photoRecord("Cut", 100, 2, macTime(kTaken))}}, imageChain(jpeg, 100, 2));
    // Only one read fails. Of the two passes the first is lost on record 100 and the second reads
    // it; its link is still 101, not 0, when the passes run out.
    monitor.failNext("readRecordById:data:outRecordInfo:", 0x4003, 1);
    start();
    EXPECT_TRUE(download(true).isEmpty());
    EXPECT_TRUE(downloaded().isEmpty());
    EXPECT_EQ(monitor.records("ImageLib_imageDB").size(), 2);
    EXPECT_EQ(monitor.count("deleteRec:"), 0);
}

TEST_F(KxTreo600ImporterTest, archivedShortLinkedAndRefusedPhotosAreSkipped)
{
    QList<FakeMonitor::Record> images = imageChain(jpeg, 100, 1);
    images << FakeMonitor::Record{200, 0, 0, QByteArray("\x01\x02", 2)}; // shorter than its link
    images += imageChain(jpeg, 300, 1);
    // Each photo has its own reason to be skipped. The archived one and the refused one have
    // complete chains, so only the flag and the delegate's answer keep them out.
    addPhotos({{1, FakeMonitor::kRecordArchived, 0, photoRecord("Archived", 100, 1, macTime(kTaken))},
               {2, 0, 0, photoRecord("Stub", 200, 1, macTime(kTaken))},
               {3, 0, 0, photoRecord("Refused", 300, 1, macTime(kTaken))}},
              images);
    start();

    struct Refuser : KxPhotoImporterDelegate {
        bool downloadingPhoto(const QVariantMap &photo, const QString &, QString *) override
        {
            // The name is compared as the list record holds it, without .jpg; a delegate given the
            // desktop name would not match, and the photo would be written.
            return photo.value(KxPhotoEntry::kName) != QStringLiteral("Refused");
        }
    } refuser;
    // Built here and not through download(), because the delegate has to be set before the photos
    // are fetched.
    KxTreo600Importer importer(Kx::Bundle::mainBundle());
    importer.setDelegate(&refuser);
    const auto written = importer.downloadPhotosToFolder(destination, nullptr, true);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->isEmpty());
    EXPECT_TRUE(downloaded().isEmpty());
    EXPECT_EQ(monitor.count("deleteRec:"), 0);
}

TEST_F(KxTreo600ImporterTest, withoutTheListDatabaseTheImagesAreNotTouched)
{
    start();
    EXPECT_TRUE(download(true).isEmpty());
    // The single open is the attempt at the list; the image database must not be tried after it
    // fails.
    EXPECT_EQ(monitor.count("openDB:rHandle:openMode:"), 1);
}
