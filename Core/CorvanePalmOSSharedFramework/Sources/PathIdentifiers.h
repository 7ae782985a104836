#pragma once

#include <QString>

// Identifiers of albums and playlists read from the user's folders, taken
// from the SHA-1 of the item's UTF-8 path relative to its library folder,
// so every program and every sync gives the same item the same number.
namespace Kx {

// The first four bytes, big-endian, top bit cleared: a positive 32-bit ID.
int albumIDForRelativePath(const QString &relativePath);

// The first eight bytes as 16 upper-case hexadecimal digits.
QString playlistIDForRelativePath(const QString &relativePath);

} // namespace Kx
