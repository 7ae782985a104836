// The playlist files of the Music folder (M3U, M3U8, XSPF) and the library
// the reader makes of them when there is no library file.

#include "iTunesTestLibrary.h"

#include "KxITunes.h"
#include "MusicFolderLibrary.h"
#include "PathIdentifiers.h"
#include "PlaylistFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace iTunesTest;

namespace {

// Checks the playlist file parsers and the library that KxITunes makes of such files, using real
// files on disk. The first fixture puts a few songs in a temporary folder, and its tests compare
// which entries PlaylistFiles keeps, in which order, and how many it passes over. The second works
// in the Music folder that Kx::folderPath names, because the reader finds that folder by itself;
// it is cleared before and after each test so that nothing carries over. There the files are
// written first and the reader is initialized afterwards.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

class PlaylistFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        // The playlists below name these files, and they must exist because an entry for a missing
        // file is passed over. "a b.mp3" and "03 Three.mp3" are reached through %20, "Café.mp3"
        // through two encodings.
        for (const char *name : {"01 One.mp3", "sub/02 Two.mp3", "03 Three.mp3", "Café.mp3", "a b.mp3"})
            ASSERT_TRUE(writeBytes(path(name), "music"));
        // A folder with a song's extension: it exists, but it is not a regular file.
        QDir().mkpath(path("folder.mp3"));
    }
    QString path(const char *relative) const { return mDir.filePath(s(relative)); }
    QString url(const char *relative) const { return QUrl::fromLocalFile(path(relative)).toString(); }

    QTemporaryDir mDir;
};

struct M3UCase {
    const char *name;
    const char *playlist; // file name, its extension picks the rules
    QByteArray bytes;     // "@" stands for the folder's path
    QStringList files;    // relative to the folder
    // Counts entries that name no usable local file; comment lines and blank lines are not
    // entries. Case b has four: the stream, the other host, the missing file and the folder.
    int passedOver;
};

} // namespace

TEST_F(PlaylistFilesTest, m3uEntriesAreLocalFilesInOrder)
{
    // The byte E9 is é in ISO 8859-1 but not valid UTF-8 when a dot follows, so the same line
    // gives a file in d.m3u and a passed over entry in f.m3u8. In sub/g.m3u the entries start from
    // the playlist's own folder: "../01 One.mp3" leads up to the top one and "02 Two.mp3" stays in
    // sub.
    const QList<M3UCase> cases{
        {"relative, absolute and file URLs, CRLF, BOM, comments", "a.m3u8",
         "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,One\r\n01 One.mp3\r\n\r\n@/sub/02 Two.mp3\r\nfile://@/03%20Three.mp3\r\n"
         "file://localhost@/a%20b.mp3\r\n",
         {"01 One.mp3", "sub/02 Two.mp3", "03 Three.mp3", "a b.mp3"}, 0},
        {"streams, other hosts, missing and non-regular files are passed over", "b.m3u",
         "http://radio.invalid/stream\nfile://otherhost/01 One.mp3\nmissing.mp3\nfolder.mp3\n01 One.mp3\n",
         {"01 One.mp3"}, 4},
        {"old Mac line ends and surrounding blanks", "c.m3u", "  01 One.mp3  \r03 Three.mp3\r", {"01 One.mp3", "03 Three.mp3"}, 0},
        {".m3u that is not UTF-8 is ISO 8859-1", "d.m3u", "Caf\xE9.mp3\n", {"Café.mp3"}, 0},
        {".m3u in UTF-8", "e.m3u", "Caf\xC3\xA9.mp3\n", {"Café.mp3"}, 0},
        {".m3u8 is UTF-8 only", "f.m3u8", "Caf\xE9.mp3\n", {}, 1},
        {"a relative entry may climb", "sub/g.m3u", "../01 One.mp3\n02 Two.mp3\n", {"01 One.mp3", "sub/02 Two.mp3"}, 0},
    };
    for (const M3UCase &c : cases) {
        QByteArray bytes = c.bytes;
        bytes.replace('@', QFile::encodeName(mDir.path()));
        const QString file = path(c.playlist);
        ASSERT_TRUE(writeBytes(file, bytes));
        const auto read = PlaylistFiles::read(file);
        // A file that opens gives a result even if none of its entries is usable, as with f.m3u8.
        // The assertion also guards the dereferences below.
        ASSERT_TRUE(read) << c.name;
        QStringList expected;
        for (const QString &relative : c.files)
            expected << mDir.filePath(relative);
        EXPECT_EQ(read->files, expected) << c.name;
        EXPECT_EQ(read->passedOver, c.passedOver) << c.name;
        // M3U gives no title; the "One" in the #EXTINF line belongs to a track.
        EXPECT_TRUE(read->title.isEmpty()) << c.name;
    }
}

TEST_F(PlaylistFilesTest, xspfTakesEachTracksFirstLocationAgainstThePlaylistsURL)
{
    // Five tracks, of which two are kept. The second has two locations and only the first is
    // taken; the stream and the missing file are passed over. The last has its location in another
    // namespace, so it counts as a track without one and appears neither in the files nor in
    // passedOver.
    const QByteArray good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\" xmlns:x=\"urn:other\">\n"
                            "  <title> Evening </title>\n"
                            "  <x:title>not this</x:title>\n"
                            "  <trackList>\n"
                            "    <track><title>One</title><location>" +
                            url("01 One.mp3").toUtf8() +
                            "</location></track>\n"
                            "    <track><location>sub/02%20Two.mp3</location><location>03%20Three.mp3</location></track>\n"
                            "    <track><location>http://radio.invalid/stream</location></track>\n"
                            "    <track><location>missing.mp3</location></track>\n"
                            "    <track><x:location>03%20Three.mp3</x:location></track>\n"
                            "  </trackList>\n"
                            "</playlist>\n";
    // The upper-case extension shows that the file type is recognized whatever its case.
    ASSERT_TRUE(writeBytes(path("Evening.XSPF"), good));
    EXPECT_TRUE(PlaylistFiles::isPlaylistFile(s("Evening.XSPF")));
    const auto read = PlaylistFiles::read(path("Evening.XSPF"));
    ASSERT_TRUE(read);
    // The blanks around the title are trimmed, and the x:title of the other namespace does not
    // replace it.
    EXPECT_EQ(read->title, s("Evening"));
    EXPECT_EQ(read->files, (QStringList{path("01 One.mp3"), path("sub/02 Two.mp3")}));
    EXPECT_EQ(read->passedOver, 2);

    // A document is refused as a whole when it is not well-formed or its root is not a playlist
    // element in exactly the XSPF namespace. That differs from a good playlist with unusable
    // tracks, which still gives a result.
    const QList<std::pair<const char *, QByteArray>> refused{
        {"not well-formed", "<playlist xmlns=\"http://xspf.org/ns/0/\"><trackList><track>"},
        {"another namespace", "<playlist xmlns=\"http://xspf.org/ns/1/\"><trackList/></playlist>"},
        {"no namespace", "<playlist><trackList/></playlist>"},
        {"not a playlist", "<rss xmlns=\"http://xspf.org/ns/0/\"/>"},
        {"empty", ""},
    };
    for (const auto &[name, bytes] : refused)
        EXPECT_FALSE(PlaylistFiles::readXSPF(bytes, path("x.xspf"))) << name;
    EXPECT_FALSE(PlaylistFiles::read(path("nothing here.m3u")));
    EXPECT_FALSE(PlaylistFiles::isPlaylistFile(s("song.mp3")));
}

class MusicFolderLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(music()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(music()));
    }
    void TearDown() override
    {
        QDir(music()).removeRecursively();
        removeLibraryAndApplication();
    }
    // Without an argument this is the folder with no slash at its end, the form the reader's paths
    // are compared with.
    static QString music(const char *relative = "")
    {
        const QString root = Kx::folderPath(Kx::Folder::Music);
        return *relative ? root + QLatin1Char('/') + s(relative) : root;
    }
    // Gives the first playlist of that name, or an empty map, so that a missing playlist fails the
    // expectations on its values.
    static QVariantMap named(const QVariantList &playlists, const char *name)
    {
        for (const QVariant &playlist : playlists) {
            if (playlist.toMap().value(s("Name")).toString() == s(name))
                return playlist.toMap();
        }
        return {};
    }
};

TEST_F(MusicFolderLibraryTest, playlistFilesBecomeTheLibraryWithFoldersAsTheirParents)
{
    ASSERT_TRUE(writeBytes(music("Albums/01 One.mp3"), "one"));
    ASSERT_TRUE(writeBytes(music("Albums/02 Two.mp3"), "two"));
    ASSERT_TRUE(writeBytes(music("Playlists/Road Trip.m3u"),
                           "../Albums/01 One.mp3\n" + QFile::encodeName(music("Albums/02 Two.mp3")) + "\n"));
    ASSERT_TRUE(writeBytes(music("Playlists/Deep/Later.m3u8"), "../../Albums/02 Two.mp3\n"));
    ASSERT_TRUE(writeBytes(music("Evening.xspf"), "<playlist xmlns=\"http://xspf.org/ns/0/\"><title></title><trackList>"
                                                 "<track><location>Albums/01%20One.mp3</location></track>"
                                                 "</trackList></playlist>"));
    ASSERT_TRUE(writeBytes(music("Broken.xspf"), "<playlist"));
    ASSERT_TRUE(writeBytes(music(".hidden/Secret.m3u"), "Albums/01 One.mp3\n"));

    EXPECT_EQ(KxITunes::defaultPlaylistDataXMLFile(), music());
    EXPECT_TRUE(KxITunes::hasITunes());
    EXPECT_EQ(KxITunes::iTunesMusicFolder(), music());
    KxITunes reader;
    reader.initWithoutProgress();
    // A folder comes before its contents. "Evening" takes its file name because its title is
    // empty. Albums holds no playlist file and is not listed, nor are the malformed file and the
    // one in the hidden folder.
    EXPECT_EQ(reader.playlistNames(),
              (QStringList{s("Evening"), s("Playlists"), s("Deep"), s("Later"), s("Road Trip")}));
    const QVariantList playlists = reader.playlists();
    const QVariantMap road = named(playlists, "Road Trip");
    // Written out rather than computed, so a change in how identifiers are made fails here. The
    // settings store chosen playlists by identifier, and a changed one would no longer match.
    EXPECT_EQ(road.value(s("Playlist Persistent ID")).toString(), s("2543706F8EC634B4"));
    EXPECT_EQ(road.value(s("Parent Persistent ID")).toString(), Kx::playlistIDForRelativePath(s("Playlists")));
    EXPECT_EQ(named(playlists, "Later").value(s("Parent Persistent ID")).toString(),
              Kx::playlistIDForRelativePath(s("Playlists/Deep")));
    // A playlist at the top has no parent key at all, not an empty one.
    EXPECT_FALSE(named(playlists, "Evening").contains(s("Parent Persistent ID")));

    // Tracks are numbered from 1 as they first appear; the folder lists
    // what is in it.
    const QVariantMap tracks = reader.tracks();
    // Two songs, though the playlists name them four times: Evening meets One first and makes it
    // 1, Later makes Two 2, and Road Trip reuses both numbers.
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(KxITunes::localPathForLocation(tracks.value(s("1")).toMap().value(s("Location")).toString()),
              music("Albums/01 One.mp3"));
    EXPECT_EQ(KxITunes::localPathForLocation(tracks.value(s("2")).toMap().value(s("Location")).toString()),
              music("Albums/02 Two.mp3"));
    const auto trackIDs = [](const QVariantMap &playlist) {
        QList<int> ids;
        for (const QVariant &item : playlist.value(s("Playlist Items")).toList())
            ids << item.toMap().value(s("Track ID")).toInt();
        return ids;
    };
    EXPECT_EQ(trackIDs(named(playlists, "Evening")), QList<int>{1});
    EXPECT_EQ(trackIDs(road), (QList<int>{1, 2}));
    // The folder joins the lists below it in order and keeps repeats: 2 from Later, then 1 and 2
    // from Road Trip.
    EXPECT_EQ(trackIDs(named(playlists, "Playlists")), (QList<int>{2, 1, 2}));

    // The positions follow the order of names checked above: 1 is the folder Playlists, 4 is Road
    // Trip.
    const QVariantList summaries = reader.playlistNamesIDsTypesAndCount();
    EXPECT_EQ(summaries.at(1).toMap().value(s("Type")).toString(), s("Folder"));
    EXPECT_EQ(summaries.at(4).toMap().value(s("Type")).toString(), s("Regular"));
    // The library's own "Music Folder" entry ends with a slash, unlike iTunesMusicFolder above.
    EXPECT_EQ(KxITunes::localPathForLocation(
                  MusicFolderLibrary::read(music()).value(s("Music Folder")).toString()),
              music() + QLatin1Char('/'));
}

TEST_F(MusicFolderLibraryTest, aLibraryFileWinsOverTheFolderAndNothingIsChanged)
{
    ASSERT_TRUE(writeBytes(music("Mix.m3u"), "a.mp3\n"));
    ASSERT_TRUE(writeLibrary(library({}, {{s("From the file"), s("F1"), {}, {}}})));
    EXPECT_EQ(KxITunes::defaultPlaylistDataXMLFile(), musicLibraryPath());
    KxITunes reader;
    reader.initWithoutProgress();
    EXPECT_EQ(reader.playlistNames(), QStringList{s("From the file")});
    // Hidden entries are listed too, so a file the reader left behind under a dot name would show.
    // The sort is by character code, which puts "Mix.m3u" before "iTunes".
    QStringList left = QDir(music()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{s("Mix.m3u"), s("iTunes")}));

    // No Music folder and no file: no library.
    QDir(music()).removeRecursively();
    EXPECT_TRUE(KxITunes::defaultPlaylistDataXMLFile().isEmpty());
    EXPECT_FALSE(KxITunes::hasITunes());
}

TEST_F(MusicFolderLibraryTest, anUnreadablePlaylistIsLeftOutAndTheRestReads)
{
    ASSERT_TRUE(writeBytes(music("a.mp3"), "a"));
    ASSERT_TRUE(writeBytes(music("Open.m3u"), "a.mp3\n"));
    // A playlist that opens but cannot be read, even by root.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), music("Broken.m3u")));
    KxITunes reader;
    reader.initWithoutProgress();
    // The playlist whose reading fails is left out altogether, not listed as an empty one.
    EXPECT_EQ(reader.playlistNames(), QStringList{s("Open")});

    // Root is not bound by permission bits, so the shut folder would be read and the rest would
    // prove nothing. The checks above have already run.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    ASSERT_TRUE(writeBytes(music("Shut/Inside.m3u"), "../a.mp3\n"));
    QFile::setPermissions(music("Shut"), QFileDevice::WriteOwner);
    // The same reader is initialized again; the names below must be those of this reading alone,
    // not added to the first.
    reader.initWithoutProgress();
    // Restored before the expectation, so that TearDown can remove the folder even when the test
    // fails.
    QFile::setPermissions(music("Shut"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(reader.playlistNames(), QStringList{s("Open")});
}
