/*
 * Builds a zip archive from entries that hold either bytes or the path of a source file.
 * libarchive formats the data and hands it through a callback to a QSaveFile, which puts the
 * archive in place of the destination only on commit. Leaving early on an error therefore keeps an
 * existing destination as it was.
 */
#include "KxArchiveWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <memory>

namespace {

using Archive = std::unique_ptr<struct archive, decltype(&archive_write_free)>;
using ArchiveEntry = std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)>;

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

la_ssize_t writeToSaveFile(struct archive *, void *client, const void *buffer, size_t length)
{
    auto *file = static_cast<QSaveFile *>(client);
    // libarchive takes -1 as a failed write, so a short write ends the archive too.
    return file->write(static_cast<const char *>(buffer), qint64(length)) == qint64(length) ? la_ssize_t(length) : -1;
}

} // namespace

bool KxArchiveWriter::writeZip(const QString &destination, const QList<Entry> &entries, QString *error)
{
    QSaveFile file(destination);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, file.errorString());
    // Must be declared after the file: freeing an archive that is still open can write through the
    // callback, so the file has to outlive it.
    Archive archive(archive_write_new(), archive_write_free);
    if (!archive || archive_write_set_format_zip(archive.get()) != ARCHIVE_OK)
        return fail(error, QStringLiteral("zip archives are not supported"));
    if (archive_write_open2(archive.get(), &file, nullptr, writeToSaveFile, nullptr, nullptr) != ARCHIVE_OK)
        return fail(error, QString::fromUtf8(archive_error_string(archive.get())));

    for (const Entry &item : entries) {
        QByteArray bytes = item.data;
        QFileInfo source(item.sourcePath);
        // A source path takes precedence over the entry's data. The file is read whole, so the
        // size set below matches the bytes that follow.
        if (!item.sourcePath.isEmpty()) {
            QFile input(item.sourcePath);
            if (!input.open(QIODevice::ReadOnly))
                return fail(error, item.sourcePath + QStringLiteral(": ") + input.errorString());
            bytes = input.readAll();
        }
        ArchiveEntry entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(), item.name.toUtf8().constData());
        archive_entry_set_size(entry.get(), la_int64_t(bytes.size()));
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        // Entries made from bytes have no file date and take the current time.
        const std::time_t modified =
            item.sourcePath.isEmpty() ? std::time(nullptr) : std::time_t(source.lastModified().toSecsSinceEpoch());
        archive_entry_set_mtime(entry.get(), modified, 0);
        if (archive_write_header(archive.get(), entry.get()) != ARCHIVE_OK)
            return fail(error, QString::fromUtf8(archive_error_string(archive.get())));
        if (!bytes.isEmpty() && archive_write_data(archive.get(), bytes.constData(), size_t(bytes.size())) < 0)
            return fail(error, QString::fromUtf8(archive_error_string(archive.get())));
    }
    // Closing writes the zip's central directory, so it must succeed before the file is committed.
    if (archive_write_close(archive.get()) != ARCHIVE_OK)
        return fail(error, QString::fromUtf8(archive_error_string(archive.get())));
    if (!file.commit())
        return fail(error, file.errorString());
    return true;
}
