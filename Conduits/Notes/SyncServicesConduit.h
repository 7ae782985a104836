#pragma once

#include "CorvaneConduit.h"
#include "KxChangeRecord.h"
#include "KxDataStore.h"
#include "SyncClientInfo.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

class ISyncClient;
class ISyncSession;
class KxProgress;
class LogManager;
class SyncManager;
class UserManager;

// A failure of one phase of a session: named after the conduit, its reason
// the text the sync log gets.
class SyncServicesConduitException : public std::exception
{
public:
    SyncServicesConduitException(QString name, QString reason);
    const QString &name() const { return mName; }
    const QString &reason() const { return mReason; }
    const char *what() const noexcept override { return mWhat.constData(); }

private:
    QString mName;
    QString mReason;
    QByteArray mWhat;
};

// The base of conduits that sync the handheld with Sync Services through a
// local record store: it owns the order of the phases, the sync mode, the
// client and session, the push of stored records and the status texts; a
// subclass supplies the store and everything that touches the handheld
// through the hooks. A session runs wholly on the calling thread (the
// conduit host's main thread) and waits for Sync Services synchronously.
class SyncServicesConduit : public CorvaneConduit
{
    Q_OBJECT

public:
    enum SyncMode : quint8 { FastMode = 0, SlowMode = 1, ResetMode = 2 };
    enum SyncOption : quint8 { NoOption = 0, MacOverwritesHandheld = 1, SlowWithoutPush = 2 };
    // Answers of pushModeForEntityName.
    enum PushMode { PushAll = 0, PushChanges = 1, PushNone = 2, ReplaceAll = 3 };

    // Attempts and waits of the session start and the pull preparation,
    // before Kx::Timing's scale.
    static constexpr int kBeginAttempts = 10;
    static constexpr std::chrono::seconds kBeginWait{30};
    static constexpr int kPullAttempts = 10;
    static constexpr std::chrono::seconds kPullWait{120};
    // Status updates closer together than this are dropped, process-wide.
    static constexpr quint32 kStatusThrottleTicks = 30;

    SyncServicesConduit();
    ~SyncServicesConduit() override;

    QVariantMap getConduitInformation() override;
    QString getConduitName() override;
    int32_t configureConduit(CSyncPreference *syncPreference, const QString &dirPath, QObject *parentWindow) override;

    // Settings file in the handheld user's "Conduit Settings" folder.
    QVariantMap readSettingsForConduit();
    bool storeSettingsForConduit(const QVariantMap &settings);

    // Hooks.
    virtual QString conduitDomain() const { return QString(""); }
    virtual QString settingsFilename() const { return QString(""); }
    virtual std::optional<QVariantMap> configureConduitAndReturnSettings(QObject *parentWindow,
                                                                         const QVariantMap &settings);
    virtual std::optional<QVariantMap> dataStoreInfo() { return std::nullopt; }
    virtual QString displayName() const { return {}; }
    virtual QString displayImagePath() const { return {}; }
    virtual void loadFieldMappings() {}
    virtual void clearDevice() {}
    virtual bool syncDataStoreWithDevice() { return false; }
    virtual void prepareToPush() {}
    virtual void setFilters() {}
    virtual bool pushRecords(const KxRecordList &records);
    virtual bool deleteAllRecordsFromEntityName(const QString &) { return false; }
    virtual bool pullSyncServicesChanges() { return true; }
    virtual bool updateDeviceFromDataStore() { return true; }
    virtual bool deleteRecordFromEntityWithClientIdentifier(const QString &, const QString &) { return false; }
    virtual bool isSyncCancelled() { return false; }
    virtual bool openDataStore();
    virtual bool registerClient();

    // Session operations.
    bool runSyncSession();
    void closeDataStore();
    void deleteDatabase();
    void unregisterClient();
    void unregisterAllPluginClients();
    bool startSyncSession();
    bool endSyncSession();
    bool beginPullPhase();
    // The store's record, a new unwritten one when the table has none, null
    // (with a log line) when the store is not open.
    SyncClientInfoPtr syncClientInfo();
    quint8 lastSessionStatus();
    void setLastSessionStatus(quint8 status);
    virtual int pushModeForEntityName(const QString &entityName);
    bool pushAllRecordsForEntityName(const QString &entityName);
    bool pushChangesForEntityName(const QString &entityName);

    // Status.
    void showStatus(const QString &text, float percentComplete);
    void showStatus(const QString &text) { showStatus(text, 0.0f); }
    void setStatusString(const QString &text);
    void setPercentComplete(float fraction);
    void updateStatus(const QString &text);
    // Forgets the process-wide time of the last update (tests).
    static void resetStatusThrottle();

    // Change lists: NO when a change of that client identifier is listed.
    bool addDeviceChange(const KxChangeRecordPtr &change) { return addChangeToArray(change, mDeviceChanges); }
    bool addSyncChange(const KxChangeRecordPtr &change) { return addChangeToArray(change, mSyncChanges); }
    bool addDeviceChanges(const QList<KxChangeRecordPtr> &changes) { return addChangesToArray(changes, mDeviceChanges); }
    bool addSyncChanges(const QList<KxChangeRecordPtr> &changes) { return addChangesToArray(changes, mSyncChanges); }
    static bool addChangeToArray(const KxChangeRecordPtr &change, QList<KxChangeRecordPtr> &list);
    static bool addChangesToArray(const QList<KxChangeRecordPtr> &changes, QList<KxChangeRecordPtr> &list);

    // Utilities for subclasses.
    QString syncChangeDescriptionWithType(int type, const QString &entityName) const;
    bool preflightSyncSession();
    static void updateDictionary(QVariantMap &target, const QVariantMap &source);
    static QString generateClientIdentifierForRecord(const KxDatabaseRecordPtr &record, const QString &tableName);

    // Accessors.
    KxDataStore *dataStore() const { return mDataStore.get(); }
    void setDataStore(std::unique_ptr<KxDataStore> store);
    quint8 syncMode() const { return mSyncMode; }
    void setSyncMode(quint8 mode) { mSyncMode = mode; }
    quint8 syncOption() const { return mSyncOption; }
    void setSyncOption(quint8 option) { mSyncOption = option; }
    bool hardReset() const { return mHardReset; }
    void setHardReset(bool flag) { mHardReset = flag; }
    bool forceSlowSync() const { return mForceSlowSync; }
    void setForceSlowSync(bool flag) { mForceSlowSync = flag; }
    const QString &statusString() const { return mStatusString; }
    float percentComplete() const { return mPercentComplete; }
    const QString &clientIdentifier() const { return mClientIdentifier; }
    void setClientIdentifier(const QString &identifier) { mClientIdentifier = identifier; }
    const QString &descriptionFilePath() const { return mDescriptionFilePath; }
    void setDescriptionFilePath(const QString &path) { mDescriptionFilePath = path; }
    const QString &dataFileName() const { return mDataFileName; }
    void setDataFileName(const QString &name) { mDataFileName = name; }
    const QString &parentEntityName() const { return mParentEntityName; }
    void setParentEntityName(const QString &name) { mParentEntityName = name; }
    const QStringList &syncEntities() const { return mSyncEntities; }
    void setSyncEntities(const QStringList &names) { mSyncEntities = names; }
    const QStringList &syncEntityNamesToPull() const { return mSyncEntityNamesToPull; }
    void setSyncEntityNamesToPull(const QStringList &names) { mSyncEntityNamesToPull = names; }
    QList<KxChangeRecordPtr> &syncChanges() { return mSyncChanges; }
    void setSyncChanges(const QList<KxChangeRecordPtr> &changes) { mSyncChanges = changes; }
    QList<KxChangeRecordPtr> &deviceChanges() { return mDeviceChanges; }
    void setDeviceChanges(const QList<KxChangeRecordPtr> &changes) { mDeviceChanges = changes; }
    const QVariantMap &preferencesDictionary() const { return mPreferencesDictionary; }
    void setPreferencesDictionary(const QVariantMap &settings) { mPreferencesDictionary = settings; }
    int pluginDatabaseVersion() const { return mPluginDatabaseVersion; }
    void setPluginDatabaseVersion(int version) { mPluginDatabaseVersion = version; }
    int pluginSchemaVersion() const { return mPluginSchemaVersion; }
    void setPluginSchemaVersion(int version) { mPluginSchemaVersion = version; }
    ISyncClient *syncClient() const { return mSyncClient; }
    void setSyncClient(ISyncClient *client) { mSyncClient = client; }
    ISyncSession *syncSession() const { return mSyncSession.get(); }
    // The progress object of this sync (not owned); null drops it.
    void setProgress(KxProgress *progress) { mProgress = progress; }
    KxProgress *progress() const { return mProgress; }

protected:
    // The text through the conduit bundle's strings table.
    QString localized(const QString &text) const;
    // One line in the current handheld user's sync log.
    void logWarning(const QString &text) const;
    // Throws the phase failure with `reason`.
    [[noreturn]] void raise(const QString &reason) const;
    // Finds the conduit bundle by the domain hook; subclasses call it once
    // their hooks answer.
    void findConduitBundle();
    // The "Conduit Settings" folder of the current handheld user, made when
    // missing; empty without a user folder.
    QString conduitSettingsFolder() const;

    SyncManager *mSyncMgr = nullptr;
    LogManager *mLogMgr = nullptr;
    UserManager *mUserMgr = nullptr;
    std::optional<Kx::Bundle> mConduitBundle;

    // One request to prepare the pull; the session's answer.
    virtual bool prepareToPullChanges(const QStringList &entityNames);

private:
    void failRunningSession();

    KxProgress *mProgress = nullptr;
    std::unique_ptr<KxDataStore> mDataStore;
    quint8 mSyncMode = FastMode;
    quint8 mSyncOption = NoOption;
    ISyncClient *mSyncClient = nullptr;
    std::unique_ptr<ISyncSession> mSyncSession;
    QString mStatusString;
    float mPercentComplete = 0.0f;
    QString mClientIdentifier;
    QString mDescriptionFilePath;
    QString mDataFileName;
    int mPluginDatabaseVersion = 0;
    int mPluginSchemaVersion = 0;
    QString mParentEntityName;
    QStringList mSyncEntities;
    QStringList mSyncEntityNamesToPull;
    QList<KxChangeRecordPtr> mSyncChanges;
    QList<KxChangeRecordPtr> mDeviceChanges;
    QVariantMap mPreferencesDictionary;
    bool mHardReset = false;
    bool mForceSlowSync = false;
};
