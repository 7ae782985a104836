/*
 * Builds and inspects small JPEG files, and sets up one handheld user with a fake monitor for the
 * photo importer tests. SetUp() readies the user and an empty download folder, the test scripts
 * and starts the monitor, and TearDown() releases the shared managers before stopping it.
 */
#include "PhotoTestSupport.h"

#include "ExpManager.h"
#include "KxEncodingUtilities.h"
#include "LogManager.h"
#include "SyncManager.h"
#include "TestEnvironment.h"
#include "UserManager.h"
#include "VFSManager.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

QByteArray makeJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // At the default 16 x 12 the channels peak at 240, 220 and 208; in larger images they
        // wrap, as qRgb() keeps eight bits of each.
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 16, y * 20, (x + y) * 8));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

QByteArray imageDataOf(const QByteArray &jpeg)
{
    // Walk the marker segments up to the start of scan.
    qsizetype at = 2;
    // Offset 2 skips the start-of-image marker. Each step needs four bytes, two for the marker and
    // two for the length.
    while (at + 4 <= jpeg.size()) {
        if (uchar(jpeg[at]) != 0xFF)
            return {};
        const uchar marker = uchar(jpeg[at + 1]);
        if (marker == 0xDA)
            return jpeg.mid(at);
        const uint16_t length = qFromBigEndian<quint16>(jpeg.constData() + at + 2);
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // puts the next at 2 + 2 + 16 = 20.
        at += 2 + length;
    }
    return {};
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed assertion returns from this helper only; the calling test runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

uint32_t macTime(const QDateTime &local)
{
    const QDateTime epoch(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC);
    // Relabels the wall-clock time as UTC so that no zone offset enters: 1904-01-02 00:00 gives
    // 86400 in any zone.
    const QDateTime asUtc(local.date(), local.time(), Qt::UTC);
    return static_cast<uint32_t>(epoch.secsTo(asUtc));
}

PhotoImporterTest::PhotoImporterTest()
    : mIdentity(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.conduitor"), QStringLiteral("Test")))
{
}

void PhotoImporterTest::SetUp()
{
    ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
    // Run together in one process, the tests share the user.
    QString existing;
    if (UserManager::defaultManager()->copyUserDirectoryString(0, &existing) != 0) {
        ASSERT_EQ(UserManager::defaultManager()->addUser(QStringLiteral("Ada")), 0);
    }
    monitor.setServesCardFolders(true);
    destination = Kx::Test::homeDir() + QStringLiteral("/Downloaded");
    QDir(destination).removeRecursively();
    QDir().mkpath(destination);
}

void PhotoImporterTest::TearDown()
{
    ExpManager::releaseManager();
    VFSManager::releaseManager();
    SyncManager::releaseManager();
    KxEncodingUtilities::destroySharedUtilities();
    monitor.stop();
}

// The array type takes just four-character literals with their terminator, checked at compile
// time.
void PhotoImporterTest::setDevice(const char (&company)[5], const char (&device)[5])
{
    monitor.setFeature(fourCharCode("psys"), 20, fourCharCode(company));
    monitor.setFeature(fourCharCode("psys"), 21, fourCharCode(device));
}

QString PhotoImporterTest::userFolder() const
{
    QString path;
    UserManager::defaultManager()->copyUserDirectoryString(0, &path);
    return path;
}

QStringList PhotoImporterTest::syncLog() const
{
    QString path;
    if (UserManager::defaultManager()->copyPathToLogString(0, &path) != 0)
        return {};
    const QByteArray bytes = readFile(path);
    // With fewer than two bytes the length below would be -1, which fromUtf16() takes as "read up
    // to a terminator". Otherwise the first 16-bit unit is skipped: 10 bytes give 4 characters.
    if (bytes.size() < 2)
        return {};
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()) + 1, bytes.size() / 2 - 1);
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
