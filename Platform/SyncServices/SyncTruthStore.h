#pragma once

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;

namespace Kx {

// One truth record: properties with relationships as arrays of global ids,
// and the sequence each property last changed at.
struct TruthRecord {
    QString gid;
    QString entity;
    qint64 seq = 0;
    qint64 created = 0;
    bool deleted = false;
    QVariantMap data;
    QMap<QString, qint64> propertySeq;
    QMap<QString, QString> propertyWriter; // client that last set each property
};

// A client's picture of one record: the baseline of its next push.
struct ClientView {
    QString gid;
    QString entity;
    bool held = false;
    qint64 seq = 0;
    QVariantMap data;         // properties in global ids, as the client last saw them
    QStringList pushedKeys;   // what the client's last push of the record carried
};

struct EntityState {
    int status = 7;
    bool committed = false;
    bool replace = false;
    qint64 lastSeq = 0;
};

struct ClientRow {
    QString id;
    QVariantMap description;
    QString descriptionPath;
    QVariantList filters;
    QVariantList committedFilters;
    int alertTypes = 0xF; // bit per ISyncClientType whose commits alert this client
};

struct ConflictRow {
    qint64 seq = 0;
    QString gid, entity, property, winnerClient, loserClient;
    QVariant winner, loser;
};

struct SessionRow {
    qint64 id = 0;
    QString client;
    qint64 pid = 0;
    QStringList entities;
};

struct StagingRow {
    qint64 session = 0;
    QString entity, local, kind;
    QVariantMap record;
};

// Two-way map between a client's identifiers and global ids.
struct IdentifierMap {
    QHash<QString, QString> localToGlobal;
    QHash<QString, QString> globalToLocal;
    void insert(const QString &local, const QString &gid)
    {
        removeGlobal(gid);
        removeLocal(local);
        if (local == gid)
            return;
        localToGlobal.insert(local, gid);
        globalToLocal.insert(gid, local);
    }
    void removeGlobal(const QString &gid)
    {
        auto it = globalToLocal.find(gid);
        if (it == globalToLocal.end())
            return;
        localToGlobal.remove(*it);
        globalToLocal.erase(it);
    }
    void removeLocal(const QString &local)
    {
        auto it = localToGlobal.find(local);
        if (it == localToGlobal.end())
            return;
        globalToLocal.remove(*it);
        localToGlobal.erase(it);
    }
    QString local(const QString &gid) const { return globalToLocal.value(gid, gid); }
    QString global(const QString &local) const { return localToGlobal.value(local); }
};

// The SQLite truth. Every call is serialised on one connection; a failed
// statement throws SyncStorageException.
class SyncTruthStore
{
public:
    SyncTruthStore();
    ~SyncTruthStore();
    SyncTruthStore(const SyncTruthStore &) = delete;
    SyncTruthStore &operator=(const SyncTruthStore &) = delete;

    bool open(const QString &path, QString *error);
    std::recursive_mutex &mutex() { return mMutex; }

    // Short BEGIN IMMEDIATE transactions; the guard rolls back unless committed.
    class Transaction
    {
    public:
        explicit Transaction(SyncTruthStore &store);
        ~Transaction();
        void commit();

    private:
        SyncTruthStore &mStore;
        std::unique_lock<std::recursive_mutex> mLock;
        bool mDone = false;
    };

    QVariant meta(const QString &key) const;
    void setMeta(const QString &key, const QVariant &value);
    qint64 sequence() const;
    qint64 nextCreated();

    QMap<QString, QVariantMap> schemas() const;
    void putSchema(const QString &name, const QVariantMap &schema);

    std::optional<ClientRow> client(const QString &id) const;
    QStringList clientIds() const;
    void putClient(const ClientRow &row);
    void deleteClient(const QString &id);

    QMap<QString, EntityState> entityStates(const QString &client) const;
    void putEntityState(const QString &client, const QString &entity, const EntityState &state);

    QVariant storage(const QString &client, const QString &key) const;
    void setStorage(const QString &client, const QString &key, const QVariant &value);

    std::vector<TruthRecord> records(const QStringList &entities, bool withDeleted) const;
    std::optional<TruthRecord> record(const QString &gid) const;
    void putRecord(const TruthRecord &record);
    void purgeTombstones();
    void deleteAllRecords();

    IdentifierMap map(const QString &client) const;
    // Writes what changed from `stored`, the map as the database holds it.
    void putMapChanges(const QString &client, const IdentifierMap &stored, const IdentifierMap &map);

    QHash<QString, ClientView> views(const QString &client, const QStringList &entities) const;
    void putView(const QString &client, const ClientView &view);
    void deleteView(const QString &client, const QString &gid);
    QStringList holders(const QString &gid) const;

    QHash<QString, qint64> refusals(const QString &client) const;
    void putRefusal(const QString &client, const QString &gid, qint64 seq);
    void deleteRefusal(const QString &client, const QString &gid);

    void addConflict(const ConflictRow &row);
    std::vector<ConflictRow> conflicts() const;

    std::vector<SessionRow> sessions() const;
    qint64 addSession(const SessionRow &row);
    void deleteSession(qint64 id);

    void addStaging(const StagingRow &row);
    // With the record already encoded (encodeValue); `row.record` is not read.
    void addStaging(const StagingRow &row, const QByteArray &encodedRecord);
    void deleteStaging(qint64 session);
    std::vector<StagingRow> staging() const;

    void exec(const char *sql);

private:
    struct Statement;
    struct StatementCache;
    Statement prepare(const char *sql) const;
    void close();
    sqlite3 *mDb = nullptr;
    std::unique_ptr<StatementCache> mStatements;
    mutable std::recursive_mutex mMutex;
};

QByteArray encodeValue(const QVariant &value);
QVariant decodeValue(const QByteArray &bytes);

} // namespace Kx
