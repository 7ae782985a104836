/*
 * Builds small archives with libarchive and checks what the extractor makes of them. Each test
 * works in its own temporary folder, prepares its input there, runs one or more extractions and
 * compares the status, counts or files on disk. The helpers describe entries, write them in a
 * chosen format and list or read the results. The cases cover normal expansion, paths and entry
 * types that must not be written, a cut file, limits, unreadable input and cancelling.
 */
#include "KxArchiveExtractor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// One entry to write. A hard link keeps the regular file type and is told apart by the flag alone,
// so code that looks at the type must test the flag as well.
struct Entry
{
    QByteArray name;
    mode_t type = AE_IFREG;
    QByteArray content;
    QByteArray link; // symbolic link target, or the hard link's path
    bool hardLink = false;
};

Entry file(const QByteArray &name, const QByteArray &content)
{
    return Entry{name, AE_IFREG, content, {}, false};
}
Entry folder(const QByteArray &name)
{
    return Entry{name, AE_IFDIR, {}, {}, false};
}
Entry special(const QByteArray &name, mode_t type, const QByteArray &link = {})
{
    return Entry{name, type, {}, link, false};
}
Entry hardLink(const QByteArray &name, const QByteArray &target)
{
    return Entry{name, AE_IFREG, {}, target, true};
}

enum class Format { Zip, TarGz, SevenZip };

// Writes the entries in the given order and answers whether everything succeeded. After a failure
// the loop still runs, but only to build and free entries, since ok short-circuits the writes.
bool writeArchive(const QString &path, Format format, const QList<Entry> &entries)
{
    archive *writer = archive_write_new();
    switch (format) {
    case Format::Zip:
        archive_write_set_format_zip(writer);
        break;
    case Format::TarGz:
        archive_write_set_format_pax_restricted(writer);
        archive_write_add_filter_gzip(writer);
        break;
    case Format::SevenZip:
        archive_write_set_format_7zip(writer);
        break;
    }
    bool ok = archive_write_open_filename(writer, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const Entry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
        if (e.hardLink)
            archive_entry_set_hardlink(entry, e.link.constData());
        else if (e.type == AE_IFLNK)
            archive_entry_set_symlink(entry, e.link.constData());
        if (e.type == AE_IFCHR)
            archive_entry_set_rdev(entry, makedev(1, 3));
        // The header announces how many data bytes follow, so links, folders and devices must say
        // 0.
        archive_entry_set_size(entry, e.type == AE_IFREG && !e.hardLink ? e.content.size() : 0);
        ok = ok && archive_write_header(writer, entry) == ARCHIVE_OK;
        // archive_write_data answers the number of bytes taken; fewer than asked counts as
        // failure.
        if (e.type == AE_IFREG && !e.hardLink && !e.content.isEmpty())
            ok = ok && archive_write_data(writer, e.content.constData(), size_t(e.content.size())) == e.content.size();
        archive_entry_free(entry);
    }
    // Closing stands first in the expression so that it runs even after a failure; it writes the
    // archive's closing parts, and its own error counts too.
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

QStringList filesBelow(const QString &folder)
{
    QStringList found;
    // Hidden and system entries are included so that stray dot files, broken links and special
    // files show up too.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order, so sorting makes the lists comparable.
    found.sort();
    return found;
}

// The marker text keeps a file that cannot be opened distinct from an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class ArchiveFormats : public testing::TestWithParam<Format>
{
};

TEST_P(ArchiveFormats, expandsFilesAndFolders)
{
    QTemporaryDir work;
    const QString archivePath = work.filePath(QStringLiteral("games.archive"));
    ASSERT_TRUE(writeArchive(archivePath, GetParam(),
                             {file("Game.prc", "app"), folder("Data/"), file("Data/Level.pdb", "level")}));
    ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("out")));
    const KxArchiveExtractor::Result result =
        KxArchiveExtractor().extract(archivePath, work.filePath(QStringLiteral("out")));
    ASSERT_TRUE(result.isOk()) << result.errorString.toStdString();
    EXPECT_EQ(filesBelow(work.filePath(QStringLiteral("out"))),
              (QStringList{QStringLiteral("Data"), QStringLiteral("Data/Level.pdb"), QStringLiteral("Game.prc")}));
    EXPECT_EQ(readAll(work.filePath(QStringLiteral("out/Data/Level.pdb"))), QByteArray("level"));
    // Folders add nothing: "app" is 3 bytes and "level" is 5.
    EXPECT_EQ(result.bytesWritten, 8);
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveFormats, testing::Values(Format::Zip, Format::TarGz, Format::SevenZip));

// Seven of the nine entries must be skipped while the run still succeeds: three paths that climb
// or are absolute, a symbolic link, a hard link, a device and a FIFO.
TEST(KxArchiveExtractor, writesNothingOutsideTheFolder)
{
    QTemporaryDir work;
    const QString archivePath = work.filePath(QStringLiteral("evil.tar.gz"));
    ASSERT_TRUE(writeArchive(archivePath, Format::TarGz,
                             {file("../x.prc", "up"),
                              file("/etc/x.pdb", "root"),
                              file("a/../../y.prc", "up"),
                              special("link", AE_IFLNK, ".."),
                              file("link/z.prc", "through"),
                              hardLink("hard.prc", "/etc/passwd"),
                              special("null", AE_IFCHR),
                              special("fifo", AE_IFIFO),
                              file("ok.prc", "fine")}));
    ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("out")));
    const KxArchiveExtractor::Result result =
        KxArchiveExtractor().extract(archivePath, work.filePath(QStringLiteral("out")));
    EXPECT_TRUE(result.isOk()) << result.errorString.toStdString();
    EXPECT_EQ(result.entriesSkipped, 7);
    // Lists the whole work folder, not just "out", so a file that climbed one level would appear
    // here.
    EXPECT_EQ(filesBelow(work.path()),
              (QStringList{QStringLiteral("evil.tar.gz"), QStringLiteral("out"), QStringLiteral("out/link"),
                           QStringLiteral("out/link/z.prc"), QStringLiteral("out/ok.prc")}));
    // "link" was skipped, so "link/z.prc" is a plain folder and file.
    EXPECT_FALSE(QFileInfo(work.filePath(QStringLiteral("out/link"))).isSymLink());
}

TEST(KxArchiveExtractor, truncatedArchiveFailsAfterWhatWasRead)
{
    QTemporaryDir work;
    const QString archivePath = work.filePath(QStringLiteral("cut.zip"));
    QByteArray big;
    // Varied digits compress poorly, which keeps the second entry much larger than the first;
    // cutting the file in half therefore falls inside it and leaves the first whole.
    for (int i = 0; i < 20000; ++i)
        big += QByteArray::number(i * 7919 % 104729);
    ASSERT_TRUE(writeArchive(archivePath, Format::Zip, {file("first.prc", "first"), file("second.pdb", big)}));
    QFile file(archivePath);
    ASSERT_TRUE(file.resize(file.size() / 2));
    ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("out")));
    const KxArchiveExtractor::Result result =
        KxArchiveExtractor().extract(archivePath, work.filePath(QStringLiteral("out")));
    EXPECT_EQ(result.status, KxArchiveExtractor::Status::ReadFailed);
    EXPECT_EQ(readAll(work.filePath(QStringLiteral("out/first.prc"))), QByteArray("first"));
}

// The limits are entries, then bytes. Three entries exceed 2; 10 + 10 bytes exceed 15; exactly 3
// entries with 10 + 10 + 1 = 21 bytes still pass, so both limits are inclusive.
TEST(KxArchiveExtractor, limitsStopTheExtraction)
{
    QTemporaryDir work;
    const QString archivePath = work.filePath(QStringLiteral("many.zip"));
    ASSERT_TRUE(writeArchive(archivePath, Format::Zip,
                             {file("a.prc", "0123456789"), file("b.prc", "0123456789"), file("c.prc", "x")}));
    ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("out")));
    const QString out = work.filePath(QStringLiteral("out"));
    EXPECT_EQ(KxArchiveExtractor({2, 1000}).extract(archivePath, out).status,
              KxArchiveExtractor::Status::TooManyEntries);
    EXPECT_EQ(KxArchiveExtractor({10, 15}).extract(archivePath, out).status, KxArchiveExtractor::Status::TooLarge);
    EXPECT_TRUE(KxArchiveExtractor({3, 21}).extract(archivePath, out).isOk());
}

TEST(KxArchiveExtractor, refusesWhatIsNoArchive)
{
    QTemporaryDir work;
    QFile text(work.filePath(QStringLiteral("notes.zip")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just some words, no archive here\n");
    text.close();
    // Only failure is required here, whichever status it carries; a missing file must report
    // OpenFailed.
    EXPECT_FALSE(KxArchiveExtractor().extract(text.fileName(), work.path()).isOk());
    EXPECT_EQ(KxArchiveExtractor().extract(work.filePath(QStringLiteral("missing.zip")), work.path()).status,
              KxArchiveExtractor::Status::OpenFailed);
}

TEST(KxArchiveExtractor, setCancelFlagStops)
{
    QTemporaryDir work;
    const QString archivePath = work.filePath(QStringLiteral("a.zip"));
    ASSERT_TRUE(writeArchive(archivePath, Format::Zip, {file("a.prc", "x")}));
    // Set before the call, so the outcome does not depend on timing.
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(KxArchiveExtractor().extract(archivePath, work.path(), &cancel).status,
              KxArchiveExtractor::Status::Cancelled);
}

} // namespace
