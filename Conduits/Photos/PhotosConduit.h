#pragma once

#include "CorvaneConduit.h"

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QStringList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

class QTemporaryDir;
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

    // The bundle of every text and resource: the plug-in's own (tests that
    // link the conduit directly give the staged one).
    void setConduitBundle(const Kx::Bundle &bundle) { mConduitBundle = bundle; }

    // The settings of the current operation.
    void setPreferences(const QVariantMap &settings) { mPreferences = settings; }
    const QVariantMap &preferences() const { return mPreferences; }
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
    // The album tree's nine icons from the bundle's images.
    QHash<QString, QIcon> loadAlbumImages() const;

    int32_t doSyncPhotosFromHandheldWithProgress(KxProgress *progress);
    int32_t doSyncPhotosToHandheldWithProgress(KxProgress *progress);

    // Deletes every JPEG ("jpg" or "jpeg" in any case) of the folder.
    static void removeAllFilesAtPath(const QString &path);
    // The path itself when nothing is there, else the first free
    // "<base>_1.<ext>", "<base>_2.<ext>"… beside it.
    static QString generateUniqueFilename(const QString &path);
    // Writes nothing: a diagnostic line, then 0.
    int32_t writeImageToHandheld(const QString &path, KxProgress *progress);

    // The batch folder of one library download, "temp/Palm Photos".
    QString palmPhotosFolder() const;

    // Job 2's stores: what they put on the handheld replaces "Stored
    // Images" in the settings of the current operation. `images` are the
    // library's image dictionaries ("ImagePath", "Caption"); none removes
    // every photo the conduit stored there before.
    int32_t storeFilesOnHandheld(const QVariantMap &images, KxProgress *progress);
    int32_t storeFilesOnCard(const QVariantMap &images, KxProgress *progress);
    // Whether the handheld item `entry` ("Filename", "On Card", "Card
    // Name") is a stored photo still among `images`; its path then goes to
    // `outPath`.
    bool imagesContainsImage(const QVariantMap &entry, const QVariantMap &images, QString *outPath) const;
    static bool existingImageAlreadyOnHandheld(const QString &path, const QVariantList &existing);
    // The photo database file for `jpegPath` under the handheld name
    // `dbName`, in the conduit's private temporary folder; null when it
    // cannot be made.
    QString convertToPDB(const QString &jpegPath, const QByteArray &dbName);
    // The scaled copy of the photo, in the private temporary folder; null
    // when scaling is off or fails.
    QString scaleFile(const QString &path);
    // Makes every folder of the card path; 0 also when they exist.
    uint32_t createDevicePath(uint16_t volRefNum, const QByteArray &path);

private:
    int32_t downloadToIPhotoWithProgress(KxProgress *progress);
    int32_t downloadToFolderWithProgress(KxProgress *progress);
    // Makes "temp/Palm Photos" ready for a new batch: emptied only when the
    // last batch there reached the library, else moved aside first.
    bool preparePalmPhotosFolder();
    // The per-run folder for scaled copies and database files.
    QString temporaryFolder();
    bool isCancelled() const;
    // A free-space setting in megabytes (read as u16) in bytes.
    uint64_t reserveBytes(const char *key) const;
    // An album image's file after alias resolution; null without one.
    static QString resolvedImagePath(const QVariantMap &image);
    // Its caption, or its file name when the caption is empty.
    static QString imageTitle(const QVariantMap &image, const QString &path);
    // The names of the card volumes, as "Card Name" holds them.
    QStringList cardVolumeNames(const QList<uint16_t> &volumes) const;
    QString localized(const char *text) const;
    QString settingsPath() const;
    void log(const QString &text, int32_t activity = 0) const;
    int intSetting(const char *key, int defaultValue) const;
    static void setPercentDone(KxProgress *progress, float fraction, const QString &text);

    SyncManager *mSyncMgr;
    LogManager *mLogMgr;
    UserManager *mUserMgr;
    VFSManager *mVFSMgr;
    std::optional<Kx::Bundle> mConduitBundle;
    QVariantMap mPreferences;
    QString mPhotosDir;
    std::unique_ptr<KxPhotoImporter> mDevice;
    std::unique_ptr<KxIPhoto> mIPhoto;
    std::unique_ptr<QTemporaryDir> mTemporaryDir;
    uint32_t mNumAlbums = 0;
};
