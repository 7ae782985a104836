/*
 * Copies picture files into an album's folder. The album name is first resolved to a folder
 * through a fresh read of the library, then each source is written to a temporary file there and
 * renamed to the first free name. Errors travel as strings, where a null string means success, and
 * one failed copy does not stop the rest.
 */
#include "PicturesFolderImport.h"

#include "Format.h"
#include "KxFrameworkStrings.h"
#include "PicturesFolderLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QVariantList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

QString key(const char *text)
{
    return QString::fromLatin1(text);
}

// "name.ext", then "name_1.ext", "name_2.ext", ...
QString candidateName(const QFileInfo &source, qulonglong n)
{
    if (n == 0)
        return source.fileName();
    // Only the last suffix is split off: "a.tar.gz" with n = 1 becomes "a.tar_1.gz", and "README"
    // becomes "README_1".
    const QString base = source.completeBaseName();
    const QString suffix = source.suffix();
    const QString number = QString::number(n);
    return suffix.isEmpty() ? QStringLiteral("%1_%2").arg(base, number)
                            : QStringLiteral("%1_%2.%3").arg(base, number, suffix);
}

// The album's folder, or null when the library does not list the album.
QString albumFolder(const QString &albumName, const QString &pictures)
{
    const QVariantMap library = PicturesFolderLibrary::read(pictures);
    for (const QVariant &value : library.value(key("List of Albums")).toList()) {
        const QVariantMap album = value.toMap();
        const QString name = album.value(key("AlbumName")).toString();
        // The match ignores case, but the path is built from the library's own spelling, since the
        // file system may tell the two apart.
        if (name.compare(albumName, Qt::CaseInsensitive) != 0)
            continue;
        return album.value(key("AlbumId")).toInt() == PicturesFolderLibrary::kLibraryAlbumID ? pictures
                                                                                          : pictures + QLatin1Char('/') + name;
    }
    return {};
}

} // namespace

QString PicturesFolderImport::copyWithoutReplacing(const QString &source, const QString &folder, QString *copiedTo)
{
    const QFileInfo info(source);
    const auto failure = [&](const QString &reason) {
        return Kx::format(kxFrameworkString("Couldn't copy \"%@\" into the album: %@"), info.fileName(), reason);
    };
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return failure(in.errorString());
    // Created in the target folder because a rename cannot cross file systems. The object deletes
    // the file on every early return, so a failed copy leaves no partial picture behind.
    QTemporaryFile out(folder + QStringLiteral("/.import-XXXXXX"));
    if (!out.open())
        return failure(out.errorString());
    char buffer[65536];
    for (;;) {
        const qint64 got = in.read(buffer, sizeof buffer);
        if (got < 0)
            return failure(in.errorString());
        if (got == 0)
            break;
        if (out.write(buffer, got) != got)
            return failure(out.errorString());
    }
    if (!out.flush())
        return failure(out.errorString());
    // Set after the flush, as a later write of buffered data would move the modification time
    // again.
    out.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
    out.close();
    const QByteArray temporary = QFile::encodeName(out.fileName());
    for (qulonglong n = 0;; ++n) {
        const QString target = folder + QLatin1Char('/') + candidateName(info, n);
        // Never over a file, even one made after the name was chosen.
        if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, QFile::encodeName(target).constData(),
                        RENAME_NOREPLACE) == 0) {
            // The temporary name no longer exists after the rename, so the destructor has nothing
            // to remove.
            out.setAutoRemove(false);
            if (copiedTo)
                *copiedTo = target;
            return {};
        }
        // Only a taken name moves on to the next number; any other error would recur for each
        // candidate and keep the loop running forever.
        if (errno != EEXIST)
            return failure(QString::fromLocal8Bit(std::strerror(errno)));
    }
}

QString PicturesFolderImport::addFiles(const QList<KxFileInfo> &folders, const QString &albumName,
                                       const QString &pictures)
{
    const QString folder = albumFolder(albumName, pictures);
    if (folder.isEmpty())
        return Kx::format(kxFrameworkString("The album \"%@\" is not a folder of the Pictures folder."), albumName);
    QString error;
    for (const KxFileInfo &given : folders) {
        const QFileInfo info(given.path());
        QFileInfoList sources;
        // Without QDir::Hidden the listing leaves out dot files, and subfolders are not entered. A
        // file given directly needs its own dot check below.
        if (info.isDir())
            sources = QDir(info.filePath()).entryInfoList(QDir::Files, QDir::Name);
        else if (info.isFile() && !info.fileName().startsWith(QLatin1Char('.')))
            sources = {info};
        for (const QFileInfo &source : std::as_const(sources)) {
            const QString failed = copyWithoutReplacing(source.filePath(), folder);
            // A later success does not clear an earlier error.
            if (!failed.isNull())
                error = failed;
        }
    }
    return error;
}
