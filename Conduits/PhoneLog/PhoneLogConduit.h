#pragma once

#include "CorvaneConduit.h"
#include "ISyncChange.h"
#include "PhoneLogRecordContext.h"

#include <QByteArrayView>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ISyncClient;
class ISyncException;
class ISyncSession;
class KxProgress;
class LogManager;
class QButtonGroup;
class QDialog;
class SyncManager;
class UserManager;

// What tells the two phone-log conduits apart, besides their record readers
// and their answer to pulled deletions.
struct PhoneLogConduitTraits {
    QString bundleIdentifier;
    uint32_t creator = 0;
    QByteArray databaseName;
    uint16_t recordBufferSize = 0;
    QString clientIdentifierBase;
    QString entityName;
    // The schema resource (type "syncschema") and the viewer bundle searched
    // for it first.
    QString schemaName;
    QString viewerIdentifier;
    QString versionMessage;
    // The attribute keys of a record dictionary that are pushed.
    QStringList pushedKeys;
};

// The engine of the call-history and SMS conduits: reads the handheld's
// phone log and pushes it into the sync engine for the viewers, and takes
// deletions back. Each sync-engine phase runs on a worker thread of its own
// while the conduit host's thread keeps the handheld link alive; only one
// worker runs at a time and each is joined before the next phase. Lives on
// the thread that runs the conduits.
class PhoneLogConduit : public CorvaneConduit
{
    Q_OBJECT

public:
    static constexpr uint16_t kSyncTypeSlow = 1;
    static constexpr uint16_t kSyncTypeDoNothing = 6;
    static constexpr uint16_t kActionSynchronize = 0;
    static constexpr uint16_t kActionDoNothing = 3;
    static constexpr uint8_t kOpenModeReadWriteSecret = 0xD0;
    static constexpr uint8_t kRecordDeleted = 0x80;
    static constexpr int32_t kActivityWarning = 22;
    static constexpr uint32_t kDatabaseNotFound = 0x4003;
    static constexpr int kYieldCycles = 5;
    static constexpr std::chrono::milliseconds kPollInterval{100};
    static constexpr std::chrono::seconds kSessionDeadline{300};

    explicit PhoneLogConduit(PhoneLogConduitTraits traits);
    ~PhoneLogConduit() override;

    const PhoneLogConduitTraits &traits() const { return mTraits; }
    // The bundle the resources come from: the conduit's own unless a test
    // or host sets another.
    void setConduitBundle(const Kx::Bundle &bundle);

    QVariantMap getConduitInformation() override;
    QString getConduitName() override;
    // Empty while a one-time action other than Synchronize is stored.
    QString getActionString(CSyncPreference *syncPreference, const QString &dirPath) override;
    // The settings sheet, window-modal on `parentWindow`; answers 0.
    int32_t configureConduit(CSyncPreference *syncPreference, const QString &dirPath, QObject *parentWindow) override;
    void configureConduitOK();
    // Opens the viewer; acts as OK only when the viewer could be opened.
    void configureConduitLaunchHelperApp();
    // 0, or the error of announcing the conduit to the handheld.
    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;

    // The sync against the open database: the result of closing it, or
    // 0x4003 when no database could be opened.
    int32_t doSync();

    // The dictionaries of one handheld record (`record` holds the bytes
    // read, at most the record buffer's size).
    virtual QList<QVariantMap> dictionariesFromRecord(QByteArrayView record, int16_t category, uint32_t recordID,
                                                      bool deletedRecord) = 0;

    bool threadRunning() const { return _threadRunning.load(); }
    void setThreadRunning(bool running) { _threadRunning.store(running); }

    // The client identifier base, "_" and the current handheld user's ID.
    QString makeClientIdentifier(const QString &base) const;
    static QString makeIdentifierForEntity(const QString &entityName, const QString &deviceID);

protected:
    // The database is missing (0x4003 from opening it): the conduit's own
    // answer; mDbHandle is set when it made one.
    virtual void databaseNotFound() = 0;
    // A delete pulled from the sync engine; runs on the pull thread.
    virtual void handlePulledDeletion(const ISyncChange &change) = 0;
    // After all pulled changes, with the number of deletions among them.
    virtual void didPullDeletions(int count);

    QString localized(const char *text) const;
    void logWarning(const QString &text) const;
    PhoneLogRecordContext recordContext() const { return mRecordContext; }

    uint16_t handheldRecordCount() const;
    QList<QVariantMap> copyAllRecordsFromDevice(bool all);
    void registerClient();
    void unregisterClient();
    void handleException(const ISyncException &exception) const;
    void handleException(const std::exception &exception) const;

    SyncManager *mSyncMgr = nullptr;
    LogManager *mLogMgr = nullptr;
    UserManager *mUserMgr = nullptr;
    std::optional<Kx::Bundle> mConduitBundle;
    uint8_t mDbHandle = 0;
    KxProgress *mProgress = nullptr;
    bool mDeviceNeedsSlowSync = false;
    QPointer<QDialog> configureWindow;
    QPointer<QButtonGroup> selectMatrix;
    std::atomic<float> progressValue{0};
    ISyncClient *_syncClient = nullptr;
    std::unique_ptr<ISyncSession> _syncSession;
    QString _clientIdentifier;
    std::atomic<bool> _threadRunning{false};
    QString _descriptionFilePath;
    QStringList _entityNames;
    std::atomic<bool> _syncOK{false};
    std::atomic<bool> _readyToPull{false};

private:
    // Runs `body` on a worker thread while this thread keeps the handheld
    // awake; returns once the worker has ended. An exception in the body is
    // logged and clears _syncOK.
    void runOnWorkerThread(const std::function<void()> &body);
    void initializeSession();
    void pushDataForEntityName(const QString &entityName, const QList<QVariantMap> &recordArray);
    void processRecordArray(const QString &entityName, const QList<QVariantMap> &recordArray);
    void pushDeletedRecords(const QString &entityName, const QList<QVariantMap> &recordArray);
    void mingleData(const QStringList &entityNames);
    void pullData(const QStringList &entityNames);
    void reportProgress(float fraction) const;
    void reportProgress(float fraction, const char *text) const;
    QString schemaBundlePath() const;
    std::optional<uint16_t> storedAction() const;

    PhoneLogConduitTraits mTraits;
    PhoneLogRecordContext mRecordContext;
};
