#pragma once

#include "KxPhotoImporter.h"

#include <QByteArray>
#include <QHash>

// The photos and videos of the Treo 650, LifeDrive and Tungsten models:
// ordinary files on the card volumes (one of which may be a hidden internal
// volume), listed by walking each volume's photo folder, or through the
// handheld's media application (callSyncMedia), and read through the VFS
// functions.
class KxTreo650Importer : public KxPhotoImporter
{
public:
    using KxPhotoImporter::KxPhotoImporter;

    static constexpr uint32_t kMediaListingFailed = 0x4001;
    static constexpr uint32_t kOutOfMemory = 0x4016;

    int getModel() const override;
    uint16_t hiddenVolumeRef();

    uint32_t getPhotosListFromHandheld(QList<QVariantMap> *photos);
    uint32_t getPhotosListByWalkingVolumes(QList<QVariantMap> *photos);
    uint32_t getPhotosListFromVolume(uint16_t volRefNum, QList<QVariantMap> *photos);
    uint32_t getPhotosListFromHandheldOld(QList<QVariantMap> *photos, uint16_t volRefNum);
    uint32_t getPhotosListFromHandheldOld(QList<QVariantMap> *photos, uint16_t volRefNum, const char *photosPath,
                                          const QString &albumName);
    bool handleFile(QList<QVariantMap> *photos, const char *itemName, const QString &albumName,
                    const QDateTime &createDate, const QDateTime &modDate, uint32_t size, uint16_t volRefNum);

    // The media application's lists of every volume.
    uint32_t callSyncMedia(QList<QVariantMap> *photos);
    // One volume's list through the media application, else the folder walk.
    uint32_t getPhotosListFromHandheld(QList<QVariantMap> *photos, const QString &dstFolderPath, uint16_t volRefNum,
                                       const char *photosPath);

    std::optional<QList<KxFileInfo>> downloadPhotosToFolder(const QString &folderPath, KxPercentDoneReceiver *progress,
                                                            bool remove) override;

    // Diagnostics, written to the debug log or into KxFileInfo::tempFolder().
    void listVolumeContents(uint16_t volRefNum);
    void listVolumeContents(uint16_t volRefNum, const QByteArray &path, int curLevel);
    void dumpFileInfo(const char *path, uint16_t volRefNum);
    void dumpDB(const char *name);

private:
    struct MediaCall;
    uint32_t callMedia(uint16_t action, uint32_t resultSize, MediaCall *call);
    uint32_t runMediaHandshake(bool throughDisplaySize);
    uint32_t runMediaCollect();
    uint32_t parseCollection(const QByteArray &data, uint16_t volRefNum, bool withVolume, QList<QVariantMap> *photos);
    QByteArray photoFolderOf(uint16_t volRefNum) const;
    static QString folderKey(const QVariantMap &photo);

    // The card folder of each file the folder walk listed (by volume,
    // album, name, size and date), so that a file in a nested album is read
    // from its real path; the folder being walked.
    QHash<QString, QByteArray> mFolderPaths;
    QByteArray mCurrentFolder;
};
