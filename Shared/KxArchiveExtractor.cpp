/*
 * Expands an archive into a folder by passing each entry from a libarchive reader to a libarchive
 * disk writer in blocks of up to 64 KB. An entry is counted, checked by name and type, given an
 * absolute path and a plain mode, and only then written. Unsuitable entries are skipped, while
 * errors, limits and cancelling end the run. The result carries its counts along on each way out,
 * so a failed run still tells how far it got.
 */
#include "KxArchiveExtractor.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Entry names are checked and made absolute below the folder here, so the
// writer's own refusal of absolute paths would refuse them all; it still
// refuses ".." and any link met on the way.
constexpr int kSecureFlags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_TIME;

// A relative path whose every component names something inside the folder.
bool isContainedPath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    // Empty parts are dropped, so "a//b/" counts as a and b. Any ".." is refused, even in
    // "a/../b", which would stay inside; a name such as "..a" passes.
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return false;
    for (const QString &component : components) {
        if (component == QLatin1String(".."))
            return false;
    }
    return true;
}

KxArchiveExtractor::Result failure(KxArchiveExtractor::Result result, KxArchiveExtractor::Status status,
                                   const QString &message)
{
    // The result comes in by value with its counts so far; only the status and message are
    // replaced.
    result.status = status;
    result.errorString = message;
    return result;
}

QString archiveError(archive *handle)
{
    // libarchive gives null when it has recorded no error text.
    const char *text = archive_error_string(handle);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown archive error");
}

} // namespace

KxArchiveExtractor::Result KxArchiveExtractor::extract(const QString &archivePath, const QString &destination,
                                                       const std::atomic<bool> *cancel) const
{
    Result result;
    Reader reader(archive_read_new(), archive_read_free);
    Writer writer(archive_write_disk_new(), archive_write_free);
    if (!reader || !writer)
        return failure(result, Status::OpenFailed, QStringLiteral("out of memory"));
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    archive_write_disk_set_options(writer.get(), kSecureFlags);
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 65536) != ARCHIVE_OK)
        return failure(result, Status::OpenFailed, archiveError(reader.get()));

    // Canonical, so that a link in the folder's own path is not taken for
    // one an entry made.
    const QString root = QDir(destination).canonicalPath();
    if (root.isEmpty())
        return failure(result, Status::WriteFailed, QStringLiteral("no folder %1").arg(destination));
    int64_t entries = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        const int header = archive_read_next_header(reader.get(), &entry);
        if (header == ARCHIVE_EOF)
            break;
        // libarchive's codes fall with severity: a warning still leaves a usable entry, and only
        // what lies below it ends the run.
        if (header < ARCHIVE_WARN)
            return failure(result, Status::ReadFailed, archiveError(reader.get()));
        if (cancel && cancel->load())
            return failure(result, Status::Cancelled, QStringLiteral("cancelled"));
        // Skipped entries count too, so an archive full of them also meets the limit. With the
        // default of 10000, the 10001st header stops the run.
        if (++entries > mLimits.maxEntries)
            return failure(result, Status::TooManyEntries, QStringLiteral("more than %1 entries").arg(mLimits.maxEntries));

        const char *rawName = archive_entry_pathname(entry);
        const QString name = rawName ? QFile::decodeName(rawName) : QString();
        const mode_t type = archive_entry_filetype(entry);
        // A hard link can carry the type of a regular file, so the type alone would not reveal it.
        const bool isLink = type == AE_IFLNK || archive_entry_hardlink(entry) != nullptr;
        // An entry without a readable name arrives here as an empty string and is refused by the
        // path check. Its data needs no reading, as the next header call skips it.
        if (!isContainedPath(name) || isLink || (type != AE_IFREG && type != AE_IFDIR)) {
            ++result.entriesSkipped;
            continue;
        }
        archive_entry_set_pathname(entry, QFile::encodeName(root + QLatin1Char('/') + name).constData());
        // Replaces the archive's own mode, so that setuid and execute bits on files do not come
        // through.
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return failure(result, Status::WriteFailed, archiveError(writer.get()));
        if (type == AE_IFREG) {
            char buffer[65536];
            for (;;) {
                const la_ssize_t count = archive_read_data(reader.get(), buffer, sizeof buffer);
                if (count == 0)
                    break;
                if (count < 0) {
                    // Closes the unfinished file before leaving; the part already written stays on
                    // disk.
                    archive_write_finish_entry(writer.get());
                    return failure(result, Status::ReadFailed, archiveError(reader.get()));
                }
                // Compares with what is left instead of adding, so the sum cannot overflow. With
                // 536870912 allowed and 536870000 written, 912 bytes remain: a block of 912 passes
                // and one of 913 is refused before it is written. The limit covers the whole
                // archive, not one file.
                if (count > mLimits.maxExpandedBytes - result.bytesWritten) {
                    archive_write_finish_entry(writer.get());
                    return failure(result, Status::TooLarge,
                                   QStringLiteral("more than %1 bytes expanded").arg(mLimits.maxExpandedBytes));
                }
                if (cancel && cancel->load()) {
                    archive_write_finish_entry(writer.get());
                    return failure(result, Status::Cancelled, QStringLiteral("cancelled"));
                }
                if (archive_write_data(writer.get(), buffer, size_t(count)) != count) {
                    archive_write_finish_entry(writer.get());
                    return failure(result, Status::WriteFailed, archiveError(writer.get()));
                }
                result.bytesWritten += count;
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return failure(result, Status::WriteFailed, archiveError(writer.get()));
        ++result.entriesWritten;
    }
    // Folder times are applied at close, after the files inside are written. Closing explicitly
    // brings failures to light that freeing the writer would hide.
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        return failure(result, Status::WriteFailed, archiveError(writer.get()));
    return result;
}
