/*
 * Runs the folder half of KxFileInfo against real files: lookup, listing, deep search, creating,
 * copying, removing, renaming and standard folders, plus the FileInfoNode tree. A typical test
 * lays out files with makeFile and makeLink, calls one or two methods, then reads the disk back
 * through Qt, so that a wrong answer and a wrong effect both show. Expected paths are built from
 * the resolved root, the same spelling the items report. The standard folder test depends on the
 * process environment instead of the fixture's directory.
 */
#include "FSFindFolder.h"
#include "FileInfoNode.h"
#include "FilterNestedFolders.h"
#include "Folders.h"
#include "KxFileInfo.h"
#include "KxFileInfoFilter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with an empty directory and
// names such as "Note.txt" can be reused freely.
class KxFileInfoFoldersTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return root() + QLatin1Char('/') + name; }
    // Resolved first, so a temporary directory reached through a link does not give one file two
    // spellings in the comparisons.
    QString root() const { return Kx::resolvedFolderPath(mDir.path()); }
    // Parent folders are made first because QFile::open does not create them. An existing file is
    // truncated and rewritten. A failed ASSERT leaves this helper but not the calling test, which
    // goes on with the failure recorded.
    void makeFile(const QString &name, const QByteArray &bytes = "x") const
    {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file and an empty one both give an empty array, so tests compare against non-empty
    // bytes when they also mean to prove that the file exists.
    QByteArray bytesOf(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // QFile::link takes the target first and the link name second, the reverse of this helper's
    // order.
    void makeLink(const QString &name, const QString &target) const { ASSERT_TRUE(QFile::link(target, path(name))); }
    static QStringList pathsOf(const QList<KxFileInfo> &items)
    {
        QStringList paths;
        for (const KxFileInfo &item : items)
            paths.append(item.path());
        return paths;
    }
    QTemporaryDir mDir{QDir::tempPath() + QStringLiteral("/folders-XXXXXX")};
};

// Accepts whatever it is shown and raises the stop flag on the second entry. The count tells a
// walk that ended there from one that went on and merely dropped the rest.
class CountingFilter : public KxFileInfoFilter
{
public:
    bool includeItem(const KxFileInfo &, bool *stop) override
    {
        ++examined;
        if (examined == 2 && stop)
            *stop = true;
        return true;
    }
    int examined = 0;
};

TEST_F(KxFileInfoFoldersTest, findGivesChildOfAFolderAndSiblingOfAFile)
{
    makeFile(QStringLiteral("folder/file"));
    // Nothing named x exists in either case: find only builds a path. A folder gives a child and a
    // file gives a sibling, so both items arrive at folder/x.
    EXPECT_EQ(KxFileInfo(path("folder")).find(QStringLiteral("x")).path(), path("folder/x"));
    EXPECT_EQ(KxFileInfo(path("folder/file")).find(QStringLiteral("x")).path(), path("folder/x"));
    EXPECT_TRUE(KxFileInfo(path("folder/file")).folderContents().isEmpty());
    EXPECT_TRUE(KxFileInfo(path("missing")).folderContents().isEmpty());
}

TEST_F(KxFileInfoFoldersTest, listingIsInNameOrderWithHiddenEntries)
{
    // Made out of order on purpose. The expected order is by character code, with the dot before
    // capitals and capitals before small letters; a sort that ignored case would put C last.
    for (const char *name : {"b", ".hidden", "a", "C"})
        makeFile(QString::fromLatin1(name));
    EXPECT_EQ(pathsOf(KxFileInfo(root()).folderContents()),
              (QStringList{path(".hidden"), path("C"), path("a"), path("b")}));
}

TEST_F(KxFileInfoFoldersTest, deepSearchPutsDeeperItemsFirst)
{
    // Names match without regard to case, and folders match as well as files. The contents of A
    // come before the root's own TARGET because A sorts first and is walked to its end before the
    // next entry.
    makeFile(QStringLiteral("A/B/target"));
    makeFile(QStringLiteral("TARGET"));
    makeFile(QStringLiteral("Z/target/inner"));
    const KxFileInfo top(root());
    EXPECT_EQ(top.findFirstDeep(QStringLiteral("target"))->path(), path("A/B/target"));
    EXPECT_EQ(pathsOf(top.findDeep(QStringLiteral("Target"))),
              (QStringList{path("A/B/target"), path("TARGET"), path("Z/target")}));
    EXPECT_FALSE(top.findFirstDeep(QStringLiteral("absent")));
    // A null filter lets everything through. A/B/target must precede A/B, and A/B must precede A,
    // an order in which contents can be handled before the folder holding them. Comparing the size
    // with that of a set shows that no path is listed twice.
    const QStringList all = pathsOf(top.folderContentsDeepWithFilter(nullptr));
    EXPECT_LT(all.indexOf(path("A/B/target")), all.indexOf(path("A/B")));
    EXPECT_LT(all.indexOf(path("A/B")), all.indexOf(path("A")));
    EXPECT_EQ(all.size(), QSet<QString>(all.begin(), all.end()).size());
}

TEST_F(KxFileInfoFoldersTest, filterStoppingOnTheSecondEntryKeepsIt)
{
    for (const char *name : {"1", "2", "3"})
        makeFile(QString::fromLatin1(name));
    CountingFilter filter;
    QList<KxFileInfo> items;
    bool stop = false;
    // The entry during which the flag is raised is still added, so 1 and 2 are kept and 3 is never
    // examined. The flag also reaches the caller's own variable, which lets an outer walk end too.
    KxFileInfo(root()).folderContentsWithFilter(&filter, items, &stop);
    EXPECT_EQ(pathsOf(items), (QStringList{path("1"), path("2")}));
    EXPECT_EQ(filter.examined, 2);
    EXPECT_TRUE(stop);
}

TEST_F(KxFileInfoFoldersTest, deepListingEndsAtALinkBackUpTheTree)
{
    makeFile(QStringLiteral("tree/sub/file"));
    // This link closes a loop: following it would lead through tree/sub/up/sub/up without end. A
    // single hit for file shows that the search neither hangs nor finds the file again through the
    // link.
    makeLink(QStringLiteral("tree/sub/up"), path("tree"));
    const QList<KxFileInfo> found = KxFileInfo(path("tree")).findDeep(QStringLiteral("file"));
    EXPECT_EQ(pathsOf(found), QStringList{path("tree/sub/file")});

    // Given tree as its folder, the filter drops up, which leads back to tree, and keeps the
    // ordinary file beside it.
    FilterNestedFolders nested(path("tree"));
    const QStringList kept = pathsOf(KxFileInfo(path("tree/sub")).folderContentsWithFilter(&nested));
    EXPECT_EQ(kept, QStringList{path("tree/sub/file")});
}

TEST_F(KxFileInfoFoldersTest, createFileChoosesNumberedNames)
{
    // Both Note.txt and Note-1.txt are taken, so the first free number is 2. The old files must
    // keep their bytes.
    makeFile(QStringLiteral("Note.txt"), "old");
    makeFile(QStringLiteral("Note-1.txt"));
    KxFileInfo folder(root());
    const auto unique = folder.createFile(QStringLiteral("Note.txt"), "new", {}, KxFileInfo::NameMode::EnsureUniqueName);
    ASSERT_TRUE(unique);
    EXPECT_EQ(unique->path(), path("Note-2.txt"));
    EXPECT_EQ(bytesOf(QStringLiteral("Note-2.txt")), "new");
    EXPECT_EQ(bytesOf(QStringLiteral("Note.txt")), "old");

    // Without a name mode the existing file is rewritten in place under its own name.
    const auto rewritten = folder.createFile(QStringLiteral("Note.txt"), "again", {});
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->path(), path("Note.txt"));
    EXPECT_EQ(bytesOf(QStringLiteral("Note.txt")), "again");

    // A folder already holding the name blocks the file, and a name that climbs out of the folder
    // is refused. The last check looks outside the root to prove nothing was written there.
    QDir().mkpath(path("sub/Note.txt"));
    EXPECT_FALSE(KxFileInfo(path("sub")).createFile(QStringLiteral("Note.txt"), "x", {}));
    EXPECT_FALSE(folder.createFile(QStringLiteral("../escape"), "x", {}));
    EXPECT_FALSE(QFile::exists(path("../escape")));
}

TEST_F(KxFileInfoFoldersTest, createFolderFindsOrRefuses)
{
    makeFile(QStringLiteral("file"));
    KxFileInfo folder(root());
    // A file holding the name is a refusal, whereas a folder holding it is a success that returns
    // the existing folder, so the call can be repeated.
    EXPECT_FALSE(folder.createFolder(QStringLiteral("file")));
    const auto made = folder.createFolder(QStringLiteral("new"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(QFileInfo(path("new")).isDir());
    EXPECT_EQ(folder.createFolder(QStringLiteral("new"))->path(), path("new"));
}

TEST_F(KxFileInfoFoldersTest, copyToAnswersItsCodes)
{
    makeFile(QStringLiteral("src/item"), "source");
    makeFile(QStringLiteral("dest/item"), "taken");
    QDir().mkpath(path("empty"));
    // Shared by all three copies. It must still be empty after the two failures, -50 for a missing
    // source and -1 for a name already taken at the destination, and is filled only by the copy
    // that answers 0.
    std::optional<KxFileInfo> made;
    EXPECT_EQ(KxFileInfo(path("src/missing")).copyTo(KxFileInfo(path("empty")), &made), -50);
    EXPECT_EQ(KxFileInfo(path("src/item")).copyTo(KxFileInfo(path("dest")), &made), -1);
    EXPECT_FALSE(made);
    EXPECT_EQ(bytesOf(QStringLiteral("dest/item")), "taken");
    EXPECT_EQ(KxFileInfo(path("src/item")).copyTo(KxFileInfo(path("empty")), &made), 0);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->path(), path("empty/item"));
    EXPECT_EQ(bytesOf(QStringLiteral("empty/item")), "source");
}

TEST_F(KxFileInfoFoldersTest, lockedFileIsRemovedButNotRewritten)
{
    makeFile(QStringLiteral("locked"), "kept");
    KxFileInfo item(path("locked"));
    item.setLocked(true);
    // Rewriting is refused and the bytes stay. Removal still works, since deleting a file on Unix
    // depends on the permissions of its folder and not on those of the file.
    EXPECT_FALSE(item.setFileContents("changed"));
    EXPECT_EQ(bytesOf(QStringLiteral("locked")), "kept");
    EXPECT_TRUE(item.remove());
    EXPECT_FALSE(QFileInfo::exists(path("locked")));
    EXPECT_FALSE(item.exists());
    // Removing something that is not there counts as success.
    EXPECT_TRUE(KxFileInfo(path("missing")).remove());
}

TEST_F(KxFileInfoFoldersTest, removingAFolderLeavesWhatALinkPointsTo)
{
    makeFile(QStringLiteral("outside/keep"));
    makeFile(QStringLiteral("doomed/inner"));
    makeLink(QStringLiteral("doomed/out"), path("outside"));
    // The link out is deleted as an entry and not entered, so outside/keep survives while doomed
    // itself stays, now empty.
    EXPECT_TRUE(KxFileInfo(path("doomed")).removeContents());
    EXPECT_TRUE(QFileInfo(path("doomed")).isDir());
    // Hidden and system entries are named explicitly because QDir::isEmpty leaves them out by
    // default and could call a folder empty while some remain.
    EXPECT_TRUE(QDir(path("doomed")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFile::exists(path("outside/keep")));
    makeLink(QStringLiteral("doomed/again"), path("outside"));
    EXPECT_TRUE(KxFileInfo(path("doomed")).remove());
    EXPECT_TRUE(QFile::exists(path("outside/keep")));
    // The folder went with remove() above. Unlike remove(), removeContents() fails when there is
    // no folder to work on.
    EXPECT_FALSE(KxFileInfo(path("doomed/x")).removeContents());
}

TEST_F(KxFileInfoFoldersTest, setNameNeverReplacesAnItem)
{
    makeFile(QStringLiteral("a.txt"), "a");
    makeFile(QStringLiteral("b.txt"), "b");
    KxFileInfo item(path("a.txt"));
    // A refused rename leaves both files and the item's own path as they were, so the same item
    // can be renamed again below.
    EXPECT_FALSE(item.setName(QStringLiteral("b.txt")));
    EXPECT_EQ(item.path(), path("a.txt"));
    EXPECT_EQ(bytesOf(QStringLiteral("a.txt")), "a");
    EXPECT_EQ(bytesOf(QStringLiteral("b.txt")), "b");
    // The old extension is put back on the new name: a.txt with "c" becomes c.txt. The path, the
    // file reference and the contents must all follow the move.
    ASSERT_TRUE(item.setNameKeepingExtension(QStringLiteral("c")));
    EXPECT_EQ(item.path(), path("c.txt"));
    EXPECT_EQ(item.fileRef()->path, path("c.txt"));
    EXPECT_EQ(item.fileContents(), QByteArray("a"));
}

TEST_F(KxFileInfoFoldersTest, uniqueNamesAndCompliantNames)
{
    makeFile(QStringLiteral("Photo.jpg"));
    makeFile(QStringLiteral("README"));
    const KxFileInfo folder(root());
    // The number goes before the extension, or at the end when there is none; a free name comes
    // back unchanged.
    EXPECT_EQ(folder.uniqueFilename(QStringLiteral("Photo.jpg")), QStringLiteral("Photo-1.jpg"));
    EXPECT_EQ(folder.uniqueFilename(QStringLiteral("README")), QStringLiteral("README-1"));
    EXPECT_EQ(folder.uniqueFilename(QStringLiteral("free")), QStringLiteral("free"));
    EXPECT_EQ(KxFileInfo::makeNameOSCompliant(QStringLiteral("a/b/c")), QStringLiteral("a_b_c"));
}

TEST_F(KxFileInfoFoldersTest, standardFoldersFollowTheFolderTable)
{
    EXPECT_EQ(KxFileInfo::userLibraryFolder()->path(),
              Kx::resolvedFolderPath(Kx::folderPath(Kx::Folder::Library)));
    EXPECT_FALSE(KxFileInfo::globalLibraryFolder());
    EXPECT_EQ(KxFileInfo::userAppSupportFolder()->path(),
              Kx::resolvedFolderPath(qEnvironmentVariable("XDG_DATA_HOME")));
    // Even with the last argument true, a missing Applications folder is not made. The test then
    // makes it by hand and finds it, so it must not exist before this step.
    const KxFileInfo none = KxFileInfo::findFolder(Kx::kOnAppropriateDisk, Kx::kApplicationsFolderType, true);
    EXPECT_TRUE(none.path().isNull()); // not made
    ASSERT_TRUE(QDir().mkpath(Kx::folderPath(Kx::Folder::Applications)));
    EXPECT_EQ(KxFileInfo::findFolder(Kx::kOnAppropriateDisk, Kx::kApplicationsFolderType, false).path(),
              Kx::resolvedFolderPath(Kx::folderPath(Kx::Folder::Applications)));
    EXPECT_TRUE(KxFileInfo::findFolderPath(Kx::kLocalDomain, Kx::kDomainLibraryFolderType, true).isNull());
    const KxFileInfo preferences = KxFileInfo::findFolder(Kx::kUserDomain, Kx::kPreferencesFolderType, true);
    EXPECT_TRUE(preferences.isFolder());
    const KxFileInfo temporary = KxFileInfo::tempFolder();
    EXPECT_TRUE(temporary.isFolder());
    // In Qt's permission flags these bits are read, write and execute for group and others, so the
    // folder has to be private to its owner.
    EXPECT_EQ(QFileInfo(temporary.path()).permissions() & 0x0077, 0);
}

TEST_F(KxFileInfoFoldersTest, nodeListsOnceAndCodesItsTree)
{
    makeFile(QStringLiteral("tree/one"));
    makeFile(QStringLiteral("tree/sub/two"));
    FileInfoNode node = FileInfoNode::fileInfoNodeWithPath(path("tree"));
    // The first count lists the folder and keeps the result: one and sub. The file added on disk
    // afterwards is not noticed.
    EXPECT_EQ(node.numChildren(), 2);
    makeFile(QStringLiteral("tree/three"));
    EXPECT_EQ(node.numChildren(), 2);
    EXPECT_TRUE(node.findWithName(QStringLiteral("SUB"))->isFolder());
    EXPECT_FALSE(node.findWithName(QStringLiteral("one"))->children());
    // A folder made through the node joins its list, giving one, sub and made.
    ASSERT_TRUE(node.createFolder(QStringLiteral("made")));
    EXPECT_EQ(node.numChildren(), 3);

    // The parent is a new node that reads the disk again, so it also sees three and counts 4.
    const FileInfoNode parent = node.findWithName(QStringLiteral("sub"))->parent();
    EXPECT_EQ(parent.path(), path("tree"));
    EXPECT_EQ(parent.numChildren(), 4);

    // Decoding restores the stored children, not a new listing, which would give 4. With made
    // last, they stand in the order they were added and not by name.
    const FileInfoNode decoded = FileInfoNode::initWithCoder(node.encodeWithCoder());
    EXPECT_EQ(decoded.path(), path("tree"));
    EXPECT_EQ(decoded.numChildren(), 3);
    EXPECT_EQ(decoded.children()->last().name(), QStringLiteral("made"));
}

} // namespace
