#pragma once

#include "KxExifItem.h"

#include <QList>
#include <QString>

// The Exif items of an image file: the tags of its Exif IFD, as 'ex' items.
// TIFF and GPS tags are left out.
class KxExifData
{
public:
    // Replaces the items with the file's; none when it is no readable image.
    void updateFromFilePath(const QString &path);

    int getNumItems() const { return int(exifData.size()); }
    // The item at `index` (0 to getNumItems() - 1).
    KxExifItem getExifItem(int index) const { return exifData.value(index); }
    void addExifItem(const KxExifItem &item) { exifData.append(item); }

private:
    QList<KxExifItem> exifData;
};
