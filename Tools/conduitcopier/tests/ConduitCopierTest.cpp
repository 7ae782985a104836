/*
 * Runs the installed conduit copier as a separate process, and in places calls copyConduit
 * directly, then looks at the disk to see what reached the global conduit folder. The fixture lays
 * out an installation, takes the tool's path and the conduit folder from its layout and makes a
 * source folder, so a test has only to build its bundles and start the copy. The tool ends with
 * status 0 whether it copied or not, so the tests judge by files, by standard error or by the
 * outcome a direct call returns. The last test needs no fixture and checks how InstallationLayout
 * derives paths.
 */
#include "ConduitCopier.h"
#include "FinderInfo.h"
#include "InstalledHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The package type is one of the marks isConduitBundle accepts. The identifier is not, which is
// why Plain.bundle, described by an identifier alone, serves further down as the bundle to be
// refused.
const QVariantMap kConduitInfo{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.conduit")},
                               {QStringLiteral("CFBundlePackageType"), QStringLiteral("Gld9")}};

// A file that cannot be opened reads as empty, so comparing it with the expected text fails the
// test in the ordinary way.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The working folders have names that begin with a dot, so QDir::Hidden is needed here; without it
// the list would be empty even if a copy had left one behind.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".conduitcopier-*")}, QDir::AllEntries | QDir::Hidden);
}

class ConduitCopierTest : public ::testing::Test
{
protected:
    // A fatal assertion here keeps the test body from running, so the tests may take the prefix
    // and both folders as present.
    void SetUp() override
    {
        mPrefix = Kx::Test::installHelpers();
        ASSERT_FALSE(mPrefix.isEmpty());
        const Kx::InstallationLayout layout(mPrefix);
        mConduits = layout.globalConduitsFolder();
        ASSERT_TRUE(QDir().mkpath(mConduits));
        // The tool has to be started from its place inside the installation, because its main()
        // works out the layout from where the running program lies and copies nothing when that
        // fails.
        mTool = layout.mainApplicationBundle() + QStringLiteral("/Contents/SharedSupport/conduitcopier");
        mSource = Kx::Test::homeDir() + QStringLiteral("/source");
        ASSERT_TRUE(QDir().mkpath(mSource));
    }

    QString mPrefix;
    QString mConduits;
    QString mTool;
    QString mSource;
};

// The old copy holds a file that the new one lacks. Merging the new bundle into the old would
// leave that file behind, so the test passes only if the bundle is exchanged whole.
TEST_F(ConduitCopierTest, replacesABundleOfTheSameNameWhole)
{
    Kx::Test::makeBundle(mConduits + QStringLiteral("/Sample.plugin"), kConduitInfo, "old");
    QFile stale(mConduits + QStringLiteral("/Sample.plugin/Contents/only-in-the-old-copy"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    Kx::Test::makeBundle(mSource + QStringLiteral("/Sample.plugin"), kConduitInfo, "new");

    const Kx::Test::ToolRun run = Kx::Test::runTool(mTool, {mSource + QStringLiteral("/Sample.plugin"), mConduits});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.standardOutput.isEmpty());
    // The tool's own message is added to a failure, since its exit status would not tell why
    // nothing was copied.
    EXPECT_EQ(readFile(mConduits + QStringLiteral("/Sample.plugin/Contents/Linux/code")), "new") << run.standardError.constData();
    EXPECT_FALSE(QFileInfo::exists(stale.fileName()));
    EXPECT_TRUE(leftovers(mConduits).isEmpty());
}

TEST_F(ConduitCopierTest, refusesOtherDestinationsAndLinkedOrForeignSources)
{
    Kx::Test::makeBundle(mSource + QStringLiteral("/Sample.plugin"), kConduitInfo);
    Kx::Test::makeBundle(mSource + QStringLiteral("/Plain.bundle"), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("x")}});
    ASSERT_TRUE(QFile::link(mSource + QStringLiteral("/Sample.plugin"), mSource + QStringLiteral("/Linked.plugin")));
    QFile plain(mSource + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString elsewhere = Kx::Test::homeDir() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The link bears another name but leads to the folder of the first case, so it must be refused
    // for what it resolves to.
    ASSERT_TRUE(QFile::link(elsewhere, Kx::Test::homeDir() + QStringLiteral("/looks-like-conduits")));

    const struct {
        const char *name;
        QString source;
        QString folder;
        // Where the item would turn up if the refusal failed. For the linked folder that is inside
        // the link's target, not under the link's own path.
        QString watched;
    } cases[] = {
        {"another folder", mSource + QStringLiteral("/Sample.plugin"), elsewhere, elsewhere + QStringLiteral("/Sample.plugin")},
        {"a link to another folder", mSource + QStringLiteral("/Sample.plugin"),
         Kx::Test::homeDir() + QStringLiteral("/looks-like-conduits"), elsewhere + QStringLiteral("/Sample.plugin")},
        {"the conduit folder's parent", mSource + QStringLiteral("/Sample.plugin"), QFileInfo(mConduits).path(),
         QFileInfo(mConduits).path() + QStringLiteral("/Sample.plugin")},
        {"a linked source", mSource + QStringLiteral("/Linked.plugin"), mConduits, mConduits + QStringLiteral("/Linked.plugin")},
        {"a bundle that is no conduit", mSource + QStringLiteral("/Plain.bundle"), mConduits,
         mConduits + QStringLiteral("/Plain.bundle")},
        {"a file of another type", plain.fileName(), mConduits, mConduits + QStringLiteral("/notes.txt")},
    };
    for (const auto &c : cases) {
        const Kx::Test::ToolRun run = Kx::Test::runTool(mTool, {c.source, c.folder});
        EXPECT_EQ(run.exitCode, 0) << c.name;
        // exists() follows links and answers false for a dangling one, so isSymLink() is asked as
        // well to notice a link that was copied as a link.
        EXPECT_FALSE(QFileInfo(c.watched).exists() || QFileInfo(c.watched).isSymLink()) << c.name;
        EXPECT_FALSE(run.standardError.isEmpty()) << c.name;
    }
    // With QDir::Hidden this also notices a working folder left behind by a refused copy.
    EXPECT_TRUE(QDir(mConduits).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(ConduitCopierTest, wrongArgumentCountsDoNothing)
{
    Kx::Test::makeBundle(mSource + QStringLiteral("/Sample.plugin"), kConduitInfo);
    // No argument, one and three: each misses the two that the tool expects, and the single one is
    // not a help option, so all end at the argument count check.
    for (const QStringList &arguments : {QStringList{}, QStringList{mSource + QStringLiteral("/Sample.plugin")},
                                         QStringList{mSource + QStringLiteral("/Sample.plugin"), mConduits, mConduits}}) {
        EXPECT_EQ(Kx::Test::runTool(mTool, arguments).exitCode, 0);
    }
    EXPECT_TRUE(QDir(mConduits).isEmpty());
    // Help goes to standard output, while the complaint about a wrong count goes to standard
    // error.
    EXPECT_TRUE(Kx::Test::runTool(mTool, {QStringLiteral("--help")}).standardOutput.startsWith("usage:"));
}

TEST_F(ConduitCopierTest, copiesACodeFragmentFileWithItsType)
{
    // The name has no extension, so nothing but the Finder information marks this file as a
    // conduit.
    const QString fragment = mSource + QStringLiteral("/Fragment Conduit");
    QFile file(fragment);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("fragment");
    file.close();
    Kx::FinderInfo info;
    info.fileType = 0x476c6439; // 'Gld9'
    // The type is kept in an extended attribute. Where the file system stores none, the source
    // cannot be set up, so the test is skipped instead of failing.
    if (!Kx::FinderInfo::write(fragment, info))
        GTEST_SKIP() << "the temporary folder keeps no extended attributes";

    const Kx::Test::ToolRun run = Kx::Test::runTool(mTool, {fragment, mConduits});

    EXPECT_EQ(readFile(mConduits + QStringLiteral("/Fragment Conduit")), "fragment") << run.standardError.constData();
    // The content alone is not enough: a copy without its type would no longer be recognised as a
    // conduit.
    EXPECT_TRUE(Kx::isCodeFragmentConduit(mConduits + QStringLiteral("/Fragment Conduit")));
}

// A link inside the bundle to a file its owner keeps would leave the
// all-users conduit open to that user; one within the bundle is fine.
TEST_F(ConduitCopierTest, linksOutOfTheBundleStopTheCopy)
{
    const Kx::InstallationLayout layout(mPrefix);
    Kx::Test::makeBundle(mSource + QStringLiteral("/Inner.plugin"), kConduitInfo);
    // The link text is the bare name "code", which is resolved beside the link itself and so stays
    // within the bundle wherever the bundle is put.
    ASSERT_EQ(::symlink("code", QFile::encodeName(mSource + QStringLiteral("/Inner.plugin/Contents/Linux/alias")).constData()), 0);
    EXPECT_EQ(Kx::copyConduit(mSource + QStringLiteral("/Inner.plugin"), mConduits, layout).outcome, Kx::ConduitCopyOutcome::Copied);
    // symLinkTarget() gives an absolute path, so this shows that the copied link leads to the
    // copied code and not back to the source bundle.
    EXPECT_EQ(QFileInfo(mConduits + QStringLiteral("/Inner.plugin/Contents/Linux/alias")).symLinkTarget(),
              mConduits + QStringLiteral("/Inner.plugin/Contents/Linux/code"));

    // One absolute target and one relative. From Outer.plugin/Contents/Linux the three steps up
    // pass Contents and Outer.plugin and end in the source folder, just outside the bundle. The
    // test creates neither target, so the refusal has to come from where the link points.
    for (const QString &target : {Kx::Test::homeDir() + QStringLiteral("/evil.so"), QStringLiteral("../../../evil.so")}) {
        const QString bundle = mSource + QStringLiteral("/Outer.plugin");
        // The second round needs a fresh bundle, as symlink() fails if the link of the first round
        // is still there.
        QDir(bundle).removeRecursively();
        Kx::Test::makeBundle(bundle, kConduitInfo);
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(bundle + QStringLiteral("/Contents/Linux/code.so")).constData()), 0);
        EXPECT_EQ(Kx::copyConduit(bundle, mConduits, layout).outcome, Kx::ConduitCopyOutcome::CopyFailed) << qPrintable(target);
        EXPECT_FALSE(QFileInfo::exists(mConduits + QStringLiteral("/Outer.plugin")));
    }
    EXPECT_TRUE(leftovers(mConduits).isEmpty());
}

// In process: a copy that fails half-way must leave the old conduit alone.
TEST_F(ConduitCopierTest, aFailedCopyKeepsTheOldConduit)
{
    Kx::Test::makeBundle(mConduits + QStringLiteral("/Sample.plugin"), kConduitInfo, "old");
    Kx::Test::makeBundle(mSource + QStringLiteral("/Sample.plugin"), kConduitInfo, "new");
    // A named pipe is nothing a conduit holds, so the copy stops at it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(mSource + QStringLiteral("/Sample.plugin/Contents/zz-pipe")).constData(), 0600), 0);

    const Kx::ConduitCopyResult result =
        Kx::copyConduit(mSource + QStringLiteral("/Sample.plugin"), mConduits, Kx::InstallationLayout(mPrefix));

    // Only the direct call shows this outcome; the tool would end with status 0 here too.
    EXPECT_EQ(result.outcome, Kx::ConduitCopyOutcome::CopyFailed);
    EXPECT_EQ(readFile(mConduits + QStringLiteral("/Sample.plugin/Contents/Linux/code")), "old");
    EXPECT_TRUE(leftovers(mConduits).isEmpty());
}

TEST(InstallationLayoutTest, prefixComesFromTheExecutablesFolderOnly)
{
    const QString folder = Kx::InstallationLayout::sharedSupportFromPrefix();
    // The known folder and the program's name are taken off the end, which leaves "/opt/x".
    EXPECT_EQ(Kx::InstallationLayout::forExecutable(QStringLiteral("/opt/x/") + folder + QStringLiteral("/conduitcopier"), folder)
                  ->prefix(),
              QStringLiteral("/opt/x"));
    // "/opt/x/bin" does not end in the expected folder, so no prefix is guessed from it.
    EXPECT_FALSE(Kx::InstallationLayout::forExecutable(QStringLiteral("/opt/x/bin/conduitcopier"), folder));
    // Here the folder does match, but a relative path gives no prefix to rely on.
    EXPECT_FALSE(Kx::InstallationLayout::forExecutable(QStringLiteral("relative/") + folder + QStringLiteral("/c"), folder));
    // For the prefix "/usr" the preferences lie in "/etc", not in "/usr/etc"; "/opt/x" below keeps
    // them under its own "etc".
    EXPECT_EQ(Kx::InstallationLayout(QStringLiteral("/usr")).allUsersPreferencesFile(),
              QStringLiteral("/etc/kestrix/com.kestrix.corvane.palmos.plist"));
    EXPECT_EQ(Kx::InstallationLayout(QStringLiteral("/opt/x")).allUsersPreferencesFile(),
              QStringLiteral("/opt/x/etc/kestrix/com.kestrix.corvane.palmos.plist"));
}

} // namespace
