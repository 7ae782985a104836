#pragma once

#include <QString>

#include <cstdint>

// File references and alias resolution. Aliases are symbolic links here.
namespace Kx {

// The file calls' result codes.
enum FileManagerResult : int {
    kNoError = 0,
    kIOError = -36,
    kFileNotFoundError = -43,
    kDuplicateNameError = -48,
    kParameterError = -50,
};

// How many links a chain may have before it counts as a loop.
inline constexpr int kMaximumLinkSteps = 32;

// An existing item by device, inode and absolute path. A reference to a
// link names the link itself. A null reference (empty path) names nothing.
struct FSRef {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    QString path;

    bool isNull() const { return path.isEmpty(); }
    friend bool operator==(const FSRef &, const FSRef &) = default;
};

// The reference of the item at `path` (a relative path is taken against the
// current folder; "." and ".." are removed as text). Only a path with no
// link before its last component makes one: kFileNotFoundError then, and
// when nothing is there; kParameterError for an empty path. `ref` is
// written only on success; `isFolder` (may be null) tells whether the item
// itself, not following a link, is a folder.
int FSPathMakeRef(const QString &path, FSRef *ref, bool *isFolder = nullptr);

// The path of the referenced item; kFileNotFoundError when the item is no
// longer at its path (removed, or replaced by another item).
int FSRefMakePath(const FSRef &ref, QString *path);

// Follows the chain of links that starts at `ref` and makes `ref` the final
// target, named by its real folder. Answers kFileNotFoundError for a broken
// link, a chain longer than kMaximumLinkSteps (a loop) or an item that is
// gone; `ref` and the flags are written only on success. `targetIsFolder`
// and `wasAliased` may be null.
int FSResolveAliasFile(FSRef *ref, bool *targetIsFolder, bool *wasAliased);

} // namespace Kx
