#pragma once

#include "CorvaneConduit.h"
#include "DatabaseHdrType.h"
#include "KitRecords.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class KxProgress;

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

    QVariantMap getConduitInformation() override;
    QString getConduitName() override;
    QString getActionString(CSyncPreference *syncPreference, const QString &dirPath) override;
    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;

    // The file name a database is kept under in "Backups".
    static QString backupFileName(const CDbList &database);

    // Used by the sync and by tests that drive one step.
    int32_t doBackup();
    void archiveFiles();
    int32_t doRestore();
    void setBackupDirectory(const QString &path) { mBackupDirectory = path; }
    void setLargeRecordSupport(bool on) { mLargeRecordSupport = on; }
    // Copies (or keeps) the file of `database`; false when it was skipped.
    bool processCurrentFile(const CDbList &database);
    const QStringList &backedUpFiles() const { return mBackedUpFilesArray; }

private:
    int16_t readAction() const;
    int32_t readSetting(const char *key, int32_t defaultValue) const;
    QList<CDbList> readDatabaseList() const;
    bool shouldBackUp(const CDbList &database, bool backupAll) const;
    void rotatePreviousBackups(const QString &userDirectory, int32_t count);
    void setProgressMessage(const QString &text) const;
    void setPercentDone(float fraction, const QString &text) const;

    static int32_t readLocalFileHeader(const QString &path, DatabaseHdrType &header);
    int32_t processDBHeader(QFile &file);
    int32_t processRecordEntries(std::vector<uint8_t> &header, QFile &file);
    int32_t processResourceEntries(std::vector<uint8_t> &header, QFile &file);

    KxProgress *mProgress = nullptr;
    CSyncProperties *mSyncProperties = nullptr;
    bool mLargeRecordSupport = false;
    bool mBackupApplications = true;
    QStringList mDefaultDatabasesToBackup;
    QString mBackupDirectory;
    QStringList mBackedUpFilesArray;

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
};
