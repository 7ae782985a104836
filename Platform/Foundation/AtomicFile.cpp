/*
 * Replaces a file's contents by building the new version beside it and renaming that over the old
 * one. Writing, syncing and renaming go through the AtomicFileOperations argument, while the other
 * steps call POSIX directly. Order matters: the data is synced and the descriptor closed before
 * the rename, so the final name does not come to refer to data that was not yet flushed.
 */
#include "AtomicFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kx {

namespace {

bool writeAll(int fd, const char *data, size_t size)
{
    // One write may take only part of the data: if 4 of 10 bytes go out, data moves on by 4 and 6
    // remain.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

QString errnoText(const char *step)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

const AtomicFileOperations &AtomicFileOperations::system()
{
    static const AtomicFileOperations ops{
        writeAll,
        [](int fd) { return ::fsync(fd) == 0; },
        [](const QString &from, const QString &to) {
            return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
        },
    };
    return ops;
}

Result<bool> writeFileAtomically(const QString &path, const QByteArray &bytes, int permissions,
                                 const AtomicFileOperations &operations)
{
    QString target = path;
    const QFileInfo info(path);
    // rename would replace the link itself, so the file it points to becomes the target.
    if (info.isSymLink()) {
        const QString resolved = info.symLinkTarget();
        if (!resolved.isEmpty())
            target = resolved;
    }
    const QFileInfo targetInfo(target);
    // A temporary in the same folder shares the file system, which rename requires; mkstemp fills
    // in the X characters in place.
    QByteArray pattern = QFile::encodeName(targetInfo.absolutePath() + QLatin1Char('/') + QLatin1Char('.')
                                           + targetInfo.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return Result<bool>::failure(errno, errnoText("cannot create a temporary file"));
    const QString temporary = QFile::decodeName(pattern);

    auto fail = [&](const char *step) {
        // errno is read before close and unlink can overwrite it; an operation that failed without
        // setting it reports EIO.
        const int code = errno ? errno : EIO;
        const QString text = errnoText(step);
        ::close(fd);
        ::unlink(pattern.constData());
        return Result<bool>::failure(code, text + QStringLiteral(" (%1)").arg(target));
    };

    errno = 0;
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0)
        return fail("cannot set the file mode");
    if (!operations.write(fd, bytes.constData(), static_cast<size_t>(bytes.size())))
        return fail("cannot write");
    if (!operations.sync(fd))
        return fail("cannot sync");
    // fail is not used from here on, since it would close the descriptor a second time.
    if (::close(fd) != 0) {
        ::unlink(pattern.constData());
        return Result<bool>::failure(errno, errnoText("cannot close"));
    }
    if (!operations.rename(temporary, target)) {
        const int code = errno ? errno : EIO;
        const QString text = errnoText("cannot rename into place");
        ::unlink(pattern.constData());
        return Result<bool>::failure(code, text + QStringLiteral(" (%1)").arg(target));
    }
    // The rename is durable only once the folder's entry is on disk.
    const int dir = ::open(QFile::encodeName(targetInfo.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace Kx
