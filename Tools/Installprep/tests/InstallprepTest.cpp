/*
 * Checks which application copies count as old and that they are removed, first through the
 * library functions and then by running the installed program. The tests build small bundles below
 * the test home folder and compare what is chosen or left on disk. Two of them overwrite
 * XDG_DATA_DIRS for the whole process, so a test that depends on the data folders has to set its
 * own value first.
 */
#include "InstalledHelpers.h"
#include "OldApplicationRemover.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

const QString kIdentifier = QStringLiteral("com.kestrix.corvane.palmos");
const QString kMainApp = QStringLiteral("Corvane for Palm OS.app");

QString bundleRoot(const QString &prefix)
{
    // applicationsInPrefixes looks in this same folder of a prefix, so bundles placed here become
    // candidates.
    return prefix + QLatin1Char('/') + Kx::InstallationLayout::bundleRootFromPrefix();
}

void makeApplication(const QString &path, const QString &identifier = kIdentifier)
{
    // isOldCopy compares only the identifier from Info.plist, so no other key is written.
    Kx::Test::makeBundle(path, {{QStringLiteral("CFBundleIdentifier"), identifier}});
}

TEST(InstallprepTest, requestNeedsAllThreeKeys)
{
    const QVariantMap full{{QStringLiteral("ApplicationIdentifier"), kIdentifier},
                           {QStringLiteral("PathToMainApp"), QStringLiteral("/usr/lib/corvane/") + kMainApp},
                           {QStringLiteral("MainAppFolderName"), QStringLiteral("corvane")}};
    const auto request = Kx::RemoveOldApplication::fromPropertyList(full);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->mainAppFolderName, QStringLiteral("corvane"));
    for (const QString &key : full.keys()) {
        // Each round starts from the full map again, so exactly one key is missing.
        QVariantMap lacking = full;
        lacking.remove(key);
        EXPECT_FALSE(Kx::RemoveOldApplication::fromPropertyList(lacking)) << qPrintable(key);
    }
    // A list fails the type test before any key is looked up.
    EXPECT_FALSE(Kx::RemoveOldApplication::fromPropertyList(QVariantList{}));
}

TEST(InstallprepTest, copiesOnMountedDisksOrInOtherFoldersStay)
{
    const QString root = Kx::Test::homeDir();
    // The folder name is "Corvane" while the folders on disk are "corvane" and "CORVANE", so the
    // first case passes only because case is ignored.
    const Kx::RemoveOldApplication request{kIdentifier, root + QStringLiteral("/new/corvane/") + kMainApp,
                                           QStringLiteral("Corvane")};
    makeApplication(root + QStringLiteral("/old/corvane/") + kMainApp);
    makeApplication(root + QStringLiteral("/old/elsewhere/") + kMainApp);
    // The folder name fits here, so only the identifier keeps this bundle.
    makeApplication(root + QStringLiteral("/old/CORVANE/Another.app"), QStringLiteral("com.kestrix.other"));
    makeApplication(request.pathToMainApp);
    // "alias" points to "new", which gives the kept copy a second path with different text but the
    // same canonical path.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/new"), root + QStringLiteral("/alias")));

    // Only the first entry meets every condition. Where the file system tells case apart, the
    // upper-case path fails as a missing folder; elsewhere the comparison with the main
    // application's path keeps it.
    const struct {
        QString path;
        bool removed;
    } cases[] = {
        {root + QStringLiteral("/old/corvane/") + kMainApp, true},
        {root + QStringLiteral("/old/elsewhere/") + kMainApp, false},
        {root + QStringLiteral("/old/CORVANE/Another.app"), false},
        {request.pathToMainApp, false},
        {request.pathToMainApp.toUpper(), false},
        {root + QStringLiteral("/alias/corvane/") + kMainApp, false}, // the new copy by another path
        {QStringLiteral("/media/disk/usr/lib/corvane/") + kMainApp, false},
        {QStringLiteral("/run/media/user/disk/lib/corvane/") + kMainApp, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Kx::isOldCopy(c.path, request), c.removed) << qPrintable(c.path);

    // These paths need not exist, because the text of the path is tested before it is resolved.
    EXPECT_TRUE(Kx::isOnMountedVolume(QStringLiteral("/mnt/x")));
    EXPECT_FALSE(Kx::isOnMountedVolume(QStringLiteral("/mntx/y")));
}

TEST(InstallprepTest, prefixesComeFromTheKnownPlacesAndTheDataFolders)
{
    // The four entries cover a plain folder, one with a trailing slash, one not ending in "/share"
    // and one whose prefix is already listed. Only "/srv/a" and "/srv/b" are added.
    qputenv("XDG_DATA_DIRS", "/srv/a/share:/srv/b/share/:/srv/c/data:/usr/local/share");
    EXPECT_EQ(Kx::knownInstallationPrefixes(),
              QStringList({QStringLiteral("/usr/local"), QStringLiteral("/opt/corvane"), Kx::Test::homeDir() + QStringLiteral("/.local"),
                           QStringLiteral("/srv/a"), QStringLiteral("/srv/b")}));
}

TEST(InstallprepTest, removesOlderCopiesInOtherPrefixesOnly)
{
    // The program has to run from an installed prefix, since it resolves a relative main
    // application path against the prefix it lies in.
    const QString prefix = Kx::Test::installHelpers();
    ASSERT_FALSE(prefix.isEmpty());
    const QString root = Kx::Test::homeDir();
    makeApplication(bundleRoot(prefix) + QLatin1Char('/') + kMainApp); // the copy being installed
    makeApplication(bundleRoot(root + QStringLiteral("/old-a")) + QLatin1Char('/') + kMainApp);
    makeApplication(bundleRoot(root + QStringLiteral("/old-b")) + QLatin1Char('/') + kMainApp);
    // A bundle with another identifier shares the folder in old-b, so that folder must outlive the
    // removed copy.
    makeApplication(bundleRoot(root + QStringLiteral("/old-b")) + QStringLiteral("/Scriblet.app"), QStringLiteral("com.kestrix.scriblet"));
    // "~/.local" is left out of XDG_DATA_DIRS below, so this copy is found only through the
    // built-in prefixes.
    makeApplication(bundleRoot(root + QStringLiteral("/.local")) + QLatin1Char('/') + kMainApp);
    // The separator carries the suffix, giving
    // "<prefix>/share:<root>/old-a/share:<root>/old-b/share". The new prefix is listed too, so its
    // own copy is a candidate that must be spared.
    const QString data = QStringList({prefix, root + QStringLiteral("/old-a"), root + QStringLiteral("/old-b")})
                             .join(QStringLiteral("/share:")) + QStringLiteral("/share");
    qputenv("XDG_DATA_DIRS", data.toUtf8());

    const Kx::Test::ToolRun run =
        Kx::Test::runTool(bundleRoot(prefix) + QStringLiteral("/Installprep.bundle/Contents/Linux/Installprep"));

    EXPECT_EQ(run.exitCode, 0) << run.standardError.constData();
    EXPECT_TRUE(QFileInfo(bundleRoot(prefix) + QLatin1Char('/') + kMainApp).isDir());
    // The copy was alone in old-a, so its folder goes with it.
    EXPECT_FALSE(QFileInfo::exists(bundleRoot(root + QStringLiteral("/old-a"))));
    EXPECT_FALSE(QFileInfo::exists(bundleRoot(root + QStringLiteral("/old-b")) + QLatin1Char('/') + kMainApp));
    EXPECT_TRUE(QFileInfo(bundleRoot(root + QStringLiteral("/old-b")) + QStringLiteral("/Scriblet.app")).isDir());
    EXPECT_FALSE(QFileInfo::exists(bundleRoot(root + QStringLiteral("/.local")) + QLatin1Char('/') + kMainApp));
}

} // namespace
