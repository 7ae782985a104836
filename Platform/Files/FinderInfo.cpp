/*
 * Keeps Finder information in an extended attribute of the file. One pair of calls moves the raw
 * bytes, which suits copying; the other pair converts the type, creator and flags at the start of
 * those bytes and is built on the first. Numbers are stored big-endian whatever the machine's own
 * byte order is.
 */
#include "FinderInfo.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <sys/xattr.h>

namespace Kx {

namespace {

constexpr char kAttributeName[] = "user.com.apple.FinderInfo";
constexpr qsizetype kAttributeSize = 32;
// Two 4-byte codes and 2 bytes of flags, the least that read needs.
constexpr qsizetype kFixedPart = 10;
// Far above the attribute's size: a bigger value is somebody else's data.
constexpr qsizetype kLargestAttribute = 4096;

} // namespace

std::optional<QByteArray> FinderInfo::readAttribute(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const ssize_t size = ::getxattr(encoded.constData(), kAttributeName, nullptr, 0);
    if (size < 0 || size > kLargestAttribute)
        return std::nullopt;
    // A size of 0 would make the second getxattr only report the length again, so an empty
    // attribute still gets one byte of room. If the value grows between the calls, the second
    // fails and nothing is returned.
    QByteArray value(qMax<qsizetype>(size, 1), '\0');
    const ssize_t length = ::getxattr(encoded.constData(), kAttributeName, value.data(), value.size());
    if (length < 0)
        return std::nullopt;
    value.truncate(length);
    return value;
}

bool FinderInfo::writeAttribute(const QString &path, const QByteArray &bytes)
{
    return ::setxattr(QFile::encodeName(path).constData(), kAttributeName, bytes.constData(), size_t(bytes.size()), 0)
           == 0;
}

std::optional<FinderInfo> FinderInfo::read(const QString &path)
{
    const std::optional<QByteArray> value = readAttribute(path);
    if (!value || value->size() < kFixedPart)
        return std::nullopt;
    FinderInfo info;
    info.fileType = qFromBigEndian<std::uint32_t>(value->constData());
    info.fileCreator = qFromBigEndian<std::uint32_t>(value->constData() + 4);
    info.finderFlags = qFromBigEndian<std::uint16_t>(value->constData() + 8);
    return info;
}

bool FinderInfo::write(const QString &path, const FinderInfo &info)
{
    // Starting from the stored value keeps the bytes after the first ten, which FinderInfo has no
    // part in here. A shorter or absent value is filled up with zeros to 32 bytes.
    QByteArray value = readAttribute(path).value_or(QByteArray());
    if (value.size() < kAttributeSize)
        value.resize(kAttributeSize, '\0');
    qToBigEndian<std::uint32_t>(info.fileType, value.data());
    qToBigEndian<std::uint32_t>(info.fileCreator, value.data() + 4);
    qToBigEndian<std::uint16_t>(info.finderFlags, value.data() + 8);
    return writeAttribute(path, value);
}

} // namespace Kx
