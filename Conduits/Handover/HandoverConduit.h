#pragma once

#include "CorvaneConduit.h"
#include "KitRecords.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class KxPalmInstallFiles;
class KxProgress;
class LogManager;
class QDialog;
class SyncManager;
class UserManager;
class VFSManager;

// Installs what the user queued for the handheld at every HotSync: the
// databases in the user's "Files To Install", the files of its card
// folders and the trees of "Install To Cards". It runs first and last in
// each sync (creator 0); in the first run of a sync in which a blank
// handheld was matched to an existing user it also restores the user's
// "Backups" onto it. Lives on the thread that runs the conduits.
class HandoverConduit : public CorvaneConduit
{
    Q_OBJECT

public:
    static constexpr const char *kIdentifier = "com.kestrix.corvane.palmos.Handoverconduit";
    static constexpr uint32_t kCreator = 0;
    // The backup conduit's creator and its Backup action.
    static constexpr uint32_t kBackupConduitCreator = 0xFFFFFFFF;
    static constexpr uint16_t kBackupAction = 7;

    HandoverConduit();
    ~HandoverConduit() override;

    QVariantMap getConduitInformation() override;
    QString getConduitName() override;
    // "Install Files", whatever the action.
    QString getActionString(CSyncPreference *syncPreference, const QString &dirPath) override;
    // An information window with an OK button; stores nothing. Answers 0.
    int32_t configureConduit(CSyncPreference *syncPreference, const QString &dirPath, QObject *parentWindow) override;
    void configureConduitOK();
    // The sync: installs the queue, and restores when due; the installer's
    // result (the restore's when one ran), 0 without a user folder.
    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;

    // One installation of the install folders given to the installer.
    int32_t doInstall();
    // Puts the backup conduit back to Backup for the current user, then
    // restores the folder given to the installer.
    int32_t doRestore();

    // The installer, for tests that look at what it was given.
    KxPalmInstallFiles *installFiles() const { return mInstallFiles.get(); }
    QString installDirectory() const { return mInstallDirectory; }
    QString backupDirectory() const { return mBackupDirectory; }

private:
    QString localized(const char *text) const;
    void setProgressMessage(const QString &text) const;

    SyncManager *mSyncMgr = nullptr;
    LogManager *mLogMgr = nullptr;
    UserManager *mUserMgr = nullptr;
    VFSManager *mVFSMgr = nullptr;
    std::optional<Kx::Bundle> mConduitBundle;
    std::unique_ptr<KxPalmInstallFiles> mInstallFiles;
    QPointer<QDialog> configureWindow;
    KxProgress *mProgress = nullptr;
    CSyncProperties mSyncProperties{};
    SyncProdCompInfoType mCompatibilityInfo{};
    bool mLargeRecordSupport = false;
    QString mInstallDirectory;
    QString mBackupDirectory;
};
