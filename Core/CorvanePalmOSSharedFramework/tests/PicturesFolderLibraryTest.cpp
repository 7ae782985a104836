// The Pictures folder as the photo library when there is no album-data
// file: its folders as albums, their IDs, what changes them, and imports
// that copy into them without replacing anything.

#include "Folders.h"
#include "KxIPhoto.h"
#include "KxIPhotoAlbumData.h"
#include "PathIdentifiers.h"
#include "PhotoTestSupport.h"
#include "PicturesFolderImport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// An empty argument gives the root without a trailing slash, so the result compares equal to what
// folderLibraryPath returns.
QString pictures(const char *relative = "")
{
    const QString root = Kx::folderPath(Kx::Folder::Pictures);
    return *relative ? root + QLatin1Char('/') + s(relative) : root;
}

// The name must match exactly, case included. Without a match the map is empty, and its values
// then read as 0 or an empty string.
QVariantMap albumNamed(const QVariantList &albums, const QString &name)
{
    for (const QVariant &album : albums) {
        if (album.toMap().value(s("Name")).toString() == name)
            return album.toMap();
    }
    return {};
}

// Hidden files are listed too, so a stray dot file left by a read or an import would make a
// comparison fail. Subfolders are not listed.
QStringList sortedFiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Gives each test an empty Pictures folder and removes it afterwards. Both hooks delete the whole
// folder that Kx::folderPath returns, so the tests must run where that folder holds nothing worth
// keeping.
class PicturesFolderLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(pictures()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(pictures()));
    }
    void TearDown() override { QDir(pictures()).removeRecursively(); }
};

} // namespace

TEST(PathIdentifiers, albumAndPlaylistIDsAreTheSHA1PrefixOfTheRelativePath)
{
    // The expected IDs are literals, not recomputed here, so any change to the way an ID is
    // derived from a path shows up as a failure.
    EXPECT_EQ(Kx::albumIDForRelativePath(s("Trips/Norway")), 444988114);
    EXPECT_EQ(Kx::playlistIDForRelativePath(s("Playlists/Road Trip.m3u")), s("2543706F8EC634B4"));
    // UTF-8, and the top bit is always clear.
    EXPECT_GE(Kx::albumIDForRelativePath(s("Ferien/Zürich")), 0);
    // The two names differ only in the umlaut, so an ID made after folding the name to plain ASCII
    // would fail here.
    EXPECT_NE(Kx::albumIDForRelativePath(s("Ferien/Zürich")), Kx::albumIDForRelativePath(s("Ferien/Zurich")));
}

TEST_F(PicturesFolderLibraryTest, foldersAreAlbumsSortedByPathAndTheLibraryHoldsEveryImage)
{
    // Four of these files count as images: Loose.JPG, Fjord.jpg, Map.PNG and One.gif. The
    // upper-case extensions check that case does not matter; the text file, the hidden file and
    // the file in a hidden folder must be left out.
    writeFile(pictures("Loose.JPG"), "loose");
    writeFile(pictures("Trips/Norway/Fjord.jpg"), "fjord");
    writeFile(pictures("Trips/Norway/Map.PNG"), "map");
    writeFile(pictures("Trips/Norway/notes.txt"), "not an image");
    writeFile(pictures("Trips/Norway/.hidden.jpg"), "hidden");
    writeFile(pictures(".cache/thumb.jpg"), "hidden folder");
    writeFile(pictures("Trips b/One.gif"), "gif");
    // A link back up is followed once only.
    ASSERT_EQ(::symlink("../..", QFile::encodeName(pictures("Trips/Norway/Up")).constData()), 0);

    EXPECT_TRUE(KxIPhoto::hasIPhoto());
    EXPECT_TRUE(KxIPhoto::hasIPhoto5OrLater());
    EXPECT_FALSE(KxIPhoto::hasIPhoto7OrLater());
    EXPECT_FALSE(KxIPhoto::hasIPhotoLibrary());
    EXPECT_EQ(KxIPhoto::folderLibraryPath(), pictures());

    KxIPhotoAlbumData data(nullptr);
    EXPECT_TRUE(data.readFromPictures());
    const QVariantList albums = data.albums();
    QStringList names;
    for (const QVariant &album : albums)
        names << album.toMap().value(s("Name")).toString();
    // "Trips b" comes before "Trips/Norway" because a space sorts before a slash, so a subfolder
    // need not directly follow its parent. The loose picture makes no album of its own, and the
    // link back to the Pictures folder adds no name.
    EXPECT_EQ(names, (QStringList{s("Library"), s("Trips"), s("Trips b"), s("Trips/Norway")}));

    const QVariantMap library = albums.first().toMap();
    EXPECT_EQ(library.value(s("ID")).toInt(), 999000);
    EXPECT_EQ(library.value(s("Type")).toString(), s("Library"));
    EXPECT_EQ(library.value(s("Num Photos")).toInt(), 4);
    const QVariantMap norway = albumNamed(albums, s("Trips/Norway"));
    EXPECT_EQ(norway.value(s("ID")).toInt(), 444988114);
    EXPECT_EQ(norway.value(s("Type")).toString(), s("Regular"));
    // Nesting shows only in the album's name, which is the relative path; there is no parent entry
    // to follow.
    EXPECT_FALSE(norway.contains(s("Parent")));
    // The keys are paths relative to the Pictures folder, and the same strings key the map that
    // imagesWithAlbumNamesOrIDs returns below.
    EXPECT_EQ(norway.value(s("KeyList")).toList(), (QVariantList{s("Trips/Norway/Fjord.jpg"), s("Trips/Norway/Map.PNG")}));
    // An album counts only the files directly in its folder: Trips holds none itself, and the two
    // pictures in Trips/Norway are not added to it.
    EXPECT_EQ(albumNamed(albums, s("Trips")).value(s("Num Photos")).toInt(), 0);
    // Looking up by name ignores case, while looking up by ID gives back the folder's own
    // spelling.
    EXPECT_EQ(data.idFromName(s("trips/norway")), 444988114);
    EXPECT_EQ(data.nameFromID(444988114), s("Trips/Norway"));
    EXPECT_EQ(data.writableAlbums().size(), 3);

    const QVariantMap images = data.imagesWithAlbumNamesOrIDs({444988114});
    ASSERT_EQ(images.size(), 2);
    const QVariantMap fjord = images.value(s("Trips/Norway/Fjord.jpg")).toMap();
    EXPECT_EQ(fjord.value(s("ImagePath")).toString(), pictures("Trips/Norway/Fjord.jpg"));
    EXPECT_FALSE(fjord.contains(s("Caption")));
    // The name matches in spite of its lower-case first letter, and 5 is the length in bytes of
    // the content "fjord" written above.
    EXPECT_TRUE(data.containsPhoto({{s("file name"), s("fjord.jpg")}, {s("file size"), 5}}));
}

TEST_F(PicturesFolderLibraryTest, aClashingIDTakesTheNextFreeNumberInPathOrder)
{
    // Two names whose IDs clash: the later in path order moves up by one.
    const int clash = Kx::albumIDForRelativePath(s("Album 20312"));
    // The test depends on these two names really sharing an ID, so it stops here if the derivation
    // ever changes.
    ASSERT_EQ(Kx::albumIDForRelativePath(s("Album 25398")), clash);
    // The folders are made in reverse order, so that the order of creation cannot produce the
    // expected result: "Album 20312" sorts first and keeps the shared ID.
    QDir().mkpath(pictures("Album 25398"));
    QDir().mkpath(pictures("Album 20312"));
    KxIPhotoAlbumData data(nullptr);
    EXPECT_EQ(data.idFromName(s("Album 20312")), clash);
    EXPECT_EQ(data.idFromName(s("Album 25398")), clash + 1);
}

TEST_F(PicturesFolderLibraryTest, theAlbumsChangeWhenAFolderDoesAndReadingChangesNothing)
{
    writeFile(pictures("Trips/Norway/Fjord.jpg"), "fjord");
    // Taken before anything is read. Creating a file in the folder, such as a cache or a
    // thumbnail, would move this time on and fail the comparison below.
    const QDateTime before = QFileInfo(pictures("Trips/Norway")).lastModified();
    KxIPhoto reader;
    // A reader that has read nothing yet reports a change. The count of 3 is Library, Trips and
    // Trips/Norway, and once they are read the next question is answered with no.
    EXPECT_TRUE(reader.albumsChanged());
    EXPECT_EQ(reader.numberOfAlbums(), 3);
    EXPECT_FALSE(reader.albumsChanged());
    EXPECT_EQ(QFileInfo(pictures("Trips/Norway")).lastModified(), before);
    EXPECT_EQ(sortedFiles(pictures("Trips/Norway")), QStringList{s("Fjord.jpg")});

    // A folder whose time changed (as a new file in it changes it).
    const std::filesystem::path norway = QFile::encodeName(pictures("Trips/Norway")).toStdString();
    // Setting the time directly avoids waiting for the file system's clock to tick. It moves
    // backwards, so a check for newer times only would miss it; any difference has to count.
    std::filesystem::last_write_time(norway, std::filesystem::last_write_time(norway) - std::chrono::seconds(10));
    EXPECT_TRUE(reader.albumsChanged());
    EXPECT_EQ(reader.numberOfAlbums(), 3);
    // A new empty folder is enough to make a fourth album.
    QDir().mkpath(pictures("Trips/Sweden"));
    EXPECT_TRUE(reader.albumsChanged());
    EXPECT_EQ(reader.numberOfAlbums(), 4);
}

TEST_F(PicturesFolderLibraryTest, anImportCopiesIntoTheAlbumsFolderAndNeverOverAFile)
{
    // With Fjord.jpg and Fjord_1.jpg both taken, the imported Fjord.jpg has to go on to
    // Fjord_2.jpg.
    writeFile(pictures("Trips/Norway/Fjord.jpg"), "already here");
    writeFile(pictures("Trips/Norway/Fjord_1.jpg"), "and this");
    QTemporaryDir batch;
    writeFile(batch.filePath(s("Fjord.jpg")), "new fjord");
    writeFile(batch.filePath(s("Boat.png")), "boat");
    writeFile(batch.filePath(s(".imported")), "");
    QDir().mkpath(batch.filePath(s("sub")));

    // The batch is passed as a folder, and the files in it are imported. The hidden .imported file
    // must not reach the album.
    const QString error = KxIPhoto::addPhotos({KxFileInfo(batch.path())}, s("Trips/Norway"), Kx::Bundle(), nullptr);
    // Success is a null string; any other result is the message to show.
    EXPECT_TRUE(error.isNull()) << qPrintable(error);
    EXPECT_EQ(sortedFiles(pictures("Trips/Norway")),
              (QStringList{s("Boat.png"), s("Fjord.jpg"), s("Fjord_1.jpg"), s("Fjord_2.jpg")}));
    EXPECT_EQ(readFile(pictures("Trips/Norway/Fjord.jpg")), QByteArray("already here"));
    EXPECT_EQ(readFile(pictures("Trips/Norway/Fjord_2.jpg")), QByteArray("new fjord"));
    // The sources stay.
    EXPECT_EQ(sortedFiles(batch.path()), (QStringList{s(".imported"), s("Boat.png"), s("Fjord.jpg")}));

    // "Library" is the Pictures folder itself.
    EXPECT_TRUE(KxIPhoto::addPhotos({KxFileInfo(batch.filePath(s("Boat.png")))}, s("Library"), Kx::Bundle(), nullptr)
                    .isNull());
    EXPECT_EQ(readFile(pictures("Boat.png")), QByteArray("boat"));
}

TEST_F(PicturesFolderLibraryTest, anUnknownAlbumCreatesNothingAndAFailedCopyLeavesTheOthers)
{
    // Trips exists, so it is a valid target for the last import, while "Nowhere" has no folder and
    // must not be given one.
    QDir().mkpath(pictures("Trips"));
    QTemporaryDir batch;
    writeFile(batch.filePath(s("A.jpg")), "a");
    writeFile(batch.filePath(s("B.jpg")), "b");
    const QString unknown = KxIPhoto::addPhotos({KxFileInfo(batch.path())}, s("Nowhere"), Kx::Bundle(), nullptr);
    EXPECT_TRUE(unknown.contains(s("\"Nowhere\""))) << qPrintable(unknown);
    EXPECT_FALSE(QFileInfo::exists(pictures("Nowhere")));
    // A name reaching outside the library is no album either.
    EXPECT_FALSE(KxIPhoto::addPhotos({KxFileInfo(batch.path())}, s("../Elsewhere"), Kx::Bundle(), nullptr).isNull());
    EXPECT_FALSE(QFileInfo::exists(pictures("../Elsewhere")));

    // A file that opens but cannot be read, even by root.
    const QString failed = KxIPhoto::addPhotos({KxFileInfo(s("/proc/self/mem")), KxFileInfo(batch.path())}, s("Trips"),
                                               Kx::Bundle(), nullptr);
    // The unreadable file is first in the list, so finding A.jpg and B.jpg afterwards proves that
    // the import went on past the failure. The exact list also shows that no partial "mem" file
    // stays behind.
    EXPECT_TRUE(failed.startsWith(s("Couldn't copy \"mem\""))) << qPrintable(failed);
    EXPECT_EQ(sortedFiles(pictures("Trips")), (QStringList{s("A.jpg"), s("B.jpg")}));
}
