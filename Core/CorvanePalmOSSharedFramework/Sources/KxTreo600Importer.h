#pragma once

#include "KxPhotoImporter.h"

// The Treo 600's photos: a list database ("ImageLib_mainDB") of 120-byte
// records, little-endian, and an image database ("ImageLib_imageDB") in
// which each photo's JPEG data runs along a chain of records, each starting
// with the next record's ID.
class KxTreo600Importer : public KxPhotoImporter
{
public:
    using KxPhotoImporter::KxPhotoImporter;

    static constexpr uint8_t kOpenRead = 0x90;
    static constexpr uint8_t kOpenReadWrite = 0xD0;
    static constexpr int kPhotoRecordSize = 120;

    int getModel() const override;
    uint32_t openMainDB(uint8_t *handle, uint8_t openMode);
    uint32_t openImageDB(uint8_t *handle, uint8_t openMode);
    // The entries of the photos to download; the open error, else 0.
    uint32_t getPhotosListFromHandheld(QList<QVariantMap> *photos);
    std::optional<QList<KxFileInfo>> downloadPhotosToFolder(const QString &folderPath, KxPercentDoneReceiver *progress,
                                                            bool remove) override;

private:
    void removePhoto(const QVariantMap &photo, uint8_t *imageDb, uint8_t mode);
};
