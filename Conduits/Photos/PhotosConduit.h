#pragma once

#include "CorvaneConduit.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

class KxIPhoto;
class KxPhotoImporter;
class KxProgress;
class LogManager;
class SyncManager;
class UserManager;
class VFSManager;

// Copies the handheld's photos into a photo-library album or a folder
// (job 1) and the photos of chosen albums onto the handheld (job 2), each
// switched on in "Kestrix Photos Conduit Settings.plist" of the handheld
// user's "Conduit Settings".
class PhotosConduit : public CorvaneConduit
{
    Q_OBJECT

public:
    static constexpr uint32_t kCreator = 0x43765068; // 'CvPh'
    static constexpr int32_t kNewerHostRequired = 0x4001;
    // Job 2's answer when its interval since the last sync has not passed.
    static constexpr int32_t kSkippedUntilLater = 30000;
    // The photo databases job 2 puts into handheld memory.
    static constexpr uint32_t kPhotoDatabaseType = 0x466F746F;    // 'Foto'
    static constexpr uint32_t kPhotoDatabaseCreator = 0x4376466F; // 'CvFo'

    static constexpr const char *kSettingsFileName = "Kestrix Photos Conduit Settings.plist";
    static constexpr const char *kPhotosFolderName = "Kestrix Photos";

    PhotosConduit();
    ~PhotosConduit() override;

    QVariantMap getConduitInformation() override;
    QString getConduitName() override;
    QString getActionString(CSyncPreference *syncPreference, const QString &dirPath) override;
    int32_t openConduit(CorvaneConduitProgressFn progress, CSyncProperties *syncProperties) override;
    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;

    // An empty map when the user folder is unknown or the file is missing
    // or holds no dictionary.
    QVariantMap readSettingsForConduit();
    // Atomic, numbers as integers; false without a user folder.
    bool storeSettingsForConduit(const QVariantMap &settings);

    // The settings of the current operation.
    void setPreferences(const QVariantMap &settings) { mPreferences = settings; }
    int getSyncOption() const;
    int getAlbumID() const;
    QString getAlbumName() const;
    QString getFolderPath() const;
    bool getRemovePhotosAfterDownload() const;
    bool getDownloadDuplicates() const;
    bool getDownloadPhotosToHandheld() const;
    bool getDownloadPhotosFromHandheld() const;

    // The settings sheet, window-modal on `parentWindow` when that is a
    // widget; nothing after Cancel.
    std::optional<QVariantMap> configureConduitAndReturnSettings(QObject *parentWindow, const QVariantMap &settings);
    int32_t configureConduit(CSyncPreference *syncPreference, const QString &dirPath, QObject *parentWindow) override;

    int32_t doSyncPhotosFromHandheldWithProgress(KxProgress *progress);
    int32_t doSyncPhotosToHandheldWithProgress(KxProgress *progress);

    // The batch folder of one library download, "temp/Palm Photos".
    QString palmPhotosFolder() const;

private:
    int32_t downloadToIPhotoWithProgress(KxProgress *progress);
    int32_t downloadToFolderWithProgress(KxProgress *progress);
    // Makes "temp/Palm Photos" ready for a new batch: emptied only when the
    // last batch there reached the library, else moved aside first.
    bool preparePalmPhotosFolder();
    // Every 'Foto'/'CvFo' database in handheld memory, when no album is
    // chosen any more.
    void removeStoredDatabases();
    QString localized(const char *text) const;
    QString settingsPath() const;
    void log(const QString &text, int32_t activity = 0) const;
    int intSetting(const char *key, int defaultValue) const;
    static void setPercentDone(KxProgress *progress, float fraction, const QString &text);

    SyncManager *mSyncMgr;
    LogManager *mLogMgr;
    UserManager *mUserMgr;
    VFSManager *mVFSMgr;
    QVariantMap mPreferences;
    QString mPhotosDir;
    std::unique_ptr<KxPhotoImporter> mDevice;
    std::unique_ptr<KxIPhoto> mIPhoto;
};
