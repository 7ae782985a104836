#pragma once

#include "Result.h"

#include <QString>

#include <cstdint>

// The desktop's standard folders by domain and four-character type, mapped
// onto the folder table (Folders.h).
namespace Kx {

inline constexpr std::int16_t kOnAppropriateDisk = -32767;
inline constexpr std::int16_t kSystemDomain = -32766;
inline constexpr std::int16_t kLocalDomain = -32765;
inline constexpr std::int16_t kNetworkDomain = -32764;
inline constexpr std::int16_t kUserDomain = -32763;

inline constexpr std::uint32_t kApplicationSupportFolderType = 0x61737570; // 'asup'
inline constexpr std::uint32_t kPreferencesFolderType = 0x70726566;        // 'pref'
inline constexpr std::uint32_t kDocumentsFolderType = 0x646F6373;          // 'docs'
inline constexpr std::uint32_t kMusicDocumentsFolderType = 0xB5646F63;     // 'µdoc'
inline constexpr std::uint32_t kPictureDocumentsFolderType = 0x70646F63;   // 'pdoc'
inline constexpr std::uint32_t kMovieDocumentsFolderType = 0x6D646F63;     // 'mdoc'
inline constexpr std::uint32_t kDesktopFolderType = 0x6465736B;            // 'desk'
inline constexpr std::uint32_t kDomainLibraryFolderType = 0x646C6962;      // 'dlib'
inline constexpr std::uint32_t kApplicationsFolderType = 0x61707073;       // 'apps'

// The folder's path, its links resolved so that paths built below it never
// change when they are looked at; made (with its parents) when `create` is
// set. kFileNotFoundError for a pair the table has no folder for, or a
// folder that is missing and not to be made or cannot be made. The user
// domain has 'asup', 'pref', 'docs', 'µdoc', 'pdoc', 'mdoc', 'desk' and
// 'dlib'; the local domain 'asup'; kOnAppropriateDisk 'apps' (the
// applications folder, found when it exists and never made).
int FSFindFolder(std::int16_t domain, std::uint32_t folderType, bool create, QString *path);

// The path with the links of its longest existing leading part resolved;
// the rest is kept as it is. Empty for an empty path.
QString resolvedFolderPath(const QString &path);

// The home folder, its links resolved.
QString resolvedHomePath();

// The user's own temporary folder, "corvane-<uid>" in the temporary
// folder, made with mode 0700 when missing. Fails when it is no real
// folder of this user closed to everyone else.
Result<QString> userTemporaryFolder();

} // namespace Kx
