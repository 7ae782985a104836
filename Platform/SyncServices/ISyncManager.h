#pragma once

#include "ISyncClient.h"
#include "ISyncRecordSnapshot.h"
#include "ISyncDeadline.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ISyncSession;
class QObject;
namespace Kx {
class SyncTruthStore;
class SyncSchemaSet;
} // namespace Kx

// The per-user sync engine: one truth, $XDG_DATA_HOME/SyncServices/Truth.sqlite,
// shared by every program of the user through SQLite and entity locks.
class ISyncManager
{
public:
    // Null when the truth cannot be opened.
    static ISyncManager *sharedManager();
    // Closes the shared manager; the next sharedManager() opens the truth
    // again. For tests and tools that must see a fresh open.
    static void releaseSharedManager();

    ~ISyncManager();

    bool isEnabled() const;
    void setEnabled(bool enabled);

    ISyncClient *clientWithIdentifier(const QString &identifier);
    // Reads the client description; registering again updates it. Null (with
    // a log line) for an unreadable file or an entity no schema declares.
    ISyncClient *registerClient(const QString &identifier, const QString &descriptionFilePath);
    ISyncClient *registerClient(const QString &identifier, const QVariantMap &description);
    // Drops map, views, refusals, storage, filters and statuses and cancels the
    // client's open session; the records stay.
    void unregisterClient(ISyncClient *client);
    QStringList clientIdentifiers() const;

    // Reads <bundle>/Contents/Resources/Schema.plist. Throws SchemaError.
    void registerSchema(const QString &bundlePath);
    void registerSchemaPropertyList(const QVariantMap &schema);

    // With a null client identifiers are global ids. Works outside sessions
    // and while syncing is off; nullopt on storage errors.
    std::optional<ISyncRecordSnapshot> snapshotOfRecordsInTruth(const QStringList &entities, ISyncClient *client);

    QString truthFolder() const { return mFolder; }

    // Engine side.
    Kx::SyncTruthStore &store() { return *mStore; }
    const Kx::SyncSchemaSet &schemas() const { return *mSchemas; }
    void attachSession(ISyncSession *session);
    void detachSession(ISyncSession *session);
    ISyncSession *sessionHolding(const QString &entity) const;
    QStringList maintainedEntitiesFor(const QStringList &entities) const;
    void postCommitNotifications(const ISyncClient &client, const QStringList &entities, qint64 sequence);

private:
    ISyncManager();
    bool open(const QString &folder);
    void loadSchemas();
    void registerBuiltInSchemas();
    void ensureFirstCalendar();
    void runAlertHandlers(const QString &committer, const QVariantMap &info);

    QString mFolder;
    std::unique_ptr<Kx::SyncTruthStore> mStore;
    std::unique_ptr<Kx::SyncSchemaSet> mSchemas;
    std::map<QString, std::unique_ptr<ISyncClient>> mClients;
    std::vector<ISyncSession *> mSessions;
    mutable std::recursive_mutex mMutex;
    std::unique_ptr<QObject> mContext;
};
