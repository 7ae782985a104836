// Whole HotSyncs of the photos, video and music conduits on the user's own
// Pictures and Music folders (no photo or music library file): handheld-sim
// with a card holding a photo and a video, through Corvane Monitor and
// Conduitor.

#include "HotSyncFixture.h"
#include "PathIdentifiers.h"
#include "PropertyList.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcessEnvironment>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Encodes a plain 24 by 16 picture in memory. The callers pass different colours, so comparing
// whole files also tells one picture from another.
QByteArray image(const char *format, QRgb colour)
{
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(picture);
    return bytes;
}

// A file that cannot be opened reads as empty, so a missing copy shows up as a mismatch with its
// non-empty original.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders, replaces an existing file and succeeds only if write() took all the
// bytes.
bool putFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class MediaLibrariesHotSync : public HotSyncTest::HotSyncFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp leaves just that function, so it has to be checked
        // before going on.
        HotSyncFixture::SetUp();
        if (HasFatalFailure())
            return;
        for (const char *bundle : {"KestrixPhotosConduit.plugin", "KestrixVideoConduit.plugin", "KestrixiTunesConduit.plugin"})
            ASSERT_TRUE(linkStagedConduit(s(bundle))) << bundle;
        writeSettings({});
        // The main application outlives a sync that removes a card file.
        mExpectApplicationQuits = false;
    }
    // Points the XDG folders below home(), where the test plants its pictures and playlists and
    // looks for the imports.
    QProcessEnvironment environment() const override
    {
        QProcessEnvironment env = HotSyncFixture::environment();
        env.insert(s("XDG_PICTURES_DIR"), home(s("Pictures")));
        env.insert(s("XDG_MUSIC_DIR"), home(s("Music")));
        env.insert(s("XDG_VIDEOS_DIR"), home(s("Videos")));
        return env;
    }
    // The path is appended as it stands and so must begin with a slash.
    QString card(const QString &path) const { return mHandheld + s("/Cards/1/SIMCARD") + path; }
    QString userFolder() const { return home(s("Documents/Palm/Users/")) + handheldUserName(); }
    QString track(const char *name) const { return home(s("Music/Albums/")) + s(name); }
    // The music conduit's settings live in the handheld user's record.
    void setMusicSettings(const QVariantMap &musicSettings)
    {
        // The nested list and map come out as copies, so the changed user has to go back into the
        // list and the list into the settings. At least one user must exist, which is why the test
        // calls this after its first sync.
        QVariantMap values = settings();
        QVariantList users = values.value(s("User List")).toList();
        ASSERT_FALSE(users.isEmpty());
        QVariantMap user = users.first().toMap();
        user.insert(s("com.kestrix.corvane.palmos.iTunesConduit"), musicSettings);
        users[0] = user;
        writeSettings({{s("User List"), users}});
    }
    // Adds to the simulator's profile and fills its card. Features already in the profile are
    // kept, as the two new ones are appended; a profile that cannot be read counts as an empty
    // one.
    void setUpHandheld()
    {
        const QString profile = mHandheld + s("/profile.plist");
        auto read = Kx::readPropertyListFile(profile);
        QVariantMap map = read ? read->toMap() : QVariantMap();
        QVariantList features = map.value(s("features")).toList();
        features << QVariantMap{{s("creator"), s("psys")}, {s("number"), 20}, {s("value"), qint64(0x50616C6D)}} // 'Palm'
                 << QVariantMap{{s("creator"), s("psys")}, {s("number"), 21}, {s("value"), qint64(0x54756E58)}}; // 'TunX'
        map.insert(s("features"), features);
        QVariantMap application = map.value(s("application")).toMap();
        application.insert(s("installed"), true);
        map.insert(s("application"), application);
        ASSERT_TRUE(Kx::writePropertyListFile(profile, map, Kx::PropertyListFormat::Xml));
        ASSERT_TRUE(putFile(card(s("/DCIM/Harbour.jpg")), mCardPhoto));
        ASSERT_TRUE(putFile(card(s("/DCIM/Trip/clip.3gp")), mClip));
    }

    QByteArray mCardPhoto = image("jpeg", qRgb(40, 120, 200));
    QByteArray mFjord = image("jpeg", qRgb(10, 60, 90));
    QByteArray mMap = image("png", qRgb(200, 180, 20));
    // 70004 bytes, more than a 16-bit length can express (65535), with an ending unlike the rest,
    // so a copy cut short or wrongly joined compares unequal.
    QByteArray mClip = QByteArray(70000, 'c') + "clip";
};

} // namespace

TEST_F(MediaLibrariesHotSync, albumsArePicturesFoldersAndPlaylistsTheMusicFoldersFiles)
{
    // Pictures: an album of two photos, the album for the card's photos
    // and the one for its videos.
    ASSERT_TRUE(putFile(home(s("Pictures/Trips/Norway/Fjord.jpg")), mFjord));
    ASSERT_TRUE(putFile(home(s("Pictures/Trips/Norway/Map.png")), mMap));
    // Both import albums are empty folders at first; the conduit settings below refer to them by
    // the ID computed from their path.
    ASSERT_TRUE(QDir().mkpath(home(s("Pictures/From Handheld"))));
    ASSERT_TRUE(QDir().mkpath(home(s("Pictures/Clips"))));
    // Music: four tracks in two playlists, a fifth only in an unchosen one.
    for (const char *name : {"01 One.mp3", "02 Two.mp3", "03 Three.mp3", "04 Four.mp3", "05 Five.mp3"})
        ASSERT_TRUE(putFile(track(name), QByteArray(3000, 'm') + name));
    // One relative entry, one absolute path, a stream and a file that does not exist. Relative
    // entries start at the playlist's own folder: ../Albums from Music/Playlists is Music/Albums.
    // Tracks 01 and 02 are the ones expected on the card.
    ASSERT_TRUE(putFile(home(s("Music/Playlists/Road Trip.m3u")),
                        "#EXTM3U\n#EXTINF:1,One\n../Albums/01 One.mp3\n" + QFile::encodeName(track("02 Two.mp3")) +
                            "\nhttp://radio.invalid/stream\n../Albums/Missing.mp3\n"));
    // The same mix in XSPF, where locations are URLs: an absolute file URL and a relative one,
    // with the space in the file name written as %20.
    ASSERT_TRUE(putFile(home(s("Music/Evening.xspf")),
                        "<?xml version=\"1.0\"?>\n<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">"
                        "<title>Evening</title><trackList><track><location>" +
                            QUrl::fromLocalFile(track("03 Three.mp3")).toEncoded() +
                            "</location></track><track><location>Albums/04%20Four.mp3</location></track>"
                            "</trackList></playlist>\n"));
    // This playlist is left out of the music settings, so track 05 must not reach the card.
    ASSERT_TRUE(putFile(home(s("Music/Unchosen.m3u8")), "Albums/05 Five.mp3\n"));
    setUpHandheld();

    const QString conduitSettings = userFolder() + s("/Conduit Settings/");
    QDir().mkpath(conduitSettings);
    const int norway = Kx::albumIDForRelativePath(s("Trips/Norway"));
    // Pins the ID to a fixed number. The settings below use the same function, so without this a
    // change in how IDs are computed could go unnoticed here, though it would no longer match IDs
    // stored earlier.
    ASSERT_EQ(norway, 444988114);
    ASSERT_TRUE(Kx::writePropertyListFile(conduitSettings + s("Kestrix Photos Conduit Settings.plist"),
                                          QVariantMap{{s("Download photos from handheld"), 1},
                                                      {s("Sync Option"), 0},
                                                      {s("Album ID"), Kx::albumIDForRelativePath(s("From Handheld"))},
                                                      {s("Download photos to handheld"), 1},
                                                      {s("Albums to download"), QVariantList{norway}},
                                                      {s("Download Destination"), 1}},
                                          Kx::PropertyListFormat::Xml));
    // With _deleteAfterImport set the sync removes the clip from the card, the case for which
    // SetUp clears mExpectApplicationQuits.
    ASSERT_TRUE(Kx::writePropertyListFile(conduitSettings + s("Kestrix Video Conduit Settings.plist"),
                                          QVariantMap{{s("_import"), true},
                                                      {s("_importDestination"), 0},
                                                      {s("_importToAlbumID"), Kx::albumIDForRelativePath(s("Clips"))},
                                                      {s("_deleteAfterImport"), true}},
                                          Kx::PropertyListFormat::Xml));

    startMonitor();
    // The first sync makes the handheld user whose record the music
    // settings go into.
    const HotSyncTest::Session first = sync();
    // Printed before the assertion, which would end the test and lose the simulator's messages.
    std::fputs(mSimulatorErrors.constData(), stderr);
    ASSERT_EQ(first.exitCode, 0);
    const QString firstLog = HotSyncTest::readUtf16(userFolder() + s("/Sync Log"));
    // The imported photo need only be non-empty and lie in the chosen album, not at the top of
    // Pictures. The clip and the two installed photos must match byte for byte.
    EXPECT_TRUE(readFile(home(s("Pictures/From Handheld/Harbour.jpg"))).size() > 0) << qPrintable(firstLog);
    EXPECT_FALSE(QFileInfo::exists(home(s("Pictures/Harbour.jpg")))) << qPrintable(firstLog);
    EXPECT_EQ(readFile(home(s("Pictures/Clips/clip.3gp"))), mClip) << qPrintable(firstLog);
    EXPECT_EQ(readFile(card(s("/DCIM/Kestrix/Fjord.jpg"))), mFjord) << qPrintable(firstLog);
    EXPECT_EQ(readFile(card(s("/DCIM/Kestrix/Map.png"))), mMap) << qPrintable(firstLog);
    EXPECT_TRUE(firstLog.contains(s("Installed \"Fjord.jpg\" on card"))) << qPrintable(firstLog);

    // The setting is a string holding a bracketed list of two playlist IDs, one written out and
    // one computed from the path relative to Music. Tracks 01 and 02 are expected too, so the
    // written one has to stay the ID of Playlists/Road Trip.m3u.
    setMusicSettings({{s("Playlists"), s("(\n    2543706F8EC634B4,\n    %1\n)")
                                           .arg(Kx::playlistIDForRelativePath(s("Evening.xspf")))},
                      {s("Free space to leave"), 0}});
    // Removed so that the log read next holds the second sync alone.
    QFile::remove(userFolder() + s("/Sync Log"));
    const HotSyncTest::Session second = sync();
    std::fputs(mSimulatorErrors.constData(), stderr);
    ASSERT_EQ(second.exitCode, 0);
    const QString log = HotSyncTest::readUtf16(userFolder() + s("/Sync Log"));
    for (const char *name : {"01 One.mp3", "02 Two.mp3", "03 Three.mp3", "04 Four.mp3"})
        EXPECT_EQ(readFile(card(s("/AUDIO/") + s(name))), readFile(track(name))) << name << qPrintable(log);
    // Sorted because the lists are compared in order. The exact match also rules out track 05 and
    // anything made from the stream or the missing file.
    QStringList onCard = QDir(card(s("/AUDIO"))).entryList(QDir::Files);
    onCard.sort();
    EXPECT_EQ(onCard, (QStringList{s("01 One.mp3"), s("02 Two.mp3"), s("03 Three.mp3"), s("04 Four.mp3")}));
    EXPECT_TRUE(log.contains(s("Installed file \"01 One.mp3\"."))) << qPrintable(log);
    for (const char *missing : {"iTunes is not installed", "iPhoto is required", "could not find iPhoto",
                                "error occurred while importing"})
        EXPECT_FALSE((firstLog + log).contains(s(missing))) << missing << qPrintable(firstLog + log);
    for (const QString &text : {firstLog, log}) {
        // Trimmed first, since a trailing newline would make the last section empty: "a\nb\n"
        // gives "b". Success must be the log's closing line, not just appear somewhere in it.
        const QString last = text.trimmed().section(QLatin1Char('\n'), -1);
        EXPECT_TRUE(last.contains(s("Sync completed successfully"))) << qPrintable(text);
    }
    // Reading the libraries changed nothing in either folder.
    EXPECT_EQ(QDir(home(s("Music"))).entryList(QDir::Files), (QStringList{s("Evening.xspf"), s("Unchosen.m3u8")}));
}
