#pragma once

#include "KxFilesToInstallForFolder.h"

#include <QString>

#include <memory>
#include <vector>

// The install folders of one handheld user: folder 0 is "Files To Install"
// (the handheld's main memory), folders 1, 2, ... its card folders in name
// order, which is also the order of the user manager's card slots. Card
// folders are counted only when the object is made or
// addFoldersForHandheld() runs. Main thread only.
class KxFilesToInstallForHandheld
{
public:
    explicit KxFilesToInstallForHandheld(const QString &handheldInstallPath);

    // Rebuilds the folder list from the disk.
    void addFoldersForHandheld();

    QString handheldInstallPath() const { return mHandheldInstallPath; }
    // The number of folders, at least 1; the card count is one less.
    qsizetype count() const { return qsizetype(mFolders.size()); }
    // Null for an index out of range. Owned by this object, valid until
    // addFoldersForHandheld() runs or this object goes.
    KxFilesToInstallForFolder *folderAtIndex(qsizetype index) const;

private:
    QString mHandheldInstallPath;
    std::vector<std::unique_ptr<KxFilesToInstallForFolder>> mFolders;
};
