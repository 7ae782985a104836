#pragma once

#include "KxPhotoImporter.h"

#include <QHash>

#include <cstdint>

// The 40-byte header of a Zire 72 photo-list record: ten 32-bit fields,
// high byte first on the handheld.
struct ZirePhotoType {
    uint32_t field0;
    uint32_t field4;
    uint32_t creationTime; // seconds since 1904, handheld local time
    uint32_t size;         // of the photo's JPEG data
    uint32_t field16;
    uint32_t field20;
    uint32_t field24;
    uint32_t modificationTime;
    uint32_t field32;
    uint32_t blockLength; // of the block between the header and the name
};
static_assert(sizeof(ZirePhotoType) == 40);

// Reverses the byte order of each of the ten header fields in place.
extern "C" void KxSwapZirePhoto(ZirePhotoType *photo);

// The Zire 72's photos: a list database ("PhotosDB-Foto") of one record per
// photo, and each photo's JPEG data in a database named as the photo,
// record by record after an 8-byte header.
class KxZire72Importer : public KxPhotoImporter
{
public:
    using KxPhotoImporter::KxPhotoImporter;

    static constexpr uint8_t kOpenRead = 0x90;
    static constexpr uint8_t kOpenReadWrite = 0xD0;

    int getModel() const override;
    uint32_t openPhotosDB(uint8_t *handle, uint8_t openMode);
    uint32_t getPhotosListFromHandheld(QList<QVariantMap> *photos, const QString &dstFolderPath);
    std::optional<QList<KxFileInfo>> downloadPhotosToFolder(const QString &folderPath, KxPercentDoneReceiver *progress,
                                                            bool remove) override;

private:
    // Each listed photo's database name as the handheld gave it, by the
    // list record's ID: re-encoding an accented name need not give these
    // bytes back.
    QHash<uint32_t, QByteArray> mNameBytes;
};
