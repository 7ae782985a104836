#pragma once

#include <QList>
#include <QString>

// Walks the user's own folders (Pictures, Music) the way the libraries read
// from them want: hidden entries are left out, links are followed but each
// folder (device, inode) is entered once so a link loop ends, and a folder
// that cannot be read is written to the debug log and passed over.
namespace Kx {

struct FolderTreeEntry {
    QString relativePath; // '/'-separated, below the root
    QString absolutePath;
    bool isFolder = false;
};

// The folders and regular files below `root`, depth first: each folder
// before its contents, the entries of a folder sorted by name.
QList<FolderTreeEntry> walkFolderTree(const QString &root);

// The relative path of the folder holding `relativePath`; empty at the top.
QString parentFolderPath(const QString &relativePath);

} // namespace Kx
