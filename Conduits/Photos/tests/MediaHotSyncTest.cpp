// Whole HotSyncs with the staged programs: handheld-sim, a Tungsten with
// the suite's handheld application and a card holding a photo and a video,
// syncs through Corvane Monitor and Conduitor with the photos and video
// conduits.

#include "HotSyncFixture.h"
#include "PalmDatabaseFile.h"
#include "PhotoTestSupport.h"
#include "PropertyList.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Encodes a small one-colour picture in memory. Its 32 by 24 size is checked again after the
// import.
QByteArray jpeg()
{
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(qRgb(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    return bytes;
}

// Creates the parent folders first, and reports a short write as failure as well as a file that
// can't be opened.
bool putFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Gives each test a handheld with a filled card and both conduits linked, with importing from the
// card switched on. Tests of the opposite direction call onlyAlbumsToHandheld before they sync,
// which replaces both settings files.
class MediaHotSync : public HotSyncTest::HotSyncFixture
{
protected:
    void SetUp() override
    {
        HotSyncFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(linkStagedConduit(QStringLiteral("KestrixPhotosConduit.plugin")));
        ASSERT_TRUE(linkStagedConduit(QStringLiteral("KestrixVideoConduit.plugin")));
        writeSettings({});
        // The main application outlives a sync that removes a card file.
        mExpectApplicationQuits = false;
        QDir().mkpath(home(QStringLiteral("Pictures")));
        QDir().mkpath(home(QStringLiteral("Videos")));
        setUpHandheld();
    }
    QProcessEnvironment environment() const override
    {
        QProcessEnvironment env = HotSyncFixture::environment();
        // These are the folders that SetUp creates and the tests read, which keeps the imports
        // inside the test's own home.
        env.insert(QStringLiteral("XDG_PICTURES_DIR"), home(QStringLiteral("Pictures")));
        env.insert(QStringLiteral("XDG_VIDEOS_DIR"), home(QStringLiteral("Videos")));
        return env;
    }
    // The path is appended as it is, so it must begin with a slash; an empty one gives the root of
    // the card.
    QString card(const QString &path) const { return mHandheld + QStringLiteral("/Cards/1/SIMCARD") + path; }
    QString secondCard(const QString &path) const { return mHandheld + QStringLiteral("/Cards/2/SECOND") + path; }
    QString settingsFolder() const { return userFolder() + QStringLiteral("/Conduit Settings/"); }
    // Only job 2 runs: a library file whose album "Trips" (ID 7) holds `photos` (file name, caption) in that order.
    void onlyAlbumsToHandheld(const QVariantMap &photosSettings, const QList<QPair<QString, QString>> &photos)
    {
        const QString library = home(QStringLiteral("Pictures/iPhoto Library"));
        QVariantMap images;
        QVariantList keys;
        for (qsizetype i = 0; i < photos.size(); ++i) {
            // Keys count from "1". The map sorts them as text, with "10" before "2", so the
            // album's KeyList is what carries the order of the photos.
            const QString key = QString::number(i + 1);
            images.insert(key, QVariantMap{{QStringLiteral("ImagePath"), library + QStringLiteral("/Originals/") + photos[i].first},
                                           {QStringLiteral("Caption"), photos[i].second}});
            keys << key;
        }
        // The album holds only keys into the master list, and its ID 7 is the one chosen in the
        // settings below.
        const QVariantMap data{
            {QStringLiteral("Master Image List"), images},
            {QStringLiteral("List of Albums"),
             QVariantList{QVariantMap{{QStringLiteral("AlbumName"), QStringLiteral("Trips")},
                                      {QStringLiteral("AlbumId"), 7},
                                      {QStringLiteral("PhotoCount"), keys.size()},
                                      {QStringLiteral("KeyList"), keys}}}}};
        ASSERT_TRUE(QDir().mkpath(library));
        ASSERT_TRUE(Kx::writePropertyListFile(library + QStringLiteral("/AlbumData.xml"), data, Kx::PropertyListFormat::Xml));
        QVariantMap settings{{QStringLiteral("Download photos to handheld"), 1},
                             {QStringLiteral("Albums to download"), QVariantList{7}}};
        // The caller's values go in last and so replace a default with the same key.
        settings.insert(photosSettings);
        // Overwrites the file from setUpHandheld, and with it the setting that downloads photos
        // from the handheld.
        ASSERT_TRUE(Kx::writePropertyListFile(settingsFolder() + QStringLiteral("Kestrix Photos Conduit Settings.plist"),
                                              settings, Kx::PropertyListFormat::Xml));
        // Video import was switched on by setUpHandheld and would otherwise run in the same sync.
        ASSERT_TRUE(Kx::writePropertyListFile(settingsFolder() + QStringLiteral("Kestrix Video Conduit Settings.plist"),
                                              QVariantMap{{QStringLiteral("_import"), false}},
                                              Kx::PropertyListFormat::Xml));
    }
    QString libraryPhoto(const QString &name) const
    {
        return home(QStringLiteral("Pictures/iPhoto Library/Originals/")) + name;
    }
    // The handheld's RAM databases by name, as the simulator saved them.
    QMap<QByteArray, HandheldSim::PalmDatabaseFile> ramDatabases() const
    {
        QMap<QByteArray, HandheldSim::PalmDatabaseFile> found;
        // The map is keyed by the name inside each database, not by its file name. Files that
        // can't be parsed are left out, so a damaged database shows up as a missing one.
        QDirIterator it(mHandheld + QStringLiteral("/RAM"), {QStringLiteral("*.pdb")}, QDir::Files);
        while (it.hasNext()) {
            auto file = HandheldSim::PalmDatabaseFile::readFile(it.next());
            if (file.isOk())
                found.insert(file.value().name(), file.value());
        }
        return found;
    }
    QVariantList storedImages() const
    {
        // A settings file that can't be read gives an empty list, which fails the size checks in
        // the tests.
        const auto read =
            Kx::readPropertyListFile(settingsFolder() + QStringLiteral("Kestrix Photos Conduit Settings.plist"));
        return read ? read->toMap().value(QStringLiteral("Stored Images")).toList() : QVariantList();
    }
    QString userFolder() const { return home(QStringLiteral("Documents/Palm/Users/")) + handheldUserName(); }
    void setUpHandheld()
    {
        const QString profile = mHandheld + QStringLiteral("/profile.plist");
        // The existing profile is read and extended, so its other entries and features are kept.
        auto read = Kx::readPropertyListFile(profile);
        QVariantMap map = read ? read->toMap() : QVariantMap();
        QVariantList features = map.value(QStringLiteral("features")).toList();
        features << QVariantMap{{QStringLiteral("creator"), QStringLiteral("psys")}, {QStringLiteral("number"), 20},
                                {QStringLiteral("value"), qint64(0x50616C6D)}} // 'Palm'
                 << QVariantMap{{QStringLiteral("creator"), QStringLiteral("psys")}, {QStringLiteral("number"), 21},
                                {QStringLiteral("value"), qint64(0x54756E58)}}; // 'TunX'
        map.insert(QStringLiteral("features"), features);
        QVariantMap application = map.value(QStringLiteral("application")).toMap();
        application.insert(QStringLiteral("installed"), true);
        map.insert(QStringLiteral("application"), application);
        ASSERT_TRUE(Kx::writePropertyListFile(profile, map, Kx::PropertyListFormat::Xml));
        // The photo lies directly in DCIM and the clip one folder deeper, so finding both needs a
        // search of subfolders too.
        ASSERT_TRUE(putFile(card(QStringLiteral("/DCIM/Harbour.jpg")), mPhoto));
        ASSERT_TRUE(putFile(card(QStringLiteral("/DCIM/Trip/clip.3gp")), mClip));
        const QString settings = userFolder() + QStringLiteral("/Conduit Settings/");
        QDir().mkpath(settings);
        // The folder path is left empty on purpose: the first test expects the photo in Pictures,
        // the folder used when none is set.
        ASSERT_TRUE(Kx::writePropertyListFile(settings + QStringLiteral("Kestrix Photos Conduit Settings.plist"),
                                              QVariantMap{{QStringLiteral("Download photos from handheld"), 1},
                                                          {QStringLiteral("Sync Option"), 1},
                                                          {QStringLiteral("Folder Path"), QString()}},
                                              Kx::PropertyListFormat::Xml));
        // Deleting after import is on, so a clip still on the card after a sync shows that its
        // import was not counted as done.
        ASSERT_TRUE(Kx::writePropertyListFile(settings + QStringLiteral("Kestrix Video Conduit Settings.plist"),
                                              QVariantMap{{QStringLiteral("_import"), true},
                                                          {QStringLiteral("_importDestination"), 1},
                                                          {QStringLiteral("_importToFolderPath"), QStringLiteral("~/Videos")},
                                                          {QStringLiteral("_deleteAfterImport"), true}},
                                              Kx::PropertyListFormat::Xml));
    }
    QByteArray mPhoto = jpeg();
    // The clip is 70004 bytes long, more than 65536, and ends in its own marker, so a copy with a
    // lost or wrong end differs from the source.
    QByteArray mClip = QByteArray(70000, 'c') + "clip";
};

} // namespace

// Syncs twice with the same card: the first run must deliver both files and take only the clip off
// the card, the second must copy nothing.
TEST_F(MediaHotSync, photoAndVideoReachTheirFoldersOnceAndTheVideoLeavesTheCard)
{
    startMonitor();
    const HotSyncTest::Session first = sync();
    // Printed before the exit code is checked, so the simulator's messages are seen even when that
    // check ends the test.
    std::fputs(mSimulatorErrors.constData(), stderr);
    ASSERT_EQ(first.exitCode, 0);
    const QString log = HotSyncTest::readUtf16(userFolder() + QStringLiteral("/Sync Log"));

    const QByteArray photo = readFile(home(QStringLiteral("Pictures/Harbour.jpg")));
    // The importer adds the date taken as Exif; the picture itself is the
    // card's, whole.
    ASSERT_FALSE(imageDataOf(mPhoto).isEmpty());
    // Two empty results would compare equal, which is why the data of the source is first checked
    // not to be empty.
    EXPECT_EQ(imageDataOf(photo), imageDataOf(mPhoto)) << qPrintable(log);
    EXPECT_EQ(QImage::fromData(photo, "JPEG").size(), QSize(32, 24));
    EXPECT_EQ(readFile(home(QStringLiteral("Videos/clip.3gp"))), mClip) << qPrintable(log);
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/DCIM/Trip/clip.3gp"))));
    // The conduit's own list of downloads must name the clip, besides the file having arrived.
    EXPECT_TRUE(readFile(userFolder() + QStringLiteral("/Kestrix Video/Downloaded Videos Info.plist")).contains("clip.3gp"));

    // A second sync of the same card copies nothing again.
    QFile::remove(home(QStringLiteral("Pictures/Harbour.jpg")));
    const HotSyncTest::Session second = sync();
    ASSERT_EQ(second.exitCode, 0);
    // The local copy was deleted before this sync, so a photo found here could only be a new
    // download.
    EXPECT_FALSE(QFileInfo::exists(home(QStringLiteral("Pictures/Harbour.jpg"))));
    // The first clip is still in the folder, so a second copy would need another name.
    EXPECT_FALSE(QFileInfo::exists(home(QStringLiteral("Videos/clip_1.3gp"))));
}

// The sync as a whole still ends with 0; the failed read must cost only the import, and must not
// lead to the clip being deleted.
TEST_F(MediaHotSync, aFailedCardReadKeepsTheVideoOnTheCard)
{
    startMonitor();
    const HotSyncTest::Session session = sync({QStringLiteral("--fail"), QStringLiteral("0x47=0x2A0A")});
    ASSERT_EQ(session.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(home(QStringLiteral("Videos/clip.3gp"))));
    EXPECT_TRUE(QFileInfo::exists(card(QStringLiteral("/DCIM/Trip/clip.3gp"))));
}

// Here the read is cut short instead of failing, so the conduit has to notice the missing bytes
// before it keeps the copy or deletes the source.
TEST_F(MediaHotSync, aShortCardReadKeepsTheVideoOnTheCard)
{
    startMonitor();
    const HotSyncTest::Session session = sync({QStringLiteral("--truncate"), QStringLiteral("0x47")});
    ASSERT_EQ(session.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(home(QStringLiteral("Videos/clip.3gp"))));
    // Checks the whole folder, so that a partial file under another name is caught too.
    EXPECT_TRUE(QDir(home(QStringLiteral("Videos"))).isEmpty());
    // Compares the content and not just the presence, since the source must be left unchanged.
    EXPECT_EQ(readFile(card(QStringLiteral("/DCIM/Trip/clip.3gp"))), mClip);
}

// Stores two photos in the handheld's memory, rebuilds each JPEG from its database records, then
// syncs again to see that neither is stored twice.
TEST_F(MediaHotSync, albumPhotosBecomeStreamDatabasesHoldingTheWholeJpeg)
{
    const QByteArray large = makeJpeg(640, 480);
    // The photo must be larger than one 4096-byte block, or the splitting into several records
    // would not be tested.
    ASSERT_GT(large.size(), 4096);
    ASSERT_TRUE(putFile(libraryPhoto(QStringLiteral("a.jpg")), large));
    ASSERT_TRUE(putFile(libraryPhoto(QStringLiteral("b.jpg")), mPhoto));
    // Both photos have the same caption, so the second has to receive a numbered name.
    onlyAlbumsToHandheld({{QStringLiteral("Download Destination"), 0}},
                         {{QStringLiteral("a.jpg"), QStringLiteral("Harbour")}, {QStringLiteral("b.jpg"), QStringLiteral("Harbour")}});
    startMonitor();
    const HotSyncTest::Session session = sync();
    ASSERT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();
    const QString log = HotSyncTest::readUtf16(userFolder() + QStringLiteral("/Sync Log"));

    const auto databases = ramDatabases();
    // Both names must be present before the loop, because value() gives a default database for a
    // missing key.
    ASSERT_TRUE(databases.contains("Harbour.jpg") && databases.contains("Harbour_1.jpg")) << qPrintable(log);
    const struct {
        QByteArray name;
        QByteArray jpeg;
    } expected[] = {{"Harbour.jpg", large}, {"Harbour_1.jpg", mPhoto}};
    for (const auto &e : expected) {
        const HandheldSim::PalmDatabaseFile &db = databases.value(e.name);
        EXPECT_EQ(db.type, HandheldSim::fourCharCode("Foto"));
        EXPECT_EQ(db.creator, HandheldSim::fourCharCode("CvFo"));
        EXPECT_TRUE(db.attributes & 0x0080);
        QByteArray joined;
        for (const HandheldSim::PalmRecordEntry &record : db.records) {
            // Each record starts with "DBLK" and its first 8 bytes are not picture data. Joining
            // the rest in record order must give the file byte for byte.
            EXPECT_EQ(record.data.left(4), QByteArray("DBLK"));
            joined += record.data.mid(8);
        }
        EXPECT_EQ(joined, e.jpeg) << e.name.constData();
    }
    // Adding 4095 rounds the division up: 10000 bytes need 3 records, while 8192 need exactly 2.
    EXPECT_EQ(databases.value("Harbour.jpg").records.size(), (large.size() + 4095) / 4096);
    EXPECT_EQ(storedImages().size(), 2);

    // Nothing new the second time.
    const HotSyncTest::Session again = sync();
    ASSERT_EQ(again.exitCode, 0);
    // Harbour and Harbour_1 are taken, so a photo stored again would appear as Harbour_2.
    EXPECT_FALSE(ramDatabases().contains("Harbour_2.jpg"));
    EXPECT_EQ(storedImages().size(), 2);
}

// Fills the first card until only one large photo fits, then follows where three photos go when
// all cards may be used.
TEST_F(MediaHotSync, everyCardTakesPhotosOnceTheFirstIsFull)
{
    // The first card has room for one of the large photos above its
    // reserve; the small one after them would fit there too, but the
    // store stays on the second card.
    const QByteArray large = makeJpeg(640, 480);
    const QByteArray small = makeJpeg(8, 8);
    ASSERT_TRUE(putFile(libraryPhoto(QStringLiteral("a.jpg")), large));
    ASSERT_TRUE(putFile(libraryPhoto(QStringLiteral("b.jpg")), large));
    ASSERT_TRUE(putFile(libraryPhoto(QStringLiteral("c.jpg")), small));
    // SetUp puts files on the first card only, so the second exists once this folder is made.
    ASSERT_TRUE(QDir().mkpath(secondCard(QStringLiteral("/DCIM"))));
    // Adds up what SetUp already put on the card. This must happen before the filler is created,
    // or the filler would be counted as well.
    qint64 used = 0;
    QDirIterator it(card(QString()), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        used += it.fileInfo().size();
    }
    constexpr qint64 kCard = 64 << 20;
    // Equals the conduit's default reserve of 5 MB, which applies because the settings below don't
    // name one.
    constexpr qint64 kReserve = 5 << 20;
    QFile filler(card(QStringLiteral("/filler.bin")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    // Leaves one and a half large photos free above the reserve. If large is 100000 bytes, 150000
    // are free: the first photo fits, and the 50000 left are too few for the second but enough for
    // the small one.
    ASSERT_TRUE(filler.resize(kCard - used - kReserve - large.size() * 3 / 2));
    filler.close();
    // Destination 1 is the card, and card type 1 stands for all cards.
    onlyAlbumsToHandheld({{QStringLiteral("Download Destination"), 1}, {QStringLiteral("Card Type"), 1}},
                         {{QStringLiteral("a.jpg"), QStringLiteral("Harbour")},
                          {QStringLiteral("b.jpg"), QStringLiteral("Harbour")},
                          {QStringLiteral("c.jpg"), QStringLiteral("Small")}});
    startMonitor();
    const HotSyncTest::Session session = sync();
    ASSERT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();
    const QString log = HotSyncTest::readUtf16(userFolder() + QStringLiteral("/Sync Log"));
    EXPECT_EQ(readFile(card(QStringLiteral("/DCIM/Kestrix/Harbour.jpg"))), large) << qPrintable(log);
    // The name has no number although the caption is the same, because names are only taken per
    // card.
    EXPECT_EQ(readFile(secondCard(QStringLiteral("/DCIM/Kestrix/Harbour.jpg"))), large);
    EXPECT_EQ(readFile(secondCard(QStringLiteral("/DCIM/Kestrix/Small.jpg"))), small);
    // The small photo would have fitted here, so its absence shows that the store doesn't go back
    // to an earlier card.
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/DCIM/Kestrix/Small.jpg"))));
    QStringList where;
    for (const QVariant &entry : storedImages())
        where << entry.toMap().value(QStringLiteral("Card Name")).toString() + QLatin1Char(':') +
                     entry.toMap().value(QStringLiteral("Filename")).toString();
    // The records follow the order of the album and hold the file names in lower case, while the
    // files on the cards keep their capitals. Lookups of these names therefore have to ignore
    // case, as imagesContainsImage does.
    EXPECT_EQ(where, (QStringList{QStringLiteral("SIMCARD:harbour.jpg"), QStringLiteral("SECOND:harbour.jpg"),
                                  QStringLiteral("SECOND:small.jpg")}));
}
