#pragma once

#include <ISyncChange.h>

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class ISyncClient;
class ISyncSession;

// What a data source serves the session driver (SyncIt). Every operation is
// called on the thread that runs the session. The operations with a body
// are optional: their defaults do what a source without them would get.
class SyncingSource
{
public:
    virtual ~SyncingSource() = default;

    virtual QStringList schemaBundlePaths() = 0;
    virtual QString clientIdentifier() = 0;
    virtual QString clientDescriptionPath() = 0;
    // A null answer leaves the client's own image and name alone.
    virtual QString imagePath() { return {}; }
    virtual QString displayName() { return {}; }
    virtual QStringList entityNames() = 0;

    // Record identifier -> record (a QVariantMap in a QVariant).
    virtual QVariantMap recordsForEntityName(const QString &entityName) = 0;
    virtual std::optional<QVariantMap> changedRecordsForEntityName(const QString &entityName) = 0;
    virtual std::optional<QStringList> deletedRecordsForEntityName(const QString &entityName) = 0;

    // True accepts the change, with the formatted record and the new
    // identifier the source may set; false refuses it.
    virtual bool addObjectFromChange(const ISyncChange &change, const QString &entityName, ISyncSession &session,
                                     std::optional<QVariantMap> &formattedRecord, QString &newRecordIdentifier) = 0;
    virtual bool modifyObjectFromChange(const ISyncChange &change, const QString &entityName, ISyncSession &session,
                                        std::optional<QVariantMap> &formattedRecord,
                                        QString &newRecordIdentifier) = 0;
    virtual bool deleteObjectForRecordIdentifier(const QString &identifier) = 0;
    // Sent when the session replaces all of the client's records of an entity.
    virtual bool deleteAllObjectsForEntityName(const QString &) { return true; }

    virtual bool hasChanges() = 0;
    virtual bool saveSource() = 0;
    virtual bool revertSource() = 0;

    virtual void clientDidFinishPushing(ISyncClient &client) = 0;
    virtual void clientDidFinishPulling(ISyncClient &client) = 0;
    // Sent at the end of every session that got past the client lookup.
    virtual void clientDidFinishSyncing(ISyncClient &client, bool success, const QString &error) = 0;
    virtual void logMessage(const QString &) {}

    // A percent of -1 shows an indeterminate bar.
    virtual bool updateProgress(const QString &text, double percent, bool forceUpdate) = 0;
    // A heartbeat per pushed record and deletion, and before the pull.
    virtual void updateProgress() = 0;
    virtual void beginSessionWithClientFailed() = 0;
    virtual void registeringForFirstTime() {}
};
