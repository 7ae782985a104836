// Job 2 against the fake monitor: the photos of chosen library albums into
// handheld memory as photo databases and onto cards as files.
#include "Folders.h"
#include "KxIPhoto.h"
#include "PhotoNames.h"
#include "PhotoScaling.h"
#include "PhotoStreamDatabase.h"
#include "PhotoTestSupport.h"
#include "PhotosConduit.h"
#include "PropertyList.h"
#include "SyncManager.h"
#include "TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QtEndian>

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Keeps the order of the stored list, which the tests compare directly. A missing list gives no
// names, and an entry without a file name gives an empty string.
QStringList storedNames(const QVariantMap &settings)
{
    QStringList names;
    for (const QVariant &entry : settings.value(s("Stored Images")).toList())
        names << entry.toMap().value(s("Filename")).toString();
    return names;
}

// Gives each test a library of three photos in one album and a handheld with two cards. Two photos
// share the caption Harbour, which forces numbered names, and the third is a PNG, which memory and
// cards treat differently.
class PhotosToHandheldTest : public PhotoImporterTest
{
protected:
    void SetUp() override
    {
        PhotoImporterTest::SetUp();
        photos = Kx::Test::homeDir() + s("/Library Photos");
        // Clears the folder first, so photos left from an earlier test cannot be picked up.
        QDir(photos).removeRecursively();
        writeFile(photos + s("/one.jpg"), big);
        // The upper-case extension is part of the test: this photo must still count as a JPEG.
        writeFile(photos + s("/two.JPG"), makeJpeg(20, 10));
        writeFile(photos + s("/drawing.png"), png());
        writeLibrary({{s("1"), image(s("one.jpg"), s("Harbour"))},
                      {s("2"), image(s("two.JPG"), s("Harbour"))},
                      {s("3"), image(s("drawing.png"), s("Drawing"))}},
                     {s("1"), s("2"), s("3")});
        monitor.setServesCardInfo(true);
        // Both volumes start with the label CARD A; the next line renames the second, so that a
        // card can be chosen by name.
        monitor.setVolumes({1, 2}, "CARD A");
        monitor.setVolumeLabel(2, "CARD B");
        // The expansion feature: the handheld has cards.
        monitor.setFeature(fourCharCode("expn"), 0, 0x00010000);
    }
    void TearDown() override
    {
        // The library sits in the Pictures folder, outside the photo folder that SetUp clears, so
        // it has to be removed here or the next test would find it.
        QDir(Kx::folderPath(Kx::Folder::Applications)).removeRecursively();
        QDir(Kx::folderPath(Kx::Folder::Pictures)).removeRecursively();
        PhotoImporterTest::TearDown();
    }
    QVariantMap image(const QString &file, const QString &caption) const
    {
        return {{s("ImagePath"), photos + QLatin1Char('/') + file}, {s("Caption"), caption}};
    }
    // The library with one album, "Trips" (ID 7), holding `keys`.
    static void writeLibrary(const QVariantMap &images, const QVariantList &keys)
    {
        // Writing again replaces the whole library, which is how a test takes photos out of the
        // album between two runs. The count is derived from the keys, so the two cannot disagree.
        // The assertion at the end leaves only this helper, not the calling test.
        const QString library = Kx::folderPath(Kx::Folder::Pictures) + s("/iPhoto Library");
        QDir().mkpath(library);
        const QVariantMap data{
            {s("Master Image List"), images},
            {s("List of Albums"),
             QVariantList{QVariantMap{{s("AlbumName"), s("Trips")}, {s("AlbumId"), 7},
                                      {s("PhotoCount"), keys.size()}, {s("KeyList"), keys}}}},
        };
        ASSERT_TRUE(Kx::writePropertyListFile(library + s("/AlbumData.xml"), data, Kx::PropertyListFormat::Xml));
    }
    static QByteArray png()
    {
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        return bytes;
    }
    // The extra settings go in last, so they replace a default of the same key.
    QVariantMap settings(int destination, const QVariantMap &more = {}) const
    {
        QVariantMap map{{s("Download photos to handheld"), 1},
                        {s("Albums to download"), QVariantList{7}},
                        {s("Download Destination"), destination}};
        map.insert(more);
        return map;
    }
    // The JPEG bytes a photo database holds: each record is "DBLK", the
    // data's length, then the data.
    static QByteArray jpegOf(const FakeMonitor::Database &db, QList<uint32_t> *ids = nullptr)
    {
        // Joins the records in database order and checks each block on the way: the length field
        // must equal the body less its 8 header bytes, and the data may not exceed 4096 bytes.
        // Comparing the result with the source file then proves that nothing was lost or
        // reordered.
        QByteArray jpeg;
        for (const FakeMonitor::Record &record : db.records) {
            EXPECT_EQ(record.body.left(4), QByteArray("DBLK"));
            EXPECT_EQ(qFromBigEndian<quint32>(record.body.constData() + 4), uint32_t(record.body.size() - 8));
            EXPECT_LE(record.body.size() - 8, 4096);
            jpeg += record.body.mid(8);
            if (ids)
                *ids << record.id;
        }
        return jpeg;
    }
    QString photos;
    QByteArray big = makeJpeg(640, 480);
};

} // namespace

TEST(PhotoStreamDatabase, fileHoldsTheHeaderAndTheJpegInBlocksOfAtMost4096Bytes)
{
    // 5000 bytes need two blocks, a full one of 4096 and a rest of 904.
    const QByteArray jpeg = QByteArray(5000, 'j');
    const QByteArray file = PhotoStreamDatabase::build("Harbour.jpg", jpeg, 0xC0000000);
    // The fields add up to 96 bytes: 32 for the name, 46 up to and including the entry count, 16
    // for two entries and 2 for the gap. That is why the first record starts at 0x60. The second
    // starts after its 8 byte block header and 4096 data bytes, at 0x60 + 0x1008 = 0x1068.
    const QByteArray header = QByteArray::fromHex(
        "486172626f75722e6a7067000000000000000000000000000000000000000000" // name
        "0080" "0000" "c0000000" "c0000000" "00000000" "00000000"           // attributes … modification number
        "00000000" "00000000" "466f746f" "4376466f" "00adb003"              // no info blocks, 'Foto' 'CvFo', seed
        "00000000" "0002"                                                   // one record list of two entries
        "00000060" "00adb001" "00001068" "00adb002" "0000");                // entries, the gap
    ASSERT_EQ(file.left(header.size()).toHex().toStdString(), header.toHex().toStdString());
    EXPECT_EQ(file.mid(0x60, 8), QByteArray::fromHex("44424c4b00001000"));
    EXPECT_EQ(file.mid(0x68, 4096), jpeg.left(4096));
    // 0x388 is 904, the true size of the last block; it is not padded to 4096.
    EXPECT_EQ(file.mid(0x68 + 4096, 8), QByteArray::fromHex("44424c4b00000388"));
    EXPECT_EQ(file.mid(0x68 + 4096 + 8), jpeg.mid(4096));
    // A name the handheld cannot hold is refused.
    EXPECT_TRUE(PhotoStreamDatabase::build(QByteArray(32, 'n'), jpeg, 0).isEmpty());
}

TEST(PhotoScaling, theBoxTurnsToThePhotoAndOnlyLargerPhotosShrink)
{
    // The box is turned before scaling when its orientation differs from the photo's. Without the
    // turn, 480 by 640 in a 320 by 240 box would come out as 180 by 240 instead of 240 by 320. The
    // aspect ratio is kept in whole pixels: 1001 by 333 at 320 wide gives a height of about
    // 106.45, stored as 106.
    const struct {
        QSize natural;
        QSize box;
        QSize scaled;
    } cases[] = {
        {{640, 480}, {320, 320}, {320, 240}},
        {{480, 640}, {320, 240}, {240, 320}}, // a tall photo turns a wide box
        {{640, 480}, {240, 320}, {320, 240}}, // a wide photo turns a tall box
        {{200, 100}, {320, 320}, {200, 100}}, // fits: unchanged
        {{500, 500}, {320, 100}, {100, 100}}, // square: the box stays
        {{1001, 333}, {320, 320}, {320, 106}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PhotoScaling::scaledSize(c.natural, c.box), c.scaled) << c.natural.width() << "x" << c.natural.height();
}

TEST_F(PhotosToHandheldTest, memoryGetsOneStreamDatabasePerJpegNamedByCaption)
{
    start();
    PhotosConduit conduit;
    // The settings are both stored and set as preferences; the second run further down reads its
    // preferences back from the store, including the list of installed photos.
    ASSERT_TRUE(conduit.storeSettingsForConduit(settings(0)));
    conduit.setPreferences(settings(0));
    EXPECT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 0);

    const auto first = monitor.database("Harbour.jpg");
    // The second photo with the caption Harbour gets _1 before the extension, because a database
    // name can be used only once.
    const auto second = monitor.database("Harbour_1.jpg");
    ASSERT_TRUE(first && second) << qPrintable(syncLog().join(QLatin1Char('\n')));
    EXPECT_EQ(first->type, fourCharCode("Foto"));
    EXPECT_EQ(first->creator, fourCharCode("CvFo"));
    EXPECT_EQ(first->flags, 0x0080);
    QList<uint32_t> ids;
    // Without scaling the file's own bytes are installed, so they must match exactly; encoding the
    // picture again would change them.
    EXPECT_EQ(jpegOf(*first, &ids), big);
    // The photo must fill more than one block, otherwise the check of the second record ID below
    // would have nothing to look at.
    ASSERT_GT(ids.size(), 1);
    EXPECT_EQ(ids.first(), 0xADB001u);
    EXPECT_EQ(ids.at(1), 0xADB002u);
    EXPECT_EQ(jpegOf(*second), readFile(photos + s("/two.JPG")));
    // The drawing is no JPEG: memory skips it.
    EXPECT_FALSE(monitor.database("Drawing.jpg"));

    const QVariantMap stored = conduit.readSettingsForConduit();
    EXPECT_EQ(storedNames(stored), (QStringList{s("Harbour.jpg"), s("Harbour_1.jpg")}));
    // The entry also records the path of the source photo, tying the database on the handheld to a
    // file in the library.
    EXPECT_EQ(stored.value(s("Stored Images")).toList().value(0).toMap().value(s("ImagePath")).toString(),
              photos + s("/one.jpg"));
    EXPECT_TRUE(syncLog().contains(s("Installed \"one.jpg\"")));

    // Again: nothing is installed twice; a photo the album lost leaves.
    writeLibrary({{s("1"), image(s("one.jpg"), s("Harbour"))}}, {s("1")});
    // Counting starts afresh here, so the zero expected for createDB covers the second run alone.
    monitor.resetCounts();
    conduit.setPreferences(conduit.readSettingsForConduit());
    EXPECT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 0);
    EXPECT_EQ(monitor.count("createDB:outHandle:"), 0);
    EXPECT_TRUE(monitor.database("Harbour.jpg"));
    EXPECT_FALSE(monitor.database("Harbour_1.jpg"));
    EXPECT_TRUE(syncLog().contains(s("Removed \"Harbour_1.jpg\" from internal")));
    EXPECT_EQ(storedNames(conduit.readSettingsForConduit()), QStringList{s("Harbour.jpg")});
}

TEST_F(PhotosToHandheldTest, memoryScalesIntoTheBoxAndKeepsItsReserve)
{
    start();
    PhotosConduit conduit;
    conduit.setPreferences(settings(0, {{s("Scale Images"), 1}}));
    ASSERT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 0);
    const auto first = monitor.database("Harbour.jpg");
    ASSERT_TRUE(first);
    const QImage scaled = QImage::fromData(jpegOf(*first), "JPEG");
    // 640 by 480 is halved to a width of 320, which keeps the ratio at 4 to 3.
    EXPECT_EQ(scaled.size(), QSize(320, 240));
    // A small photo is encoded again, at its own size.
    EXPECT_EQ(QImage::fromData(jpegOf(*monitor.database("Harbour_1.jpg")), "JPEG").size(), QSize(20, 10));

    // 64 MB free and 64 MB to leave: nothing more goes.
    for (const char *name : {"Harbour.jpg", "Harbour_1.jpg"})
        SyncManager::manager()->deleteDB(name);
    // The databases were deleted just before, so their absence after this run shows that the
    // reserve stopped the install. The list of stored names must be empty as well, since it
    // records what is really there.
    conduit.setPreferences(settings(0, {{s("Internal Free space to leave"), 64}}));
    ASSERT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 0);
    EXPECT_FALSE(monitor.database("Harbour.jpg"));
    EXPECT_TRUE(storedNames(conduit.readSettingsForConduit()).isEmpty());
}

TEST(PhotoNames, basesKeep26CharactersAndNamesFitTheHandheld)
{
    const QString forty = s("A caption of exactly forty characters ..");
    ASSERT_EQ(forty.size(), 40);
    // The base is cut to 26 characters, so with .jpg the plain name has 30. A database name may
    // have 31, the 32 byte field less its closing zero, which leaves one character for a suffix
    // before the base must shrink: 25 + 2 + 4 and 24 + 3 + 4 are both 31.
    const QString base = PhotoNames::databaseBase(forty);
    EXPECT_EQ(base, forty.left(26));
    EXPECT_EQ(PhotoNames::databaseName(base, 0), forty.left(26).toLatin1() + ".jpg");
    // "_1" and "_12" need room: the base gives up characters, not the number.
    EXPECT_EQ(PhotoNames::databaseName(base, 1), forty.left(25).toLatin1() + "_1.jpg");
    EXPECT_EQ(PhotoNames::databaseName(base, 12), forty.left(24).toLatin1() + "_12.jpg");
    // An extension in the title is dropped first, or the name would end in .JPG.jpg.
    EXPECT_EQ(PhotoNames::databaseBase(s("IMG_0001.JPG")), s("IMG_0001"));

    // A card name keeps the title's own extension, takes .jpg when there is none, and puts the
    // number before the extension. The number is the index passed in, so index 2 gives _2. A slash
    // becomes a dash, so a title cannot name another folder.
    const struct {
        const char *title;
        const char *first;
        const char *third;
    } cards[] = {
        {"Harbour", "Harbour.jpg", "Harbour_2.jpg"},
        {"beach.png", "beach.png", "beach_2.png"},
        {"../x.jpg", "..-x.jpg", "..-x_2.jpg"}, // never leaves the folder
    };
    for (const auto &c : cards) {
        const PhotoNames::CardName name = PhotoNames::cardName(s(c.title));
        EXPECT_EQ(PhotoNames::cardFileName(name, 0), s(c.first));
        EXPECT_EQ(PhotoNames::cardFileName(name, 2), s(c.third));
    }
}

TEST_F(PhotosToHandheldTest, theFirstCardGetsEveryPhotoAndLosesOnlyUnknownFiles)
{
    // Both files are on the card before the run and in no stored list: the photo has to go, the
    // index has to stay.
    monitor.addCardFile(s("/DCIM/Kestrix/old.jpg"), "old");
    monitor.addCardFile(s("/DCIM/Kestrix/Photos.db"), "index");
    start();
    PhotosConduit conduit;
    conduit.setPreferences(settings(1));
    ASSERT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 0);
    const QStringList files = monitor.cardFilePaths();
    EXPECT_EQ(monitor.cardFile(s("/DCIM/Kestrix/Harbour.jpg")), big);
    EXPECT_EQ(monitor.cardFile(s("/DCIM/Kestrix/Harbour_1.jpg")), readFile(photos + s("/two.JPG")));
    // A card takes what memory skips.
    EXPECT_EQ(monitor.cardFile(s("/DCIM/Kestrix/Drawing.jpg")), png());
    EXPECT_FALSE(files.contains(s("/DCIM/Kestrix/old.jpg"))) << qPrintable(files.join(QLatin1Char(' ')));
    EXPECT_TRUE(files.contains(s("/DCIM/Kestrix/Photos.db")));
    EXPECT_TRUE(syncLog().contains(s("Removed \"old.jpg\" from card")));
    // The number after the call's name is the volume, so this shows that the second card received
    // nothing.
    for (const QString &copy : monitor.wholeFileCopies())
        EXPECT_TRUE(copy.startsWith(s("VfsFilePutDevicePathLocalPath 1 "))) << qPrintable(copy);

    const QVariantList stored = conduit.readSettingsForConduit().value(s("Stored Images")).toList();
    ASSERT_EQ(stored.size(), 3);
    const QVariantMap harbour = stored.value(0).toMap();
    // The stored name is in lower case although the file on the card is Harbour.jpg, so names have
    // to be compared without regard to case.
    EXPECT_EQ(harbour.value(s("Filename")).toString(), s("harbour.jpg"));
    EXPECT_EQ(harbour.value(s("Card Name")).toString(), s("CARD A"));
    EXPECT_EQ(harbour.value(s("On Card")).toInt(), 1);
    EXPECT_EQ(stored.value(1).toMap().value(s("Filename")).toString(), s("harbour_1.jpg"));

    // The next store keeps what is there, and with no album chosen every
    // photo but the index leaves.
    monitor.resetCounts();
    conduit.setPreferences(conduit.readSettingsForConduit());
    ASSERT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 0);
    EXPECT_EQ(monitor.count("vfsFilePut:devicePath:localPath:"), 0);
    QVariantMap none = conduit.readSettingsForConduit();
    // No album has ID 99, so no photo is wanted and all three copies are removed.
    none.insert(s("Albums to download"), QVariantList{99});
    conduit.setPreferences(none);
    ASSERT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 0);
    EXPECT_EQ(monitor.cardFilePaths(), QStringList{s("/DCIM/Kestrix/Photos.db")});
}

TEST_F(PhotosToHandheldTest, cardTypesChooseTheCards)
{
    // A full first card shows whether the choice may move on: with type 1 the photos go to card 2.
    // A name that no card has behaves the same way, while type 2 without a name means the first
    // card. The named card is used even though the first one has room.
    const struct {
        const char *what;
        QVariantMap more;
        uint32_t usedOnFirst;
        QStringList volumes; // of the three copies, in order
    } cases[] = {
        {"every card, the first one full", {{s("Card Type"), 1}}, 64u << 20, {s("2"), s("2"), s("2")}},
        {"the named card", {{s("Card Type"), 2}, {s("Card Name"), s("CARD B")}}, 0, {s("2"), s("2"), s("2")}},
        {"a name no card has", {{s("Card Type"), 2}, {s("Card Name"), s("SD 1")}}, 64u << 20, {s("2"), s("2"), s("2")}},
        {"Card Type 2 without a name", {{s("Card Type"), 2}}, 0, {s("1"), s("1"), s("1")}},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        monitor.setVolumeSize(1, c.usedOnFirst, 64u << 20);
        PhotosConduit conduit;
        conduit.setPreferences(settings(1, c.more));
        // The monitor's list of copies grows over all the cases, so only the entries after this
        // count belong to the current one.
        const int before = int(monitor.wholeFileCopies().size());
        ASSERT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 0);
        QStringList volumes;
        // The second field of a copy's line is the volume number.
        for (const QString &copy : monitor.wholeFileCopies().mid(before))
            volumes << copy.section(QLatin1Char(' '), 1, 1);
        EXPECT_EQ(volumes, c.volumes);
    }
}

TEST_F(PhotosToHandheldTest, withoutACardNothingIsStored)
{
    monitor.setVolumes({}, "");
    start();
    PhotosConduit conduit;
    // Starts with an entry from an earlier run, so an empty list afterwards shows that the run
    // cleared it.
    conduit.setPreferences(settings(1, {{s("Stored Images"), QVariantList{QVariantMap{{s("Filename"), s("x.jpg")}}}}}));
    ASSERT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 0);
    const QVariantMap stored = conduit.readSettingsForConduit();
    // Reading a missing key would also give an empty list, so the key's presence is checked first.
    ASSERT_TRUE(stored.contains(s("Stored Images")));
    EXPECT_TRUE(stored.value(s("Stored Images")).toList().isEmpty());
}

TEST_F(PhotosToHandheldTest, failuresStopMemoryButNotTheCardAndACancelStopsBoth)
{
    // A failed install ends the memory job, so one line is logged for the two JPEGs. The card job
    // goes on after a failure and logs one line for each of its three photos. A cancel logs no
    // failure, and the result is 0 in all four cases.
    const struct {
        const char *what;
        int destination;
        const char *failing; // the selector failing, or none: a cancel
        int unableLines;
    } cases[] = {
        {"memory install fails", 0, "createDB:outHandle:", 1},
        {"card copy fails", 1, "vfsFilePut:devicePath:localPath:", 3},
        {"cancelled, memory", 0, nullptr, 0},
        {"cancelled, card", 1, nullptr, 0},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The log is shared by all the cases; this marks where the current one begins.
        const int logged = int(syncLog().size());
        if (c.failing)
            monitor.failWith(c.failing, 0x0208);
        else
            SyncManager::manager()->setStatusBits(1);
        PhotosConduit conduit;
        conduit.setPreferences(settings(c.destination));
        EXPECT_EQ(conduit.doSyncPhotosToHandheldWithProgress(nullptr), 0);
        if (c.failing)
            monitor.clearFailure(c.failing);
        // Monitor and manager outlive the case, so the failure and the cancel are both undone
        // here, or the next case would inherit them.
        SyncManager::manager()->clearStatusBits(0);
        const QStringList lines = syncLog().mid(logged);
        EXPECT_EQ(lines.filter(s("Unable to install")).size(), c.unableLines) << qPrintable(lines.join(QLatin1Char('\n')));
        EXPECT_TRUE(lines.filter(s("Installed")).isEmpty());
        EXPECT_TRUE(storedNames(conduit.readSettingsForConduit()).isEmpty());
    }
    // A failed copy must not leave a partial file behind either.
    EXPECT_TRUE(monitor.cardFilePaths().filter(s("/DCIM/Kestrix/Harbour")).isEmpty());
    EXPECT_FALSE(monitor.database("Harbour.jpg"));
}
