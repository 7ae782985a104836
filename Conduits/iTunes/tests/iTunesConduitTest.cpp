// The library reader, the playlist tree, the settings and the frequency of
// the music conduit.

#include "iTunesConduit.h"
#include "iTunesTestLibrary.h"

#include "Bundle.h"
#include "FakeMonitor.h"
#include "KxFileInfo.h"
#include "KxITunes.h"
#include "KxQTUtils.h"
#include "KxITunesPlaylistItem.h"
#include "KxIndeterminantProgress.h"
#include "PlaylistsText.h"
#include "SyncManager.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace iTunesTest;

// Checks the library reader, the tree of ticks, the text form of the chosen playlists and the
// conduit as a whole. The library tests write library files where the reader looks and remove them
// afterwards, since those folders are shared by the tests. The tree and text tests work in memory.
// The conduit tests run against a fake monitor with a user set up, and judge the outcome by return
// codes, the sync log and a file that a shell command writes when the conduit sends a script.
class iTunesLibraryTest : public ::testing::Test
{
protected:
    void TearDown() override { removeLibraryAndApplication(); }
};

// Goes from the weakest place to the strongest and leaves the earlier files where they are, so
// each step also shows which file wins. The order that results is the first name in Music, the
// second name in Music, then the first name in Documents; the second name in Documents is ignored.
TEST_F(iTunesLibraryTest, theLibraryIsFoundOnlyUnderItsNames)
{
    const QVariantMap empty = library({}, {});
    // No Music folder either, which would be the library without a file.
    ASSERT_TRUE(QDir(Kx::folderPath(Kx::Folder::Music)).removeRecursively());
    EXPECT_TRUE(KxITunes::defaultPlaylistDataXMLFile().isEmpty());
    // The second name counts only in the Music folder.
    const QString documents = Kx::folderPath(Kx::Folder::Documents) + QStringLiteral("/iTunes/iTunes Library.xml");
    ASSERT_TRUE(writeLibrary(empty, documents));
    EXPECT_TRUE(KxITunes::defaultPlaylistDataXMLFile().isEmpty());
    const QString documentsFirst = Kx::folderPath(Kx::Folder::Documents) + QStringLiteral("/iTunes/iTunes Music Library.xml");
    ASSERT_TRUE(writeLibrary(empty, documentsFirst));
    EXPECT_EQ(KxITunes::defaultPlaylistDataXMLFile(), documentsFirst);
    ASSERT_TRUE(writeLibrary(empty, musicLibraryPath("iTunes Library.xml")));
    EXPECT_EQ(KxITunes::defaultPlaylistDataXMLFile(), musicLibraryPath("iTunes Library.xml"));
    ASSERT_TRUE(writeLibrary(empty, musicLibraryPath()));
    EXPECT_EQ(KxITunes::defaultPlaylistDataXMLFile(), musicLibraryPath());

    // The file alone is the library; no program is looked for.
    EXPECT_TRUE(KxITunes::hasITunes());
    ASSERT_TRUE(installMarkerApplication(QStringLiteral("7.6.2")));
    EXPECT_EQ(KxITunes::ITunesVersion(), QStringLiteral("7.6.2"));
    EXPECT_EQ(KxITunes::iTunesMusicFolder(), Kx::folderPath(Kx::Folder::Music) + QStringLiteral("/iTunes/Music"));
}

TEST_F(iTunesLibraryTest, locationsBecomeLocalPaths)
{
    // Both "localhost" and an empty host mean this machine, and %20 becomes a space. Another
    // scheme or host gives an empty path, so callers can test for that alone.
    EXPECT_EQ(KxITunes::localPathForLocation(QStringLiteral("file://localhost/Users/a/My%20Song.mp3")),
              QStringLiteral("/Users/a/My Song.mp3"));
    EXPECT_EQ(KxITunes::localPathForLocation(QStringLiteral("file:///tmp/b.mp3")), QStringLiteral("/tmp/b.mp3"));
    EXPECT_TRUE(KxITunes::localPathForLocation(QStringLiteral("http://example.invalid/c.mp3")).isEmpty());
    EXPECT_TRUE(KxITunes::localPathForLocation(QStringLiteral("file://otherhost/c.mp3")).isEmpty());
}

namespace {

class CountingProgress : public KxIndeterminantProgress
{
public:
    void setMessage(const QString &message) override
    {
        ++messages;
        last = message;
    }
    int messages = 0;
    QString last;
};

} // namespace

TEST_F(iTunesLibraryTest, theSummaryRecordsCarryTypesAndCountsAndAreReadOnAWorkerThread)
{
    // Each playlist gives its name, identifier, parent identifier, track numbers counted from 1,
    // and whether it is smart or a folder. Mix names the parent F before F itself appears, so the
    // order of the records must not matter.
    ASSERT_TRUE(writeLibrary(library({QStringLiteral("/m/1.mp3"), QStringLiteral("/m/2.mp3")},
                                     {{QStringLiteral("Library"), QStringLiteral("L"), {}, {1, 2}},
                                      {QStringLiteral("Mix"), QStringLiteral("M"), QStringLiteral("F"), {2}},
                                      {QStringLiteral("Smart"), QStringLiteral("S"), {}, {}, true},
                                      {QStringLiteral("Folder"), QStringLiteral("F"), {}, {}, false, true}})));
    KxITunes reader;
    CountingProgress progress;
    reader.initWithProgress(&progress, QStringLiteral("Reading iTunes playlists..."));
    const QVariantList summaries = reader.playlistNamesIDsTypesAndCount();
    ASSERT_EQ(summaries.size(), 4);
    EXPECT_EQ(summaries[0].toMap().value(QStringLiteral("Number of Tracks")).toULongLong(), 2u);
    EXPECT_EQ(summaries[1].toMap().value(QStringLiteral("Parent Persistent ID")).toString(), QStringLiteral("F"));
    // The key is missing for a playlist without a parent, so its presence alone tells the two
    // apart.
    EXPECT_FALSE(summaries[0].toMap().contains(QStringLiteral("Parent Persistent ID")));
    EXPECT_EQ(summaries[2].toMap().value(QStringLiteral("Type")).toString(), QStringLiteral("Smart Playlist"));
    EXPECT_EQ(summaries[3].toMap().value(QStringLiteral("Type")).toString(), QStringLiteral("Folder"));
    EXPECT_EQ(summaries[1].toMap().value(QStringLiteral("Type")).toString(), QStringLiteral("Regular"));
    EXPECT_EQ(reader.playlistNames(), (QStringList{QStringLiteral("Library"), QStringLiteral("Mix"),
                                                   QStringLiteral("Smart"), QStringLiteral("Folder")}));
    // The reading may end before a message is due, so the number of messages is left open and only
    // the text of one that came is checked.
    if (progress.messages > 0) {
        EXPECT_EQ(progress.last, QStringLiteral("Reading iTunes playlists..."));
    }
}

namespace {

// Makes a record with the keys the reader gives. The type is "Regular" throughout, so in these
// tests the tree gets its folders from the parent links alone. A null parent leaves the key out.
QVariantMap summary(const char *name, const char *id, const char *parent, qulonglong tracks)
{
    QVariantMap record{{QStringLiteral("Name"), QLatin1String(name)},
                       {QStringLiteral("Playlist Persistent ID"), QLatin1String(id)},
                       {QStringLiteral("Type"), QStringLiteral("Regular")},
                       {QStringLiteral("Number of Tracks"), tracks}};
    if (parent)
        record.insert(QStringLiteral("Parent Persistent ID"), QLatin1String(parent));
    return record;
}

} // namespace

TEST(iTunesPlaylistTree, ticksPropagateDownAndUpAndFoldersCountTheirChildren)
{
    // Top holds A with 3 tracks and Sub, and Sub holds B with 4 and C with 5; Loner stands beside
    // Top.
    KxITunesPlaylistItem::setupItems({summary("Top", "T", nullptr, 0), summary("A", "A", "T", 3),
                                      summary("Sub", "S", "T", 0), summary("B", "B", "S", 4),
                                      summary("C", "C", "S", 5), summary("Loner", "L", nullptr, 7)});
    ASSERT_EQ(KxITunesPlaylistItem::numberOfTopLevelObjects(), 2);
    KxITunesPlaylistItem *top = KxITunesPlaylistItem::topLevelObjectAtIndex(0);
    KxITunesPlaylistItem *sub = top->childAtIndex(1);
    ASSERT_NE(sub, nullptr);
    KxITunesPlaylistItem *b = sub->childAtIndex(0);
    // A folder counts what is below it, 3 + 4 + 5, not the 0 in its own record.
    EXPECT_EQ(top->numberOfTracks(), 12u);
    // A playlist without children answers -1, not 0, and an index past the end gives null.
    EXPECT_EQ(KxITunesPlaylistItem::topLevelObjectAtIndex(1)->numberOfChildren(), -1);
    EXPECT_EQ(KxITunesPlaylistItem::topLevelObjectAtIndex(2), nullptr);

    top->setState(1);
    EXPECT_EQ(b->state(), 1);
    // Only the playlists at the ends of the branches are listed; the ticked folders Top and Sub
    // are not.
    EXPECT_EQ(top->playlists(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    b->setState(0);
    // C is still ticked while B is not, so Sub is mixed, and that carries up to Top. Ticking B
    // again makes both fully ticked without touching them directly.
    EXPECT_EQ(sub->state(), -1);
    EXPECT_EQ(top->state(), -1);
    b->setState(1);
    EXPECT_EQ(sub->state(), 1);
    EXPECT_EQ(top->state(), 1);
    top->setState(0);
    EXPECT_TRUE(top->playlists().isEmpty());
    // The lower-case "c" finds C, so the tree ignores case here; synchronizePlaylists matches
    // identifiers exactly.
    sub->selectPlaylists({QStringLiteral("c")});
    EXPECT_EQ(top->playlists(), QStringList{QStringLiteral("C")});
    KxITunesPlaylistItem::releaseRootItem();
    EXPECT_EQ(KxITunesPlaylistItem::numberOfTopLevelObjects(), 0);
}

TEST(iTunesPlaylistTree, aPlaylistThatIsItsOwnParentOrRepeatsAnAncestorEndsTheBranch)
{
    // Again carries the identifier of Top and names it as parent. If its children were looked up
    // by that identifier, it would find itself once more and never end, so it stays without
    // children. Self is its own parent, can't be reached from the top and does not appear.
    KxITunesPlaylistItem::setupItems({summary("Top", "X", nullptr, 0), summary("Again", "X", "X", 2),
                                      summary("Self", "Y", "Y", 1), summary("Child", "Z", "X", 3)});
    ASSERT_EQ(KxITunesPlaylistItem::numberOfTopLevelObjects(), 1);
    KxITunesPlaylistItem *top = KxITunesPlaylistItem::topLevelObjectAtIndex(0);
    ASSERT_EQ(top->numberOfChildren(), 2);
    KxITunesPlaylistItem *again = top->childAtIndex(0);
    EXPECT_EQ(again->numberOfChildren(), -1);
    top->setState(1);
    // 2 from Again and 3 from Child; the 1 track of Self is not counted.
    EXPECT_EQ(top->numberOfTracks(), 5u);
    KxITunesPlaylistItem::releaseRootItem();
}

TEST(iTunesPlaylistsText, writesAndParsesTheOldStyleArray)
{
    const QStringList ids{QStringLiteral("A1B2C3D4E5F60718"), QStringLiteral("with space"), QStringLiteral("q\"b\\s")};
    const QString text = PlaylistsText::write(ids);
    // An identifier of letters and digits is written without quotes, one to a line after four
    // blanks.
    EXPECT_TRUE(text.startsWith(QStringLiteral("(\n    A1B2C3D4E5F60718,\n"))) << qPrintable(text);
    EXPECT_EQ(PlaylistsText::parse(text), ids);
    // Blanks around the items and a comma after the last one are accepted.
    EXPECT_EQ(PlaylistsText::parse(QStringLiteral("( X , \"Y\", )")), (QStringList{QStringLiteral("X"), QStringLiteral("Y")}));
    // An empty array is a valid, empty list, unlike the empty text below, which gives no list at
    // all.
    EXPECT_EQ(PlaylistsText::parse(QStringLiteral("()")), QStringList());
    // Refused are text without parentheses, an open parenthesis or quote, items without a comma
    // between them and anything after the end.
    for (const char *bad : {"", "X", "(X", "(\"X)", "(X Y)", "(X) trailing"})
        EXPECT_FALSE(PlaylistsText::parse(QLatin1String(bad))) << bad;
}

TEST(iTunesRefresh, aNameCannotEndTheScriptsStringLiteral)
{
    // The name a"b\c has to arrive in the script as a\"b\\c; the literal here escapes those
    // characters once more for C++.
    EXPECT_EQ(iTunesConduit::refreshScript(QStringLiteral("a\"b\\c")),
              QStringLiteral("tell application \"iTunes\" to delete every track of playlist \"a\\\"b\\\\c\""));
}

class iTunesConduitTest : public ::testing::Test
{
protected:
    // The identity is a member, so it holds from before SetUp until after TearDown.
    iTunesConduitTest()
        : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Test")))
    {
    }
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        monitor.setFeature(fourCharCode("expn"), 0, 1);
        ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString());
        UserManager *users = UserManager::defaultManager();
        const int32_t added = users->addUser(QStringLiteral("Music"));
        ASSERT_TRUE(added == 0 || added == -71001) << added;
        ASSERT_EQ(users->copyPathToLogString(0, &mLog), 0);
        // A log left by an earlier test could satisfy the checks on its text, so each test starts
        // without one.
        QFile::remove(mLog);
    }
    void TearDown() override
    {
        removeLibraryAndApplication();
        // The managers are shared objects and would carry their state into the next test. The
        // monitor is stopped after they are released.
        VFSManager::releaseManager();
        SyncManager::releaseManager();
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
        monitor.stop();
    }
    // The log is UTF-16. A log that can't be opened gives an empty string, so a check for a line
    // in it fails plainly.
    QString syncLog() const
    {
        QFile file(mLog);
        return file.open(QIODevice::ReadOnly) ? QStringDecoder(QStringDecoder::Utf16).decode(file.readAll()) : QString();
    }

    // Declared first and so destroyed last, after the monitor.
    Kx::ScopedMainBundle mIdentity;
    FakeMonitor monitor;
    QString mLog;
};

TEST_F(iTunesConduitTest, aSyncThreeHoursAfterTheLastIsSkippedAndOneFiveHoursAfterRuns)
{
    UserManager *users = UserManager::defaultManager();
    iTunesConduit conduit;
    // The hours count only while "Sync every connection" is 0; the interval used here is 4 hours.
    ASSERT_TRUE(conduit.storeSettingsForConduit(QVariantMap{{QStringLiteral("Sync every connection"), 0},
                                                           {QStringLiteral("Sync frequency"), 4}}));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Three hours ago is inside the four, so the next sync is due in an hour and this one is
    // skipped. Five hours ago is past them, and the sync runs. Both times are taken from the same
    // now.
    ASSERT_EQ(users->setLastSyncTime(0, iTunesConduit::kCreator, now.addSecs(-3 * 3600)), 0);
    EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), iTunesConduit::kSkipped);
    EXPECT_TRUE(syncLog().contains(QStringLiteral("Skipping iTunes sync. Next sync on or before"))) << qPrintable(syncLog());

    ASSERT_EQ(users->setLastSyncTime(0, iTunesConduit::kCreator, now.addSecs(-5 * 3600)), 0);
    // With no library the second run stops early with success, so its log line proves that it got
    // past the frequency check without needing a card or a playlist.
    ASSERT_TRUE(QDir(Kx::folderPath(Kx::Folder::Music)).removeRecursively());
    EXPECT_EQ(conduit.openConduitWithProgress(nullptr, nullptr), 0);
    // No library file and no Music folder: the sync says so and succeeds.
    EXPECT_TRUE(syncLog().contains(QStringLiteral("iTunes is not installed"))) << qPrintable(syncLog());
}

TEST_F(iTunesConduitTest, theActionSaysWhetherThereIsALibraryAndPlaylistsToCopy)
{
    iTunesConduit conduit;
    const QString music = Kx::folderPath(Kx::Folder::Music);
    ASSERT_TRUE(QDir(music).removeRecursively());
    EXPECT_EQ(conduit.getActionString(nullptr, {}), QStringLiteral("iTunes is not installed"));
    // An empty Music folder already counts as a library, so the answer moves on to the missing
    // choice.
    ASSERT_TRUE(QDir().mkpath(music));
    EXPECT_EQ(conduit.getActionString(nullptr, {}), QStringLiteral("No playlists selected"));
    ASSERT_TRUE(conduit.storeSettingsForConduit(
        QVariantMap{{QStringLiteral("Playlists"), PlaylistsText::write({QStringLiteral("2543706F8EC634B4")})}}));
    // The folder holds no playlist with this identifier: the text depends on the stored choice,
    // not on whether it can be found.
    EXPECT_EQ(conduit.getActionString(nullptr, {}), QStringLiteral("Synchronize playlists to handheld"));
    ASSERT_TRUE(QDir(music).removeRecursively());
}

TEST_F(iTunesConduitTest, storingTheWindowsSettingsKeepsWhatTheSyncInstalled)
{
    iTunesConduit conduit;
    const QVariantList installed{QVariantMap{{QStringLiteral("Card"), QStringLiteral("SD")},
                                             {QStringLiteral("Name"), QStringLiteral("a.mp3")}}};
    ASSERT_TRUE(conduit.storeSettingsForConduit(
        QVariantMap{{QStringLiteral("Card Type"), 1}, {QStringLiteral("Installed Files"), installed}}));
    // The second dictionary lacks "Installed Files". That entry must survive, while "Card Type"
    // must change from 1 to 0.
    ASSERT_TRUE(conduit.storeSettingsForConduit(QVariantMap{{QStringLiteral("Card Type"), 0}}));
    const QVariantMap stored = conduit.readSettingsForConduit().toMap();
    EXPECT_EQ(stored.value(QStringLiteral("Card Type")).toInt(), 0);
    EXPECT_EQ(stored.value(QStringLiteral("Installed Files")).toList(), installed);
}

TEST_F(iTunesConduitTest, theSmartPlaylistRefreshReachesTheScriptRunnerQuotedOrLogsWhyNot)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString received = folder.filePath(QStringLiteral("script.txt"));
    iTunesConduit conduit;
    // The shell takes "runner" as its $0, and the argument the runner adds becomes $1: the path of
    // a file holding the script. The command copies that file to where the test can read it.
    conduit.setScriptRunner(Kx::ScriptRunner(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("cat \"$1\" > '%1'").arg(received),
         QStringLiteral("runner")}));
    conduit.telliTunesToRefreshList(QStringLiteral("a\"b\\c"));
    // Read straight after the call, without waiting, so the call must not return before the
    // command has finished.
    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()).trimmed(), iTunesConduit::refreshScript(QStringLiteral("a\"b\\c")));

    // An empty command can't be started. The call reports nothing to its caller, so the log is the
    // only place where the failure shows.
    conduit.setScriptRunner(Kx::ScriptRunner(QStringList{}));
    conduit.telliTunesToRefreshList(QStringLiteral("Recent"));
    EXPECT_TRUE(syncLog().contains(QStringLiteral("Unable to refresh smart playlist \"Recent\". The error was")))
        << qPrintable(syncLog());
}

TEST_F(iTunesConduitTest, playlistIdentifiersMatchExactlyAndTheRefreshFollowsACancel)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString song = folder.filePath(QStringLiteral("song.mp3"));
    ASSERT_TRUE(writeBytes(song, "mp3"));
    ASSERT_TRUE(writeLibrary(library({song}, {{QStringLiteral("Recent"), QStringLiteral("MIX1"), {}, {1}, true}})));
    monitor.setVolumes({1}, "SD");
    const QString received = folder.filePath(QStringLiteral("script.txt"));
    iTunesConduit conduit;
    // Appends with >>, so a refresh sent twice would leave two scripts and fail the comparison
    // below.
    conduit.setScriptRunner(Kx::ScriptRunner({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                              QStringLiteral("cat \"$1\" >> '%1'").arg(received),
                                              QStringLiteral("runner")}));
    // Differs from the library's "MIX1" only in case, which must not count as the same playlist.
    QVariantMap preferences{{QStringLiteral("Playlists"), PlaylistsText::write({QStringLiteral("mix1")})},
                            {QStringLiteral("Refresh Smart Playlists"), true}};
    // Set before both calls. The first still returns 0 because it has nothing to copy; the second
    // has a song to copy and returns kCancelled.
    SyncManager::manager()->setStatusBits(1);
    // Another identifier: nothing is chosen, nothing refreshed.
    EXPECT_EQ(conduit.synchronizePlaylists(musicLibraryPath(), preferences), 0);
    // The command creates this file, so its absence shows that no script was sent.
    EXPECT_FALSE(QFileInfo::exists(received));

    preferences.insert(QStringLiteral("Playlists"), PlaylistsText::write({QStringLiteral("MIX1")}));
    // The cancel ends the copying but not the refresh: the script for Recent must have been sent
    // all the same. The cast matches the signed return type, and the value fits in it.
    EXPECT_EQ(conduit.synchronizePlaylists(musicLibraryPath(), preferences), int32_t(iTunesConduit::kCancelled));
    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()).trimmed(), iTunesConduit::refreshScript(QStringLiteral("Recent")));
    SyncManager::manager()->clearStatusBits(0);
}

TEST(iTunesVideoFixture, aRawVideoStreamReadsAsAMovieWithPicture)
{
    QTemporaryDir folder;
    const QString clip = folder.filePath(QStringLiteral("clip.mov"));
    ASSERT_TRUE(writeBytes(clip, rawVideo()));
    // Starts as true so that the false below must have been written by isMovieFile.
    bool audioOnly = true;
    EXPECT_TRUE(KxQTUtils::isMovieFile(KxFileInfo(clip), &audioOnly));
    EXPECT_FALSE(audioOnly);
}
