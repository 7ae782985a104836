#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// Card and Mac path helpers of the folder-sync conduit.
namespace FolderSyncPaths {

inline constexpr uint16_t kReadMode = 2;
inline constexpr uint16_t kReadWriteMode = 7;
inline constexpr uint16_t kCreatedDate = 1;
inline constexpr uint16_t kModifiedDate = 2;
inline constexpr uint32_t kDirectoryAttribute = 0x10;

// `name` (or a relative path) below the card folder `folder`; a path that
// is already absolute below the root folder stays as it is.
QString joinCardPath(const QString &folder, const QString &name);
// A relative path below the Mac folder.
QString joinDesktopPath(const QString &folder, const QString &relative);
// How two paths are matched: ignoring case, a leading "/" added.
QString pathKey(const QString &path);
// The index of the path in the list, matched as above; -1 when absent.
qsizetype indexOfPath(const QStringList &paths, const QString &path);
QString lastComponent(const QString &path);
// The folder holding the card or Mac path ("/" for a top-level one).
QString parentPath(const QString &path);
// Whether a card answer means the item is not there (rather than that it
// could not be read).
bool isMissingAnswer(uint32_t answer);

} // namespace FolderSyncPaths
