// The install queue as folders of the handheld user: what counts as a
// queued file, queueing and removing, card folders, and gathering files an
// earlier localisation left in its own install folder.

#include "KxDovErudController.h"
#include "KxDovErudModel.h"
#include "KxFileToInstall.h"
#include "KxFilesToInstallForFolder.h"
#include "KxFilesToInstallForHandheld.h"

#include "Bundle.h"
#include "FinderInfo.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"
#include "UserManager.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates missing parent folders and replaces existing content. A failed ASSERT leaves only this
// helper, so the calling test records the failure but runs on.
void writeFile(const QString &path, const QByteArray &bytes = "data")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

// The text "<missing>" keeps a file that cannot be opened apart from an empty one in the
// comparisons.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Keeps the order of the folder's list, so comparing the result checks the sorting as well.
QStringList names(const KxFilesToInstallForFolder &folder)
{
    QStringList result;
    for (const KxFileToInstall &file : folder.files())
        result << file.fileName();
    return result;
}

// Gives each test its own temporary folder with a queue folder and a source folder side by side;
// in and out build paths in them. The folder is deleted with the fixture.
class InstallQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        install = dir.path() + QStringLiteral("/Files To Install");
        outside = dir.path() + QStringLiteral("/Downloads");
        QDir().mkpath(install);
        QDir().mkpath(outside);
    }
    QString in(const QString &name) const { return install + QLatin1Char('/') + name; }
    QString out(const QString &name) const { return outside + QLatin1Char('/') + name; }

    QTemporaryDir dir;
    QString install;
    QString outside;
};

TEST_F(InstallQueueTest, onlyVisibleRegularFilesAtTheTopLevelAreQueued)
{
    writeFile(in("b.prc"), "12345");
    writeFile(in(".hidden.prc"));
    writeFile(in("SecureDigital (SD) Card/Song.mp3"));
    writeFile(in("SecureDigital (SD) Card/Inner/Deep.mp3"));
    writeFile(in("a.pdb"), "12");
    // A link whose target does not exist is not queued, although a link to an existing file is, as
    // the alias test shows.
    ASSERT_EQ(::symlink("/nonexistent/target.prc", QFile::encodeName(in("dangling.prc")).constData()), 0);

    const KxFilesToInstallForFolder folder(install);
    EXPECT_EQ(names(folder), (QStringList{"a.pdb", "b.prc"}));
    // The two visible files hold 2 and 5 bytes. Hidden files and those in the card folder add
    // nothing.
    EXPECT_EQ(folder.totalFilesSize(), 7);
    EXPECT_EQ(folder.fileAtIndex(1)->fileSize(), 5u);
    EXPECT_EQ(folder.fileAtIndex(2), nullptr);
    EXPECT_EQ(folder.indexOfFileWithName(QStringLiteral("b.prc")), 1);
    EXPECT_EQ(folder.indexOfFileWithName(QStringLiteral("B.prc")), KxFilesToInstallForFolder::kNotFound)
        << "names compare with case";
    EXPECT_EQ(folder.indexOfFileWithName(QStringLiteral("missing.prc")), KxFilesToInstallForFolder::kNotFound);
    // The card name is the last part of the path, for the main folder too.
    EXPECT_EQ(folder.cardName(), QStringLiteral("Files To Install"));

    const KxFilesToInstallForFolder card(in("SecureDigital (SD) Card"));
    EXPECT_EQ(names(card), QStringList{"Song.mp3"});
    EXPECT_EQ(card.cardName(), QStringLiteral("SecureDigital (SD) Card"));

    // A folder that does not exist gives an empty list instead of a failure.
    const KxFilesToInstallForFolder missing(in("Gone"));
    EXPECT_EQ(missing.count(), 0);
}

TEST_F(InstallQueueTest, updateDropsVanishedFilesAndAppendsNewOnes)
{
    writeFile(in("a.prc"));
    writeFile(in("b.prc"));
    KxFilesToInstallForFolder folder(install);
    // The constructor has already read the folder, so an update right after it finds no
    // difference. The return value tells whether the list changed.
    EXPECT_FALSE(folder.updateFilesOnFolderList()) << "nothing changed";

    ASSERT_TRUE(QFile::remove(in("a.prc")));
    writeFile(in("0.prc"));
    EXPECT_TRUE(folder.updateFilesOnFolderList());
    // "0.prc" would sort first, but an update leaves the remaining entries in place and appends.
    // Only the list after addFile is expected in sorted order.
    EXPECT_EQ(names(folder), (QStringList{"b.prc", "0.prc"})) << "new entries stand at the end";
    EXPECT_FALSE(folder.updateFilesOnFolderList());
}

// The entry in the folder is Game.prc but the list shows Game-1.2.prc. An update therefore has to
// recognise the file by its target; comparing the listed name with the folder's entries would take
// the alias for a new file.
TEST_F(InstallQueueTest, anAliasIsListedOnceUnderItsTargetsName)
{
    writeFile(out("Game-1.2.prc"), "game");
    ASSERT_EQ(::symlink(QFile::encodeName(out("Game-1.2.prc")).constData(),
                        QFile::encodeName(in("Game.prc")).constData()),
              0);
    KxFilesToInstallForFolder folder(install);
    ASSERT_EQ(folder.count(), 1);
    EXPECT_EQ(folder.fileAtIndex(0)->fileName(), QStringLiteral("Game-1.2.prc"));
    EXPECT_EQ(folder.fileAtIndex(0)->resolvedFilePath(), out("Game-1.2.prc"));
    EXPECT_EQ(folder.fileAtIndex(0)->fileSize(), 4u);
    EXPECT_FALSE(folder.updateFilesOnFolderList()) << "the alias was queued a second time";
    EXPECT_EQ(folder.count(), 1);

    // Removing it deletes the alias, never what it points to.
    EXPECT_TRUE(folder.removeFileAtIndex(0));
    // isSymLink looks at the entry itself; the next check reads the target to show that it kept
    // its content.
    EXPECT_FALSE(QFileInfo(in("Game.prc")).isSymLink());
    EXPECT_EQ(readFile(out("Game-1.2.prc")), QByteArray("game"));
}

TEST_F(InstallQueueTest, addFileCopiesWithAttributesAndSortsIgnoringCase)
{
    writeFile(out("gamma.prc"));
    writeFile(out("Beta.prc"));
    writeFile(out("alpha.pdb"), "alpha");
    ASSERT_TRUE(QFile::setPermissions(out("alpha.pdb"), QFile::ReadOwner | QFile::ReadGroup));
    // A fixed date in the past, so a copy that merely took the current time would fail the
    // comparison below.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1000000000);
    {
        // setFileTime needs an open file. Read-only is enough, since changing the times depends on
        // owning the file, and the permissions set above no longer allow writing.
        QFile file(out("alpha.pdb"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(file.setFileTime(date, QFileDevice::FileModificationTime));
    }
    // The result is kept because the creator can be checked on the copy only if it could be
    // written to the source.
    const bool finderInfo = Kx::FinderInfo::write(out("Beta.prc"), {0x6170706c, 0x74657374, 0});

    // Removes the folder made by the fixture, so queueing also has to work when the install folder
    // does not exist yet.
    QDir(install).removeRecursively();
    KxFilesToInstallForFolder folder(install);
    for (const char *name : {"gamma.prc", "Beta.prc", "alpha.pdb"})
        ASSERT_TRUE(folder.addFile(out(QLatin1String(name)))) << name;
    // Added in the reverse of this order. A comparison with case would put Beta.prc before
    // alpha.pdb, because capitals have lower codes.
    EXPECT_EQ(names(folder), (QStringList{"alpha.pdb", "Beta.prc", "gamma.prc"}));
    EXPECT_EQ(readFile(in("alpha.pdb")), QByteArray("alpha"));
    EXPECT_EQ(readFile(out("alpha.pdb")), QByteArray("alpha")) << "the source stays";
    EXPECT_EQ(QFileInfo(in("alpha.pdb")).lastModified(), date);
    struct stat copied {};
    ASSERT_EQ(::stat(QFile::encodeName(in("alpha.pdb")).constData(), &copied), 0);
    // The mask drops the file type bits from st_mode. 0440 is the read permission for owner and
    // group given to the source above.
    EXPECT_EQ(copied.st_mode & 07777, 0440u);
    if (finderInfo) {
        const auto info = Kx::FinderInfo::read(in("Beta.prc"));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->fileCreator, 0x74657374u);
    }
    // Hidden names are included, so a leftover temporary copy with a leading dot would be counted
    // too.
    EXPECT_EQ(QDir(install).entryList(QDir::Files | QDir::Hidden).size(), 3) << "no partial copy is left";
}

TEST_F(InstallQueueTest, queueingTheSameNameTwiceReplacesTheFirst)
{
    writeFile(out("Game.prc"), "first");
    KxFilesToInstallForFolder folder(install);
    ASSERT_TRUE(folder.addFile(out("Game.prc")));
    // Same path, new content: the entry must stay single while the queued bytes change from first
    // to second.
    writeFile(out("Game.prc"), "second");
    ASSERT_TRUE(folder.addFile(out("Game.prc")));
    EXPECT_EQ(folder.count(), 1);
    EXPECT_EQ(readFile(in("Game.prc")), QByteArray("second"));

    // The queued file itself, dropped on its own folder, stays queued.
    EXPECT_TRUE(folder.addFile(in("Game.prc")));
    EXPECT_EQ(folder.count(), 1);
    EXPECT_EQ(readFile(in("Game.prc")), QByteArray("second"));
}

// Each refused path has the right extension, so the refusal rests on what the entry is. A link is
// refused here even though a link placed directly in the install folder is listed.
TEST_F(InstallQueueTest, addFileRefusals)
{
    writeFile(out("Game.prc"), "queued");
    writeFile(out(".hidden.prc"));
    QDir().mkpath(out("Folder.prc"));
    ASSERT_EQ(::symlink(QFile::encodeName(out("Game.prc")).constData(), QFile::encodeName(out("Link.prc")).constData()),
              0);
    KxFilesToInstallForFolder folder(install);
    ASSERT_TRUE(folder.addFile(out("Game.prc")));

    struct Case {
        const char *name;
        QString path;
    };
    for (const Case &refused : {Case{"hidden", out(".hidden.prc")}, Case{"folder", out("Folder.prc")},
                                Case{"link", out("Link.prc")}, Case{"missing", out("None.prc")}}) {
        SCOPED_TRACE(refused.name);
        EXPECT_FALSE(folder.addFile(refused.path));
    }
    // None of the refused names was queued, so these failures leave the queue as it was. The case
    // below differs in that its name is already there.
    EXPECT_EQ(names(folder), QStringList{"Game.prc"});

    // A source of the queued name that cannot be read: the queued file of
    // that name was removed first, and stays removed.
    ASSERT_TRUE(QFile::remove(out("Game.prc")));
    // Puts a folder where the source file was, so the path exists but cannot be copied as a file.
    QDir().mkpath(out("Game.prc"));
    EXPECT_FALSE(folder.addFile(out("Game.prc")));
    EXPECT_EQ(folder.count(), 0);
}

TEST_F(InstallQueueTest, removeFileAtIndexDeletesTheFile)
{
    writeFile(in("a.prc"));
    writeFile(in("b.prc"));
    KxFilesToInstallForFolder folder(install);
    // With two entries the valid indexes are 0 and 1. An index past the end or below zero returns
    // false and deletes nothing.
    EXPECT_FALSE(folder.removeFileAtIndex(2));
    EXPECT_FALSE(folder.removeFileAtIndex(-1));
    EXPECT_TRUE(folder.removeFileAtIndex(0));
    EXPECT_FALSE(QFile::exists(in("a.prc")));
    EXPECT_EQ(names(folder), QStringList{"b.prc"});

    // Deleting a file needs write permission on its folder, not on the file. Root is not held back
    // by permission bits, so the deletion would succeed and the check is left out.
    if (::geteuid() != 0) {
        ASSERT_TRUE(QFile::setPermissions(install, QFile::ReadOwner | QFile::ExeOwner));
        EXPECT_FALSE(folder.removeFileAtIndex(0)) << "the folder is read-only";
        EXPECT_EQ(folder.count(), 1) << "a failed deletion keeps the entry";
        // Write permission is given back so that the temporary folder can be deleted with the
        // fixture.
        ASSERT_TRUE(QFile::setPermissions(install, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
}

TEST_F(InstallQueueTest, codedFormIsThePathThenTheSize)
{
    KxFileToInstall file;
    file.setFilePath(QStringLiteral("/q/Game.prc"));
    // Four different bytes make the byte order visible: the coded form must end in 01 02 03 04,
    // the most significant byte first.
    file.setFileSize(0x01020304);
    QByteArray bytes;
    {
        QDataStream coder(&bytes, QIODevice::WriteOnly);
        file.encodeWithCoder(coder);
    }
    EXPECT_EQ(bytes.right(4), QByteArray::fromHex("01020304"));
    QDataStream decoder(bytes);
    // A round trip through the coder has to give back an equal object, path and size.
    EXPECT_EQ(KxFileToInstall::initWithCoder(decoder), file);

    // Cuts off the last byte of the size, so the path is complete but the number is not; decoding
    // must report failure rather than return a partly filled file.
    QDataStream truncated(bytes.left(bytes.size() - 1));
    EXPECT_FALSE(KxFileToInstall::initWithCoder(truncated));

    EXPECT_EQ(file.valueForKey(QStringLiteral("fileName")).toString(), QStringLiteral("Game.prc"));
    EXPECT_EQ(file.valueForKey(QStringLiteral("fileSize")).toUInt(), 0x01020304u);
    // An unknown key gives an invalid QVariant, not an empty string or 0.
    EXPECT_FALSE(file.valueForKey(QStringLiteral("other")).isValid());
}

// Folder 0 is the install folder itself, also when no card folder exists; the card folders follow
// from index 1, and an index past the last gives nullptr.
TEST_F(InstallQueueTest, cardFoldersFollowTheMainMemoryFolder)
{
    {
        const KxFilesToInstallForHandheld handheld(install);
        EXPECT_EQ(handheld.count(), 1) << "no card folder: only folder 0";
        EXPECT_EQ(handheld.folderAtIndex(0)->folderPath(), install);
        EXPECT_EQ(handheld.folderAtIndex(1), nullptr);
    }
    writeFile(in("SecureDigital (SD) Card/x.mp3"));
    writeFile(in("Main.prc"));
    KxFilesToInstallForHandheld handheld(install);
    ASSERT_EQ(handheld.count(), 2);
    EXPECT_EQ(handheld.folderAtIndex(1)->cardName(), QStringLiteral("SecureDigital (SD) Card"));
    EXPECT_EQ(names(*handheld.folderAtIndex(0)), QStringList{"Main.prc"});
    EXPECT_EQ(names(*handheld.folderAtIndex(1)), QStringList{"x.mp3"});

    QDir().mkpath(in("SecureDigital (SD) Card-1"));
    QDir().mkpath(in("CompactFlash Card"));
    EXPECT_EQ(handheld.count(), 2) << "card folders are counted only on a rebuild";
    // After the rebuild index 1 is CompactFlash Card, where SecureDigital (SD) Card stood before.
    // An index is therefore valid only until the next rebuild, and the card name is what
    // identifies a folder.
    handheld.addFoldersForHandheld();
    ASSERT_EQ(handheld.count(), 4);
    EXPECT_EQ(handheld.folderAtIndex(1)->cardName(), QStringLiteral("CompactFlash Card"));
    EXPECT_EQ(handheld.folderAtIndex(3)->cardName(), QStringLiteral("SecureDigital (SD) Card-1"));
}

// With the user manager's folders.
class InstallQueueUsersTest : public ::testing::Test
{
protected:
    // Gets a private session bus before the user manager is first used, then adds two users and
    // makes Ada the current one. The manager's calls return 0 on success.
    void SetUp() override
    {
        ASSERT_FALSE(Kx::Test::privateSessionBus().isEmpty()) << "no dbus-daemon";
        UserManager *users = UserManager::defaultManager();
        ASSERT_EQ(users->addUser(QStringLiteral("Ada")), 0);
        ASSERT_EQ(users->addUser(QStringLiteral("Bob")), 0);
        ASSERT_EQ(users->getIDFromName(QStringLiteral("Ada"), &ada), 0);
        ASSERT_EQ(users->getIDFromName(QStringLiteral("Bob"), &bob), 0);
        users->setCurrentPalmUserID(ada);
    }
    // The manager and the defaults are shared by the whole process, so both are reset here to give
    // the next test a fresh start.
    void TearDown() override
    {
        UserManager::releaseManager();
        Kx::UserDefaults::resetStandardUserDefaults();
    }
    static QString installFolder(uint32_t userID)
    {
        QString path;
        // EXPECT is used because ASSERT returns without a value and so works only in void
        // functions. On failure the caller gets whatever is in path, empty unless the call set it.
        EXPECT_EQ(UserManager::defaultManager()->copyFilesToInstallDirectoryString(userID, &path), 0);
        return path;
    }
    // Gives a path next to the user's install folder, in the same parent folder. This is where the
    // tests place an install folder with another name.
    static QString beside(uint32_t userID, const QString &name)
    {
        return QFileInfo(installFolder(userID)).path() + QLatin1Char('/') + name;
    }

    // As a member it is set up before SetUp runs and removed after TearDown, so the identity
    // covers the whole time the user manager is in use.
    Kx::ScopedMainBundle mIdentity{
        Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.palmos"), QStringLiteral("Corvane for Palm OS"))};
    uint32_t ada = 0;
    uint32_t bob = 0;
};

TEST_F(InstallQueueUsersTest, modelHoldsTheCurrentHandheldsQueue)
{
    // The files are written before the model is made, because its constructor already builds the
    // list for the current user.
    writeFile(installFolder(ada) + QStringLiteral("/Ada.prc"));
    writeFile(installFolder(ada) + QStringLiteral("/SecureDigital (SD) Card/Song.mp3"));
    writeFile(installFolder(bob) + QStringLiteral("/Bob.prc"));

    KxDovErudModel model;
    ASSERT_NE(model.filesToInstall(), nullptr);
    EXPECT_EQ(model.filesToInstall()->handheldInstallPath(), installFolder(ada));
    ASSERT_EQ(model.filesToInstall()->count(), 2);
    EXPECT_EQ(names(*model.filesToInstallFolderAtIndex(0)), QStringList{"Ada.prc"});
    QString slot;
    ASSERT_EQ(UserManager::defaultManager()->getSlotFolderPathString(0, 0, &slot), 0);
    EXPECT_EQ(model.filesToInstallFolderAtIndex(1)->folderPath(), slot) << "card folder n is slot n - 1";

    UserManager::defaultManager()->setCurrentPalmUserID(bob);
    // The list is rebuilt explicitly after the change of user. Bob has no card folder, so the
    // count falls from 2 to 1.
    model.rebuildHandheldList();
    EXPECT_EQ(names(*model.filesToInstallFolderAtIndex(0)), QStringList{"Bob.prc"});
    EXPECT_EQ(model.filesToInstall()->count(), 1);
}

// The first name is that of the queue folder itself, the second contains a path. Neither may move
// anything: the stray file stays and Ada's queue remains empty.
TEST_F(InstallQueueUsersTest, theEnglishNameMovesNothing)
{
    const QString stray = beside(ada, QStringLiteral("Install")) + QStringLiteral("/x.prc");
    writeFile(stray);
    KxDovErudController::moveFilesToInstallFromFolderNamed(QStringLiteral("Files To Install"));
    KxDovErudController::moveFilesToInstallFromFolderNamed(QStringLiteral("../Bob"));
    EXPECT_TRUE(QFile::exists(stray));
    EXPECT_EQ(QDir(installFolder(ada)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

TEST_F(InstallQueueUsersTest, filesOfALocalisedInstallFolderJoinTheQueue)
{
    const QString german = QStringLiteral("Zu installierende Dateien");
    // Both users get a file, because the move has to cover all users and not only the current one,
    // Ada.
    for (const uint32_t user : {ada, bob})
        writeFile(beside(user, german) + QStringLiteral("/New.prc"), "new");
    writeFile(beside(ada, german) + QStringLiteral("/.DS_Store"));
    // Queued.prc exists on both sides with different content, so the check below can tell which
    // one survived. The file already in the queue wins.
    writeFile(beside(ada, german) + QStringLiteral("/Queued.prc"), "localised");
    writeFile(installFolder(ada) + QStringLiteral("/Queued.prc"), "queued");
    // This card folder exists only on the localised side and has to be brought over with its file.
    // The SecureDigital one exists on both sides and has to be merged.
    writeFile(beside(ada, german) + QStringLiteral("/CompactFlash Card/Movie.mp4"), "movie");
    writeFile(beside(ada, german) + QStringLiteral("/SecureDigital (SD) Card/A.mp3"), "a");
    // The same clash inside a card folder: b1 is already queued and must stay, while A.mp3 has no
    // counterpart and moves across.
    writeFile(beside(ada, german) + QStringLiteral("/SecureDigital (SD) Card/B.mp3"), "b2");
    writeFile(installFolder(ada) + QStringLiteral("/SecureDigital (SD) Card/B.mp3"), "b1");

    KxDovErudController::moveFilesToInstallFromFolderNamed(german);

    const QString adaQueue = installFolder(ada);
    EXPECT_EQ(readFile(adaQueue + QStringLiteral("/New.prc")), QByteArray("new"));
    EXPECT_EQ(readFile(installFolder(bob) + QStringLiteral("/New.prc")), QByteArray("new"));
    EXPECT_EQ(readFile(adaQueue + QStringLiteral("/Queued.prc")), QByteArray("queued"));
    EXPECT_FALSE(QFile::exists(beside(ada, german) + QStringLiteral("/Queued.prc")))
        << "a file already queued under that name is deleted";
    // A hidden file is not queued but is not deleted either, so the localised folder itself
    // remains with it.
    EXPECT_TRUE(QFile::exists(beside(ada, german) + QStringLiteral("/.DS_Store")));
    EXPECT_EQ(readFile(adaQueue + QStringLiteral("/CompactFlash Card/Movie.mp4")), QByteArray("movie"));
    EXPECT_EQ(readFile(adaQueue + QStringLiteral("/SecureDigital (SD) Card/A.mp3")), QByteArray("a"));
    EXPECT_EQ(readFile(adaQueue + QStringLiteral("/SecureDigital (SD) Card/B.mp3")), QByteArray("b1"));
    // A.mp3 was moved and B.mp3 gave way to the queued one, so nothing was left in the folder to
    // keep.
    EXPECT_FALSE(QFile::exists(beside(ada, german) + QStringLiteral("/SecureDigital (SD) Card")))
        << "the merged card folder went";
}

} // namespace
