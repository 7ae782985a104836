// A whole HotSync with the staged programs whose only conduit runs the
// photo importer: handheld-sim says it is a Tungsten ('Palm'/'D050') and
// keeps a photo on its card; the importer downloads it with removal on.

#include "HotSyncFixture.h"
#include "KxExifData.h"
#include "PropertyList.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Checks the photo importer from the outside, by the files a sync leaves behind. Each test marks
// the simulated handheld as a Tungsten, puts a generated JPEG on its card, starts the monitor and
// runs one sync; the conduit linked in by SetUp does the work. The first test then compares the
// downloaded file with the original, and the second reads the Sync Log for the listing. The
// profile, the card and the mode have to be ready before the monitor and the sync start.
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

// A file that cannot be opened reads as empty, so callers check for emptiness before they compare
// contents.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// From the first start-of-scan marker on: what an export leaves alone.
QByteArray imageData(const QByteArray &bytes)
{
    // A JPEG opens with a two-byte start marker that has no length, so the walk begins behind it.
    qsizetype at = 2;
    // Four bytes must remain, two for the marker and two for the length, so the reads below stay
    // inside the array.
    while (at + 4 <= bytes.size() && uchar(bytes[at]) == 0xFF) {
        if (uchar(bytes[at + 1]) == 0xDA)
            return bytes.mid(at);
        // The big-endian length counts its own two bytes but not the marker. A segment FF E0 00 10
        // at offset 2 has length 16, so the next marker is at 2 + 2 + 16 = 20.
        at += 2 + qFromBigEndian<quint16>(bytes.constData() + at + 2);
    }
    return {};
}

class PhotosHotSync : public HotSyncTest::HotSyncFixture
{
protected:
    void SetUp() override
    {
        HotSyncFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so this one has to
        // stop by itself.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QFile::link(HotSyncTest::stageDir() + QStringLiteral("/lib/corvane-tests/PhotoImportTestConduit.bundle"),
                                home(QStringLiteral("local-data/Palm HotSync/Conduits/PhotoImportTestConduit.bundle"))));
        writeSettings({});
        // The main application outlives a sync that removes a card file.
        mExpectApplicationQuits = false;
    }
    QString card(const QString &path) const { return mHandheld + QStringLiteral("/Cards/1/SIMCARD") + path; }
    QString userFolder() const
    {
        // The folder is named after the first user in the list, so this is of use only once a sync
        // has added one; before that it returns an empty string.
        const QVariantList users = userList();
        if (users.isEmpty())
            return {};
        return home(QStringLiteral("Documents/Palm/Users/")) +
               users.first().toMap().value(QStringLiteral("Username")).toString();
    }
    QProcessEnvironment environment() const override
    {
        QProcessEnvironment env = HotSyncFixture::environment();
        if (!mMode.isEmpty())
            env.insert(QStringLiteral("PHOTO_IMPORT_TEST_MODE"), mMode);
        return env;
    }
    // Empty leaves the variable unset, and the conduit downloads. Set it before startMonitor(),
    // because a process that is already running does not see a later change.
    QString mMode;
    void markAsTungsten(bool withMediaApplication = false)
    {
        const QString profile = mHandheld + QStringLiteral("/profile.plist");
        // The profile is read, extended and written back, so the entries it already has survive.
        auto read = Kx::readPropertyListFile(profile);
        QVariantMap map = read ? read->toMap() : QVariantMap();
        QVariantList features = map.value(QStringLiteral("features")).toList();
        // Each value packs four ASCII characters with the first in the highest byte: 0x44, 0x30,
        // 0x35, 0x30 are D, 0, 5, 0.
        features << QVariantMap{{QStringLiteral("creator"), QStringLiteral("psys")}, {QStringLiteral("number"), 20},
                                {QStringLiteral("value"), qint64(0x50616C6D)}} // 'Palm'
                 << QVariantMap{{QStringLiteral("creator"), QStringLiteral("psys")}, {QStringLiteral("number"), 21},
                                {QStringLiteral("value"), qint64(0x44303530)}}; // 'D050'
        map.insert(QStringLiteral("features"), features);
        if (withMediaApplication) {
            // toMap() gives a copy, so the changed map has to be inserted again to take effect.
            QVariantMap application = map.value(QStringLiteral("application")).toMap();
            application.insert(QStringLiteral("syncMedia"), true);
            map.insert(QStringLiteral("application"), application);
        }
        ASSERT_TRUE(Kx::writePropertyListFile(profile, map, Kx::PropertyListFormat::Xml));
    }
};

} // namespace

TEST_F(PhotosHotSync, cardPhotoLandsDatedWithItsImageDataAndLeavesTheHandheld)
{
    markAsTungsten();
    const QByteArray original = jpeg();
    // Two empty results would compare equal further down, so the generated photo must be shown to
    // have image data first.
    ASSERT_FALSE(imageData(original).isEmpty());
    QDir().mkpath(card(QStringLiteral("/DCIM")));
    {
        // The enclosing block closes the file, which flushes it to disk before the handheld is
        // started.
        QFile photo(card(QStringLiteral("/DCIM/Photo_001.jpg")));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
        photo.write(original);
    }
    startMonitor();
    const HotSyncTest::Session session = sync();
    // Printed ahead of the ASSERT, so the simulator's output is there even when the test stops on
    // the next line.
    std::fputs(mSimulatorErrors.constData(), stderr);
    ASSERT_EQ(session.exitCode, 0);

    const QString downloaded = userFolder() + QStringLiteral("/Photos/Photo_001.jpg");
    const QByteArray written = readFile(downloaded);
    ASSERT_FALSE(written.isEmpty()) << qPrintable(downloaded);
    // Only the part from the scan on is compared, since the headers may differ once a date has
    // been added.
    EXPECT_EQ(imageData(written), imageData(original));
    KxExifData exif;
    exif.updateFromFilePath(downloaded);
    QString date;
    // If no item has this name, date stays empty and the pattern below fails.
    for (int i = 0; i < exif.getNumItems(); ++i) {
        if (exif.getExifItem(i).name() == QStringLiteral("Original Date/Time"))
            date = exif.getExifItem(i).dataAsString();
    }
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}:\\d\\d:\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(date).hasMatch())
        << qPrintable(date);
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/DCIM/Photo_001.jpg"))));
    EXPECT_TRUE(QFileInfo::exists(userFolder() + QStringLiteral("/Kestrix Photos/Downloaded Photos Info.plist")));
}

TEST_F(PhotosHotSync, mediaApplicationListsTheCardsAlbumPhoto)
{
    markAsTungsten(true);
    mMode = QStringLiteral("media");
    // The folder below DCIM serves as the album, which is why the log line expected below begins
    // with "Vacation\".
    QDir().mkpath(card(QStringLiteral("/DCIM/Vacation")));
    {
        QFile photo(card(QStringLiteral("/DCIM/Vacation/IMG_0001.jpg")));
        ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
        photo.write(jpeg());
    }
    startMonitor();
    const HotSyncTest::Session session = sync();
    std::fputs(mSimulatorErrors.constData(), stderr);
    ASSERT_EQ(session.exitCode, 0);
    const QString log = HotSyncTest::readUtf16(userFolder() + QStringLiteral("/Sync Log"));
    EXPECT_TRUE(log.contains(QStringLiteral("Photo Import Test: listed Vacation\\IMG_0001.jpg"))) << qPrintable(log);
    // 0x0 also proves that the media call was made, as the conduit logs 0xffffffff when its
    // importer cannot make it.
    EXPECT_TRUE(log.contains(QStringLiteral("Photo Import Test: media listing 0x0"))) << qPrintable(log);
    // The collection file was read and removed; the photo stays.
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/DCIM/card.db"))));
    EXPECT_TRUE(QFileInfo::exists(card(QStringLiteral("/DCIM/Vacation/IMG_0001.jpg"))));
}
