#pragma once

#include "Bundle.h"
#include "FakeMonitor.h"
#include "KxPercentDoneReceiver.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// A small real JPEG image (with an Exif block when `withExif`).
QByteArray makeJpeg(int width = 16, int height = 12);
// The bytes of a JPEG file from its first start-of-scan marker on: the
// image data an export must leave alone. Empty when there is none.
QByteArray imageDataOf(const QByteArray &jpeg);
QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);
// Seconds since 1904 in local time, as the handheld keeps its times.
uint32_t macTime(const QDateTime &local);

// Records what an importer reports.
class RecordingProgress : public KxPercentDoneReceiver
{
public:
    void setPercentDone(float fraction) override { fractions << fraction; }
    void setPercentDone(float fraction, const QString &text) override
    {
        fractions << fraction;
        texts << text;
    }
    QList<float> fractions;
    QStringList texts;
};

// A conduit-host process with one handheld user, "Ada", against the fake
// monitor; each test scripts the monitor and then calls start().
class PhotoImporterTest : public ::testing::Test
{
protected:
    PhotoImporterTest();
    void SetUp() override;
    void TearDown() override;
    void start() { ASSERT_TRUE(monitor.start()) << qPrintable(monitor.errorString()); }
    // The handheld's company and device features.
    void setDevice(const char (&company)[5], const char (&device)[5]);
    QString userFolder() const;
    QStringList syncLog() const;

    Kx::ScopedMainBundle mIdentity;
    FakeMonitor monitor;
    QString destination; // an empty download folder
};
