/*
 * Reads and writes the type, creator and flags of a file's Finder attribute in big-endian order,
 * so a type of 0x54455854 is stored as the bytes 54 45 58 54. A write sets all three fields, so
 * changing one of them means reading the others first.
 */
#include "KxFinderInfo.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <sys/xattr.h>

namespace {

constexpr char kAttributeName[] = "user.com.apple.FinderInfo";
constexpr qsizetype kAttributeSize = 32;
constexpr qsizetype kFixedPart = 10;

QByteArray readAttribute(const QByteArray &path)
{
    QByteArray value(kAttributeSize, '\0');
    // A value longer than the buffer makes the call fail and counts as no attribute.
    const ssize_t length = ::getxattr(path.constData(), kAttributeName, value.data(), value.size());
    if (length < 0)
        return {};
    value.truncate(length);
    return value;
}

} // namespace

std::optional<KxFinderInfo> KxFinderInfo::read(const QString &path)
{
    const QByteArray value = readAttribute(QFile::encodeName(path));
    if (value.size() < kFixedPart)
        return std::nullopt;
    KxFinderInfo info;
    info.fileType = qFromBigEndian<uint32_t>(value.constData());
    info.fileCreator = qFromBigEndian<uint32_t>(value.constData() + 4);
    info.finderFlags = qFromBigEndian<uint16_t>(value.constData() + 8);
    return info;
}

bool KxFinderInfo::write(const QString &path, const KxFinderInfo &info)
{
    const QByteArray encoded = QFile::encodeName(path);
    QByteArray value = readAttribute(encoded);
    // Pads a short or absent attribute with zeros, so the offsets below exist and the full 32
    // bytes are stored.
    value.resize(kAttributeSize, '\0');
    qToBigEndian<uint32_t>(info.fileType, value.data());
    qToBigEndian<uint32_t>(info.fileCreator, value.data() + 4);
    qToBigEndian<uint16_t>(info.finderFlags, value.data() + 8);
    return ::setxattr(encoded.constData(), kAttributeName, value.constData(), value.size(), 0) == 0;
}
