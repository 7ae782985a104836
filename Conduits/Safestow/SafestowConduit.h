#pragma once

#include "CorvaneConduit.h"
#include "DatabaseHdrType.h"
#include "KitRecords.h"
#include "SyncManager.h"

#include <QByteArray>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class KxPalmInstallFiles;
class KxProgress;
class QButtonGroup;
class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;

// Keeps one file per handheld database in the handheld user's "Backups"
// folder, retains earlier backup folders and moves the files of databases
// that went away into "Archive". It runs after every other conduit of a
// sync (creator 0xFFFFFFFF).
class SafestowConduit : public CorvaneConduit
{
    Q_OBJECT

public:
    static constexpr uint32_t kCreator = 0xFFFFFFFF;
    static constexpr int16_t kActionBackup = 7;
    static constexpr int16_t kActionRestore = 1;
    static constexpr uint32_t kRecordBufferSize = 16777216;
    static constexpr uint32_t kCancelled = 0x10004411;

    static QString sectionName();

    SafestowConduit();
    ~SafestowConduit() override;

    QVariantMap getConduitInformation() override;
    QString getConduitName() override;
    QString getActionString(CSyncPreference *syncPreference, const QString &dirPath) override;
    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;
    // The settings sheet, window-modal on `parentWindow` when that is a
    // widget; returns when it closes. Only OK stores the settings.
    int32_t configureConduit(CSyncPreference *syncPreference, const QString &dirPath, QObject *parentWindow) override;

    // The sheet's actions.
    void configureConduitOK();
    void configureConduitCancel();
    void changeBackupSetting();
    void alertForRestore();
    // 1: the user confirmed the restore.
    void restoreSheetDidEnd(int returnCode);

    // The file name a database is kept under in "Backups".
    static QString backupFileName(const CDbList &database);

    // Used by the sync and by tests that drive one step.
    int32_t doBackup();
    void archiveFiles();
    int32_t doRestore();
    void setBackupDirectory(const QString &path) { mBackupDirectory = path; }
    void setLargeRecordSupport(bool on) { mLargeRecordSupport = on; }
    void setSupportsExpansion(bool on) { mSupportsExpansion = on; }
    // Copies (or keeps) the file of `database`; false when it was skipped.
    bool processCurrentFile(const CDbList &database);
    const QStringList &backedUpFiles() const { return mBackedUpFilesArray; }

    // Card files into "Card Backup", one folder per volume: 0, the last
    // error, or kCancelled.
    int32_t backupCards();
    // A card file or folder name, or a volume label, as one path component:
    // "/" and NUL become "_", and so does every dot of a name made of dots
    // only. Empty stays empty.
    static QString safeCardName(const QString &name);
    // Whether the card file must be copied over what stands at `destPath`:
    // nothing or a folder there, no card date (handheld seconds since 1904),
    // or a card date at least a minute after the desktop copy's.
    static bool cardFileNeedsCopy(const QString &destPath, uint32_t cardModificationDate);

private:
    int16_t readAction() const;
    QString localized(const char *text) const;
    void setBackupControlsEnabled(bool enabled);
    int32_t readSetting(const char *key, int32_t defaultValue) const;
    // `complete`: the handheld's whole list, read without an error;
    // `error`: the listing's failure, 0 when it did not fail.
    QList<CDbList> readDatabaseList(bool &complete, uint32_t &error) const;
    bool shouldBackUp(const CDbList &database, bool backupAll) const;
    // Removes the ".NAME.partial" copies a killed host left in "Backups".
    void removeLeftoverPartialFiles();
    void rotatePreviousBackups(const QString &userDirectory, int32_t count);
    void setProgressMessage(const QString &text) const;
    void setPercentDone(float fraction, const QString &text) const;

    QString volumeLabel(uint16_t volRefNum, int index, const QStringList &usedLabels);
    int32_t backupVolume(uint16_t volRefNum);
    // `cardPath` in the handheld's encoding; `destPath` its desktop folder.
    int32_t backupDirectoryContents(uint16_t volRefNum, const QByteArray &cardPath, const QString &destPath,
                                    int32_t curLevel);
    void backupFile(uint16_t volRefNum, const QByteArray &sourcePath, const QString &destPath);
    static void createDirectoriesToPath(const QString &path);

    static int32_t readLocalFileHeader(const QString &path, DatabaseHdrType &header);
    int32_t processDBHeader(QFile &file);
    int32_t processRecordEntries(std::vector<uint8_t> &header, QFile &file);
    int32_t processResourceEntries(std::vector<uint8_t> &header, QFile &file);

    QPointer<QDialog> configureWindow;
    QPointer<QButtonGroup> selectMatrix;
    QPointer<QCheckBox> backupAllConduitsButton;
    QPointer<QCheckBox> backupCardsButton;
    QPointer<QLabel> previousBackupText1;
    QPointer<QLineEdit> previousBackupEdit;
    QPointer<QLabel> previousBackupText2;

    // Made for each sync, so it never holds managers of an earlier one.
    std::unique_ptr<KxPalmInstallFiles> mInstallFiles;
    KxProgress *mProgress = nullptr;
    CSyncProperties *mSyncProperties = nullptr;
    bool mLargeRecordSupport = false;
    bool mSupportsExpansion = false;
    bool mBackupApplications = true;
    QStringList mDefaultDatabasesToBackup;
    QString mBackupDirectory;
    QStringList mBackedUpFilesArray;
    QString mCardBackupDirectory;
    QString mCurrentCardDestinationPath;

    // The error of the last failed copy, and of the first of this backup.
    uint32_t mLastError = 0;
    uint32_t mFirstError = 0;

    // The database being copied.
    CDbList mRemoteDB{};
    uint8_t mRemoteDBHandle = 0;
    uint16_t mRecordCount = 0;
    int32_t mDBHeaderSize = 0;
    int32_t mAppInfoSize = 0;
    int32_t mSortInfoSize = 0;
    int32_t mRemoteFileSize = 0;
    std::vector<uint8_t> mRemoteRecordData;
    std::vector<uint8_t> mAppInfo;
    std::vector<uint8_t> mSortInfo;
    // The blocks read when the database was opened, as its information
    // gave them; unknown (both blocks are asked for) when the handheld could
    // not give the information.
    std::optional<SyncManager::OpenedDatabase::Block> mKnownAppInfo;
    std::optional<SyncManager::OpenedDatabase::Block> mKnownSortInfo;
};
