// The photo library reader over a fixture album-data file in the test's
// Pictures folder, and over the Pictures folder's own folders without one.

#include "Bundle.h"
#include "Folders.h"
#include "KxIPhoto.h"
#include "KxIPhotoAlbumData.h"
#include "KxIPhotoAlbumtItem.h"
#include "KxIndeterminantProgress.h"
#include "PhotoTestSupport.h"
#include "PropertyList.h"
#include "ScriptRunner.h"
#include "UserDefaults.h"

#include <QDir>
#include <QTemporaryDir>

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Keeps each message in order, so a test can check both that progress was reported and what came
// first.
class CountingProgress : public KxIndeterminantProgress
{
public:
    void setMessage(const QString &message) override { messages << message; }
    QStringList messages;
};

class KxIPhotoTest : public ::testing::Test
{
protected:
    // The album items are held statically, and the Pictures and Preferences folders are the same
    // for each test. Anything left behind here would be picked up by the next test as its own
    // library or settings.
    void TearDown() override
    {
        KxIPhotoAlbumtItem::releaseTopLevelItems();
        QDir(Kx::folderPath(Kx::Folder::Pictures)).removeRecursively();
        QFile::remove(Kx::folderPath(Kx::Folder::Preferences) + s("/com.apple.iPhoto.plist"));
    }
    // Writes two image files and an album-data file that refers to them, and answers the path of
    // the latter. Image 7 has no path. The albums cover the special cases: Trips is a folder with
    // Beach and Sea as children through Parent 2, Smart has its own type, one entry lacks an ID
    // and one lacks a name. Without rolls the file stands for a library with no events.
    static QString writeLibrary(const QString &folder, bool withRolls = true)
    {
        const QString images = folder + s("/Originals");
        QDir().mkpath(images);
        // The content is 11 bytes long, a size that the photo lookup by name and size relies on.
        writeFile(images + s("/Beach.jpg"), "beach bytes");
        writeFile(images + s("/Dog.jpg"), "dog");
        const QVariantMap data{
            {s("Master Image List"),
             QVariantMap{{s("5"), QVariantMap{{s("ImagePath"), images + s("/Beach.jpg")}, {s("Caption"), s("Beach")}}},
                         {s("6"), QVariantMap{{s("ImagePath"), images + s("/Dog.jpg")}, {s("Caption"), s("Dog")}}},
                         {s("7"), QVariantMap{{s("Caption"), s("no path")}}}}},
            {s("List of Albums"),
             QVariantList{
                 QVariantMap{{s("AlbumName"), s("Library")}, {s("AlbumId"), 1}, {s("PhotoCount"), 3},
                             {s("KeyList"), QVariantList{s("5"), s("6"), s("7")}}},
                 QVariantMap{{s("AlbumName"), s("Trips")}, {s("AlbumId"), 2}, {s("PhotoCount"), 0},
                             {s("Album Type"), s("Folder")}},
                 QVariantMap{{s("AlbumName"), s("Beach")}, {s("AlbumId"), 3}, {s("PhotoCount"), 2}, {s("Parent"), 2},
                             {s("KeyList"), QVariantList{s("5"), s("6")}}},
                 QVariantMap{{s("AlbumName"), s("Sea")}, {s("AlbumId"), 4}, {s("PhotoCount"), 1}, {s("Parent"), 2},
                             {s("KeyList"), QVariantList{s("5")}}},
                 QVariantMap{{s("AlbumName"), s("Smart")}, {s("AlbumId"), 8}, {s("PhotoCount"), 1},
                             {s("Album Type"), s("Smart")}},
                 QVariantMap{{s("AlbumName"), s("No ID")}},
                 QVariantMap{{s("AlbumId"), 9}},
             }},
            {s("List of Rolls"),
             QVariantList{QVariantMap{{s("RollName"), s("March")}, {s("RollID"), 10}, {s("PhotoCount"), 2}},
                          QVariantMap{{s("RollName"), s("April")}, {s("RollID"), 11}}}},
        };
        QVariantMap written = data;
        if (!withRolls)
            written.remove(s("List of Rolls"));
        const QString file = folder + s("/AlbumData.xml");
        EXPECT_TRUE(Kx::writePropertyListFile(file, written, Kx::PropertyListFormat::Xml));
        return file;
    }
    static QString picturesLibrary() { return Kx::folderPath(Kx::Folder::Pictures) + s("/iPhoto Library"); }
    // Keeps the order of the albums, so comparisons cover sequence as well as content. An album
    // without a name would show up as an empty string.
    static QStringList names(const QVariantList &albums)
    {
        QStringList list;
        for (const QVariant &album : albums)
            list << album.toMap().value(s("Name")).toString();
        return list;
    }
};

} // namespace

// The file holds seven albums but six are read, since the entry with an ID and no name is dropped.
// The Events folder is not in the file: the reader adds it behind the albums, and the rolls follow
// it.
TEST_F(KxIPhotoTest, aFileWithRollsEndsTheAlbumsWithTheEventsFolderAndItsRolls)
{
    writeLibrary(picturesLibrary());
    EXPECT_TRUE(KxIPhoto::hasIPhoto7OrLater());
    CountingProgress progress;
    KxIPhotoAlbumData data(&progress);
    EXPECT_FALSE(progress.messages.isEmpty());
    EXPECT_EQ(progress.messages.value(0), s("Reading iPhoto albums..."));

    const QVariantList albums = data.albums();
    EXPECT_EQ(names(albums), (QStringList{s("Library"), s("Trips"), s("Beach"), s("Sea"), s("Smart"), s("No ID"),
                                           s("Events"), s("March"), s("April")}));
    const QVariantMap events = albums[6].toMap();
    EXPECT_EQ(events.value(s("ID")).toInt(), KxIPhotoAlbumData::kEventsFolderID);
    EXPECT_EQ(events.value(s("Type")).toString(), s("Events Folder"));
    for (int i = 7; i < 9; ++i) {
        EXPECT_EQ(albums[i].toMap().value(s("Parent")).toInt(), -999000);
        EXPECT_EQ(albums[i].toMap().value(s("Type")).toString(), s("FilmRoll"));
    }
    // April has no PhotoCount in the file. toInt() also answers 0 for an absent key, so this holds
    // whether the reader stores a zero or nothing.
    EXPECT_EQ(albums[8].toMap().value(s("Num Photos")).toInt(), 0);
    // An entry without its ID keeps only its name from the reader.
    EXPECT_FALSE(albums[5].toMap().contains(s("Type")));
    // Folders, smart albums, rolls and the entry without an ID cannot take photos and are left
    // out.
    EXPECT_EQ(names(data.writableAlbums()), (QStringList{s("Library"), s("Beach"), s("Sea")}));
    // Names are matched without regard to case. Rolls are not found by name and give -1, although
    // their IDs do resolve to names.
    EXPECT_EQ(data.idFromName(s("beach")), 3);
    EXPECT_EQ(data.idFromName(s("March")), -1);
    EXPECT_EQ(data.nameFromID(11), s("April"));
    EXPECT_FALSE(data.xmlFileHasChanged());
}

TEST_F(KxIPhotoTest, aFileWithoutRollsReadsNoRolls)
{
    writeLibrary(picturesLibrary(), false);
    EXPECT_TRUE(KxIPhoto::hasIPhoto5OrLater());
    EXPECT_FALSE(KxIPhoto::hasIPhoto7OrLater());
    KxIPhotoAlbumData data(nullptr);
    EXPECT_FALSE(names(data.albums()).contains(s("Events")));
    // Roll 10 was not written, and an unknown ID answers a null string and not merely an empty
    // one.
    EXPECT_TRUE(data.nameFromID(10).isNull());
}

// Pictures also holds an ordinary folder with an image, which could serve as a library by itself.
// The album-data file takes precedence, so the folder library path stays empty. No application is
// installed either, hence the empty version.
TEST_F(KxIPhotoTest, theLibraryFileWinsOverThePicturesFoldersWithoutAnyApplication)
{
    writeLibrary(picturesLibrary(), false);
    writeFile(Kx::folderPath(Kx::Folder::Pictures) + s("/Trips/Norway/Fjord.jpg"), "fjord");
    EXPECT_TRUE(KxIPhoto::hasIPhoto());
    EXPECT_TRUE(KxIPhoto::hasIPhotoLibrary());
    EXPECT_TRUE(KxIPhoto::folderLibraryPath().isEmpty());
    EXPECT_TRUE(KxIPhoto::iPhotoVersion().isEmpty());
    KxIPhoto reader;
    // Albums count as changed until they have been read once. numberOfAlbums() does that reading,
    // so the same question afterwards answers false.
    EXPECT_TRUE(reader.albumsChanged());
    EXPECT_EQ(reader.numberOfAlbums(), 6);
    EXPECT_FALSE(reader.albumsChanged());
    // Trips is left out as a folder, and Smart is left out too. Unlike the writable albums, this
    // list keeps the entry without an ID.
    EXPECT_EQ(names(reader.importableAlbumsWithProgress(nullptr)), (QStringList{s("Library"), s("Beach"), s("Sea"), s("No ID")}));
}

// The first preferences file exists but has no RootDirectory, so the reader falls back to the
// library in Pictures. Once the key names another folder, that library wins although the one in
// Pictures is still there.
TEST_F(KxIPhotoTest, libraryIsThePreferencesRootDirectoryElseThePicturesOne)
{
    const QString preferences = Kx::folderPath(Kx::Folder::Preferences) + s("/com.apple.iPhoto.plist");
    QDir().mkpath(Kx::folderPath(Kx::Folder::Preferences));
    ASSERT_TRUE(Kx::writePropertyListFile(preferences, QVariantMap{{s("Other"), 1}}, Kx::PropertyListFormat::Xml));
    const QString inPictures = writeLibrary(picturesLibrary());
    EXPECT_TRUE(KxIPhoto::currentIPhotoLibraryPath().isEmpty());
    EXPECT_EQ(KxIPhotoAlbumData::defaultAlbumDataXMLFileInfo()->path(), inPictures);

    QTemporaryDir elsewhere;
    const QString own = writeLibrary(elsewhere.path());
    ASSERT_TRUE(Kx::writePropertyListFile(preferences, QVariantMap{{s("RootDirectory"), elsewhere.path()}},
                                          Kx::PropertyListFormat::Xml));
    EXPECT_EQ(KxIPhotoAlbumData::defaultAlbumDataXMLFileInfo()->path(), own);
}

TEST_F(KxIPhotoTest, imageInTwoAlbumsIsListedOnceWithTheLaterIndex)
{
    writeLibrary(picturesLibrary());
    KxIPhotoAlbumData data(nullptr);
    // Albums may be given by name or by ID, and the empty list, being neither, adds nothing. The
    // index runs on across albums: Beach gives image 5 index 1 and image 6 index 2, then Sea meets
    // image 5 again and gives it 3. Entries are keyed by image, so the later index replaces the
    // earlier.
    const QVariantMap images = data.imagesWithAlbumNamesOrIDs({s("Beach"), 4, QVariantList{}});
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images.value(s("6")).toMap().value(s("photo index")).toInt(), 2);
    EXPECT_EQ(images.value(s("5")).toMap().value(s("photo index")).toInt(), 3);
    EXPECT_EQ(images.value(s("5")).toMap().value(s("Caption")).toString(), s("Beach"));

    // A photo matches when its name agrees without regard to case and its size agrees exactly.
    // Beach.jpg has 11 bytes, so 12 finds nothing, and neither does an empty description.
    const auto found = data.findPhoto({{s("file name"), s("BEACH.JPG")}, {s("file size"), 11}});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->value(s("Caption")).toString(), s("Beach"));
    EXPECT_FALSE(data.containsPhoto({{s("file name"), s("Beach.jpg")}, {s("file size"), 12}}));
    EXPECT_FALSE(data.containsPhoto({}));
}

TEST_F(KxIPhotoTest, markingAnAlbumCarriesDownAndMixesItsAncestors)
{
    writeLibrary(picturesLibrary(), false);
    KxIPhotoAlbumData data(nullptr);
    // Builds the static item tree from the flat list: entries whose Parent names another album
    // become its children, the others stay at the top.
    KxIPhotoAlbumtItem::setupItems(data.albums());
    ASSERT_EQ(KxIPhotoAlbumtItem::numberOfTopLevelObjects(), 4); // Library, Trips, Smart, No ID
    KxIPhotoAlbumtItem *library = KxIPhotoAlbumtItem::topLevelObjectAtIndex(0);
    KxIPhotoAlbumtItem *trips = KxIPhotoAlbumtItem::topLevelObjectAtIndex(1);
    EXPECT_EQ(KxIPhotoAlbumtItem::topLevelObjectAtIndex(4), nullptr);
    EXPECT_EQ(library->albumType(), s("Library"));
    EXPECT_EQ(trips->albumType(), s("Folder"));
    // -1 marks an album that cannot have children, as opposed to 0, which is an empty list of
    // them.
    EXPECT_EQ(library->numberOfChildren(), -1);
    EXPECT_EQ(KxIPhotoAlbumtItem::topLevelObjectAtIndex(3)->numberOfChildren(), 0); // no ID
    ASSERT_EQ(trips->numberOfChildren(), 2);
    // The file gives Trips a count of 0, so the 3 is the sum of its children, 2 for Beach and 1
    // for Sea.
    EXPECT_EQ(trips->numberOfPhotos().toInt(), 3);
    KxIPhotoAlbumtItem *beach = trips->childAtIndex(0);
    EXPECT_EQ(beach->parent(), trips);

    library->setState(1);
    EXPECT_EQ(library->selectedAlbums(), QVariantList{1});
    trips->setState(1);
    EXPECT_EQ(beach->state(), 1);
    EXPECT_EQ(trips->childAtIndex(1)->state(), 1);
    // States are 1 for marked, 0 for unmarked and -1 for mixed. Unmarking Beach leaves Sea marked,
    // so Trips turns mixed. A mixed folder is not listed itself, but its marked child is, which
    // gives 1 for Library and 4 for Sea.
    beach->setState(0);
    EXPECT_EQ(trips->state(), -1);
    EXPECT_EQ(KxIPhotoAlbumtItem::selectedTopLevelAlbums(), (QVariantList{1, 4}));
    beach->setState(1);
    EXPECT_EQ(trips->state(), 1);
    trips->removeChild(beach);
    EXPECT_EQ(trips->numberOfChildren(), 1);
}

TEST_F(KxIPhotoTest, importEscapesHandheldNamesAndReportsTheRunnersError)
{
    // A library file: its application imports, through the script runner.
    writeLibrary(picturesLibrary());
    QTemporaryDir folder;
    const QString bundlePath = folder.filePath(s("Photos.bundle"));
    // The bundle supplies the script as a template. The two names in parentheses are replaced by
    // the photo's path and the album's name, both inside AppleScript string quotes.
    writeFile(bundlePath + s("/Contents/Resources/iPhotoImport.applescript"),
              "import POSIX file \"(PhotosConduit:FolderPath)\" to album \"(PhotosConduit:AlbumName)\"\n");
    const auto bundle = Kx::Bundle::open(bundlePath);
    ASSERT_TRUE(bundle);
    const QString photo = folder.filePath(s("Say \"hi\".jpg"));
    writeFile(photo, "x");

    // Without a configured runner the runner's error is the answer.
    EXPECT_FALSE(KxIPhoto::addPhotos({KxFileInfo(photo)}, s("Trips"), *bundle, nullptr).isEmpty());

    const QString captured = folder.filePath(s("script.txt"));
    Kx::UserDefaults shared{QString::fromLatin1(Kx::ScriptRunner::kDomain)};
    // The configured command is started with the script's path added at the end. For sh -c, the
    // first argument after the command text is $0, here the capture file, and the added path is
    // $1. The copy therefore preserves the generated script for the checks below.
    ASSERT_TRUE(shared.setObject(QStringList{s("/bin/sh"), s("-c"), s("cp \"$1\" \"$0\""), captured},
                                 QString::fromLatin1(Kx::ScriptRunner::kCommandKey)));
    EXPECT_TRUE(KxIPhoto::addPhotos({KxFileInfo(photo)}, s("My \\ \"Album\""), *bundle, nullptr).isNull());
    // The setting lives in the runner's domain and not in this object, so it is taken out again
    // once the script has run.
    ASSERT_TRUE(shared.removeObjectForKey(QString::fromLatin1(Kx::ScriptRunner::kCommandKey)));
    const QString script = QString::fromUtf8(readFile(captured));
    // A quote inside an AppleScript string must be preceded by a backslash, or the string would
    // end there.
    EXPECT_TRUE(script.contains(s("Say \\\"hi\\\".jpg\" to album"))) << qPrintable(script);
    EXPECT_TRUE(script.endsWith(s("album \"My \\\\ \\\"Album\\\"\"\n"))) << qPrintable(script);

    // An empty bundle has no template, and that is reported even though there are no photos to
    // import.
    EXPECT_EQ(KxIPhoto::addPhotos({}, s("Trips"), Kx::Bundle(), nullptr),
              s("Couldn't find AppleScript template file \"iPhotoImport.applescript\"."));
}
