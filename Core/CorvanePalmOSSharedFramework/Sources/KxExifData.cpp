/*
 * Reads a file's Exif tags through KxExifMetadata and turns them into KxExifItem values by adding
 * the 'ex' prefix.
 */
#include "KxExifData.h"

#include "KxExifMetadata_p.h"

void KxExifData::updateFromFilePath(const QString &path)
{
    exifData.clear();
    const auto items = KxExifMetadata::exifItemsOfFile(path);
    if (!items)
        return;
    for (const KxExifMetadata::RawItem &item : *items)
        exifData.append(KxExifItem::initFromTag(KxExifMetadata::kExifItemPrefix | item.tag, item.data));
}
