#pragma once

#include "ISyncConstants.h"
#include "ISyncFilter.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

class ISyncManager;
namespace Kx {
struct IdentifierMap;
}

// A registered client. The manager owns it; the handle stays valid after
// `unregisterClient`, answering nil or NO until the identifier is registered
// again. Not thread-safe beyond what a session serialises.
class ISyncClient
{
public:
    using SyncAlertHandler = std::function<void(ISyncClient &client, const QStringList &entityNames)>;

    const QString &identifier() const { return mIdentifier; }
    ISyncClientType type() const;
    QString displayName() const;
    void setDisplayName(const QString &name);
    QString imagePath() const;
    void setImagePath(const QString &path);
    bool isRegistered() const { return mRegistered; }

    // Every entity of the client's description.
    QStringList enabledEntityNames() const;
    // The properties the client exchanges for `entity`.
    QStringList propertiesForEntityName(const QString &entity) const;

    // 1 running, 2 committed, 3 finished without commit, 5 cancelled,
    // 6 failed, 7 never.
    int lastSyncStatus(const QString &entity) const;

    void setShouldReplaceClientRecords(bool replace, const QStringList &entities);
    bool shouldReplaceClientRecords(const QString &entity) const;
    // Moves on at each setShouldReplaceClientRecords, so a session can keep
    // the flags it read until the client sets them again.
    quint64 replaceGeneration() const { return mReplaceGeneration; }

    // Which committing clients' alerts reach this one; all types by default.
    void setShouldSynchronize(bool synchronize, ISyncClientType type);
    bool shouldSynchronizeWithClientsOfType(ISyncClientType type) const;

    // Runs on the main thread after another client commits a change to one of
    // this client's entities.
    void setSyncAlertHandler(SyncAlertHandler handler);
    const SyncAlertHandler &syncAlertHandler() const { return mAlertHandler; }

    void setFilters(const QList<ISyncFilter> &filters);
    QList<ISyncFilter> filters() const;

    // Client storage: property-list values, written at once outside any
    // session; an invalid or null value removes the key.
    QVariant objectForKey(const QString &key) const;
    void setObject(const QVariant &value, const QString &key);

    // Engine side.
    ISyncClient(ISyncManager &manager, QString identifier);
    std::shared_ptr<Kx::IdentifierMap> liveMap();
    void reloadMap();
    void setRegistered(bool registered);
    QVariantMap description() const;

private:
    ISyncManager &mManager;
    QString mIdentifier;
    bool mRegistered = false;
    SyncAlertHandler mAlertHandler;
    std::shared_ptr<Kx::IdentifierMap> mMap;
    std::atomic<quint64> mReplaceGeneration{0};
};
