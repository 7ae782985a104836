// The photo importers' shared machinery against the fake monitor: the
// choice of importer, card file reads, unique names and the register of
// downloaded photos.

#include "KxDownloadedPhotosDB.h"
#include "KxEncodingUtilities.h"
#include "KxPhotoImporter.h"
#include "PhotoTestSupport.h"
#include "SyncManager.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

// Drives the photo importer base and the register of downloaded photos against a fake device
// monitor. Importer tests seed the monitor with device features, card files or failures, call
// start, then check the results and, for card reads, how often calls reached the monitor. Register
// tests pass entry maps like the one built here and look at the register's plist under the user
// folder. Where that file matters, the KxDownloadedPhotosDB object lives in its own block, so that
// its destructor has run before the file is examined.
QVariantMap photoEntry(const QString &name, const QDateTime &modified, uint32_t size)
{
    return {{QString::fromUtf8(KxPhotoEntry::kName), name},
            {QString::fromUtf8(KxPhotoEntry::kModificationDate), modified},
            {QString::fromUtf8(KxPhotoEntry::kSize), size}};
}

const QDateTime kMarch5(QDate(2006, 3, 5), QTime(14, 7, 9));

} // namespace

class KxPhotoImporterFrameworkTest : public PhotoImporterTest
{
};

TEST_F(KxPhotoImporterFrameworkTest, importerFollowsCompanyAndDeviceAndTheDeviceListsTreoPhotos)
{
    start();
    const struct {
        const char *company;
        const char *device;
        bool treoPhotos;
        int model; // -1: no importer
    } cases[] = {
        {"hspr", "H101", false, 1}, {"Palm", "Zpth", false, 3}, {"Palm", "Zi72", false, 3},
        {"Palm", "TunX", false, 4}, {"Palm", "D050", false, 5}, {"Palm", "XXXX", false, -1},
        {"Palm", "XXXX", true, 2},  {"hspr", "H102", true, 2},  {"hspr", "H102", false, -1},
    };
    for (const auto &c : cases) {
        // The four characters are read high byte first into one number, so "Palm" becomes
        // 0x50616C6D.
        monitor.setFeature(fourCharCode("psys"), 20, qFromBigEndian<quint32>(c.company));
        monitor.setFeature(fourCharCode("psys"), 21, qFromBigEndian<quint32>(c.device));
        const QVariantList marked{QVariantMap{{QStringLiteral("Manufacturer"), QString::fromLatin1(c.company)},
                                              {QStringLiteral("DeviceID"), QString::fromLatin1(c.device)}}};
        // The shared table is set again in each round, with an empty list for unmarked devices.
        // The last two rows depend on this: H102 gets model 2 while marked and must get no
        // importer right after.
        KxEncodingUtilities::sharedUtilities()->setupSpecialPIMInfo(
            {{QStringLiteral("TreoPhotos"), c.treoPhotos ? marked : QVariantList{}},
             {QStringLiteral("Anniversary"), QVariantList{}}},
            SyncManager::manager());
        const auto importer = KxPhotoImporter::createImporterWithBundle(Kx::Bundle::mainBundle());
        const int model = importer ? importer->getModel() : -1;
        EXPECT_EQ(model, c.model) << c.company << "/" << c.device << " treo photos " << c.treoPhotos;
    }
}

TEST_F(KxPhotoImporterFrameworkTest, cardFileIsReadInPiecesWithProgressBeforeEachRead)
{
    // The low byte of i * 7 runs through 256 different values before repeating, so a few lost or
    // shifted bytes spoil the comparison.
    QByteArray contents(40000, '\0');
    for (qsizetype i = 0; i < contents.size(); ++i)
        contents[i] = char(i * 7);
    monitor.addCardFile(QStringLiteral("/DCIM/Photo.jpg"), contents);
    monitor.addCardFile(QStringLiteral("/DCIM/Empty.jpg"), QByteArray());
    start();

    RecordingProgress progress;
    const auto read = KxPhotoImporter::fileContents("/DCIM/Photo.jpg", 1, &progress);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, contents);
    // Pieces of 16384, 16384 and 7232 bytes make up the 40000. Progress is the share already read
    // before each piece: 0, then 16384 / 40000 = 0.4096, then 32768 / 40000 = 0.8192. A final 1.0
    // is not reported.
    EXPECT_EQ(monitor.count("vfsFileRead:numBytes:outData:"), 3);
    ASSERT_EQ(progress.fractions.size(), 3);
    EXPECT_FLOAT_EQ(progress.fractions[0], 0.0f);
    EXPECT_FLOAT_EQ(progress.fractions[1], 0.4096f);
    EXPECT_FLOAT_EQ(progress.fractions[2], 0.8192f);
    EXPECT_EQ(monitor.count("vfsFileClose:"), 1);

    RecordingProgress none;
    // An empty file gives a value holding no bytes, while a missing one gives no value, so a
    // caller must test the optional before looking at the contents.
    const auto empty = KxPhotoImporter::fileContents("/DCIM/Empty.jpg", 1, &none);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_TRUE(none.fractions.isEmpty());

    EXPECT_FALSE(KxPhotoImporter::fileContents("/DCIM/Missing.jpg", 1));
}

TEST_F(KxPhotoImporterFrameworkTest, cardFileCutByAFailedReadIsNoFileAtAll)
{
    monitor.addCardFile(QStringLiteral("/DCIM/Photo.jpg"), QByteArray(40000, 'x'));
    // The 40000 bytes need three reads, so a failure after the first leaves a partial result,
    // which must be dropped and not returned.
    monitor.failWithAfter("vfsFileRead:numBytes:outData:", 0x2A03, 1);
    start();
    EXPECT_FALSE(KxPhotoImporter::fileContents("/DCIM/Photo.jpg", 1));
    // The file is closed on the failure path too.
    EXPECT_EQ(monitor.count("vfsFileClose:"), 1);
}

TEST_F(KxPhotoImporterFrameworkTest, uniqueFilenameCountsPastTakenNames)
{
    const QString folder = destination;
    // A free path comes back unchanged. With Photo.jpg and Photo_1.jpg taken, the count moves on
    // to _2, placed before the extension.
    EXPECT_EQ(KxPhotoImporter::generateUniqueFilename(folder + QStringLiteral("/Photo.jpg")),
              folder + QStringLiteral("/Photo.jpg"));
    writeFile(folder + QStringLiteral("/Photo.jpg"), "a");
    writeFile(folder + QStringLiteral("/Photo_1.jpg"), "b");
    EXPECT_EQ(KxPhotoImporter::generateUniqueFilename(folder + QStringLiteral("/Photo.jpg")),
              folder + QStringLiteral("/Photo_2.jpg"));
}

TEST_F(KxPhotoImporterFrameworkTest, registerKeyTakesNameModificationDateAndSize)
{
    const QVariantMap smaller = photoEntry(QStringLiteral("Photo_001.jpg"), kMarch5, 48879);
    const QVariantMap larger = photoEntry(QStringLiteral("Photo_001.jpg"), kMarch5, 48880);
    // The key joins the name, the date from year to second, and the size in eight uppercase hex
    // digits: 48879 is 0xBEEF, which gives Photo_001.jpg, 20060305140709 and 0000BEEF. One more
    // byte of size makes another key.
    EXPECT_EQ(KxDownloadedPhotosDB::buildKey(smaller), QStringLiteral("Photo_001.jpg200603051407090000BEEF"));
    EXPECT_EQ(KxDownloadedPhotosDB::buildKey(larger), QStringLiteral("Photo_001.jpg200603051407090000BEF0"));

    QVariantMap both = smaller;
    both.insert(KxPhotoEntry::kCreationDate, QDateTime(QDate(2001, 1, 2), QTime(3, 4, 5)));
    // With both dates present the modification date wins.
    EXPECT_EQ(KxDownloadedPhotosDB::buildKey(both), QStringLiteral("Photo_001.jpg200603051407090000BEEF"));
    // Without a modification date the creation date steps in, and a missing size counts as zero,
    // hence the eight zeros at the end.
    QVariantMap createdOnly{{QString::fromUtf8(KxPhotoEntry::kName), QStringLiteral("P")},
                            {QString::fromUtf8(KxPhotoEntry::kCreationDate), kMarch5}};
    EXPECT_EQ(KxDownloadedPhotosDB::buildKey(createdOnly), QStringLiteral("P2006030514070900000000"));
}

TEST_F(KxPhotoImporterFrameworkTest, registerOffersDuplicatesUntilToldOtherwiseAndKeepsWhatWasDownloaded)
{
    const QVariantMap photo = photoEntry(QStringLiteral("Photo_001.jpg"), kMarch5, 48879);
    {
        KxDownloadedPhotosDB db;
        EXPECT_EQ(db.downloadPhoto(photo), std::optional<bool>(true));
        db.photoDownloaded(photo);
        EXPECT_TRUE(db.photoExists(photo));
        EXPECT_EQ(db.downloadPhoto(photo), std::optional<bool>(true)); // duplicates on by default
    }
    const QString file = userFolder() + QStringLiteral("/Kestrix Photos/Downloaded Photos Info.plist");
    ASSERT_TRUE(QFileInfo(file).isFile());
    // The first object is gone, so this one can know the photo only from the plist on disk.
    KxDownloadedPhotosDB reread;
    EXPECT_TRUE(reread.photoExists(photo));
    // With duplicates off a known photo is declined, but one byte more in size changes the key and
    // makes it a new photo.
    reread.setDownloadDuplicates(false);
    EXPECT_EQ(reread.downloadPhoto(photo), std::optional<bool>(false));
    EXPECT_EQ(reread.downloadPhoto(photoEntry(QStringLiteral("Photo_001.jpg"), kMarch5, 48880)),
              std::optional<bool>(true));
}

TEST_F(KxPhotoImporterFrameworkTest, registerPlansAFreeNameBesideATakenOne)
{
    KxDownloadedPhotosDB db;
    // Starts with real text so that the null afterwards proves the call reset it. Null means the
    // requested path can be used as it is.
    QString returned = QStringLiteral("untouched");
    EXPECT_TRUE(db.downloadingPhoto({}, destination + QStringLiteral("/Photo.jpg"), &returned));
    EXPECT_TRUE(returned.isNull());
    writeFile(destination + QStringLiteral("/Photo.jpg"), "taken");
    EXPECT_TRUE(db.downloadingPhoto({}, destination + QStringLiteral("/Photo.jpg"), &returned));
    // The register numbers with a hyphen, unlike generateUniqueFilename, which uses an underscore.
    EXPECT_EQ(returned, destination + QStringLiteral("/Photo-1.jpg"));
}

TEST_F(KxPhotoImporterFrameworkTest, lookUpOnlyRegisterLeavesItsFileAlone)
{
    const QVariantMap photo = photoEntry(QStringLiteral("Photo_001.jpg"), kMarch5, 48879);
    {
        KxDownloadedPhotosDB db;
        db.addPhoto(photo);
    }
    const QString path = userFolder() + QStringLiteral("/Kestrix Photos/Downloaded Photos Info.plist");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Setting the file's time back three days makes a later rewrite visible even if it stored
    // identical contents. setFileTime needs the file open.
    const QDateTime past = QDateTime::currentDateTime().addDays(-3);
    ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
    file.close();
    {
        KxDownloadedPhotosDB db;
        EXPECT_TRUE(db.photoExists(photo));
        EXPECT_EQ(db.downloadPhoto(photo), std::optional<bool>(true));
        db.photoDownloaded(photo); // already there: not added again
    }
    // Compared in whole seconds, since a file system may keep times less finely than QDateTime.
    EXPECT_EQ(QFileInfo(path).lastModified().toSecsSinceEpoch(), past.toSecsSinceEpoch());
}

TEST_F(KxPhotoImporterFrameworkTest, registerFileWithoutADictionaryIsNeitherUsedNorRewritten)
{
    const QString path = userFolder() + QStringLiteral("/Kestrix Video/Downloaded Videos Info.plist");
    // A well-formed property list, but its root is an array where the register needs a dictionary.
    const QByteArray array = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array/></plist>\n";
    writeFile(path, array);
    {
        KxDownloadedPhotosDB db(QStringLiteral("Downloaded Videos Info.plist"), QStringLiteral("Kestrix Video"));
        const QVariantMap video = photoEntry(QStringLiteral("Clip.3gp"), kMarch5, 10);
        // The photo is neither remembered nor marked for saving, so destroying the register leaves
        // the file byte for byte as it was.
        db.photoDownloaded(video);
        EXPECT_FALSE(db.photoExists(video));
        EXPECT_FALSE(db.isDirty());
    }
    EXPECT_EQ(readFile(path), array);
}

TEST_F(KxPhotoImporterFrameworkTest, baseImporterCannotDownload)
{
    start();
    KxPhotoImporter importer(Kx::Bundle::mainBundle());
    // Model 0 belongs to the plain base class and differs from the -1 that the importer table
    // above uses for no importer.
    EXPECT_EQ(importer.getModel(), 0);
    EXPECT_FALSE(importer.downloadPhotosToFolder(destination, nullptr, false));
}
