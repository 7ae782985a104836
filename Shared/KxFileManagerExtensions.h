#pragma once

#include <QString>
#include <QStringList>

// File operations on paths. Aliases are symbolic links here. None of them
// throws; failures show in the results.
namespace KxFileManagerExtensions {

// Called before a copy starts (bytes 0, offset 0) and after each chunk with
// the bytes of that chunk, the bytes copied so far and the file's size. A
// non-zero answer cancels the copy.
using ProgressFunction = int (*)(void *context, qint64 bytesCopied, qint64 offset, qint64 totalSize);

// copyFile's answer when the progress function cancelled it, or when no
// buffer could be had.
inline constexpr int kCopyFileCancelled = -1;

// The path with one level of symbolic link followed: a link's contents,
// taken relative to the link's own folder when relative. Any other path, or
// a link that cannot be read, comes back as it is; a null path stays null.
QString absolutePathForPath(const QString &path);

// Makes every missing folder of the path, from the root down. True when a
// folder stands at the path afterwards; false when, for example, a file
// stands there (it is left alone).
bool recursivelyCreatePath(const QString &path);

// The file's size in bytes, links followed; 0 for a missing file or an
// empty path.
qint64 getDataForkSize(const QString &path);

// Copies the file's contents (not its dates or extended attributes) to
// `destination`, making its folder when missing, in 1 MiB chunks for files
// over 5 MiB and 256 KiB chunks otherwise, calling `progress` (may be null).
// The copy is made beside the destination and renamed into place only when
// complete, so a failed or cancelled copy leaves whatever stood at the
// destination as it was. Answers 0 on success, kCopyFileCancelled, or an
// errno value: EISDIR when either path is a folder, EINVAL when both name
// the same file.
int copyFile(const QString &source, const QString &destination, ProgressFunction progress, void *context);

// Removes every folder below `path` whose entries are all hidden (names
// starting with "."), deepest first, so a folder emptied that way goes too;
// the hidden entries go with their folder. `path` itself stays. Symbolic
// links are never followed. Nothing is removed when the tree cannot be
// listed completely.
void removeEmptyDirectoriesFromPath(const QString &path);

// Removes the folder with all it holds when it counts as empty: every file
// below it has a relative path starting with "." or equal to one of `names`
// (ignoring case), and every folder below it holds only entries whose names
// start with "." or equal one of `names`. True when removed. Symbolic links
// are never followed (a link counts as a file).
bool removeDirectoryIfEmpty(const QString &path, const QStringList &namesToIgnore);

// The first path in the folder of `path` that names nothing: the path
// itself, then "<base> 1.<extension>", "<base> 2.<extension>" ..., or for a
// name without extension "<name> 1" ...; once a candidate turns out to be a
// folder, the following ones are "<name> <n>".
QString uniqueFilePath(const QString &path);

// The cache folder "Metadata/<main bundle identifier>" in the user's caches
// folder, made when missing.
QString metadataFolder();

} // namespace KxFileManagerExtensions

// Orders paths in descending order ignoring case (the second compared with
// the first), so a folder's sub-paths come before the folder. Answers -1, 0
// or 1; the context is not used.
int CompareDirectoriesForEmpty(const QString &first, const QString &second, void *context);
