/*
 * Copies, moves, removes and writes items through system calls that fail when the destination is
 * already taken, so existence is decided by the kernel at the moment of creation. Copying and
 * removing both recurse over the same folder listing, and a copy that breaks off is cleaned up by
 * the removal. Replacing contents is the one operation that expects an existing file; it leaves
 * the writing to the atomic writer and carries the mode and Finder information across.
 */
#include "FileOperations.h"

#include "AtomicFile.h"
#include "FinderInfo.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace Kx {

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool copyFileContents(const QByteArray &from, const QByteArray &to, const struct stat &st)
{
    // O_NOFOLLOW makes the open fail if the source has become a link since copyTree examined it.
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    // O_EXCL refuses an existing target. The mode stays 0600 while data is written, so others
    // cannot open a half-finished copy; the real mode follows at the end.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        // write may accept less than it is given: if 40000 of 65536 bytes go out, the next round
        // starts at 40000 and offers the remaining 25536.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok)
            break;
    }
    ok = ok && ::fchmod(out, st.st_mode & 07777) == 0;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The times are set after the last write, which would otherwise move the modification time to
    // now.
    ok = ok && ::futimens(out, times) == 0;
    // close stands first in the expression so that it runs even after a failure, and an error it
    // reports still fails the copy.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    return ok;
}

bool copyTree(const QString &from, const QString &to)
{
    const QByteArray source = encoded(from);
    const QByteArray target = encoded(to);
    struct stat st;
    if (::lstat(source.constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        QByteArray link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(source.constData(), link.data(), link.size());
        if (length <= 0 || length >= link.size())
            return false;
        link.truncate(length);
        // The link text is copied unchanged, so a relative link is read from its new place and a
        // broken one copies without error.
        return ::symlink(link.constData(), target.constData()) == 0;
    }
    if (S_ISDIR(st.st_mode)) {
        // The new folder starts with full owner access because a source mode such as 0555 would
        // stop its entries from being made. The source's mode is applied once they are all in.
        if (::mkdir(target.constData(), 0700) != 0)
            return false;
        const std::optional<QStringList> names = folderEntryNames(from);
        if (!names)
            return false;
        for (const QString &name : *names) {
            if (!copyTree(joined(from, name), joined(to, name)))
                return false;
        }
        if (::chmod(target.constData(), st.st_mode & 07777) != 0)
            return false;
        // Each entry added changes the folder's modification time, so the times are copied only
        // after the contents.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, target.constData(), times, AT_SYMLINK_NOFOLLOW);
    } else if (S_ISREG(st.st_mode)) {
        if (!copyFileContents(source, target, st))
            return false;
    } else {
        return false;
    }
    if (const std::optional<QByteArray> finderInfo = FinderInfo::readAttribute(from))
        (void)FinderInfo::writeAttribute(to, *finderInfo);
    return true;
}

} // namespace

std::optional<QStringList> folderEntryNames(const QString &folder)
{
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // From here the stream owns the descriptor and closedir closes both; only a failed fdopendir
    // leaves it to be closed by hand.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    QStringList names;
    errno = 0;
    while (const struct dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
        // readdir returns null at the end and on an error alike, and only errno tells them apart.
        // It is cleared before each call so that a value left by other code is not taken for a
        // read error.
        errno = 0;
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    if (!complete)
        return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

bool renameNoReplace(const QString &from, const QString &to)
{
    // The kernel checks and renames in one step, leaving no gap in which another item could appear
    // at `to`. Like a plain rename, it fails between different file systems.
    return ::renameat2(AT_FDCWD, encoded(from).constData(), AT_FDCWD, encoded(to).constData(), RENAME_NOREPLACE)
           == 0;
}

bool copyItemNoReplace(const QString &from, const QString &to)
{
    struct stat st;
    // Only ENOENT proves that the path is free; any other error, such as denied access, stops the
    // copy before it starts. lstat also lets a broken link count as an item.
    if (::lstat(encoded(to).constData(), &st) == 0 || errno != ENOENT)
        return false;
    if (copyTree(from, to))
        return true;
    // Only a copy this call began is there to remove: the path was free.
    if (::lstat(encoded(to).constData(), &st) == 0)
        (void)removeItem(to);
    return false;
}

bool removeItem(const QString &path)
{
    const QByteArray name = encoded(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(name.constData()) == 0 || errno == ENOENT;
    // Listing a folder and removing its entries needs the owner's read, write and search bits, so
    // a folder with mode 0555 becomes 0755 first.
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(name.constData(), (st.st_mode | S_IRWXU) & 07777);
    const std::optional<QStringList> names = folderEntryNames(path);
    if (!names)
        return false;
    bool removedAll = true;
    for (const QString &entry : *names)
        removedAll = removeItem(joined(path, entry)) && removedAll;
    return removedAll && (::rmdir(name.constData()) == 0 || errno == ENOENT);
}

bool createFileNoReplace(const QString &path, const QByteArray &contents, int permissions)
{
    const QByteArray name = encoded(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(permissions));
    if (fd < 0)
        return false;
    bool ok = true;
    // Empty contents skip the loop and leave a valid empty file.
    for (qsizetype done = 0; ok && done < contents.size();) {
        const ssize_t put = ::write(fd, contents.constData() + done, size_t(contents.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        ok = put > 0;
        done += ok ? put : 0;
    }
    ok = ::close(fd) == 0 && ok;
    // O_EXCL guarantees that this call made the file, so unlinking it cannot take away an earlier
    // one.
    if (!ok)
        ::unlink(name.constData());
    return ok;
}

bool replaceFileContents(const QString &path, const QByteArray &contents)
{
    const QByteArray name = encoded(path);
    struct stat st;
    // Renaming a new file into place needs write access to the folder, not to the file, so a
    // locked file (0444, say) has to be refused explicitly.
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    // Read before the write, because afterwards the path leads to a new file without the old one's
    // attributes.
    const std::optional<QByteArray> finderInfo = FinderInfo::readAttribute(path);
    if (!writeFileAtomically(path, contents, int(st.st_mode & 07777)).isOk())
        return false;
    if (finderInfo)
        (void)FinderInfo::writeAttribute(path, *finderInfo);
    return true;
}

} // namespace Kx
