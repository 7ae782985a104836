#pragma once

#include "KxFileInfoFilter.h"

#include <QString>

// Keeps a tree walk out of links back into the tree: drops an entry that is
// a link to a folder inside the root (its path begins with the root's,
// ignoring case). Never stops a listing.
class FilterNestedFolders : public KxFileInfoFilter
{
public:
    // "~" in the root is expanded.
    explicit FilterNestedFolders(const QString &rootPath);
    bool includeItem(const KxFileInfo &item, bool *stopAccumulating) override;

private:
    QString _rootPath;
};
