#pragma once

#include "CorvaneConduit.h"
#include "KxFileInfo.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>

class KxConduitProgressReceiver;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QSpinBox;
class KxIPhoto;
class KxProgress;
class KxVideoImporter;
class LogManager;
class SyncManager;
class UserManager;

// Imports the videos of the handheld's cards into a photo-library album or
// a folder, and keeps the export choices the main application reads. Its
// settings are "Kestrix Video Conduit Settings.plist" (VideoConduitPrefs).
class VideoConduit : public CorvaneConduit
{
    Q_OBJECT

public:
    static constexpr uint32_t kCreator = 0x5664656F; // 'Vdeo'
    static constexpr int32_t kNewerHostRequired = 0x4001;

    VideoConduit();
    ~VideoConduit() override;

    QVariantMap getConduitInformation() override;
    QString getConduitName() override;
    QString getActionString(CSyncPreference *syncPreference, const QString &dirPath) override;
    int32_t openConduit(CorvaneConduitProgressFn progress, CSyncProperties *syncProperties) override;
    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;

    static QString conduitDomain() { return QStringLiteral("com.kestrix.corvane.palmos.video"); }
    static QString settingsFilename();
    // "Kestrix Video" of the handheld user's folder, made when missing;
    // empty when it cannot be had.
    static QString videoSupportFolder();

    void readPreferences();
    bool writePreferences();
    const QVariantMap &preferences() const { return mPreferences; }

    // The settings as properties.
    bool _import = false;
    int _importDestination = 0;
    int _importToAlbumID = 2;
    QString _importFolder; // full path; empty: none
    bool _importAll = false;
    bool _deleteAfterImport = false;
    bool _export = false;
    int _scale = 0;
    int _maxWidth = 320;
    int _maxHeight = 320;
    int _exportDeviceType = 2;

    // The import folder with the home folder as "~"; empty without one.
    QString importFolderPath() const;
    QString importFolderLabel() const;

    bool importVideos();
    // The library's regular albums (any case of "Regular"): the ones the
    // sheet offers and videos are imported into.
    QVariantList regularAlbums();
    // The "Name" of the regular album whose "ID" is `_importToAlbumID`;
    // null when there is none.
    QString importAlbumName();

    // The settings sheet: window-modal on `parentWindow` when that is a
    // widget; answers the settings to store, the stored ones unchanged after
    // Cancel.
    QVariantMap configureConduitAndReturnSettings(QObject *parentWindow, const QVariantMap &settings);
    int32_t configureConduit(CSyncPreference *syncPreference, const QString &dirPath, QObject *parentWindow) override;
    void chooseImportFolder();
    void configureConduitOK();
    void configureConduitCancel();

private:
    bool importToIPhoto();
    bool importToFolder();
    void askDeviceVideoKind();
    QString localized(const char *text) const;
    void log(const QString &text, int32_t activity) const;
    void updateStatus(const QString &text);
    QList<KxFileInfo> download(const QString &folder, bool *failed);

    SyncManager *mSyncMgr;
    LogManager *mLogMgr;
    UserManager *mUserMgr;
    QVariantMap mPreferences;
    KxProgress *_progress = nullptr;
    std::unique_ptr<KxVideoImporter> _importer;
    std::unique_ptr<KxIPhoto> _iPhoto;
    QString _videoSupportFolder;
    // False once the sheet was left with no album selected: the key is
    // then removed.
    bool mHasAlbumID = true;
    QPointer<QDialog> configureWindow;
    QPointer<QCheckBox> importButton;
    QPointer<QButtonGroup> destinationMatrix;
    QPointer<QComboBox> albumsPopup;
    QPointer<QLabel> folderLabel;
    QPointer<QCheckBox> importAllButton;
    QPointer<QCheckBox> deleteAfterImportButton;
    QPointer<QCheckBox> exportButton;
    QPointer<QComboBox> scalePopup;
    QPointer<QSpinBox> maxWidthField;
    QPointer<QSpinBox> maxHeightField;
    QPointer<QComboBox> deviceTypePopup;
};
