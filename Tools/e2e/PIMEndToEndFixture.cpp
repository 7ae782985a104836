/*
 * Runs one conduit through whole syncs against a handheld database copied from the test data.
 * SetUp places the database, links the conduits and starts the monitor, after which sync() runs a
 * session and returns its requests. The two sides are then inspected separately:
 * handheldDatabase() reads the handheld's file, while dump() and seed() reach the truth through
 * the sync tool.
 */
#include "PIMEndToEndFixture.h"

#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QFileInfo>

using HotSyncTest::stageDir;

namespace {

QString stagedConduit(const QString &bundle)
{
    return stageDir() + QStringLiteral("/share/Palm HotSync/Conduits/") + bundle;
}

} // namespace

PIMEndToEndFixture::PIMEndToEndFixture(QString conduitBundle, QString databaseFile, QString handheldFile)
    : mConduitBundle(std::move(conduitBundle)), mDatabaseFile(std::move(databaseFile)),
      mHandheldFile(handheldFile.isEmpty() ? QFileInfo(mDatabaseFile).fileName() : std::move(handheldFile))
{
}

void PIMEndToEndFixture::SetUp()
{
    if (!QFileInfo(stagedConduit(mConduitBundle)).isDir())
        GTEST_SKIP() << qPrintable(mConduitBundle) << " is not staged";
    HotSyncFixture::SetUp();
    if (HasFatalFailure())
        return;
    const QString onHandheld = mHandheld + QStringLiteral("/RAM/") + mHandheldFile;
    // QFile::copy does not overwrite, so an existing database has to go first.
    QFile::remove(onHandheld);
    ASSERT_TRUE(QFile::copy(Kx::Test::testDataDir() + QLatin1Char('/') + mDatabaseFile, onHandheld));
    // The copy takes over the source's permissions, which may be read-only, and the sync must be
    // able to write to it.
    QFile::setPermissions(onHandheld, QFile::ReadOwner | QFile::WriteOwner);
    writeSettings({{QStringLiteral("Logging"), true}});
    linkStagedShare();
    for (const QString &bundle :
         {QStringLiteral("Safestow Conduit.plugin"), QStringLiteral("Handover Conduit.plugin"), mConduitBundle}) {
        // The two companion conduits are optional; the one under test was checked at the top.
        if (QFileInfo(stagedConduit(bundle)).isDir()) {
            ASSERT_TRUE(linkStagedConduit(bundle)) << qPrintable(bundle);
        }
    }
    // Started last, with settings and conduits in place.
    startMonitor();
}

QStringList PIMEndToEndFixture::sync()
{
    const HotSyncTest::Session session = HotSyncFixture::sync();
    EXPECT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();
    return session.requests();
}

HotSyncTest::DumpedRecords PIMEndToEndFixture::dump() const
{
    return HotSyncTest::parseDump(syncTool({QStringLiteral("dump")}));
}

std::optional<TestDatabaseFile> PIMEndToEndFixture::handheldDatabase() const
{
    return TestDatabaseFile::read(mHandheld + QStringLiteral("/RAM/") + mHandheldFile);
}

void PIMEndToEndFixture::seed(const QVariantMap &records)
{
    const QString seedFile = home(QStringLiteral("seed.plist"));
    ASSERT_TRUE(Kx::writePropertyListFile(seedFile, records, Kx::PropertyListFormat::Xml));
    syncTool({QStringLiteral("seed"), seedFile});
}

// Checks both the requests and the file, so a change shows even if no listed write request was
// seen.
void PIMEndToEndFixture::expectLeftAsItWas(const TestDatabaseFile &before, const QStringList &requests) const
{
    // WriteAppBlock, WriteSortBlock, WriteRecord, DeleteRecord,
    // CleanUpDatabase, ResetSyncFlags.
    for (const char *write : {"0x1c", "0x1e", "0x21", "0x22", "0x26", "0x27"})
        EXPECT_FALSE(requests.contains(QLatin1String(write))) << write;
    const std::optional<TestDatabaseFile> after = handheldDatabase();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->modificationNumber, before.modificationNumber);
    EXPECT_EQ(after->modificationDate, before.modificationDate);
}

// The dump puts text values in quotes, so the title is compared with quotes added. The first match
// wins; no match gives an empty string.
QString PIMEndToEndFixture::idOfCalendar(const HotSyncTest::DumpedRecords &records, const QString &title)
{
    for (const auto &calendar : HotSyncTest::ofEntity(records, QStringLiteral("com.apple.calendars.Calendar"))) {
        if (calendar.value(QStringLiteral("title")) == QLatin1Char('"') + title + QLatin1Char('"'))
            return calendar.value(QStringLiteral("id"));
    }
    return QString();
}
