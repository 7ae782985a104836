#pragma once

#include "KitRecords.h"

#include <QString>

// The folders and files of a handheld user and the two conduit folders, as
// the user manager keeps them. Every answer is null when there is no user
// manager or it knows no user of that name. A null name means the current
// handheld user.
class KxPathLocator
{
public:
    // The process's instance (never null).
    static KxPathLocator *sharedPathLocator();

    QString handheldPathForHandheldWithName(const QString &name) const;
    QString filesToInstallPathForHandheldWithName(const QString &name) const;
    QString logFilePathForHandheldWithName(const QString &name) const;
    // The global and the desktop user's conduit folders.
    QString conduitsFolderPath() const;
    QString conduitsFolderPathForUser() const;
};

enum class PathKind { File, Folder };

// Fills `spec` with the classic file reference of an existing item (volume
// from the device number, parent folder from the parent's inode, the name in
// the classic encoding, at most 63 bytes). False, with `spec` untouched, for
// an empty path, a missing item, or a folder asked for that is none.
bool PathToFSSpec(const QString &path, PathKind kind, FSSpec &spec);
