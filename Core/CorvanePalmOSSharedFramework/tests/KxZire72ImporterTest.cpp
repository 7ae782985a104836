// The Zire 72 importer against the fake monitor: a list database and one
// database per photo.

#include "KxZire72Importer.h"
#include "PhotoTestSupport.h"

#include <QDir>
#include <QtEndian>

namespace {

const QDateTime kTaken(QDate(2006, 3, 5), QTime(14, 7, 9));

// A 40-byte big-endian header with two dates at 8 and 28, the photo's size at 12 and the length of
// a variable block at 36. The block follows, then the name to the record's end, so with the 3-byte
// default block the name starts at byte 43.
QByteArray listRecord(const QByteArray &name, uint32_t size, const QByteArray &block = "blk")
{
    QByteArray body(40, '\0');
    qToBigEndian(macTime(kTaken), body.data() + 8);
    qToBigEndian(size, body.data() + 12);
    qToBigEndian(macTime(kTaken.addSecs(60)), body.data() + 28);
    qToBigEndian(uint32_t(block.size()), body.data() + 36);
    return body + block + name;
}

// Each photo record opens with 8 bytes that are not image data. They are filled with the letter h,
// so that any left in the file would spoil the JPEG.
FakeMonitor::Record piece(uint32_t id, const QByteArray &bytes)
{
    return {id, 0, 0, QByteArray(8, 'h') + bytes};
}

class KxZire72ImporterTest : public PhotoImporterTest
{
protected:
    void addList(const QList<FakeMonitor::Record> &records)
    {
        monitor.addDatabase({"PhotosDB-Foto", fourCharCode("Foto"), fourCharCode("Foto"), 0, 0, records, {}, {}, {}});
    }
    // The photo's database bears the name given in its list record; that name is the only link
    // between the two.
    void addPhoto(const QByteArray &name, const QList<FakeMonitor::Record> &records)
    {
        monitor.addDatabase({name, fourCharCode("Foto"), fourCharCode("Foto"), 0, 0, records, {}, {}, {}});
    }
    // A JPEG of exactly `size` bytes, padded after its end.
    QByteArray jpegOfSize(qsizetype size) const
    {
        QByteArray bytes = makeJpeg(40, 30);
        // Padding works only if the bare JPEG is smaller than the wanted size.
        EXPECT_LT(bytes.size(), size);
        return bytes + QByteArray(size - bytes.size(), 'p');
    }
    void expectNothingTaken(const QByteArray &name)
    {
        // Removal is asked for, so the checks below show that a photo not written is not deleted
        // either.
        const auto written = download(true);
        ASSERT_TRUE(written);
        EXPECT_TRUE(written->isEmpty());
        EXPECT_TRUE(QDir(destination).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(monitor.database(name));
        EXPECT_EQ(monitor.count("deleteDB:name:"), 0);
        EXPECT_EQ(monitor.count("deleteRec:"), 0);
    }
    std::optional<QList<KxFileInfo>> download(bool remove)
    {
        KxZire72Importer importer(Kx::Bundle::mainBundle());
        EXPECT_EQ(importer.getModel(), 3);
        return importer.downloadPhotosToFolder(destination, nullptr, remove);
    }
};

} // namespace

TEST_F(KxZire72ImporterTest, photoIsCutToItsListedSizeAndKeepsItsHandheldName)
{
    const QByteArray jpeg = jpegOfSize(10000);
    // Three pieces of 4,000 bytes (and an empty record) for 10,000 listed
    // bytes; a trailing NUL ends the name.
    addList({{1, 0, 0, listRecord(QByteArray("Picture 12\0", 11), 10000)}});
    // The pieces hold 12,000 bytes without their headers. The last 2,000 are filler past the
    // listed size and must be cut off.
    addPhoto("Picture 12", {piece(1, jpeg.left(4000)), piece(2, {}), piece(3, jpeg.mid(4000, 4000)),
                            piece(4, jpeg.mid(8000) + QByteArray(2000, 'x'))});
    start();

    const auto written = download(false);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), 1);
    // The trailing NUL is dropped and no extension is added.
    EXPECT_EQ(written->at(0).name(), QStringLiteral("Picture 12"));
    EXPECT_EQ(imageDataOf(readFile(written->at(0).path())), imageDataOf(jpeg));
    EXPECT_TRUE(monitor.database("Picture 12"));
    EXPECT_EQ(QDir(destination).entryList(QDir::Files), QStringList{QStringLiteral("Picture 12")});
}

TEST_F(KxZire72ImporterTest, photoMissingBytesIsNeitherWrittenNorRemoved)
{
    const QByteArray jpeg = jpegOfSize(10000);
    addList({{1, 0, 0, listRecord("Short", 10000)}});
    // Only 8,000 of the 10,000 listed bytes are there, though every read succeeds.
    addPhoto("Short", {piece(1, jpeg.left(4000)), piece(2, jpeg.mid(4000, 4000))}); // two of three
    start();
    expectNothingTaken("Short");
}

TEST_F(KxZire72ImporterTest, photoWithAFailedMiddleReadIsNeitherWrittenNorRemoved)
{
    const QByteArray jpeg = jpegOfSize(10000);
    addList({{1, 0, 0, listRecord("Gap", 10000)}});
    // The last read succeeds, the middle one does not.
    addPhoto("Gap", {piece(1, jpeg.left(4000)), piece(2, jpeg.mid(4000, 4000)), piece(3, jpeg.mid(8000))});
    // The index counts from 0, so this is the middle piece. Joining the other two would give 6,000
    // bytes with a hole in the picture.
    monitor.failRecordRead(1, 0x4003);
    start();
    expectNothingTaken("Gap");
}

TEST_F(KxZire72ImporterTest, removalDeletesThePhotoDatabaseAndPurgesItsListRecord)
{
    const QByteArray jpeg = jpegOfSize(5000);
    // The name as the handheld's encoding holds it: an accented letter the
    // desktop encoding would write differently.
    const QByteArray accented("Caf\xE9", 4);
    addList({{7, 0, 0, listRecord(accented, 5000)}, {8, 0, 0, listRecord("Unopened", 5000)}});
    addPhoto(accented, {piece(1, jpeg)});
    start();

    const auto written = download(true);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), 1);
    // The byte E9 becomes an accented letter in the desktop name, while the database has to be
    // opened and deleted under its original bytes.
    EXPECT_EQ(written->at(0).name(), QString::fromUtf8("Caf\xC3\xA9"));
    EXPECT_FALSE(monitor.database(accented));
    const auto list = monitor.records("PhotosDB-Foto");
    ASSERT_EQ(list.size(), 1);
    // Only the record of the removed photo is purged; the one that could not be opened keeps its
    // entry.
    EXPECT_EQ(list[0].id, 8u);
    // The photo whose database is missing is reported and skipped.
    bool reported = false;
    for (const QString &line : syncLog())
        reported |= line.contains(QStringLiteral("Unopened"));
    EXPECT_TRUE(reported) << qPrintable(syncLog().join(QLatin1Char('\n')));
}

TEST_F(KxZire72ImporterTest, dataSizeBelowTheRecordHeadersDoesNotWrapAround)
{
    addList({{1, 0, 0, listRecord("Tiny", 0)}});
    // Both records are shorter than the 8 header bytes. Together they hold 5 bytes, and 5 - 16 in
    // unsigned arithmetic would become a size of about four billion.
    addPhoto("Tiny", {{1, 0, 0, "abc"}, {2, 0, 0, "de"}});
    start();
    const auto written = download(true);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->isEmpty()); // nothing that is a JPEG: not written, not removed
    EXPECT_TRUE(monitor.database("Tiny"));
}

TEST(KxSwapZirePhotoTest, everyHeaderFieldIsReversedInPlace)
{
    // Starts as all zeros, so a field that was not set must still be zero after the swap; a
    // reversal reaching into a neighbour would change it.
    ZirePhotoType photo{};
    photo.creationTime = 0x01020304;
    photo.blockLength = 0xA0B0C0D0;
    KxSwapZirePhoto(&photo);
    EXPECT_EQ(photo.creationTime, 0x04030201u);
    EXPECT_EQ(photo.blockLength, 0xD0C0B0A0u);
    EXPECT_EQ(photo.field0, 0u);
}

TEST_F(KxZire72ImporterTest, nameThatStandsForAFolderBecomesAnUnderscore)
{
    const QByteArray jpeg = jpegOfSize(3000);
    addList({{1, 0, 0, listRecord("..", 3000)}});
    addPhoto("..", {piece(1, jpeg)});
    start();
    const auto written = download(false);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), 1);
    // Used as it stands, this name would point at the folder above the destination. The full path
    // is compared to show that the file stays inside.
    EXPECT_EQ(written->at(0).path(), destination + QStringLiteral("/_"));
    EXPECT_EQ(imageDataOf(readFile(destination + QStringLiteral("/_"))), imageDataOf(jpeg));
}
