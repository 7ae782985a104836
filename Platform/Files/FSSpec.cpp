#include "FSSpec.h"

#include "FSFindFolder.h"

namespace Kx {

int FSGetFileSpec(const FSRef &ref, FSSpec *spec)
{
    QString path;
    if (const int result = FSRefMakePath(ref, &path); result != kNoError)
        return result;
    if (spec)
        *spec = FSSpec{path};
    return kNoError;
}

int FSpMakeFSRef(const FSSpec &spec, FSRef *ref)
{
    return FSPathMakeRef(spec.path, ref);
}

int FSPathMakeFileSpec(const QString &path, FileSpecKind kind, FSSpec *spec)
{
    FSRef ref;
    bool isFolder = false;
    // A folder reached through a linked folder (a linked home, say) is
    // named by its real folder.
    if (FSPathMakeRef(path, &ref, &isFolder) != kNoError
        && FSPathMakeRef(resolvedFolderPath(path), &ref, &isFolder) != kNoError)
        return kParameterError;
    if (kind == FileSpecKind::Folder && !isFolder)
        return kParameterError;
    if (spec)
        *spec = FSSpec{ref.path};
    return kNoError;
}

} // namespace Kx
