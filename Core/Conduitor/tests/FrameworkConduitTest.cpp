// Real conduits through the conduit framework: installed into the global
// conduit folder, found, ordered, run and logged by a whole sync.

#include "ConduitorFixture.h"

#include "FrameworkConduitCatalog.h"
#include "UserManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

// Installs two built conduit bundles into the global conduit folder and lets a whole sync find and
// run them through FrameworkConduitCatalog instead of the scripted fixture conduits. SetUp makes
// the desktop user with the handheld's ID, copies the bundles and sets the catalog, all before
// runSync creates the server. The tests then read the outcome from the sync log, the handheld's
// log and what the main application was told.
constexpr uint32_t kHandheldID = 4242;
const char kTestConduitFile[] = "Conduitor Test Conduit.bundle";

// Stops at the first failure and leaves what was copied so far. QFile::copy doesn't overwrite, so
// a file already present in the target makes the copy fail.
bool copyFolder(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The path below `from` is kept: Contents/x in the source bundle becomes Contents/x in the
        // target.
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(source, target))
            return false;
    }
    return true;
}

class FrameworkConduitTest : public ConduitorTest
{
protected:
    void SetUp() override
    {
        ConduitorTest::SetUp();
        ASSERT_TRUE(mainApp.start());
        UserManager *users = UserManager::defaultManager();
        ASSERT_EQ(users->addUser(QStringLiteral("Ada Lovelace")), 0);
        ASSERT_EQ(users->setuserID(QStringLiteral("Ada Lovelace"), kHandheldID), 0);
        ASSERT_EQ(users->copyPathToGlobalConduitsDirectoryString(&mGlobalConduits), 0);
        // A failed ASSERT returns from SetUp, so no bundle is copied into a folder outside the
        // test's own data directory.
        ASSERT_TRUE(mGlobalConduits.startsWith(QString::fromLocal8Bit(qgetenv("CORVANE_LOCAL_DATA_DIR"))))
            << qPrintable(mGlobalConduits);
        ASSERT_TRUE(copyFolder(QStringLiteral(CONDUITOR_TEST_CONDUIT),
                               mGlobalConduits + QLatin1Char('/') + QLatin1String(kTestConduitFile)));
        ASSERT_TRUE(copyFolder(QStringLiteral(CFW_COCOA_CONDUIT),
                               mGlobalConduits + QLatin1Char('/') + QFileInfo(QStringLiteral(CFW_COCOA_CONDUIT)).fileName()));
        catalog = std::make_unique<FrameworkConduitCatalog>();
    }
    void TearDown() override
    {
        ConduitorTest::TearDown();
        QDir(mGlobalConduits).removeRecursively();
    }

    QString mGlobalConduits;
};

TEST_F(FrameworkConduitTest, installedConduitsRunByPriorityAndTheirResultsAreLogged)
{
    runSync();

    const QStringList syncLog = log->syncLog();
    // Priority 7 before priority 5. The test conduit succeeds only when it
    // got just its own handheld database, named in other letter case.
    const qsizetype ok = syncLog.indexOf(QStringLiteral("OK Conduitor Test"));
    const qsizetype failed = syncLog.indexOf(QStringLiteral("Failed Fixture Cocoa (0x0449)"));
    // indexOf gives -1 for a missing line, which would pass the order check below as "earlier";
    // both lines must be present first.
    ASSERT_GE(ok, 0) << qPrintable(syncLog.join('\n'));
    ASSERT_GE(failed, 0) << qPrintable(syncLog.join('\n'));
    EXPECT_LT(ok, failed);
    EXPECT_TRUE(monitor.logEntries().contains("OK Conduitor Test\n"));
    EXPECT_TRUE(mainApp.statusTexts().contains(QStringLiteral("Conduitor Test is halfway")))
        << qPrintable(mainApp.statusTexts().join('\n'));
    EXPECT_TRUE(mainApp.lastSyncDates().contains(std::optional<uint32_t>(fourCharCode("Cttc"))));
    EXPECT_EQ(mainApp.lastEndSync().first, true) << "the failed conduit reports the error";
}

TEST_F(FrameworkConduitTest, aConduitDisabledByItsFileNameDoesNotRun)
{
    // The name has to equal the bundle's folder name as SetUp installed it, since that is what the
    // conduit is disabled by.
    UserManager::defaultManager()->disableConduit(kHandheldID, QLatin1String(kTestConduitFile));
    runSync();

    const QStringList syncLog = log->syncLog();
    EXPECT_FALSE(syncLog.contains(QStringLiteral("OK Conduitor Test"))) << qPrintable(syncLog.join('\n'));
    // The other conduit still ran, so the missing line above comes from the disabling and not from
    // a sync that stopped early.
    EXPECT_TRUE(syncLog.contains(QStringLiteral("Failed Fixture Cocoa (0x0449)"))) << qPrintable(syncLog.join('\n'));
}

} // namespace
