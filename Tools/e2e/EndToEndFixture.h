#pragma once

// The whole-sync fixture of the backup and install conduits: the shared
// HotSync fixture with the staged share folder, the debug log, and what the
// tests look at in the handheld's and the user's backups.

#include "HotSyncFixture.h"
#include "PropertyList.h"
#include "TestDatabaseFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QtEndian>

#include <gtest/gtest.h>

#include <optional>

namespace EndToEnd {

using namespace std::chrono_literals;

using HotSyncTest::listeningOn;
using HotSyncTest::readUtf16;
using HotSyncTest::Session;
using HotSyncTest::stageDir;
using HotSyncTest::waitFor;

class EndToEndSync : public HotSyncTest::HotSyncFixture
{
protected:
    void SetUp() override
    {
        HotSyncFixture::SetUp();
        if (HasFatalFailure())
            return;
        writeSettings({{QStringLiteral("Logging"), true}});
        linkLocalData();
    }

    // The staged share folder, but for the global conduit folder, which
    // holds the backup and install conduits only: the others (the phone-log
    // conduits make databases and log warnings on a stock handheld) have
    // tests of their own.
    void linkLocalData()
    {
        linkStagedShare();
        for (const char *bundle : {"Safestow Conduit.plugin", "Handover Conduit.plugin"})
            addStagedConduit(QLatin1String(bundle));
    }

    // Lets the syncs of this test run one more of the staged conduits.
    void addStagedConduit(const QString &bundle)
    {
        if (QFileInfo(stageDir() + QStringLiteral("/share/Palm HotSync/Conduits/") + bundle).isDir()) {
            ASSERT_TRUE(linkStagedConduit(bundle)) << qPrintable(bundle);
        }
    }

    QString debugLog() const { return home(QStringLiteral(".local/state/Logs/CorvaneLog.txt")); }

    QString syncLogOf(const QString &user) const
    {
        return readUtf16(home(QStringLiteral("Documents/Palm/Users/%1/Sync Log").arg(user)));
    }

    QString debugLogText() const
    {
        QFile file(debugLog());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString userFolder(const QString &path = {}) const
    {
        const QString folder = home(QStringLiteral("Documents/Palm/Users/") + handheldUserName());
        return path.isEmpty() ? folder : folder + QLatin1Char('/') + path;
    }
    QString backupsFolder() const { return userFolder(QStringLiteral("Backups")); }

    // What a backup of the database is called in "Backups".
    static QString backupFileName(const TestDatabaseFile &database)
    {
        QString name = QString::fromLatin1(database.name) +
                       (database.isResourceDatabase() ? QStringLiteral(".prc") : QStringLiteral(".pdb"));
        name.replace(QLatin1Char(':'), QLatin1Char('_'));
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        return name;
    }

    // The handheld's RAM databases, by the name of their backup file.
    QMap<QString, TestDatabaseFile> ramDatabases() const
    {
        QMap<QString, TestDatabaseFile> databases;
        for (const QFileInfo &file : QDir(mHandheld + QStringLiteral("/RAM")).entryInfoList(QDir::Files)) {
            const std::optional<TestDatabaseFile> database = TestDatabaseFile::read(file.filePath());
            EXPECT_TRUE(database) << "the simulator's " << qPrintable(file.fileName()) << " does not read";
            if (database)
                databases.insert(backupFileName(*database), *database);
        }
        return databases;
    }

    // Every file directly in "Backups" (hidden ones too), with its bytes.
    QMap<QString, QByteArray> backupFiles() const
    {
        QMap<QString, QByteArray> files;
        for (const QFileInfo &info :
             QDir(backupsFolder()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            QFile file(info.filePath());
            files.insert(info.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
        return files;
    }

    // The sync log of the latest sync only.
    QString latestSyncLog() const
    {
        const QString log = syncLogOf(handheldUserName());
        const qsizetype start = log.lastIndexOf(QLatin1String("Sync starting at "));
        return start < 0 ? QString() : log.mid(start);
    }

    // Changes a RAM database on the handheld the way an application would:
    // a later modification date and number, and with `record` set, the
    // first byte of that record's data.
    void changeHandheldDatabase(const QString &fileName, std::optional<int> record = std::nullopt)
    {
        const QString path = mHandheld + QStringLiteral("/RAM/") + fileName;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << qPrintable(path);
        QByteArray bytes = file.readAll();
        ASSERT_GE(bytes.size(), 78);
        const auto bump = [&](int at, quint32 by) {
            qToBigEndian(qFromBigEndian<quint32>(bytes.constData() + at) + by, bytes.data() + at);
        };
        bump(40, 3600); // modification date
        bump(48, 1);    // modification number
        if (record) {
            const int entry = 78 + 8 * *record;
            ASSERT_LT(*record, int(qFromBigEndian<quint16>(bytes.constData() + 76)));
            const quint32 offset = qFromBigEndian<quint32>(bytes.constData() + entry);
            ASSERT_LT(qsizetype(offset), bytes.size());
            bytes[offset] = char(bytes.at(offset) ^ 0x20);
        }
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
};

constexpr const char *kReadUserInfo = "0x10";
constexpr const char *kWriteUserInfo = "0x11";
constexpr const char *kEndOfSync = "0x2f";

} // namespace EndToEnd
