/*
 * Tests the free functions of KxFileManagerExtensions on real files: copying with progress and
 * cancelling, removing empty folders, finding unique names, following links and making folders.
 * Many tests walk a table of cases, each named so that a failure says which one broke. Copying
 * reports through a C-style callback, and logProgress stores the calls in a ProgressLog and
 * cancels at a chosen one. Much of the checking is about what must survive: the old destination,
 * link targets and files next to the ones removed.
 */
#include "KxFileManagerExtensions.h"

#include "Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>
#include <vector>

using namespace KxFileManagerExtensions;

namespace {

class KxFileManagerExtensionsTest : public ::testing::Test
{
protected:
    // Stops the test when no directory could be made. Its path would then be empty, and
    // at("source") would name /source at the top of the file system.
    void SetUp() override { ASSERT_TRUE(mDir.isValid()); }

    QString at(const QString &relative) const { return mDir.path() + QLatin1Char('/') + relative; }
    void makeFile(const QString &relative, const QByteArray &bytes = "x") const
    {
        // The parent folders must exist before the file can be opened.
        QDir().mkpath(QFileInfo(at(relative)).path());
        QFile file(at(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QByteArray contents(const QString &relative) const
    {
        QFile file(at(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Lists hidden and system entries as well, so a leftover temporary file or a broken link
    // cannot go unnoticed. Names come back sorted, which is why the expected lists are in name
    // order.
    QStringList entries(const QString &relative) const
    {
        return QDir(at(relative)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir mDir;
};

struct ProgressCall {
    qint64 bytes, offset, total;
    // Lets a whole call be compared in one check.
    bool operator==(const ProgressCall &) const = default;
};

struct ProgressLog {
    std::vector<ProgressCall> calls;
    size_t cancelAtCall = 0;   // 1-based; 0 never
};

// The call is stored before the count is compared, so the cancelled call is in the log too. As the
// count is at least 1 by then, a cancelAtCall of 0 never matches. A non-zero return asks the copy
// to stop.
int logProgress(void *context, qint64 bytes, qint64 offset, qint64 total)
{
    auto *log = static_cast<ProgressLog *>(context);
    log->calls.push_back({bytes, offset, total});
    return log->calls.size() == log->cancelAtCall ? 1 : 0;
}

TEST_F(KxFileManagerExtensionsTest, copyReportsOnceBeforeAndOncePerChunk)
{
    // The expected count is one call before any data plus one per chunk: 12 MiB gives 1 + 12 = 13,
    // and 5 MiB in 256 KiB chunks gives 1 + 20 = 21, so exactly 5 MiB still uses the smaller
    // chunk. 600 KiB is 256 + 256 + 88, hence 4. An empty file has just the first call.
    const struct {
        const char *name;
        qint64 size;
        qint64 chunk;
        size_t calls;
    } cases[] = {
        {"12 MiB in 1 MiB chunks", 12 * 0x100000, 0x100000, 13},
        {"exactly 5 MiB in 256 KiB chunks", 0x500000, 0x40000, 21},
        {"600 KiB with a short last chunk", 600 * 1024, 0x40000, 4},
        {"empty", 0, 0, 1},
    };
    for (const auto &c : cases) {
        QByteArray bytes(c.size, Qt::Uninitialized);
        // The first term alone repeats every 256 bytes, which would make all chunks equal. The
        // second shifts the pattern as the offset grows, so a chunk written twice or in the wrong
        // place shows up in the comparison.
        for (qint64 i = 0; i < c.size; ++i)
            bytes[i] = char(i * 7 + i / 4093);
        makeFile(QStringLiteral("source"), bytes);
        ProgressLog log;
        // The folder out does not exist in the first case and has to be made by the copy. Later
        // cases replace the copy left by the one before.
        ASSERT_EQ(copyFile(at(QStringLiteral("source")), at(QStringLiteral("out/copy")), logProgress, &log), 0)
            << c.name;

        ASSERT_EQ(log.calls.size(), c.calls) << c.name;
        EXPECT_EQ(log.calls.front(), (ProgressCall{0, 0, c.size})) << c.name;
        qint64 offset = 0;
        for (size_t i = 1; i < log.calls.size(); ++i) {
            // The last chunk is whatever remains: after 512 of 600 KiB, the smaller of 256 and 88.
            // The offset reported is the position after the chunk, so the final call has offset
            // equal to total.
            const qint64 expected = std::min(c.chunk, c.size - offset);
            offset += expected;
            EXPECT_EQ(log.calls[i], (ProgressCall{expected, offset, c.size})) << c.name << " call " << i;
        }
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
        EXPECT_TRUE(contents(QStringLiteral("out/copy")) == bytes) << c.name;
        // The copy must be alone in its folder, with no temporary file beside it.
        EXPECT_EQ(entries(QStringLiteral("out")), QStringList{QStringLiteral("copy")}) << c.name;
    }
    // The callback and its context may both be null.
    EXPECT_EQ(copyFile(at(QStringLiteral("source")), at(QStringLiteral("plain")), nullptr, nullptr), 0);
    EXPECT_TRUE(QFile::exists(at(QStringLiteral("plain"))));
}

TEST_F(KxFileManagerExtensionsTest, cancelledCopyLeavesNoDestination)
{
    makeFile(QStringLiteral("source"), QByteArray(0x100000, 'a'));
    ProgressLog log;
    // Cancels at the call made before any data is copied. Neither the destination nor a partial
    // file may be left.
    log.cancelAtCall = 1;
    EXPECT_EQ(copyFile(at(QStringLiteral("source")), at(QStringLiteral("copy")), logProgress, &log),
              kCopyFileCancelled);
    EXPECT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(entries(QString()), QStringList{QStringLiteral("source")});
}

TEST_F(KxFileManagerExtensionsTest, failedCopyKeepsTheFileItWouldHaveReplaced)
{
    makeFile(QStringLiteral("source"), QByteArray(0x100000, 'a'));
    makeFile(QStringLiteral("copy"), "the old copy");
    ProgressLog log;
    // By the third call two chunks, 512 KiB of the 1 MiB source, have been copied. The old
    // destination must still be whole, so new data may not go into it before the copy is complete.
    log.cancelAtCall = 3;
    EXPECT_EQ(copyFile(at(QStringLiteral("source")), at(QStringLiteral("copy")), logProgress, &log),
              kCopyFileCancelled);
    EXPECT_EQ(contents(QStringLiteral("copy")), QByteArray("the old copy"));
    EXPECT_EQ(entries(QString()), (QStringList{QStringLiteral("copy"), QStringLiteral("source")}));

    // Failures of the system come back as errno values, and a missing source is noticed without
    // touching the destination.
    EXPECT_EQ(copyFile(at(QStringLiteral("missing")), at(QStringLiteral("copy")), nullptr, nullptr), ENOENT);
    EXPECT_EQ(contents(QStringLiteral("copy")), QByteArray("the old copy"));
}

TEST_F(KxFileManagerExtensionsTest, copyOntoItselfOrAFolderIsRefused)
{
    makeFile(QStringLiteral("source"), "precious");
    makeFile(QStringLiteral("folder/inside"), "also precious");
    // A hard link is the same file under a second name, so comparing paths would not reveal it.
    // Opening it for writing would empty the source before it was read.
    ASSERT_EQ(::link(QFile::encodeName(at(QStringLiteral("source"))).constData(),
                     QFile::encodeName(at(QStringLiteral("hard link"))).constData()),
              0);

    EXPECT_EQ(copyFile(at(QStringLiteral("source")), at(QStringLiteral("source")), nullptr, nullptr), EINVAL);
    EXPECT_EQ(copyFile(at(QStringLiteral("source")), at(QStringLiteral("hard link")), nullptr, nullptr), EINVAL);
    // A folder is refused on either side with EISDIR, and neither an existing folder nor its
    // contents are replaced.
    EXPECT_EQ(copyFile(at(QStringLiteral("source")), at(QStringLiteral("folder")), nullptr, nullptr), EISDIR);
    EXPECT_EQ(copyFile(at(QStringLiteral("folder")), at(QStringLiteral("copy")), nullptr, nullptr), EISDIR);

    EXPECT_EQ(contents(QStringLiteral("source")), QByteArray("precious"));
    EXPECT_EQ(contents(QStringLiteral("folder/inside")), QByteArray("also precious"));
    EXPECT_FALSE(QFile::exists(at(QStringLiteral("copy"))));
}

TEST_F(KxFileManagerExtensionsTest, foldersHoldingOnlyHiddenEntriesGoButTheRootStays)
{
    // Removal has to work from the deepest folder up: c holds only a hidden file and goes, which
    // leaves b and then a empty in turn.
    makeFile(QStringLiteral("root/a/b/c/.hidden"));
    makeFile(QStringLiteral("root/kept/Notes.txt"));
    // The hidden file here stays, because the photo beside it keeps the folder. Hidden files are
    // deleted only along with a folder that goes.
    makeFile(QStringLiteral("root/mixed/.DS_Store"));
    makeFile(QStringLiteral("root/mixed/Photo.jpg"));
    QDir().mkpath(at(QStringLiteral("root/empty/deeper")));

    removeEmptyDirectoriesFromPath(at(QStringLiteral("root")));

    EXPECT_EQ(entries(QStringLiteral("root")), (QStringList{QStringLiteral("kept"), QStringLiteral("mixed")}));
    EXPECT_EQ(entries(QStringLiteral("root/mixed")), (QStringList{QStringLiteral(".DS_Store"), QStringLiteral("Photo.jpg")}));

    // The folder passed in is the limit: it stays, and so do hidden files directly inside it.
    makeFile(QStringLiteral("bare/.hidden"));
    removeEmptyDirectoriesFromPath(at(QStringLiteral("bare")));
    EXPECT_TRUE(QFile::exists(at(QStringLiteral("bare/.hidden")))) << "the root's own entries are not its to remove";
}

TEST_F(KxFileManagerExtensionsTest, emptyFolderCleanUpNeverFollowsLinks)
{
    // Holds just a hidden file, so it would be cleared out if one of the links to it were
    // followed.
    makeFile(QStringLiteral("elsewhere/.settings"), "keep me");
    makeFile(QStringLiteral("root/sub/.hidden"));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("elsewhere")), at(QStringLiteral("root/link"))));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("elsewhere")), at(QStringLiteral("root/sub/.link"))));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("root")), at(QStringLiteral("root link"))));

    removeEmptyDirectoriesFromPath(at(QStringLiteral("root")));
    EXPECT_EQ(contents(QStringLiteral("elsewhere/.settings")), QByteArray("keep me"));
    // The visible link counts as an ordinary entry and stays. The hidden link went with sub, and
    // its target was not touched.
    EXPECT_EQ(entries(QStringLiteral("root")), QStringList{QStringLiteral("link")});

    makeFile(QStringLiteral("root/other/.hidden"));
    // A root that is itself a link is left alone entirely, so the folder that would otherwise be
    // removed remains.
    removeEmptyDirectoriesFromPath(at(QStringLiteral("root link")));
    EXPECT_TRUE(QFile::exists(at(QStringLiteral("root/other/.hidden")))) << "a linked root was entered";

    // Refused for the same reason: the path is a link and not a folder.
    EXPECT_FALSE(removeDirectoryIfEmpty(at(QStringLiteral("root link")), {}));
    EXPECT_TRUE(QFile::exists(at(QStringLiteral("root"))));
}

TEST_F(KxFileManagerExtensionsTest, folderCountsAsEmptyWhenOnlyHiddenOrIgnoredItemsRemain)
{
    // Ignored names match whatever their case, as thumbs.DB does Thumbs.db. A sub-folder with a
    // file in it keeps its parent even if the sub-folder is hidden, and an ignored name further
    // down does not help: sub/Icon keeps the folder.
    const struct {
        const char *name;
        QStringList files;
        QStringList ignored;
        bool isRemoved;
    } cases[] = {
        {"hidden and ignored files", {".DS_Store", "Thumbs.db"}, {"thumbs.DB"}, true},
        {"nothing at all", {}, {}, true},
        {"a real file", {".DS_Store", "Notes.txt"}, {}, false},
        {"a hidden folder holding a real file", {".cache/data.bin"}, {}, false},
        {"an ignored name inside a sub-folder", {"sub/Icon"}, {"Icon"}, false},
    };
    for (const auto &c : cases) {
        // The case name doubles as the folder name, so cases never see each other's files.
        const QString folder = at(QString::fromLatin1(c.name));
        QDir().mkpath(folder);
        for (const QString &file : c.files)
            makeFile(QString::fromLatin1(c.name) + QLatin1Char('/') + file);
        EXPECT_EQ(removeDirectoryIfEmpty(folder, c.ignored), c.isRemoved) << c.name;
        EXPECT_EQ(QFile::exists(folder), !c.isRemoved) << c.name;
    }

    makeFile(QStringLiteral("elsewhere/Notes.txt"), "keep me");
    QDir().mkpath(at(QStringLiteral("linked")));
    // The ignored entry is a link this time. It is deleted together with the folder while the file
    // behind it survives.
    ASSERT_TRUE(QFile::link(at(QStringLiteral("elsewhere")), at(QStringLiteral("linked/Alias"))));
    EXPECT_TRUE(removeDirectoryIfEmpty(at(QStringLiteral("linked")), {QStringLiteral("alias")}));
    EXPECT_EQ(contents(QStringLiteral("elsewhere/Notes.txt")), QByteArray("keep me"));
}

TEST_F(KxFileManagerExtensionsTest, uniquePathCountsUpBeforeTheExtension)
{
    // The number normally goes between name and extension. When the candidate just tried turns out
    // to be a folder, its dot is not taken as an extension and the next number goes after the full
    // name: Report.txt is a file, Report 1.txt a folder, so the result is "Report.txt 2". A folder
    // at the start gives "Photos.album 1" for the same reason.
    const struct {
        const char *name;
        QString path;
        QStringList files;
        QStringList folders;
        QString expected;
    } cases[] = {
        {"free", "Report.txt", {}, {}, "Report.txt"},
        {"taken", "Report.txt", {"Report.txt"}, {}, "Report 1.txt"},
        {"taken twice", "Report.txt", {"Report.txt", "Report 1.txt"}, {}, "Report 2.txt"},
        {"a folder in the way", "Report.txt", {"Report.txt"}, {"Report 1.txt"}, "Report.txt 2"},
        {"no extension", "Notes", {"Notes"}, {}, "Notes 1"},
        {"a folder itself", "Photos.album", {}, {"Photos.album"}, "Photos.album 1"},
    };
    for (const auto &c : cases) {
        const QString folder = QString::fromLatin1(c.name);
        QDir().mkpath(at(folder));
        for (const QString &file : c.files)
            makeFile(folder + QLatin1Char('/') + file);
        for (const QString &sub : c.folders)
            QDir().mkpath(at(folder + QLatin1Char('/') + sub));
        EXPECT_EQ(uniqueFilePath(at(folder + QLatin1Char('/') + c.path)), at(folder + QLatin1Char('/') + c.expected))
            << c.name;
    }

    // The target is missing, so a test that follows the link would call the name free. The link
    // still occupies it and has to be counted as taken.
    ASSERT_TRUE(QFile::link(at(QStringLiteral("nowhere")), at(QStringLiteral("Dangling.txt"))));
    EXPECT_EQ(uniqueFilePath(at(QStringLiteral("Dangling.txt"))), at(QStringLiteral("Dangling 1.txt")));
}

TEST_F(KxFileManagerExtensionsTest, absolutePathFollowsOneLevelOfLink)
{
    makeFile(QStringLiteral("target"));
    QDir().mkpath(at(QStringLiteral("sub")));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("target")), at(QStringLiteral("absolute"))));
    // symlink stores the relative text as given, to be read from the folder the link is in.
    ASSERT_EQ(::symlink("../target", QFile::encodeName(at(QStringLiteral("sub/relative"))).constData()), 0);
    ASSERT_EQ(::symlink("gone", QFile::encodeName(at(QStringLiteral("sub/dangling"))).constData()), 0);
    ASSERT_TRUE(QFile::link(at(QStringLiteral("absolute")), at(QStringLiteral("chain"))));

    EXPECT_EQ(absolutePathForPath(at(QStringLiteral("target"))), at(QStringLiteral("target")));
    EXPECT_EQ(absolutePathForPath(at(QStringLiteral("absolute"))), at(QStringLiteral("target")));
    // The link's folder and the stored text are joined without tidying, so "sub/.." stays in the
    // result.
    EXPECT_EQ(absolutePathForPath(at(QStringLiteral("sub/relative"))), at(QStringLiteral("sub/../target")));
    // The target need not exist.
    EXPECT_EQ(absolutePathForPath(at(QStringLiteral("sub/dangling"))), at(QStringLiteral("sub/gone")));
    // Just one link is followed, so the chain stops at the next link and does not reach the file.
    EXPECT_EQ(absolutePathForPath(at(QStringLiteral("chain"))), at(QStringLiteral("absolute")));
    // A path that is not a link, whether or not anything is there, comes back as it was.
    EXPECT_EQ(absolutePathForPath(at(QStringLiteral("missing"))), at(QStringLiteral("missing")));
    EXPECT_TRUE(absolutePathForPath(QString()).isNull());
}

TEST_F(KxFileManagerExtensionsTest, createPathMakesEveryFolderButLeavesAFileAlone)
{
    EXPECT_TRUE(recursivelyCreatePath(at(QStringLiteral("a/b/c"))));
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("a/b/c"))).isDir());
    // Folders that already exist count as success.
    EXPECT_TRUE(recursivelyCreatePath(at(QStringLiteral("a/b/c"))));

    makeFile(QStringLiteral("file"), "data");
    // A file in the way, as the last part of the path or higher up, makes the call fail and keeps
    // its data.
    EXPECT_FALSE(recursivelyCreatePath(at(QStringLiteral("file"))));
    EXPECT_FALSE(recursivelyCreatePath(at(QStringLiteral("file/below"))));
    EXPECT_EQ(contents(QStringLiteral("file")), QByteArray("data"));
}

TEST_F(KxFileManagerExtensionsTest, dataForkSizeFollowsLinksAndIsZeroWhenMissing)
{
    makeFile(QStringLiteral("file"), QByteArray(1234, 'x'));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("file")), at(QStringLiteral("link"))));
    EXPECT_EQ(getDataForkSize(at(QStringLiteral("file"))), 1234);
    // The size is that of the file behind the link and not of the link itself.
    EXPECT_EQ(getDataForkSize(at(QStringLiteral("link"))), 1234);
    // Zero stands for a missing file and for no path as well as for an empty file.
    EXPECT_EQ(getDataForkSize(at(QStringLiteral("missing"))), 0);
    EXPECT_EQ(getDataForkSize(QString()), 0);
}

TEST_F(KxFileManagerExtensionsTest, metadataFolderIsMadeInTheCachesForTheMainBundle)
{
    const Kx::ScopedMainBundle main(Kx::Bundle::withIdentity(QStringLiteral("com.kestrix.corvane.calltrail"),
                                                             QStringLiteral("Calltrail")));
    // Returns the path and makes the folder. The path is built from the bundle's identifier, not
    // its name, under the user's cache folder.
    const QString folder = metadataFolder();
    EXPECT_EQ(folder, qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Metadata/com.kestrix.corvane.calltrail"));
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// Works on strings alone and so needs no fixture.
TEST(CompareDirectoriesForEmptyTest, subPathsSortBeforeTheirFolder)
{
    QStringList paths{QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("A/b"), QStringLiteral("a/b/c")};
    // A negative result means x comes first. The order is descending and ignores case, so B
    // precedes everything under a, and a longer path precedes the folder it starts with: a/b/c,
    // then A/b, then a. Taken in this order, contents can be removed before their folder.
    std::sort(paths.begin(), paths.end(),
              [](const QString &x, const QString &y) { return CompareDirectoriesForEmpty(x, y, nullptr) < 0; });
    EXPECT_EQ(paths, (QStringList{QStringLiteral("B"), QStringLiteral("a/b/c"), QStringLiteral("A/b"), QStringLiteral("a")}));
    // Paths differing only in case compare as equal.
    EXPECT_EQ(CompareDirectoriesForEmpty(QStringLiteral("x"), QStringLiteral("X"), nullptr), 0);
}

} // namespace
