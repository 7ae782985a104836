// Whole HotSyncs with the staged programs: handheld-sim with its card
// connects to Corvane Monitor, whose Conduitor runs the folder-sync conduit
// for the pair ~/Documents/Sync and the card's "/Documents", both ways.

#include "FileAttributes.h"
#include "HotSyncFixture.h"
#include "PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Follows one user through complete syncs and checks the files on both sides and the Sync Log. The
// card is an ordinary folder of the simulated handheld, so the same helpers write and read both
// trees. The order matters: the first sync creates the user whose folder receives the settings
// file, the next one makes the union, and the deletion and the double change after it are judged
// against what that sync left behind.
bool writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return !modified.isValid() || Kx::setFileModificationDate(path, modified);
}

// The marker keeps a file that can't be opened apart from an empty one, so a comparison of
// contents also fails when the file is absent.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Keys are relative to the root, so the Mac and card trees can be compared directly. Dot files are
// left out, because QDir::Hidden is not among the filters.
QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return files;
}

QDateTime minutesFromNow(int minutes)
{
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + minutes * 60);
}

class FolderSyncHotSync : public HotSyncTest::HotSyncFixture
{
protected:
    void SetUp() override
    {
        HotSyncFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; without this check
        // the setup would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(linkStagedConduit(QStringLiteral("KestrixFolderSyncConduit.plugin")));
        writeSettings({});
        // The main application outlives the sync that removes a card file
        // (it is ended in TearDown); these syncs wait for Conduitor only.
        mExpectApplicationQuits = false;
    }

    QString card(const QString &path) const { return mHandheld + QStringLiteral("/Cards/1/SIMCARD") + path; }

    QProcessEnvironment environment() const override
    {
        QProcessEnvironment env = HotSyncFixture::environment();
        // Card dates are local time on both sides of the link.
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        return env;
    }

    // One HotSync; the handheld's exit status.
    int sync()
    {
        const int exitCode = HotSyncFixture::sync().exitCode;
        std::fputs(mSimulatorErrors.constData(), stderr);
        return exitCode;
    }

    // Empty as long as no user exists, which is the case before the first sync, so callers check
    // the result before they build paths on it.
    QString userFolder() const
    {
        const QVariantList users = userList();
        if (users.isEmpty())
            return {};
        return home(QStringLiteral("Documents/Palm/Users/")) +
               users.first().toMap().value(QStringLiteral("Username")).toString();
    }

    QString syncLog() const { return HotSyncTest::readUtf16(userFolder() + QStringLiteral("/Sync Log")); }
};

} // namespace

TEST_F(FolderSyncHotSync, twoWayPairGivesTheUnionThenDeletesAndKeepsBothChangedVersions)
{
    startMonitor();
    // The first sync makes the handheld user; the pair goes into its folder.
    ASSERT_EQ(sync(), 0);
    const QString user = userFolder();
    ASSERT_FALSE(user.isEmpty());
    const QString mac = home(QStringLiteral("Documents/Sync"));
    const QDateTime earlier = minutesFromNow(-60);
    ASSERT_TRUE(writeFile(mac + QStringLiteral("/letter.txt"), "letter", earlier));
    ASSERT_TRUE(writeFile(mac + QStringLiteral("/shared.txt"), "first", earlier));
    ASSERT_TRUE(writeFile(mac + QStringLiteral("/old/notes.txt"), "notes", earlier));
    ASSERT_TRUE(QDir().mkpath(user + QStringLiteral("/Conduit Settings")));
    ASSERT_TRUE(Kx::writePropertyListFile(
        user + QStringLiteral("/Conduit Settings/Kestrix Folder Sync Conduit Settings.plist"),
        QVariantMap{{QStringLiteral("Sync Array"),
                     QVariantList{QVariantMap{{QStringLiteral("Desktop Path"), mac},
                                              {QStringLiteral("Handheld Path"), QStringLiteral("/Documents")},
                                              {QStringLiteral("Sync Direction"), 0}}}}},
        Kx::PropertyListFormat::Xml));

    ASSERT_EQ(sync(), 0);
    // Readme.txt is not written by this test; it is on the card beforehand and shows that files
    // came down as well as up.
    EXPECT_EQ(tree(mac), tree(card(QStringLiteral("/Documents"))));
    EXPECT_TRUE(tree(mac).contains(QStringLiteral("Readme.txt")));
    EXPECT_TRUE(tree(card(QStringLiteral("/Documents"))).contains(QStringLiteral("old/notes.txt")));

    ASSERT_TRUE(QFile::remove(mac + QStringLiteral("/letter.txt")));
    ASSERT_EQ(sync(), 0);
    EXPECT_FALSE(QFileInfo::exists(card(QStringLiteral("/Documents/letter.txt"))));
    EXPECT_TRUE(syncLog().contains(QStringLiteral("Removed \"/Documents/letter.txt\" from SIMCARD")))
        << qPrintable(syncLog());

    // Both edits are dated after the last sync, the card's ten minutes later than the Mac's. The
    // card version therefore takes the name shared.txt and the Mac version has to survive under
    // another one.
    ASSERT_TRUE(writeFile(mac + QStringLiteral("/shared.txt"), "mac change", minutesFromNow(10)));
    ASSERT_TRUE(writeFile(card(QStringLiteral("/Documents/shared.txt")), "card change", minutesFromNow(20)));
    ASSERT_EQ(sync(), 0);
    // The versions are looked up by content, because the name of the kept copy carries a date.
    QStringList versions;
    for (const QByteArray &bytes : tree(mac))
        versions << QString::fromUtf8(bytes);
    EXPECT_TRUE(versions.contains(QStringLiteral("mac change"))) << qPrintable(versions.join(QLatin1Char(',')));
    EXPECT_TRUE(versions.contains(QStringLiteral("card change"))) << qPrintable(versions.join(QLatin1Char(',')));
    EXPECT_EQ(readFile(mac + QStringLiteral("/shared.txt")), QByteArray("card change"));
}
