/*
 * Derives stable numbers from a path's SHA-1, so the same relative path gives the same identifier
 * without anything being stored.
 */
#include "PathIdentifiers.h"

#include <QCryptographicHash>

namespace Kx {

namespace {

QByteArray digest(const QString &relativePath)
{
    return QCryptographicHash::hash(relativePath.toUtf8(), QCryptographicHash::Sha1);
}

} // namespace

int albumIDForRelativePath(const QString &relativePath)
{
    const QByteArray bytes = digest(relativePath);
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | quint8(bytes.at(i));
    // Bytes FF 00 00 01 make 0xFF000001; the mask leaves 0x7F000001, which fits a signed int.
    return int(value & 0x7FFFFFFFu);
}

QString playlistIDForRelativePath(const QString &relativePath)
{
    return QString::fromLatin1(digest(relativePath).left(8).toHex().toUpper());
}

} // namespace Kx
