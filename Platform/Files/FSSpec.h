#pragma once

#include "FSRef.h"

#include <QString>

namespace Kx {

// The classic file specification in its path form: the item's absolute
// path, as the user manager's folder specifications are. An empty path
// stands for no item.
struct FSSpec {
    QString path;

    bool isNull() const { return path.isEmpty(); }
    friend bool operator==(const FSSpec &, const FSSpec &) = default;
};

enum class FileSpecKind { AnyItem, Folder };

// The file spec of the referenced item; kFileNotFoundError when it is
// gone. `spec` is written only on success.
int FSGetFileSpec(const FSRef &ref, FSSpec *spec);

// The reference of the specified item (FSPathMakeRef of its path).
int FSpMakeFSRef(const FSSpec &spec, FSRef *ref);

// The file spec of the existing item at `path`, the links before its
// last component resolved; kParameterError when there is no such item or,
// asked for a folder, it is none.
int FSPathMakeFileSpec(const QString &path, FileSpecKind kind, FSSpec *spec);

} // namespace Kx
