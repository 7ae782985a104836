// The music conduit's card copy against the simulated handheld's cards:
// an in-process monitor, handheld-sim with two cards both labelled "SD",
// and a stand-in Conduitor running the conduit.

#include "MonitorFixture.h"
#include "PlaylistsText.h"
#include "iTunesTestLibrary.h"

#include "UserDefaults.h"
#include "UserManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <utility>

using namespace iTunesTest;

namespace {

constexpr const char *kDomain = "com.kestrix.corvane.palmos.iTunesConduit";
constexpr qint64 kMegabyte = 1048576;

} // namespace

// Each test writes a library and settings to disk, calls sync() and then looks at the cards as
// plain folders on the host. The conduit runs in another process, so nothing held only in this
// process's memory reaches it.
class iTunesSimTest : public MonitorFixture
{
protected:
    // The slot 1 folder SIMCARD is removed and both slots get a folder named SD, which gives the
    // conduit two cards it can't tell apart by label. The user, the cards and the marker
    // application are all in place before the monitor starts.
    void SetUp() override
    {
        MonitorFixture::SetUp();
        ASSERT_TRUE(QDir(mHandheldDir + QStringLiteral("/Cards/1/SIMCARD")).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(card(1, QString())));
        ASSERT_TRUE(QDir().mkpath(card(2, QString())));
        UserManager *users = UserManager::defaultManager();
        const int32_t added = users->addUser(QStringLiteral("Listener"));
        ASSERT_TRUE(added == 0 || added == -71001) << added;
        users->writePreferences();
        ASSERT_TRUE(installMarkerApplication());
        mMusic = mDir.filePath(QStringLiteral("music"));
        startMonitor();
    }
    // The base fixture goes first, then the library and the marker application are deleted.
    // Dropping the user manager and the standard defaults last keeps one test's cached settings
    // from showing up in the next.
    void TearDown() override
    {
        MonitorFixture::TearDown();
        removeLibraryAndApplication();
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
    }

    // The path must be empty, for the card's own folder, or begin with a slash: card(2,
    // "/AUDIO/c.mp3") gives <handheld>/Cards/2/SD/AUDIO/c.mp3.
    QString card(int slot, const QString &path) const
    {
        return mHandheldDir + QStringLiteral("/Cards/%1/SD").arg(slot) + path;
    }
    // The name may hold subfolders, since writeBytes makes them. A failed write is recorded with
    // EXPECT, because ASSERT can't be used in a function that returns a value, and the path is
    // returned all the same.
    QString track(const QString &name, qint64 size)
    {
        const QString path = mMusic + QLatin1Char('/') + name;
        EXPECT_TRUE(writeBytes(path, QByteArray(size, 'm')));
        return path;
    }
    // The settings must be written out before sync(), because the conduit reads them in its own
    // process. A failed ASSERT here leaves only this helper, not the test that called it.
    void setSettings(const QVariantMap &settings)
    {
        UserManager *users = UserManager::defaultManager();
        ASSERT_EQ(users->setDictionaryForConduitDomain(0, QLatin1String(kDomain), settings), 0);
        users->writePreferences();
    }
    // The conduit's process changed the stored settings, so the copies cached here are dropped
    // first and the values are read afresh. An empty map comes back when nothing was stored.
    QVariantMap settings()
    {
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
        QVariantMap stored;
        UserManager::defaultManager()->getDictionaryForConduitDomain(0, QLatin1String(kDomain), &stored);
        return stored;
    }
    // Runs one whole sync and returns the conduit's result as text: "result 0\n" becomes "0". A
    // nonzero handheld exit gives "handheld exit N: ..." instead, and output without "result "
    // comes back whole, so comparing with "0" fails in each of those cases and shows what was
    // printed.
    QString sync(const QStringList &handheldArguments = {})
    {
        // Without this, a Conduitor that never ran would leave the previous sync's result to be
        // read as its own.
        QFile::remove(mDir.filePath(QStringLiteral("conduitor.out")));
        useConduitorProgram(QStringLiteral(ITUNES_SIM_PROGRAM));
        startHandheld(handheldArguments);
        const int exitCode = waitForHandheldExit();
        QFile out(mDir.filePath(QStringLiteral("conduitor.out")));
        const QByteArray text = out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
        if (exitCode != 0)
            return QStringLiteral("handheld exit %1: %2").arg(exitCode).arg(QString::fromUtf8(text));
        const qsizetype at = text.indexOf("result ");
        // Skips the 7 characters of "result ". Whatever is printed after the number stays in the
        // answer and would break a comparison with "0".
        return at < 0 ? QString::fromUtf8(text) : QString::fromUtf8(text.mid(at + 7).trimmed());
    }

    QString mMusic;
};

TEST_F(iTunesSimTest, filesFillTheCardsInTurnAndOnlyWhatTheConduitPutThereIsPruned)
{
    constexpr qint64 kK = 1024;
    const QStringList files{track(QStringLiteral("a.mp3"), 100 * kK), track(QStringLiteral("b.mp3"), 100 * kK),
                            track(QStringLiteral("c.mp3"), 120 * kK), track(QStringLiteral("d.mp3"), 200 * kK),
                            track(QStringLiteral("e.mp3"), 10 * kK)};
    // 64 MiB cards nearly full: beyond the 1 MiB kept free, 250 KiB are left
    // on the first and 150 KiB on the second (sparse files, never sent).
    for (const auto &[slot, left] : {std::pair{1, 250 * kK}, std::pair{2, 150 * kK}}) {
        QFile filler(card(slot, QStringLiteral("/filler.bin")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        // The extra 7 bytes on the first card make room for "mine" (4) and "old" (3) written
        // below, so exactly 1 MiB + 250 KiB stay free there: the filler is 67108864 - 1048576 -
        // 256000 - 7 = 65804281 bytes.
        ASSERT_TRUE(filler.resize(64 * kMegabyte - kMegabyte - left - (slot == 1 ? 7 : 0)));
    }
    ASSERT_TRUE(writeLibrary(library(files, {{QStringLiteral("Mix"), QStringLiteral("MIX1"), {}, {1, 2, 3, 4, 5}},
                                             {QStringLiteral("Other"), QStringLiteral("OTHER"), {}, {1}}})));
    // The user's own file and one the conduit installed earlier, no longer chosen.
    ASSERT_TRUE(writeBytes(card(1, QStringLiteral("/AUDIO/mine.mp3")), "mine"));
    ASSERT_TRUE(writeBytes(card(1, QStringLiteral("/AUDIO/old.mp3")), "old"));
    // Only old.mp3 is listed as installed, and that record is all that sets it apart from mine.mp3
    // in the same folder. The first is therefore deleted and the second spared.
    setSettings({{QStringLiteral("Playlists"), PlaylistsText::write({QStringLiteral("MIX1")})},
                 {QStringLiteral("Card Type"), 1},
                 {QStringLiteral("Free space to leave"), 1},
                 {QStringLiteral("Installed Files"),
                  QVariantList{QVariantMap{{QStringLiteral("Card"), QStringLiteral("SD")},
                                           {QStringLiteral("Name"), QStringLiteral("old.mp3")}}}}});
    ASSERT_EQ(sync(), QStringLiteral("0"));

    // a and b fit the first card, c goes to the second, d fits nowhere and
    // ends the copy before the small e.
    EXPECT_TRUE(QFileInfo::exists(card(1, QStringLiteral("/AUDIO/a.mp3"))));
    EXPECT_TRUE(QFileInfo::exists(card(1, QStringLiteral("/AUDIO/b.mp3"))));
    EXPECT_TRUE(QFileInfo::exists(card(2, QStringLiteral("/AUDIO/c.mp3"))));
    // After a and b the first card has 250 - 200 = 50 KiB to spare, and after c the second has 150
    // - 120 = 30 KiB. The 10 KiB e would fit on either, so its absence proves that the copy
    // stopped at d rather than skipping it.
    for (const char *name : {"d.mp3", "e.mp3"}) {
        EXPECT_FALSE(QFileInfo::exists(card(1, QStringLiteral("/AUDIO/") + QLatin1String(name)))) << name;
        EXPECT_FALSE(QFileInfo::exists(card(2, QStringLiteral("/AUDIO/") + QLatin1String(name)))) << name;
    }
    EXPECT_TRUE(QFileInfo::exists(card(1, QStringLiteral("/AUDIO/mine.mp3"))));
    EXPECT_FALSE(QFileInfo::exists(card(1, QStringLiteral("/AUDIO/old.mp3"))));

    QStringList recorded;
    for (const QVariant &entry : settings().value(QStringLiteral("Installed Files")).toList())
        recorded << entry.toMap().value(QStringLiteral("Card")).toString() + QLatin1Char(':') +
                        entry.toMap().value(QStringLiteral("Name")).toString();
    recorded.sort();
    // The second card is recorded under the numbered name SD-1. Its entry sorts first because '-'
    // comes before ':' in character order. The entry for old.mp3 is gone along with the file.
    EXPECT_EQ(recorded, (QStringList{QStringLiteral("SD-1:c.mp3"), QStringLiteral("SD:a.mp3"), QStringLiteral("SD:b.mp3")}));
}

TEST_F(iTunesSimTest, theSecondOfTwoCardsLabelledAlikeIsChosenByItsNumberedName)
{
    // A sound file with cover art is sound only, and goes too.
    const QString cover = mMusic + QStringLiteral("/cover-art.mp3");
    // QFile::copy doesn't create folders, and track() hasn't yet made this one.
    ASSERT_TRUE(QDir().mkpath(mMusic));
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_SOURCE_DIR "/Shared/tests/data/cover-art.mp3"), cover));
    // A video with picture stays behind, even named so that the card's
    // audio folder would take it.
    const QString video = mMusic + QStringLiteral("/clip.mp3");
    ASSERT_TRUE(writeBytes(video, rawVideo()));
    const QStringList files{track(QStringLiteral("song.mp3"), 1000), cover, video};
    ASSERT_TRUE(writeLibrary(library(files, {{QStringLiteral("Mix"), QStringLiteral("MIX1"), {}, {1, 2, 3}}})));
    // With Card Type 2 the card is picked by name. SD-1 is the second card, so the first must stay
    // without the song although it has room.
    setSettings({{QStringLiteral("Playlists"), PlaylistsText::write({QStringLiteral("MIX1")})},
                 {QStringLiteral("Card Type"), 2},
                 {QStringLiteral("Card Name"), QStringLiteral("SD-1")}});
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_FALSE(QFileInfo::exists(card(1, QStringLiteral("/AUDIO/song.mp3"))));
    EXPECT_TRUE(QFileInfo::exists(card(2, QStringLiteral("/AUDIO/song.mp3"))));
    EXPECT_TRUE(QFileInfo::exists(card(2, QStringLiteral("/AUDIO/cover-art.mp3"))));
    EXPECT_FALSE(QFileInfo::exists(card(2, QStringLiteral("/AUDIO/clip.mp3"))));

    // The label is matched exactly: "sd-1" names no card, so every card is
    // used in turn, the first one first.
    const QStringList more{track(QStringLiteral("more.mp3"), 1000)};
    // Replaces the first library, so the second sync knows just more.mp3, a file that is on
    // neither card yet.
    ASSERT_TRUE(writeLibrary(library(more, {{QStringLiteral("More"), QStringLiteral("MORE"), {}, {1}}})));
    setSettings({{QStringLiteral("Playlists"), PlaylistsText::write({QStringLiteral("MORE")})},
                 {QStringLiteral("Card Type"), 2},
                 {QStringLiteral("Card Name"), QStringLiteral("sd-1")}});
    ASSERT_EQ(sync(), QStringLiteral("0"));
    EXPECT_TRUE(QFileInfo::exists(card(1, QStringLiteral("/AUDIO/more.mp3"))));
}

TEST_F(iTunesSimTest, aCardWithoutADefaultFolderGetsMP3sInAudioAndRefusesOtherTypes)
{
    const QStringList files{track(QStringLiteral("song.mp3"), 1000), track(QStringLiteral("tune.m4a"), 1000)};
    ASSERT_TRUE(writeLibrary(library(files, {{QStringLiteral("Mix"), QStringLiteral("MIX1"), {}, {1, 2}}})));
    setSettings({{QStringLiteral("Playlists"), PlaylistsText::write({QStringLiteral("MIX1")})}});
    QString user;
    ASSERT_EQ(UserManager::defaultManager()->copyUserDirectoryString(0, &user), 0);
    // The log is deleted so that the lines checked below can come only from this sync.
    QFile::remove(user + QStringLiteral("/Sync Log"));
    // The simulated handheld answers 0x2A08 here, and the same code must appear in the log line
    // for the refused m4a. One refused file doesn't fail the sync: the result is still 0.
    ASSERT_EQ(sync({QStringLiteral("--fail"), QStringLiteral("0x40=0x2A08")}), QStringLiteral("0"));
    // The folder is Audio here and AUDIO in the other tests. The spelling matters where the host's
    // file system tells case apart.
    EXPECT_TRUE(QFileInfo::exists(card(1, QStringLiteral("/Audio/song.mp3"))));
    EXPECT_FALSE(QFileInfo::exists(card(2, QStringLiteral("/Audio/song.mp3"))));
    QFile log(user + QStringLiteral("/Sync Log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The result must be a QString, not auto: decode() returns a lazy object that refers to the
    // temporary decoder and is converted only on assignment.
    const QString text = QStringDecoder(QStringDecoder::Utf16).decode(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Installed file \"song.mp3\"."))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Unable to install file \"tune.m4a\" (err=0x00002A08)"))) << qPrintable(text);
}

TEST_F(iTunesSimTest, aSecondTrackOfTheSameFileNameIsPassedOverAndTheFirstKept)
{
    // Two albums' first tracks, ripped under one name.
    const QStringList files{track(QStringLiteral("First Album/Track 01.mp3"), 1000),
                            track(QStringLiteral("Second Album/track 01.mp3"), 2000)};
    ASSERT_TRUE(writeLibrary(library(files, {{QStringLiteral("Mix"), QStringLiteral("MIX1"), {}, {1, 2}}})));
    setSettings({{QStringLiteral("Playlists"), PlaylistsText::write({QStringLiteral("MIX1")})}});
    QString user;
    ASSERT_EQ(UserManager::defaultManager()->copyUserDirectoryString(0, &user), 0);
    // The first round copies one track and passes over the other. The second finds the kept track
    // already on the card and must copy nothing, yet pass over the same file again.
    for (int round = 0; round < 2; ++round) {
        QFile::remove(user + QStringLiteral("/Sync Log"));
        ASSERT_EQ(sync(), QStringLiteral("0"));
        // The sizes tell the two tracks apart: 1000 bytes is the first album's, 2000 would mean
        // that the second had replaced it.
        EXPECT_EQ(QFileInfo(card(1, QStringLiteral("/AUDIO/Track 01.mp3"))).size(), 1000) << round;
        // "Track 01.mp3" and "track 01.mp3" differ only in case, so a count of one shows that the
        // second wasn't stored beside the first under its own spelling.
        EXPECT_EQ(QDir(card(1, QStringLiteral("/AUDIO"))).entryList(QDir::Files).size(), 1) << round;
        QFile log(user + QStringLiteral("/Sync Log"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString text = QStringDecoder(QStringDecoder::Utf16).decode(log.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("Passed over \"%1\"").arg(files.at(1)))) << qPrintable(text);
        EXPECT_EQ(text.count(QStringLiteral("Installed file")), round == 0 ? 1 : 0) << qPrintable(text);
    }
}
