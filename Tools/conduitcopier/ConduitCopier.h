#pragma once

#include "InstallationLayout.h"

#include <QString>

namespace Kx {

enum class ConduitCopyOutcome {
    Copied,
    DestinationRefused, // not the installation's global conduit folder
    SourceRefused,      // missing, a symbolic link, or not a nameable item
    NotAConduit,        // neither a conduit bundle nor a 'Gld9' file
    CopyFailed,         // the old conduit, if any, is still in place
};

struct ConduitCopyResult {
    ConduitCopyOutcome outcome = ConduitCopyOutcome::CopyFailed;
    QString message;
};

// Copies the conduit at `source` (a conduit bundle, or a single file of type
// 'Gld9') into `folder`, replacing an item of the same name there whole.
//
// The tool runs with administrator rights, so it copies only into the
// installation's own global conduit folder (compared after resolving
// links) and never through a symbolic link at the source. The copy is made
// in a hidden folder beside the target and then swapped in, so a failed
// copy leaves the previous conduit as it was.
ConduitCopyResult copyConduit(const QString &source, const QString &folder, const InstallationLayout &layout);

// A folder that opens as a bundle with CFBundlePackageType "Gld9",
// CFBundleSignature "Gld1" or a CFBundleExecutable; nothing of it is loaded.
bool isConduitBundle(const QString &path);

// A plain file whose Finder information gives the type 'Gld9'.
bool isCodeFragmentConduit(const QString &path);

} // namespace Kx
