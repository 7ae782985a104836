/*
 * Holds the path and size of one queued file. The size is a snapshot taken by the constructor or
 * read from a stream, while the name and target are resolved from the path on each call;
 * setFilePath() therefore leaves the old size in place.
 */
#include "KxFileToInstall.h"

#include "KxFileManagerExtensions.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace {

// Uses lstat() because a link would otherwise report its target's size. As an example of the
// saturation, 5 GiB is 5368709120 bytes, which would wrap to 1073741824 but comes back as
// 4294967295.
uint32_t sizeWithoutFollowingLink(const QString &path)
{
    struct stat info {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0 || info.st_size < 0)
        return 0;
    // A file past 4 GiB cannot go to a handheld anyway; saturate rather than
    // show a small wrapped-around size.
    return uint32_t(std::min<unsigned long long>(static_cast<unsigned long long>(info.st_size),
                                                 std::numeric_limits<uint32_t>::max()));
}

} // namespace

// resolvedFilePath() reads mFilePath, so that member has to stay declared before mFileSize.
KxFileToInstall::KxFileToInstall(const QString &filePath)
    : mFilePath(filePath)
    , mFileSize(sizeWithoutFollowingLink(resolvedFilePath()))
{
}

void KxFileToInstall::encodeWithCoder(QDataStream &coder) const
{
    coder << mFilePath << quint32(mFileSize);
}

std::optional<KxFileToInstall> KxFileToInstall::initWithCoder(QDataStream &coder)
{
    QString path;
    quint32 size = 0;
    // The order and the 32-bit width must match encodeWithCoder(). The size is taken from the
    // stream, not from the disk.
    coder >> path >> size;
    if (coder.status() != QDataStream::Ok)
        return std::nullopt;
    KxFileToInstall file;
    file.mFilePath = path;
    file.mFileSize = size;
    return file;
}

QString KxFileToInstall::fileName() const
{
    return QFileInfo(resolvedFilePath()).fileName();
}

QString KxFileToInstall::resolvedFilePath() const
{
    return KxFileManagerExtensions::absolutePathForPath(mFilePath);
}

QVariant KxFileToInstall::valueForKey(const QString &key) const
{
    if (key == QLatin1String("fileName"))
        return fileName();
    if (key == QLatin1String("filePath"))
        return filePath();
    if (key == QLatin1String("resolvedFilePath"))
        return resolvedFilePath();
    if (key == QLatin1String("fileSize"))
        return fileSize();
    return {};
}
