#pragma once

#include "KxDatabaseRecord.h"
#include "KxEntity.h"

#include <QDateTime>
#include <QVariant>

#include <memory>

// The one record of a store's "SyncClientInfo" table: the client the store
// belongs to and how its last session ended. "last_sync_date" and
// "last_filter_set" live in the record object only, not in the table.
class SyncClientInfo : public KxDatabaseRecord
{
public:
    // Session status values of "last_sync_status".
    enum Status : quint8 {
        StatusNone = 0, // no record
        StatusNew = 1,
        StatusRunning = 2,
        StatusCancelled = 3,
        StatusFailed = 4,
        StatusCompleted = 5,
    };

    SyncClientInfo();
    static std::shared_ptr<SyncClientInfo> syncClientInfo();
    // The table's entity: a system entity, not a Sync Services one.
    static KxEntityPtr syncClientInfoEntity();

    QString className() const override { return QStringLiteral("SyncClientInfo"); }

    QString clientIdentifier() const;
    void setClientIdentifier(const QString &identifier);
    bool registered() const;
    void setRegistered(bool registered);
    int lastSyncStatus() const;
    void setLastSyncStatus(int status);
    QDateTime lastSyncDate() const;
    void setLastSyncDate(const QDateTime &date);
    int databaseVersion() const;
    void setDatabaseVersion(int version);
    QVariant schemaVersion() const;
    void setSchemaVersion(const QVariant &version);
    // The filters of the last session, kept as a keyed archive of their
    // property lists; an invalid value clears them.
    QVariant lastFilterSet() const;
    void setLastFilterSet(const QVariant &filters);
};

using SyncClientInfoPtr = std::shared_ptr<SyncClientInfo>;
