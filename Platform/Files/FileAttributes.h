#pragma once

#include <QDateTime>
#include <QLatin1String>
#include <QString>
#include <QVariantMap>

#include <optional>

// An item's attributes as a dictionary under the desktop's attribute keys.
namespace Kx {

inline constexpr QLatin1String NSFileType("NSFileType");
inline constexpr QLatin1String NSFileTypeDirectory("NSFileTypeDirectory");
inline constexpr QLatin1String NSFileTypeRegular("NSFileTypeRegular");
inline constexpr QLatin1String NSFileTypeSymbolicLink("NSFileTypeSymbolicLink");
inline constexpr QLatin1String NSFileTypeUnknown("NSFileTypeUnknown");
inline constexpr QLatin1String NSFileSize("NSFileSize");                           // qulonglong
inline constexpr QLatin1String NSFileModificationDate("NSFileModificationDate");   // QDateTime
inline constexpr QLatin1String NSFileCreationDate("NSFileCreationDate");           // QDateTime
inline constexpr QLatin1String NSFilePosixPermissions("NSFilePosixPermissions");   // uint, 07777 bits
inline constexpr QLatin1String NSFileImmutable("NSFileImmutable");                 // bool
inline constexpr QLatin1String NSFileExtensionHidden("NSFileExtensionHidden");     // bool
inline constexpr QLatin1String NSFileReferenceCount("NSFileReferenceCount");       // qulonglong
inline constexpr QLatin1String NSFileSystemNumber("NSFileSystemNumber");           // qulonglong
inline constexpr QLatin1String NSFileSystemFileNumber("NSFileSystemFileNumber");   // qulonglong
inline constexpr QLatin1String NSFileOwnerAccountID("NSFileOwnerAccountID");       // uint
inline constexpr QLatin1String NSFileHFSCreatorCode("NSFileHFSCreatorCode");       // uint, only with Finder information
inline constexpr QLatin1String NSFileHFSTypeCode("NSFileHFSTypeCode");             // uint, only with Finder information

enum class LinkHandling { FollowLinks, NoFollow };

// The attributes of the item at `path` (from statx; Finder codes from the
// Finder information). The creation date is the birth time where the file
// system keeps one, else the modification time. An item is immutable
// ("locked") when it has no write bits. Nothing when there is no item.
std::optional<QVariantMap> fileAttributes(const QString &path, LinkHandling links = LinkHandling::FollowLinks);

// Locks (takes every write bit away) or unlocks (gives the owner write
// access) the item, links followed. False when the mode cannot be changed.
[[nodiscard]] bool setFileImmutable(const QString &path, bool locked);

// Sets the modification date, links followed.
[[nodiscard]] bool setFileModificationDate(const QString &path, const QDateTime &date);

} // namespace Kx
