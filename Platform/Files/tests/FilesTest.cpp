/*
 * Exercises the file layer on a real file system: path references and link resolution, file specs,
 * Finder information, locking, replacing, copying and removing items, and the folder lookups. The
 * fixture gives each test its own temporary directory, so files made there cannot leak from one
 * test into the next. Tests that depend on user extended attributes probe for them first. The
 * StorageFailure tests need no files, but they share one record per process and therefore reset it
 * before and after use.
 */
#include "FSFindFolder.h"
#include "FSRef.h"
#include "FSSpec.h"
#include "FileAttributes.h"
#include "FileOperations.h"
#include "FinderInfo.h"
#include "Folders.h"
#include "StorageFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

class FilesTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return mRoot.path() + QLatin1Char('/') + name; }
    // Truncates a file that exists already; the parent folder must be there. ASSERT_TRUE needs a
    // function returning void, and on failure it leaves just this helper, so the calling test runs
    // on.
    void makeFile(const QString &name, const QByteArray &bytes = "x") const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The target is stored as given. A relative one is therefore resolved from the folder that
    // holds the link, not from the current directory.
    void makeLink(const QString &name, const QString &target) const
    {
        ASSERT_TRUE(QFile::link(target, path(name)));
    }
    // Tries a one-byte attribute on a scratch file, since support depends on the file system below
    // the temporary folder. The probe file is removed again so that it does not show up among a
    // test's own items.
    bool xattrsWork() const
    {
        makeFile(QStringLiteral(".probe"));
        const bool ok = ::setxattr(QFile::encodeName(path(".probe")).constData(), "user.probe", "1", 1, 0) == 0;
        QFile::remove(path(".probe"));
        return ok;
    }
    // Removes the directory and its contents when the fixture object goes, which googletest
    // creates anew for each test.
    QTemporaryDir mRoot{QDir::tempPath() + QStringLiteral("/files-XXXXXX")};
};

// A link in the middle of a path makes the lookup fail, while a link as the last component is
// accepted and the reference names the link itself, not its target.
TEST_F(FilesTest, pathMakeRefRefusesALinkBeforeTheLastComponent)
{
    QDir().mkpath(path("real/inner"));
    makeLink(QStringLiteral("linked"), path("real"));
    Kx::FSRef ref;
    EXPECT_EQ(Kx::FSPathMakeRef(path("linked/inner"), &ref), Kx::kFileNotFoundError);
    EXPECT_EQ(Kx::FSPathMakeRef(path("linked"), &ref), Kx::kNoError);
    EXPECT_EQ(ref.path, path("linked"));
    EXPECT_EQ(Kx::FSPathMakeRef(QString(), &ref), Kx::kParameterError);
}

// Resolution takes several hops: first leads to second, second to folderLink/target, and
// folderLink within that path to real. The reference is rewritten in place to real/target.
TEST_F(FilesTest, resolveFollowsAChainToItsRealFolder)
{
    QDir().mkpath(path("real/target"));
    makeLink(QStringLiteral("folderLink"), path("real"));
    makeLink(QStringLiteral("second"), QStringLiteral("folderLink/target"));
    makeLink(QStringLiteral("first"), QStringLiteral("second"));
    Kx::FSRef ref;
    ASSERT_EQ(Kx::FSPathMakeRef(path("first"), &ref), Kx::kNoError);
    bool isFolder = false;
    bool wasAliased = false;
    ASSERT_EQ(Kx::FSResolveAliasFile(&ref, &isFolder, &wasAliased), Kx::kNoError);
    EXPECT_EQ(ref.path, path("real/target"));
    EXPECT_TRUE(isFolder);
    EXPECT_TRUE(wasAliased);
}

// Making the reference succeeds in both cases because the last component is not followed;
// resolving is what fails. The reference must come back unchanged, and null may be passed for the
// two answers.
TEST_F(FilesTest, resolveEndsALoopAndABrokenLinkWithAnError)
{
    makeLink(QStringLiteral("a"), QStringLiteral("b"));
    makeLink(QStringLiteral("b"), QStringLiteral("a"));
    makeLink(QStringLiteral("broken"), QStringLiteral("nothing"));
    for (const char *name : {"a", "broken"}) {
        Kx::FSRef ref;
        ASSERT_EQ(Kx::FSPathMakeRef(path(name), &ref), Kx::kNoError);
        const Kx::FSRef before = ref;
        EXPECT_EQ(Kx::FSResolveAliasFile(&ref, nullptr, nullptr), Kx::kFileNotFoundError) << name;
        EXPECT_EQ(ref, before) << name;
    }
}

// A path that still exists is not enough: the reference stands for the item it was made from, and
// the rename puts another one under the same name.
TEST_F(FilesTest, refMakePathFailsOnceTheItemIsReplaced)
{
    makeFile(QStringLiteral("f"));
    Kx::FSRef ref;
    ASSERT_EQ(Kx::FSPathMakeRef(path("f"), &ref), Kx::kNoError);
    // Made while f still exists, so the two files cannot share an inode number.
    makeFile(QStringLiteral("other"));
    ASSERT_EQ(::rename(QFile::encodeName(path("other")).constData(), QFile::encodeName(path("f")).constData()), 0);
    QString result;
    EXPECT_EQ(Kx::FSRefMakePath(ref, &result), Kx::kFileNotFoundError);
}

// A wrong kind and a missing item both give a parameter error and leave the spec as it was. Unlike
// FSPathMakeRef, a link before the last component is followed, so linked/folder comes back as
// real/folder.
TEST_F(FilesTest, fileSpecIsTheExistingItemsPath)
{
    makeFile(QStringLiteral("f"));
    Kx::FSSpec spec;
    EXPECT_EQ(Kx::FSPathMakeFileSpec(path("f"), Kx::FileSpecKind::AnyItem, &spec), Kx::kNoError);
    EXPECT_EQ(spec.path, path("f"));
    EXPECT_EQ(Kx::FSPathMakeFileSpec(path("f"), Kx::FileSpecKind::Folder, &spec), Kx::kParameterError);
    EXPECT_EQ(Kx::FSPathMakeFileSpec(path("missing"), Kx::FileSpecKind::AnyItem, &spec), Kx::kParameterError);
    EXPECT_EQ(spec.path, path("f"));
    QDir().mkpath(path("real/folder"));
    makeLink(QStringLiteral("linked"), path("real"));
    EXPECT_EQ(Kx::FSPathMakeFileSpec(path("linked/folder"), Kx::FileSpecKind::Folder, &spec), Kx::kNoError);
    EXPECT_EQ(spec.path, path("real/folder"));
}

TEST_F(FilesTest, finderInfoReadsBackAndIgnoresAShortAttribute)
{
    if (!xattrsWork())
        GTEST_SKIP() << "no user extended attributes on this file system";
    makeFile(QStringLiteral("f"));
    EXPECT_FALSE(Kx::FinderInfo::read(path("f")));
    const Kx::FinderInfo info{0x476C6439, 0x4B455354, Kx::FinderInfo::kIsInvisible};
    ASSERT_TRUE(Kx::FinderInfo::write(path("f"), info));
    EXPECT_EQ(Kx::FinderInfo::read(path("f")), info);
    // The first write creates the attribute at its full 32 bytes, although the three fields fill
    // only the first ten.
    EXPECT_EQ(Kx::FinderInfo::readAttribute(path("f"))->size(), 32);
    // Four bytes fall short of the ten-byte fixed part, so the attribute exists but read() answers
    // nothing.
    ASSERT_TRUE(Kx::FinderInfo::writeAttribute(path("f"), QByteArray("GLD9", 4)));
    EXPECT_FALSE(Kx::FinderInfo::read(path("f")));
}

// While the file is locked, replaceFileContents must refuse it, even though its folder stays
// writable. A missing file gives no attributes at all, not a set that says unlocked.
TEST_F(FilesTest, lockedMeansNoWriteBits)
{
    makeFile(QStringLiteral("f"));
    EXPECT_FALSE(Kx::fileAttributes(path("f"))->value(Kx::NSFileImmutable).toBool());
    ASSERT_TRUE(Kx::setFileImmutable(path("f"), true));
    EXPECT_TRUE(Kx::fileAttributes(path("f"))->value(Kx::NSFileImmutable).toBool());
    EXPECT_FALSE(Kx::replaceFileContents(path("f"), "new"));
    ASSERT_TRUE(Kx::setFileImmutable(path("f"), false));
    EXPECT_FALSE(Kx::fileAttributes(path("f"))->value(Kx::NSFileImmutable).toBool());
    EXPECT_FALSE(Kx::fileAttributes(path("missing")));
}

TEST_F(FilesTest, replacingContentsKeepsModeAndFinderInfo)
{
    makeFile(QStringLiteral("f"), "old");
    // Owner read and write plus group read is 0400 + 0200 + 0040 = 0640, the mode expected after
    // the replacement.
    ASSERT_TRUE(QFile::setPermissions(path("f"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // Probed once and kept, so that contents and mode are still checked where the attribute part
    // has to be left out.
    const bool xattrs = xattrsWork();
    if (xattrs) {
        ASSERT_TRUE(Kx::FinderInfo::write(path("f"), {1, 2, 3}));
    }
    ASSERT_TRUE(Kx::replaceFileContents(path("f"), "new"));
    QFile file(path("f"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "new");
    EXPECT_EQ(Kx::fileAttributes(path("f"))->value(Kx::NSFilePosixPermissions).toUInt(), 0640u);
    if (xattrs) {
        EXPECT_EQ(Kx::FinderInfo::read(path("f")), (Kx::FinderInfo{1, 2, 3}));
    }
}

// An existing target makes both operations fail with source and target untouched. Copying a folder
// takes its whole tree along.
TEST_F(FilesTest, copyAndRenameNeverReplace)
{
    makeFile(QStringLiteral("a"), "a");
    makeFile(QStringLiteral("b"), "b");
    EXPECT_FALSE(Kx::renameNoReplace(path("a"), path("b")));
    EXPECT_FALSE(Kx::copyItemNoReplace(path("a"), path("b")));
    QFile b(path("b"));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), "b");
    EXPECT_TRUE(QFile::exists(path("a")));

    QDir().mkpath(path("tree/sub"));
    makeFile(QStringLiteral("tree/sub/file"), "deep");
    // The relative target is copied as it stands, so the link in the copy leads to the copied
    // file. Had it been made absolute, it would still point into the original tree.
    makeLink(QStringLiteral("tree/link"), QStringLiteral("sub/file"));
    ASSERT_TRUE(Kx::copyItemNoReplace(path("tree"), path("copy")));
    EXPECT_EQ(QFile::symLinkTarget(path("copy/link")), path("copy/sub/file"));
    QFile deep(path("copy/sub/file"));
    ASSERT_TRUE(deep.open(QIODevice::ReadOnly));
    EXPECT_EQ(deep.readAll(), "deep");
}

// The link to outside must be removed as a link, leaving the folder it points to alone. The second
// removal shows that an item already gone counts as success.
TEST_F(FilesTest, removeNeverFollowsALinkOutOfTheItem)
{
    QDir().mkpath(path("outside"));
    makeFile(QStringLiteral("outside/keep"));
    QDir().mkpath(path("doomed/locked"));
    makeFile(QStringLiteral("doomed/locked/file"));
    // Without write permission on the folder, an ordinary user cannot unlink the file in it, so
    // removeItem has to restore that permission first.
    ASSERT_TRUE(QFile::setPermissions(path("doomed/locked"), QFile::ReadOwner | QFile::ExeOwner));
    makeLink(QStringLiteral("doomed/out"), path("outside"));
    EXPECT_TRUE(Kx::removeItem(path("doomed")));
    EXPECT_FALSE(QFileInfo::exists(path("doomed")));
    EXPECT_TRUE(QFile::exists(path("outside/keep")));
    EXPECT_TRUE(Kx::removeItem(path("doomed")));
}

// Needs an environment where the applications and Library folders do not exist yet. The third
// argument asks for creation: it makes the user's Library folder, but has no effect for
// applications or the local Library. The order of calls matters, as each success leaves its folder
// behind.
TEST_F(FilesTest, folderTableAnswersOnlyItsPairs)
{
    QString found;
    EXPECT_EQ(Kx::FSFindFolder(Kx::kUserDomain, Kx::kDocumentsFolderType, false, &found), Kx::kNoError);
    EXPECT_EQ(found, Kx::resolvedFolderPath(QString::fromLocal8Bit(qgetenv("XDG_DOCUMENTS_DIR"))));
    // The applications folder is found once it exists, and never made.
    const QString applications = Kx::folderPath(Kx::Folder::Applications);
    EXPECT_EQ(Kx::FSFindFolder(Kx::kOnAppropriateDisk, Kx::kApplicationsFolderType, true, &found), Kx::kFileNotFoundError);
    EXPECT_FALSE(QFileInfo::exists(applications));
    ASSERT_TRUE(QDir().mkpath(applications));
    ASSERT_EQ(Kx::FSFindFolder(Kx::kOnAppropriateDisk, Kx::kApplicationsFolderType, false, &found), Kx::kNoError);
    EXPECT_EQ(found, Kx::resolvedFolderPath(applications));
    EXPECT_EQ(Kx::FSFindFolder(Kx::kLocalDomain, Kx::kDomainLibraryFolderType, true, &found), Kx::kFileNotFoundError);
    EXPECT_EQ(Kx::FSFindFolder(Kx::kUserDomain, Kx::kDomainLibraryFolderType, false, &found), Kx::kFileNotFoundError);
    ASSERT_EQ(Kx::FSFindFolder(Kx::kUserDomain, Kx::kDomainLibraryFolderType, true, &found), Kx::kNoError);
    EXPECT_TRUE(QFileInfo(found).isDir());
}

TEST_F(FilesTest, userTemporaryFolderIsPrivate)
{
    const Kx::Result<QString> folder = Kx::userTemporaryFolder();
    ASSERT_TRUE(folder.isOk()) << folder.message().toStdString();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(*folder).constData(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: full access for the owner and
    // none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace

// Only the first storage error of the process is kept: later ones, and
// errors that say nothing of room or write access, leave it as it is.
TEST(StorageFailureTest, keepsTheFirstStorageErrorOnly)
{
    Kx::StorageFailure::reset();
    Kx::StorageFailure::note(QStringLiteral("/data/a"), ENOENT);
    EXPECT_FALSE(Kx::StorageFailure::first());
    Kx::StorageFailure::note(QStringLiteral("/data/b"), EDQUOT);
    // Comes after a storage error has been kept, so /data/b with EDQUOT must remain the answer.
    Kx::StorageFailure::note(QStringLiteral("/data/c"), ENOSPC);
    const std::optional<Kx::StorageFailure> first = Kx::StorageFailure::first();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, QStringLiteral("/data/b"));
    EXPECT_EQ(first->errorNumber, EDQUOT);
    EXPECT_FALSE(first->systemText.isEmpty());
    Kx::StorageFailure::reset();
}

TEST(StorageFailureTest, sqliteFullAndIOErrorsCountAsStorageErrors)
{
    struct Case {
        int sqliteResult;
        int systemError;
        // Empty when nothing must be noted.
        std::optional<int> noted;
    };
    constexpr int kFull = 13;
    // An extended code, 10 + 768 = 778; its low byte is 10 again, the primary I/O error.
    constexpr int kIOErrorWrite = 10 | (3 << 8);
    constexpr int kBusy = 5;
    for (const Case &c : {Case{kFull, 0, ENOSPC}, Case{kIOErrorWrite, 0, EIO}, Case{kIOErrorWrite, EROFS, EROFS},
                          Case{kBusy, 0, std::nullopt}}) {
        // Since the first failure is the one kept, the ENOSPC of the first case would otherwise
        // answer for the cases after it.
        Kx::StorageFailure::reset();
        Kx::StorageFailure::noteSQLite(QStringLiteral("/data/store.db"), c.sqliteResult, c.systemError);
        const std::optional<Kx::StorageFailure> first = Kx::StorageFailure::first();
        EXPECT_EQ(first ? std::optional<int>(first->errorNumber) : std::nullopt, c.noted) << c.sqliteResult;
    }
    Kx::StorageFailure::reset();
}
