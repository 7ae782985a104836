#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// File operations that never replace or reach beyond what they are given.
namespace Kx {

// The names in the folder ("." and ".." left out, hidden ones kept) in name
// order; nothing when it is no folder or cannot be read completely.
std::optional<QStringList> folderEntryNames(const QString &folder);

// Moves the item to `to`; fails, changing nothing, when something already
// stands there.
[[nodiscard]] bool renameNoReplace(const QString &from, const QString &to);

// Copies the item (a folder with all it holds; links as links) to `to`,
// keeping modes, modification dates and Finder information. Fails when
// something already stands at `to`; a copy that fails half way is removed
// again, and only what this call made.
[[nodiscard]] bool copyItemNoReplace(const QString &from, const QString &to);

// Removes the item, a folder with everything in it. A link is removed
// itself, never what it points to; folders inside that lack the owner's
// write access get it first so their entries can go. True when nothing
// stands at the path afterwards.
[[nodiscard]] bool removeItem(const QString &path);

// Makes a new file at `path` holding `contents`; fails, touching nothing,
// when something already stands there. A file left half written is
// removed again.
[[nodiscard]] bool createFileNoReplace(const QString &path, const QByteArray &contents, int permissions = 0644);

// Replaces the contents of the existing file at `path` (links followed):
// the data goes to a new file beside it that takes the old one's mode and
// Finder information and is renamed into place. False, leaving the file as
// it was, when the file has no write access or any step fails.
[[nodiscard]] bool replaceFileContents(const QString &path, const QByteArray &contents);

} // namespace Kx
