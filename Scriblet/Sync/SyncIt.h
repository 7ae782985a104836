#pragma once

#include <Bundle.h>
#include <ISyncClient.h>
#include <ISyncDeadline.h>
#include <ISyncFilter.h>
#include <ISyncRecordSnapshot.h>

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class ISyncSession;
class SyncingSource;

// Runs one whole Sync Services session for a data source: registration,
// a begin that does not block on the engine, the push (fast or slow per
// entity), the pull, then save and commit, or revert. Knows nothing of
// what the source keeps. One session at a time; every source call is made
// on the thread that called syncItWithTimeout().
class SyncIt
{
public:
    enum Mode { FastSync = 1, SlowSync = 2, RefreshSync = 3, PullTheTruth = 4 };

    // Null without a bundle: the bundle's strings give the progress texts.
    static std::unique_ptr<SyncIt> initWithBundle(const Kx::Bundle *bundle);
    explicit SyncIt(Kx::Bundle bundle);
    ~SyncIt();
    SyncIt(const SyncIt &) = delete;
    SyncIt &operator=(const SyncIt &) = delete;

    // The source is not owned: it must outlive its time as the source.
    // Installing another drops the cached client, resets both modes to fast
    // and registers the new source's schemas.
    void setSyncSource(SyncingSource *source);
    SyncingSource *syncSource() const { return mSyncSource; }
    ISyncSession *session() const { return mSyncSession.get(); }
    int preferredSyncMode() const { return mPreferredSyncMode; }
    void setPreferredSyncMode(int mode) { mPreferredSyncMode = mode; }
    int syncMode() const { return mSyncMode; }
    bool hasCachedClient() const { return mSyncClient != nullptr; }

    void registerSchemas();
    // Looks the client up, registering it when needed; throws an
    // ISyncException named after the client when it cannot be registered.
    ISyncClient *_syncClient();
    bool isRegistered();
    bool isFirstSync() const { return mNewlyRegistered; }
    void unregisterClient();
    void setSyncAlertHandler(ISyncClient::SyncAlertHandler handler);
    void _setFilters(const QList<ISyncFilter> &filters);

    bool beginSessionWithTimeout(ISyncDeadline beforeDate);
    // One whole session; true when it committed.
    bool syncItWithTimeout(ISyncDeadline beforeDate);
    // The same with a limit of 300 seconds for the begin.
    bool syncIt();

    std::optional<ISyncRecordSnapshot> snapshotOfRecordsInTruthWithEntityNames(const QStringList &entityNames);
    std::optional<ISyncRecordSnapshot> snapshotOfRecordsInTruth();
    // Only inside a running session; false otherwise.
    bool changeRecordIdentifiers(const QMap<QString, QString> &oldToNew);
    void clientLostRecordWithIdentifier(const QString &identifier, bool shouldReplaceOnNextSync);

private:
    void _beginSessionOnThreadWithTimeout(ISyncDeadline beforeDate);
    QMap<QString, QVariantMap> _negotiateChangesToPush();
    bool _pushChanges(const QMap<QString, QVariantMap> &changes);
    QStringList _negotiateEntityNamesToPull();
    bool _pullChangesForEntityNames(const QStringList &entityNames);
    void progress(const char *key, bool force);
    QString localized(const char *key) const;

    Kx::Bundle mMyBundle;
    SyncingSource *mSyncSource = nullptr;
    ISyncClient *mSyncClient = nullptr; // the manager owns it
    std::unique_ptr<ISyncSession> mSyncSession;
    int mPreferredSyncMode = FastSync;
    int mSyncMode = FastSync;
    std::atomic<bool> mBeginningSession{false};
    bool mNewlyRegistered = false;
};
