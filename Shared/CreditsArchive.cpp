/*
 * Reads a zip archive entry by entry and writes its regular files side by side into one folder.
 * Each entry is first collected in memory and goes to disk only once it has been read whole. An
 * entry that cannot be used is passed over, and the loop goes on with the next.
 */
#include "CreditsArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace CreditsArchive {

namespace {
// Larger files than this are not credits.
constexpr la_int64_t kMaxEntryBytes = 64 * 1024 * 1024;
} // namespace

bool unpackFileNamesOnly(const QString &archivePath, const QString &folder)
{
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    if (!reader)
        return false;
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 16384) != ARCHIVE_OK)
        return false;
    archive_entry *entry = nullptr;
    bool any = false;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_size(entry) > kMaxEntryBytes)
            continue;
        const char *raw = archive_entry_pathname(entry);
        if (!raw)
            continue;
        // The last path component alone counts: "a/b/credits.html" becomes "credits.html", and a
        // name ending in a slash becomes empty and is skipped.
        const QString name = QFileInfo(QString::fromUtf8(raw)).fileName();
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        QByteArray bytes;
        char buffer[16384];
        la_ssize_t n;
        while ((n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) {
            bytes.append(buffer, n);
            // The size in the entry's header may be missing or too small, so the bytes really read
            // are counted as well.
            if (bytes.size() > kMaxEntryBytes)
                break;
        }
        if (n < 0 || bytes.size() > kMaxEntryBytes)
            continue;
        QFile out(QDir(folder).filePath(name));
        // The folder is new and our own; refuse anything already there.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        any = out.write(bytes) == bytes.size() || any;
    }
    return any;
}

} // namespace CreditsArchive
