// A conduit built outside the tree against the installed conduit kit, run in
// a HotSync by the installed programs rather than the staged ones.
#include "EndToEndFixture.h"

#include <QDir>
#include <QFile>

namespace EndToEnd {
namespace {

class ConduitKitSync : public EndToEndSync
{
protected:
    void SetUp() override
    {
        // The installed prefix takes the stage's place for every program
        // and conduit of the sync.
        qputenv("CORVANE_STAGE_DIR", QByteArrayLiteral(CONDUIT_KIT_PREFIX));
        EndToEndSync::SetUp();
    }

    void TearDown() override
    {
        EndToEndSync::TearDown();
        qunsetenv("CORVANE_STAGE_DIR");
    }
};

TEST_F(ConduitKitSync, theSampleConduitRunsInASyncOfTheInstalledPrograms)
{
    ASSERT_TRUE(QFileInfo(QStringLiteral(SAMPLE_CONDUIT_BUNDLE)).isDir()) << SAMPLE_CONDUIT_BUNDLE;
    ASSERT_TRUE(QFile::link(QStringLiteral(SAMPLE_CONDUIT_BUNDLE),
                            home(QStringLiteral("local-data/Palm HotSync/Conduits/Sample Conduit.bundle"))));
    const qsizetype ramDatabases =
        QDir(mHandheld + QStringLiteral("/RAM")).entryList(QDir::Files | QDir::NoDotAndDotDot).size();
    ASSERT_GT(ramDatabases, 0);

    startMonitor();
    const Session session = sync();
    ASSERT_EQ(session.exitCode, 0) << mSimulatorErrors.constData();

    const QString log = latestSyncLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Sample Conduit: the handheld holds %1 databases in RAM").arg(ramDatabases)))
        << qPrintable(log);
    EXPECT_TRUE(log.trimmed().section(QLatin1Char('\n'), -1).startsWith(QLatin1String("Sync completed successfully at ")))
        << qPrintable(log);
}

} // namespace
} // namespace EndToEnd
