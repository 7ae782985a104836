#pragma once

#include "KxFileInfo.h"

#include <QList>
#include <QString>

// Adds photos to an album of the Pictures folder library: copies the files
// into the album's folder without ever replacing a file there.
class PicturesFolderImport
{
public:
    // Copies each regular, non-hidden file of each folder (a file given
    // itself is copied too) into the album's folder, Pictures itself for
    // "Library". The sources stay. The album must be one the library lists;
    // otherwise nothing is created. Answers the error text of the last copy
    // that failed (the others are still made), or null.
    static QString addFiles(const QList<KxFileInfo> &folders, const QString &albumName, const QString &pictures);

    // Copies `source` into `folder` under its own name or, when that is
    // taken, the next free "name_N.ext"; through a temporary file renamed
    // into place, so a name that appears meanwhile is not replaced either.
    // The error text, or null.
    static QString copyWithoutReplacing(const QString &source, const QString &folder, QString *copiedTo = nullptr);
};
