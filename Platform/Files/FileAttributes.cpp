/*
 * Reads an item's metadata into a dictionary and changes two parts of it, the write bits and the
 * modification date. Reading takes one statx call for nearly all values and adds the Finder codes
 * from a separate attribute when there are any. The lock state is not stored anywhere: it is
 * derived from the write bits that the locking call changes, so the two must agree on the same
 * mask.
 */
#include "FileAttributes.h"

#include "FinderInfo.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Kx {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

QDateTime dateOf(const struct statx_timestamp &stamp)
{
    // The nanosecond part counts forward even before 1970, so adding works for negative seconds:
    // -1 s and 500000000 ns give -500 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(stamp.tv_sec) * 1000 + stamp.tv_nsec / 1000000);
}

QString typeOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return NSFileTypeDirectory;
    if (S_ISREG(mode))
        return NSFileTypeRegular;
    if (S_ISLNK(mode))
        return NSFileTypeSymbolicLink;
    // Devices, sockets and pipes end up here.
    return NSFileTypeUnknown;
}

} // namespace

std::optional<QVariantMap> fileAttributes(const QString &path, LinkHandling links)
{
    if (path.isEmpty())
        return std::nullopt;
    struct statx st {};
    const int flags = links == LinkHandling::NoFollow ? AT_SYMLINK_NOFOLLOW : 0;
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return std::nullopt;
    const mode_t mode = st.stx_mode;
    QVariantMap attributes;
    attributes.insert(NSFileType, typeOf(mode));
    attributes.insert(NSFileSize, qulonglong(st.stx_size));
    attributes.insert(NSFileModificationDate, dateOf(st.stx_mtime));
    // The kernel clears the mask bit when the file system has no birth time, and the field must
    // not be used then.
    attributes.insert(NSFileCreationDate, dateOf((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime));
    attributes.insert(NSFilePosixPermissions, uint(mode & 07777));
    attributes.insert(NSFileImmutable, (mode & kWriteBits) == 0);
    attributes.insert(NSFileExtensionHidden, false);
    attributes.insert(NSFileReferenceCount, qulonglong(st.stx_nlink));
    // statx reports the device in two halves; makedev joins them into the single number that stat
    // gives as st_dev.
    attributes.insert(NSFileSystemNumber, qulonglong(makedev(st.stx_dev_major, st.stx_dev_minor)));
    attributes.insert(NSFileSystemFileNumber, qulonglong(st.stx_ino));
    attributes.insert(NSFileOwnerAccountID, uint(st.stx_uid));
    // A link's own attributes have no Finder information: the attribute
    // calls would read its target's.
    if (links == LinkHandling::FollowLinks || !S_ISLNK(mode)) {
        if (const std::optional<FinderInfo> info = FinderInfo::read(path)) {
            attributes.insert(NSFileHFSCreatorCode, uint(info->fileCreator));
            attributes.insert(NSFileHFSTypeCode, uint(info->fileType));
        }
    }
    return attributes;
}

bool setFileImmutable(const QString &path, bool locked)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st;
    if (::stat(encoded.constData(), &st) != 0)
        return false;
    // Unlocking does not restore the earlier mode: 0664 locks to 0444 and unlocks to 0644, without
    // the group's write access.
    const mode_t mode = locked ? (st.st_mode & ~kWriteBits) : (st.st_mode | S_IWUSR);
    return ::chmod(encoded.constData(), mode & 07777) == 0;
}

bool setFileModificationDate(const QString &path, const QDateTime &date)
{
    if (!date.isValid())
        return false;
    const qint64 msecs = date.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(msecs / 1000);
    times[1].tv_nsec = long((msecs % 1000) * 1000000);
    // Division rounds toward zero, but utimensat needs nanoseconds from 0 to 999999999. For -1500
    // ms the parts are -1 s and -500000000 ns, which become -2 s and 500000000 ns.
    if (times[1].tv_nsec < 0) {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000;
    }
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace Kx
