/*
 * Runs the installed conduit shelver against a conduit folder of known content and checks the
 * number it prints and where the bundles lie afterwards. The fixture fills the folder with two
 * candidates and four items that must be left out, so an untouched installation counts 2. Each
 * test then changes one condition, such as a taken name, an installed core library or a linked
 * libraries folder, and looks at what counting and moving make of it. Moving prints nothing, so
 * its effect is read from the folders and the preferences file.
 */
#include "Bundle.h"
#include "ConduitShelver.h"
#include "InstalledHelpers.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

QVariantMap withIdentifier(const char *identifier)
{
    return {{QStringLiteral("CFBundleIdentifier"), QString::fromLatin1(identifier)}};
}

class ConduitShelverTest : public ::testing::Test
{
protected:
    // Maker and System are the candidates. Ours has a foreign identifier, .Hidden begins with a
    // dot, Nameless has no identifier, and com.palm.file is a plain file that merely bears a
    // fitting name.
    void SetUp() override
    {
        const QString prefix = Kx::Test::installHelpers();
        ASSERT_FALSE(prefix.isEmpty());
        // The layout can be built only once the prefix is known, hence the optional that is filled
        // here.
        mLayout.emplace(prefix);
        mConduits = mLayout->globalConduitsFolder();
        mDisabled = mLayout->disabledConduitsFolder();
        mTool = prefix + QLatin1Char('/') + Kx::InstallationLayout::bundleRootFromPrefix() + QStringLiteral("/conduitshelver");
        // The mixed case checks that identifiers are compared in lower case.
        Kx::Test::makeBundle(mConduits + QStringLiteral("/Maker.plugin"), withIdentifier("COM.PALM.HotSync.maker"));
        Kx::Test::makeBundle(mConduits + QStringLiteral("/System.plugin"), withIdentifier("com.apple.isync.palm"));
        Kx::Test::makeBundle(mConduits + QStringLiteral("/Ours.plugin"), withIdentifier("com.kestrix.corvane.palmos.notes"));
        Kx::Test::makeBundle(mConduits + QStringLiteral("/.Hidden.plugin"), withIdentifier("com.palm.hidden"));
        Kx::Test::makeBundle(mConduits + QStringLiteral("/Nameless.plugin"), {});
        QFile file(mConduits + QStringLiteral("/com.palm.file"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QByteArray count() const { return Kx::Test::runTool(mTool).standardOutput; }

    std::optional<Kx::InstallationLayout> mLayout;
    QString mConduits;
    QString mDisabled;
    QString mTool;
};

TEST_F(ConduitShelverTest, countsBundlesOfTheMakerAndTheSystemWhateverTheirCase)
{
    const Kx::Test::ToolRun run = Kx::Test::runTool(mTool);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardOutput, "2\n");
    // Counting must not create the disabled folder; only a move does.
    EXPECT_FALSE(QFileInfo::exists(mDisabled));
}

TEST_F(ConduitShelverTest, moveShelvesThemRecordsItAndLaterCountsNothing)
{
    const Kx::Test::ToolRun run = Kx::Test::runTool(mTool, {QStringLiteral("move")});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.standardOutput.isEmpty());
    EXPECT_TRUE(QFileInfo(mDisabled + QStringLiteral("/Maker.plugin")).isDir());
    EXPECT_TRUE(QFileInfo(mDisabled + QStringLiteral("/System.plugin")).isDir());
    EXPECT_FALSE(QFileInfo::exists(mConduits + QStringLiteral("/Maker.plugin")));
    EXPECT_TRUE(QFileInfo(mConduits + QStringLiteral("/Ours.plugin")).isDir());
    // Its identifier would qualify, so it is the leading dot of the name that keeps it in place.
    EXPECT_TRUE(QFileInfo(mConduits + QStringLiteral("/.Hidden.plugin")).isDir());
    const auto preferences = Kx::readPropertyListFile(mLayout->allUsersPreferencesFile());
    ASSERT_TRUE(preferences.isOk());
    EXPECT_EQ(preferences->toMap().value(QStringLiteral("Conduits Checked")), QVariant(true));

    // This bundle would be a candidate by its identifier, so the 0 below comes from the record
    // that the move left in the preferences.
    Kx::Test::makeBundle(mConduits + QStringLiteral("/Later.plugin"), withIdentifier("com.palmone.later"));
    EXPECT_EQ(count(), "0\n");
}

TEST_F(ConduitShelverTest, aTakenNameInTheDisabledFolderGetsANumberAndNothingIsLost)
{
    Kx::Test::makeBundle(mDisabled + QStringLiteral("/Maker.plugin"), withIdentifier("com.palm.earlier"), "earlier");
    // With both System.plugin and System.plugin-1 taken, the search has to go on to -2, whereas
    // Maker.plugin finds -1 free.
    Kx::Test::makeBundle(mDisabled + QStringLiteral("/System.plugin-1"), withIdentifier("com.apple.earlier"), "earlier");
    Kx::Test::makeBundle(mDisabled + QStringLiteral("/System.plugin"), withIdentifier("com.apple.earlier"), "earlier");

    Kx::Test::runTool(mTool, {QStringLiteral("move")});

    EXPECT_TRUE(QFileInfo(mDisabled + QStringLiteral("/Maker.plugin-1")).isDir());
    EXPECT_TRUE(QFileInfo(mDisabled + QStringLiteral("/System.plugin-2")).isDir());
    // The earlier bundle still has its own identifier, so the move did not replace it.
    EXPECT_EQ(Kx::Bundle::open(mDisabled + QStringLiteral("/Maker.plugin"))->identifier(), QStringLiteral("com.palm.earlier"));
    EXPECT_FALSE(QFileInfo::exists(mConduits + QStringLiteral("/Maker.plugin")));
}

TEST_F(ConduitShelverTest, anInstalledCoreFrameworkStopsTheCountButNotTheMove)
{
    // An empty file is enough, since the shelver asks only whether the core library exists.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(mLayout->coreLibrary()).path()));
    QFile library(mLayout->coreLibrary());
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.close();

    EXPECT_EQ(count(), "0\n");
    Kx::Test::runTool(mTool, {QStringLiteral("move")});
    EXPECT_TRUE(QFileInfo(mDisabled + QStringLiteral("/Maker.plugin")).isDir());
}

TEST_F(ConduitShelverTest, aLinkedHotSyncLibrariesFolderLeavesNothingToDo)
{
    const QString libraries = mLayout->hotSyncLibrariesFolder();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(libraries).path()));
    // The link leads to the conduit folder, but the shelver looks only at whether the libraries
    // folder is a link, not at its target.
    ASSERT_TRUE(QFile::link(mConduits, libraries));

    EXPECT_EQ(count(), "0\n");
    Kx::Test::runTool(mTool, {QStringLiteral("move")});
    // Unlike the core library, the link holds back the move as well as the count.
    EXPECT_TRUE(QFileInfo(mConduits + QStringLiteral("/Maker.plugin")).isDir());
}

} // namespace
