#pragma once

#include "ISyncChange.h"
#include "ISyncClient.h"
#include "ISyncRecordSnapshot.h"
#include "ISyncDeadline.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class ISyncChangeEnumerator;
class ISyncManager;

// One sync of one client over a set of entities, holding their locks from
// begin to finish or cancel. Calls may come from several threads in turn;
// the session serialises them. Destroying an unfinished session cancels it.
class ISyncSession
{
public:
    // Null at once when syncing is off, the client is unknown or an entity is
    // outside its description; null at `beforeDate` when the locks were not
    // all taken.
    static std::unique_ptr<ISyncSession> begin(ISyncClient &client, const QStringList &entityNames,
                                               ISyncDeadline beforeDate);
    ~ISyncSession();
    ISyncSession(const ISyncSession &) = delete;
    ISyncSession &operator=(const ISyncSession &) = delete;

    ISyncClient &client() const { return mClient; }
    QStringList entityNames() const;

    bool shouldReplaceAllRecordsOnClient(const QString &entity);
    bool shouldPushAllRecords(const QString &entity);
    bool shouldPushChanges(const QString &entity);
    bool shouldPullChanges(const QString &entity);
    void clientDidResetEntityNames(const QStringList &entities);
    void clientWantsToPushAllRecords(const QStringList &entities);

    void pushChangesFromRecord(const QVariantMap &record, const QString &identifier);
    void deleteRecord(const QString &identifier);
    void clientLostRecord(const QString &identifier, bool shouldReplaceOnNextSync);

    bool prepareToPullChanges(const QStringList &entities, ISyncDeadline beforeDate);
    ISyncChangeEnumerator changeEnumerator(const QStringList &entities);
    void clientAcceptedChanges(const QString &identifier, const std::optional<QVariantMap> &formattedRecord,
                               const QString &newIdentifier);
    void clientRefusedChanges(const QString &identifier);
    void clientChangedRecordIdentifiers(const QMap<QString, QString> &oldToNew);

    void clientCommittedAcceptedChanges();
    void finishSyncing();
    void cancelSyncing();
    bool isCancelled() const;

    ISyncRecordSnapshot snapshotOfRecordsInTruth();

    // Pushed identifiers of new records are never matched to existing records
    // by identity; one in global-id form becomes the new record's global id.
    void disableIdentityMatching();

    // Engine side.
    struct Private;
    struct Cursor {
        quint64 generation = 0;
        QHash<QString, qsizetype> positions;
        QSet<QString> handedOut;
    };
    std::optional<ISyncChange> nextChange(const QStringList &entities, Cursor &cursor);
    void cancelByEngine();
    ISyncRecordSnapshot workingSnapshot(const QStringList &entities, std::shared_ptr<const Kx::IdentifierMap> map);
    bool hasMingled() const;

private:
    ISyncSession(ISyncClient &client, QStringList entities);
    ISyncClient &mClient;
    std::unique_ptr<Private> d;
};

// Hands out pending changes still unanswered, by entity as asked, then truth
// sequence, then global id.
class ISyncChangeEnumerator
{
public:
    ISyncChangeEnumerator(ISyncSession &session, QStringList entities);
    std::optional<ISyncChange> next();

private:
    ISyncSession *mSession;
    QStringList mEntities;
    ISyncSession::Cursor mCursor;
};
