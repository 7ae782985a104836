#pragma once

#include "KitRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>

class KxProgress;
class LogManager;
class SyncManager;
class UserManager;

// Moves queued files from desktop folders onto the connected handheld during
// a sync: Palm databases (".prc", ".pdb", ".pqa") into main memory, any file
// of a card-slot sub-folder onto the card in that slot, and whole folder
// trees into a Tapwave handheld's internal storage. The same machinery
// restores a handheld from a folder of backed-up databases after asking the
// user. Every outcome is a line in the user's sync log; a file leaves its
// folder only once the handheld has accepted it.
//
// One installer serves one conduit run: make it, configure it, call
// doInstall() or doRestore() once. It runs on the conduit's thread (the
// restore question needs the main thread of a widget application). A
// message to the monitor that fails on its way throws
// KxMonitorConnectionError, as the managers do; files not yet accepted by
// the handheld stay queued.
class KxPalmInstallFiles
{
public:
    // Result codes of a run and of one file.
    static constexpr int32_t kErrTapwaveTooOld = 0x4015;
    static constexpr int32_t kErrInvalidFile = 0x1012;
    static constexpr int32_t kErrNoFreeName = 0x1000;
    static constexpr int32_t kErrEntryPastEnd = 0x400E;
    static constexpr int32_t kErrCardReadOnly = 0x2907;
    static constexpr int32_t kErrCardNotWritable = 0x2906;
    static constexpr int32_t kErrRestoreCancelled = 0x10004411;

    // Keys of the dictionaries in deviceCards().
    static constexpr const char *kSlotNameKey = "Slot Name";
    static constexpr const char *kSlotReferenceKey = "Slot Reference";

    // The domain names the preferences of the caller; it is not read.
    explicit KxPalmInstallFiles(const QString &domain = QString());
    ~KxPalmInstallFiles();
    KxPalmInstallFiles(const KxPalmInstallFiles &) = delete;
    KxPalmInstallFiles &operator=(const KxPalmInstallFiles &) = delete;

    // --- configuration before a run

    // Not owned; null: no progress is shown.
    void setProgress(KxProgress *progress);
    // Copied; null clears the copy.
    void setSyncProperties(const CSyncProperties *syncProperties);
    void setLargeRecordSupport(bool largeRecordSupport);
    // The folder whose files go to main memory; its sub-folders are the
    // card-slot folders. Empty: none.
    void setInstallDirectory(const QString &path);
    // The folder whose per-slot trees are mirrored to a Tapwave handheld.
    void setTapwaveInstallDirectory(const QString &path);

    // --- runs

    // Installs everything queued; 0, or kErrTapwaveTooOld when the handheld
    // needs an update first. Each file's outcome is in the sync log.
    int32_t doInstall();
    // Asks the user, then installs the install folder's databases without
    // deleting them. 0 also when the user said no or did not answer;
    // kErrRestoreCancelled when the user cancelled the sync.
    int32_t doRestore();
    // Installs one database file into main memory; 0 or the first error.
    int32_t processPalmFile(const QString &path);

    // --- the steps of a run

    uint32_t countFilesToInstall();
    void buildDirectoriesForCards();
    // The slot's folder name from its media type; `knownSlotMediaTypes`
    // holds the types of the slots before and including `currentIndex`.
    static QString slotMediaTypeToString(uint32_t mediaType, const QList<uint32_t> &knownSlotMediaTypes,
                                         int currentIndex);
    void processInstallDirectory();
    void processCardDirectories();
    void processTapwaveDirectory();
    // The mounted volume of the slot. kErrCardReadOnly comes with the
    // volume still given.
    int32_t getVolumeRefForSlot(uint16_t slotRef, uint16_t *outVolRef);
    // Whether the file is a database this installer can write: its name's
    // extension, creator, name and block offsets. `dbHeader` is the file's
    // first 78 bytes at least.
    static bool validPalmFile(const QString &path, const QByteArray &dbHeader, qint64 fileSize);
    // Creates the database the file's header describes and writes its info
    // blocks; hands back the handle, the final name (32 bytes) and the kind
    // (0 record database, 1 resource database). May rename the database
    // inside `fileContents`.
    int32_t processDBHeader(const QString &path, QByteArray *fileContents, uint8_t *outDBFileHandle,
                            char *outRemoteDBName, int *outDBBrand);
    int32_t processDataDBRecords(uint8_t dbHandle, const QByteArray &localFileContents);
    int32_t processResourceDBRecords(uint8_t dbHandle, const QByteArray &localFileContents);
    // The restore question's timers: the first ends the question unanswered,
    // the second keeps the handheld's link alive once.
    void timeoutAlert();
    void keepAlive();

    // --- state, for the conduits and tests

    bool supportsExpansion() const { return mSupportsExpansion; }
    bool requiresReset() const { return mRequiresReset; }
    uint32_t filesToInstall() const { return mFilesToInstall; }
    uint32_t currentFileCount() const { return mCurrentFileCount; }
    const QVariantList &deviceCards() const { return mDeviceCards; }
    const QStringList &knownCardFolders() const { return mKnownCardFolders; }

private:
    void logLine(int32_t activity, const QString &line);
    // Status text, with the share of files handled when they were counted.
    void announce(const QString &message);
    // kErrEntryPastEnd when the entry list, an entry's data or an info
    // block lies outside the file, overlaps the header or is too large for
    // its call; the header is at least 78 bytes.
    int32_t checkEntries(const QByteArray &contents) const;

    SyncManager *mSyncMgr = nullptr;
    LogManager *mLogMgr = nullptr;
    UserManager *mUserMgr = nullptr;
    KxProgress *mProgress = nullptr;
    CSyncProperties mSyncProperties{};
    bool mLargeRecordSupport = false;
    bool mSupportsExpansion = false;
    QString mInstallDirectory;
    QString mTapwaveInstallDirectory;
    bool mDoRestore = false;
    bool mRequiresReset = false;
    uint32_t mFilesToInstall = 0;
    uint32_t mCurrentFileCount = 0;
    QVariantList mDeviceCards;
    QStringList mKnownCardFolders;
    CDbCreateDB mDBCreateInfo{};
    bool mHaveDBHandle = false;
};
