/*
 * Covers what a single KxFileInfo knows about its item: path, kind, links, Finder information,
 * dates, locking, equality, archiving and conversion to references and specs. An item remembers
 * answers it has given until refresh, so tests change the disk at chosen moments and ask a new
 * item when they need a new answer. Two tests change state of the whole process, the environment
 * and the main bundle, for a limited stretch. Paths that need no file on disk are tested as plain
 * text.
 */
#include "Bundle.h"
#include "FSFindFolder.h"
#include "FinderInfo.h"
#include "Folders.h"
#include "KeyedArchive.h"
#include "KxFileInfo.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/xattr.h>

namespace {

class KxFileInfoTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return root() + QLatin1Char('/') + name; }
    // Items report resolved paths, so expectations have to start from the resolved directory too.
    QString root() const { return Kx::resolvedFolderPath(mDir.path()); }
    // Creates the parent folders as well, since QFile::open would fail without them. The file is
    // closed, and its bytes written, when the helper returns.
    void makeFile(const QString &name, const QByteArray &bytes = "x") const
    {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void makeLink(const QString &name, const QString &target) const { ASSERT_TRUE(QFile::link(target, path(name))); }
    // Tries the real call in the test's own directory, because support depends on the file system
    // mounted there. The user. prefix is the namespace open to ordinary processes on Linux. The
    // probe file is removed again.
    bool xattrsWork() const
    {
        makeFile(QStringLiteral(".probe"));
        const bool ok = ::setxattr(QFile::encodeName(path(".probe")).constData(), "user.probe", "1", 1, 0) == 0;
        QFile::remove(path(".probe"));
        return ok;
    }
    QTemporaryDir mDir{QDir::tempPath() + QStringLiteral("/fileinfo-XXXXXX")};
};

TEST_F(KxFileInfoTest, emptyItemAnswersNoAndNoPath)
{
    // Three ways to end up without a path, which must behave alike. The error is kNoPath, distinct
    // from kNoItem for a path with nothing behind it, and find must not turn a missing folder into
    // "/x".
    for (const KxFileInfo &item : {KxFileInfo(), KxFileInfo(QString()), KxFileInfo::fileInfoWithURL(QUrl())}) {
        EXPECT_FALSE(item.exists());
        EXPECT_FALSE(item.isFolder());
        EXPECT_FALSE(item.isFile());
        EXPECT_FALSE(item.isAlias());
        EXPECT_EQ(item.description(), QStringLiteral("KxFileInfo has (null) path."));
        int error = 0;
        EXPECT_EQ(item.fileRefWithError(&error), nullptr);
        EXPECT_EQ(error, KxFileInfo::kNoPath);
        EXPECT_TRUE(item.find(QStringLiteral("x")).path().isNull());
    }
}

TEST_F(KxFileInfoTest, pathsAreStandardizedAndOnlyFileURLsCount)
{
    EXPECT_EQ(KxFileInfo(QStringLiteral("~/x")).path(), Kx::resolvedHomePath() + QStringLiteral("/x"));
    // Tidied as text, without needing the folders: the double slash collapses, "." goes, "c/.."
    // cancels out and the final slash is dropped, leaving /a/b/d.
    EXPECT_EQ(KxFileInfo(QStringLiteral("/a//b/./c/../d/")).path(), QStringLiteral("/a/b/d"));
    // A URL that is not a file URL gives no path at all, where taking its path part would give /a.
    EXPECT_TRUE(KxFileInfo::fileInfoWithURL(QUrl(QStringLiteral("http://example.com/a"))).path().isNull());
    EXPECT_EQ(KxFileInfo::fileInfoWithURL(QUrl::fromLocalFile(QStringLiteral("/a/b"))).path(), QStringLiteral("/a/b"));
}

TEST_F(KxFileInfoTest, linkToAFolderIsAnAliasAndAFolder)
{
    QDir().mkpath(path("target"));
    makeLink(QStringLiteral("link"), path("target"));
    KxFileInfo item(path("link"));
    // Kind is asked through the link, so one item is both an alias and a folder, and not a file.
    EXPECT_TRUE(item.isAlias());
    EXPECT_TRUE(item.isFolder());
    EXPECT_FALSE(item.isFile());
    EXPECT_EQ(item.aliasTarget()->path(), path("target"));
    EXPECT_EQ(item.resolvedPath(), path("target"));
    // Changes the item itself into its target. Every answer from here on is about the target, and
    // a second call returns false because there is no link left to resolve.
    ASSERT_TRUE(item.resolveAlias());
    EXPECT_EQ(item.path(), path("target"));
    EXPECT_FALSE(item.isAlias());
    EXPECT_TRUE(item.isFolder());
    EXPECT_TRUE(item.exists());
    EXPECT_FALSE(item.resolveAlias());
}

TEST_F(KxFileInfoTest, brokenLinkAndLinkLoopAnswerNothing)
{
    // Links can be made before their targets exist, which is what allows both the broken link and
    // the loop from loopA to loopB and back.
    makeLink(QStringLiteral("broken"), path("nothing"));
    makeLink(QStringLiteral("loopA"), path("loopB"));
    makeLink(QStringLiteral("loopB"), path("loopA"));
    for (const char *name : {"broken", "loopA"}) {
        KxFileInfo item(path(name));
        // Such a link does not even count as an alias: with no target to reach, each question
        // answers no, and the loop has to end in the same way.
        EXPECT_FALSE(item.isAlias()) << name;
        EXPECT_FALSE(item.isFolder()) << name;
        EXPECT_FALSE(item.isFile()) << name;
        EXPECT_TRUE(item.resolvedPath().isNull()) << name;
        EXPECT_FALSE(item.aliasTarget()) << name;
        EXPECT_FALSE(item.resolveAlias()) << name;
    }
}

TEST_F(KxFileInfoTest, fileThroughALinkedFolderExistsUnderItsResolvedPath)
{
    makeFile(QStringLiteral("real/file"));
    makeLink(QStringLiteral("linked"), path("real"));
    // Only the folder part is a link; the last component is a plain file. Once found, the item
    // gives real/file as its path.
    KxFileInfo item(path("linked/file"));
    EXPECT_TRUE(item.exists());
    EXPECT_EQ(item.path(), path("real/file"));
    EXPECT_TRUE(item.isFile());
}

TEST_F(KxFileInfoTest, linkedHomeGivesOneDocumentsPath)
{
    // Saved first, since environment variables belong to the whole process and later tests read
    // them.
    const QByteArray home = qgetenv("HOME");
    const QByteArray documents = qgetenv("XDG_DOCUMENTS_DIR");
    QDir().mkpath(path("realhome/Documents"));
    makeLink(QStringLiteral("home"), path("realhome"));
    qputenv("HOME", QFile::encodeName(path("home")));
    // With this variable gone, the documents folder has to be worked out from the home folder,
    // here a link.
    qunsetenv("XDG_DOCUMENTS_DIR");
    KxFileInfo tilde(QStringLiteral("~/Documents"));
    const KxFileInfo table = KxFileInfo::findFolder(Kx::kUserDomain, Kx::kDocumentsFolderType, false);
    const QString before = tilde.path();
    // Asked between the two path readings to show that looking at the disk does not change a path
    // already resolved.
    EXPECT_TRUE(tilde.exists());
    // Restored before the comparisons, which also shows that the path was fixed at construction:
    // it still names realhome although HOME now points elsewhere.
    qputenv("HOME", home);
    qputenv("XDG_DOCUMENTS_DIR", documents);
    EXPECT_EQ(tilde.path(), before);
    EXPECT_EQ(tilde.path(), table.path());
    EXPECT_EQ(tilde.path(), path("realhome/Documents"));
}

TEST_F(KxFileInfoTest, finderInformationGivesCodesAndVisibility)
{
    makeFile(QStringLiteral("plain"));
    // Without Finder information the codes are the unknown code, and a leading dot alone decides
    // whether the item is visible.
    EXPECT_EQ(KxFileInfo(path("plain")).creatorCode(), KxFileInfo::kUnknownCode);
    EXPECT_EQ(KxFileInfo(path("plain")).typeCode(), 0x3F3F3F3Fu);
    EXPECT_TRUE(KxFileInfo(path("plain")).visible());
    makeFile(QStringLiteral(".hidden"));
    EXPECT_FALSE(KxFileInfo(path(".hidden")).visible());
    // Placed after the checks that need no attributes, so those still count on a file system
    // without them.
    if (!xattrsWork())
        GTEST_SKIP() << "no user extended attributes on this file system";
    makeFile(QStringLiteral("conduit.so"));
    ASSERT_TRUE(Kx::FinderInfo::write(path("conduit.so"), {0x476C6439 /* 'Gld9' */, 0x4B455354, 0}));
    const KxFileInfo conduit(path("conduit.so"));
    EXPECT_EQ(conduit.typeCode(), 0x476C6439u);
    EXPECT_EQ(conduit.creatorCode(), 0x4B455354u);
    // Each byte of the code is one character, written between single quotes.
    EXPECT_EQ(conduit.typeCodeString(), QStringLiteral("'Gld9'"));
    EXPECT_TRUE(conduit.visible());
    // Same codes, but now with the flag that hides the item. A new KxFileInfo is asked because
    // conduit has already given its answers.
    ASSERT_TRUE(Kx::FinderInfo::write(path("conduit.so"), {0x476C6439, 0x4B455354, 0x4000}));
    EXPECT_FALSE(KxFileInfo(path("conduit.so")).visible());
}

TEST_F(KxFileInfoTest, cachedAnswersHoldUntilRefresh)
{
    makeFile(QStringLiteral("f"), "four");
    KxFileInfo item(path("f"));
    // These questions fill the item's memory before the copy is made and the file deleted.
    ASSERT_TRUE(item.exists());
    EXPECT_EQ(item.size(), 4u);
    EXPECT_TRUE(item.isFile());
    const KxFileInfo copy = item;
    ASSERT_TRUE(QFile::remove(path("f")));
    // Item and copy both go on describing the deleted file: it exists, is a file and has 4 bytes.
    EXPECT_TRUE(item.exists());
    EXPECT_TRUE(copy.exists());
    EXPECT_TRUE(copy.isFile());
    EXPECT_NE(copy.fileRef(), nullptr);
    EXPECT_EQ(copy.size(), 4u);
    // Drops what was remembered, so the next questions reach the disk: no item, and size 0.
    item.refresh();
    EXPECT_FALSE(item.exists());
    EXPECT_EQ(item.size(), 0u);
}

TEST_F(KxFileInfoTest, archiveKeepsOnlyThePath)
{
    makeFile(QStringLiteral("f"));
    KxFileInfo item(path("f"));
    // Asked so that there is a remembered answer that could slip into the archive. The file is
    // deleted before decoding, and the decoded item has to notice, which it could not if more than
    // the path were kept.
    ASSERT_TRUE(item.exists());
    const Kx::Result<QByteArray> data = Kx::archivedDataWithRootObject(QVariant::fromValue(item.encodeWithCoder()));
    ASSERT_TRUE(data.isOk()) << data.message().toStdString();
    ASSERT_TRUE(QFile::remove(path("f")));
    const Kx::Result<QVariant> root = Kx::unarchiveObjectWithData(*data);
    ASSERT_TRUE(root.isOk());
    const Kx::ArchivedObject coder = root->value<Kx::ArchivedObject>();
    EXPECT_EQ(coder.fields.keys(), QStringList{QStringLiteral("KxFileInfo_path")});
    const KxFileInfo decoded = KxFileInfo::initWithCoder(coder);
    EXPECT_EQ(decoded.path(), path("f"));
    EXPECT_FALSE(decoded.exists());
}

TEST_F(KxFileInfoTest, equalityIsIdentityAndEqualToIgnoresCase)
{
    const KxFileInfo lower(QStringLiteral("/a/b"));
    const KxFileInfo upper(QStringLiteral("/A/B"));
    // The named comparisons look at the path and ignore case. isEqual and hash go by the object
    // itself, so two items built from the very same path are neither equal nor alike in hash.
    EXPECT_TRUE(lower.isEqualTo(upper));
    EXPECT_TRUE(lower.isEqualToFileInfo(upper));
    EXPECT_FALSE(lower.isEqual(upper));
    EXPECT_FALSE(lower.isEqual(KxFileInfo(QStringLiteral("/a/b"))));
    EXPECT_TRUE(lower.isEqual(lower));
    EXPECT_NE(lower.hash(), KxFileInfo(QStringLiteral("/a/b")).hash());
}

TEST_F(KxFileInfoTest, containsIsAPlainPrefixTest)
{
    QDir().mkpath(path("a/B"));
    const KxFileInfo folder(path("a/B"));
    // Case is ignored and no separator is required: a/B is a prefix of a/Bx, so the sibling counts
    // as contained. The folder itself must exist, or the answer is no even for a path below it.
    EXPECT_TRUE(folder.contains(KxFileInfo(path("a/b/inner"))));
    EXPECT_TRUE(folder.contains(KxFileInfo(path("a/Bx"))));
    EXPECT_FALSE(folder.contains(KxFileInfo(path("a/C"))));
    EXPECT_FALSE(KxFileInfo(path("a/missing")).contains(KxFileInfo(path("a/missing/x"))));
}

TEST_F(KxFileInfoTest, lockedMeansNoWriteBitsAndCreationDateFallsBack)
{
    makeFile(QStringLiteral("f"));
    KxFileInfo item(path("f"));
    EXPECT_FALSE(item.isLocked());
    item.setLocked(true);
    EXPECT_TRUE(item.isLocked());
    // Locking takes the write permission from owner, group and others together.
    EXPECT_EQ(QFileInfo(path("f")).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther), 0);
    item.setLocked(false);
    EXPECT_FALSE(item.isLocked());
    // Checked only for being valid, since the value depends on what the file system records.
    EXPECT_TRUE(item.creationDate().isValid());
    // A whole number of seconds, so a file system with coarse time stamps returns exactly the same
    // date.
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1000000000);
    item.setModificationDate(date);
    EXPECT_EQ(item.modificationDate(), date);
}

TEST_F(KxFileInfoTest, referencesAndSpecsRoundTrip)
{
    makeFile(QStringLiteral("f"));
    // Goes from path to reference to spec and back to the path, each step starting from the last
    // result.
    const Kx::FSRef ref = KxFileInfo::fileRefFromPath(path("f"));
    ASSERT_FALSE(ref.isNull());
    EXPECT_EQ(KxFileInfo::pathFromFileRef(ref), path("f"));
    const Kx::FSSpec spec = KxFileInfo::fileSpecFromFileRef(ref);
    EXPECT_EQ(KxFileInfo::pathFromFileSpec(spec), path("f"));
    EXPECT_EQ(KxFileInfo::fileInfoWithFileSpec(&spec).path(), path("f"));
    EXPECT_EQ(*KxFileInfo::fileInfoWithFileRef(&ref).fileRef(), ref);
    // Missing items and null references give null results. The error for a path with nothing there
    // is kNoItem.
    EXPECT_TRUE(KxFileInfo::fileRefFromPath(path("missing")).isNull());
    EXPECT_TRUE(KxFileInfo::fileSpecFromFileRef(Kx::FSRef()).isNull());
    int error = 0;
    EXPECT_TRUE(KxFileInfo(path("missing")).fileSpecWithError(&error).isNull());
    EXPECT_EQ(error, KxFileInfo::kNoItem);
}

TEST_F(KxFileInfoTest, kindIsTheTypeCommentElseTheBundlesUnknown)
{
    makeFile(QStringLiteral("notes.txt"));
    // Zero bytes under an unknown extension leave nothing to tell the type by.
    makeFile(QStringLiteral("blob.unknownextension"), QByteArray(16, '\0'));
    QDir().mkpath(path("Test.app/Contents/Resources"));
    QFile strings(path("Test.app/Contents/Resources/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
    strings.write("\"unknown\" = \"Unknown kind\";\n");
    // Closed before the bundle is opened, so the strings are already on disk when they are read.
    strings.close();
    const Kx::Result<Kx::Bundle> bundle = Kx::Bundle::open(path("Test.app"));
    ASSERT_TRUE(bundle.isOk());
    // Has to stay alive during the kindString calls, which take the fallback text from the main
    // bundle.
    Kx::ScopedMainBundle main(*bundle);
    const QString text = KxFileInfo(path("notes.txt")).kindString();
    // The wording for a text file can differ between systems, so the test asks only that there is
    // some and that it is not the fallback.
    EXPECT_FALSE(text.isEmpty());
    EXPECT_NE(text, QStringLiteral("Unknown kind"));
    EXPECT_EQ(KxFileInfo(path("blob.unknownextension")).kindString(), QStringLiteral("Unknown kind"));
    EXPECT_EQ(KxFileInfo(path("missing")).kindString(), QStringLiteral("Unknown kind"));
}

TEST_F(KxFileInfoTest, pasteboardGivesTheListedFiles)
{
    QMimeData data;
    // No URLs means an empty list. Otherwise the order of the URLs is kept, and the files need not
    // exist.
    EXPECT_TRUE(KxFileInfo::fileInfoArrayFromPasteboard(&data).isEmpty());
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/a/b")), QUrl::fromLocalFile(QStringLiteral("/c"))});
    const QList<KxFileInfo> items = KxFileInfo::fileInfoArrayFromPasteboard(&data);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].path(), QStringLiteral("/a/b"));
    EXPECT_EQ(items[1].path(), QStringLiteral("/c"));
}

} // namespace
