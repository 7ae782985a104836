// Whole HotSyncs with the staged programs: handheld-sim, a Tungsten with
// the suite's handheld application and a card holding a photo and a video,
// syncs through Corvane Monitor and Conduitor with the photos and video
// conduits.

#include "HotSyncFixture.h"
#include "PropertyList.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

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

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class MediaHotSync : public HotSyncTest::HotSyncFixture
{
protected:
    void SetUp() override
    {
        HotSyncFixture::SetUp();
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
        env.insert(QStringLiteral("XDG_PICTURES_DIR"), home(QStringLiteral("Pictures")));
        env.insert(QStringLiteral("XDG_VIDEOS_DIR"), home(QStringLiteral("Videos")));
        return env;
    }
    QString card(const QString &path) const { return mHandheld + QStringLiteral("/Cards/1/SIMCARD") + path; }
    QString userFolder() const { return home(QStringLiteral("Documents/Palm/Users/")) + handheldUserName(); }
    void setUpHandheld()
    {
        const QString profile = mHandheld + QStringLiteral("/profile.plist");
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
        ASSERT_TRUE(writeFile(card(QStringLiteral("/DCIM/Harbour.jpg")), mPhoto));
        ASSERT_TRUE(writeFile(card(QStringLiteral("/DCIM/Trip/clip.3gp")), mClip));
        const QString settings = userFolder() + QStringLiteral("/Conduit Settings/");
        QDir().mkpath(settings);
        ASSERT_TRUE(Kx::writePropertyListFile(settings + QStringLiteral("Kestrix Photos Conduit Settings.plist"),
                                              QVariantMap{{QStringLiteral("Download photos from handheld"), 1},
                                                          {QStringLiteral("Sync Option"), 1},
                                                          {QStringLiteral("Folder Path"), QString()}},
                                              Kx::PropertyListFormat::Xml));
        ASSERT_TRUE(Kx::writePropertyListFile(settings + QStringLiteral("Kestrix Video Conduit Settings.plist"),
                                              QVariantMap{{QStringLiteral("_import"), true},
                                                          {QStringLiteral("_importDestination"), 1},
                                                          {QStringLiteral("_importToFolderPath"), QStringLiteral("~/Videos")},
                                                          {QStringLiteral("_deleteAfterImport"), true}},
                                              Kx::PropertyListFormat::Xml));
    }
    QByteArray mPhoto = jpeg();
    QByteArray mClip = QByteArray(70000, 'c') + "clip";
};

} // namespace

TEST_F(MediaHotSync, photoAndVideoReachTheirFoldersOnceAndTheVideoLeavesTheCard)
{
    startMonitor();
    const HotSyncTest::Session first = sync();
    std::fputs(mSimulatorErrors.constData(), stderr);
    ASSERT_EQ(first.exitCode, 0);
    const QString log = HotSyncTest::readUtf16(userFolder() + QStringLiteral("/Sync Log"));

    const QByteArray photo = readFile(home(QStringLiteral("Pictures/Harbour.jpg")));
    EXPECT_FALSE(photo.isEmpty()) << qPrintable(log);
    EXPECT_EQ(readFile(home(QStringLiteral("Videos/clip.3gp"))), mClip) << qPrintable(log);
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/DCIM/Trip/clip.3gp"))));
    EXPECT_TRUE(readFile(userFolder() + QStringLiteral("/Kestrix Video/Downloaded Videos Info.plist")).contains("clip.3gp"));

    // A second sync of the same card copies nothing again.
    QFile::remove(home(QStringLiteral("Pictures/Harbour.jpg")));
    const HotSyncTest::Session second = sync();
    ASSERT_EQ(second.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(home(QStringLiteral("Pictures/Harbour.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(home(QStringLiteral("Videos/clip_1.3gp"))));
}

TEST_F(MediaHotSync, aFailedCardReadKeepsTheVideoOnTheCard)
{
    startMonitor();
    const HotSyncTest::Session session = sync({QStringLiteral("--fail"), QStringLiteral("0x47=0x2A0A")});
    ASSERT_EQ(session.exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(home(QStringLiteral("Videos/clip.3gp"))));
    EXPECT_TRUE(QFileInfo::exists(card(QStringLiteral("/DCIM/Trip/clip.3gp"))));
}
