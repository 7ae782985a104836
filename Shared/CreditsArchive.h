#pragma once

#include <QString>

// Unpacks the regular files of a zip archive into `folder` under their file
// names alone (the -j of unzip): folders in the archive are dropped, and
// absolute names, "..", links and devices never land anything outside the
// folder. A name already in the folder is not overwritten. Answers whether
// at least one file was written.
namespace CreditsArchive {
bool unpackFileNamesOnly(const QString &archivePath, const QString &folder);
}
