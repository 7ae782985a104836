/*
 * Runs one sync of a client as a merge in memory. begin() takes the entity locks and copies
 * records, views, refusals and the identifier map into Private; pushes, deletes and losses are
 * then queued there. The first prepare, commit or finish runs Mingler once to merge the queue into
 * the copy, and computePending compares the copy with the client's views to find what to offer
 * through nextChange. The merged records reach the store in writeSession, in a single transaction,
 * so a cancel before that just drops the copy. Calls go negotiate, push, pull, commit, finish, and
 * most of them throw when the state has moved past them.
 */
#include "ISyncSession.h"

#include "ISyncConstants.h"
#include "ISyncException.h"
#include "ISyncManager.h"
#include "Clock.h"
#include "PropertyList.h"
#include "SyncEntityLocks.h"
#include "SyncSchema.h"
#include "SyncTruthStore.h"
#include "SyncValues.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QUuid>

#include <algorithm>
#include <mutex>


Q_DECLARE_LOGGING_CATEGORY(lcSync)

using namespace Kx;

namespace {

// Pause between two attempts at the entity locks. begin() checks its deadline after a failed
// attempt, so it can return about this much late.
constexpr auto kLockRetry = std::chrono::milliseconds(50);
// Inferred deletes that would remove more than half of a client's records of
// an entity, from this many up, are taken for a client bug and not applied.
constexpr int kInferenceGuardMinimum = 10;

// Negotiating becomes Pushing with the first push, delete or lost record, Mingled once the queue
// is merged, and Committed once the store holds the result. Finished and Cancelled are final, and
// requireActive throws in both.
enum class State { Negotiating, Pushing, Mingled, Committed, Finished, Cancelled };
// How one entity is synced. Replace: the client takes the truth's records and its pushes are
// refused. Refresh: the client has reset, so it counts as holding nothing. Slow: a push of all
// records is expected. Fast: changes alone are enough. modeOf picks the first that applies, in
// this order.
enum class Mode { Replace, Refresh, Slow, Fast };

QString newGlobalId()
{
    return ISyncGlobalIdentifierPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// One queued record. Later pushes under the same identifier are folded into it, so the mingle sees
// a single Push for each identifier.
struct Push {
    QString local;
    QString entity;
    QVariantMap record; // narrowed to the description, relationships in the client's identifiers
    QStringList keys;   // properties the push carried (nulls included)
};

// A change to offer to the client, worked out by computePending. An accept or a refusal sets
// answered, which makes nextChange pass over it; rebuilding the list starts again from the views
// and refusals instead.
struct Pending {
    QString gid;
    QString entity;
    ISyncChangeType type = ISyncChangeTypeNone;
    QStringList properties;
    bool answered = false;
};

// One link of a relationship that has an inverse, in global ids. applyPush collects these and
// applyLinks carries them out at both ends after every push is in.
struct LinkOp {
    QString source, relationship, target;
};

} // namespace

// Everything the session knows between begin and end. The AtBegin copies show what the store held,
// so that writeSession can write the differences alone and a cancel can put the map back. The
// AfterMingle copies let finishSyncing drop the answers to a pull that was not committed.
struct ISyncSession::Private {
    ISyncManager *manager = nullptr;
    // What the client asked for and may push and pull. locked adds the list entities the engine
    // maintains for these, which are loaded and written too but not offered to the client.
    QStringList entities;
    QStringList locked;
    SyncEntityLocks locks;
    qint64 sessionId = 0;
    State state = State::Negotiating;
    bool cancelledByEngine = false;
    // Recursive because public methods call each other while holding it, as when a failed staging
    // write in a push calls cancelByEngine.
    mutable std::recursive_mutex mutex;

    QMap<QString, EntityState> statesAtBegin;
    // The client's replace flags, read once and again only after it sets them.
    QHash<QString, bool> replaceFlags;
    // The client's counter as it stood when replaceFlags was read; a different value makes
    // replacesOnClient read the flags again.
    quint64 replaceGeneration = 0;
    // started holds the entities that have had a push or a delete. Reset and push-all requests for
    // those are ignored, because their mode must not change halfway through.
    QSet<QString> reset, pushAllAsked, started;
    QHash<QString, Push> pushes;
    QStringList pushOrder;
    QStringList deletes;
    // Identifier to whether the record should be offered to the client again; applyLost acts on
    // it.
    QHash<QString, bool> lost;
    bool identityMatching = true;
    bool prepared = false;

    // Working state of the locked entities.
    QHash<QString, TruthRecord> records;
    // The sequence each record had when it was loaded. Merging raises the sequence in records, so
    // changedByOthers needs this untouched copy to tell other clients' changes from this session's
    // own.
    QHash<QString, qint64> seqAtBegin;
    QHash<QString, ClientView> views, viewsAtBegin, viewsAfterMingle;
    // Global id to the record's sequence at the time of the refusal. The record is offered again
    // once its sequence is higher than that.
    QHash<QString, qint64> refusals, refusalsAtBegin, refusalsAfterMingle;
    IdentifierMap mapAtBegin, mapAfterMingle;
    QHash<QString, QSet<QString>> stale; // properties the client must receive although its view is newer
    QSet<QString> changed;
    QSet<QString> pushedGids;
    QSet<QString> deletedByClient;
    std::vector<ConflictRow> conflicts;
    // The one sequence number that every change of this session carries, set by Mingler::run to
    // one past the store's.
    qint64 seq = 0;
    // The last creation number given out. It continues the stored counter and is what puts records
    // in creation order.
    qint64 created = 0;
    // Set when any record in memory differs from the store. It decides whether the sequence
    // advances in writeSession and whether others are notified at the end.
    bool truthChanged = false;
    QHash<QString, Mode> modes;

    QHash<QString, QStringList> listed; // the client's properties per entity, read at begin

    // Returns a reference, so an entity missing from the description needs a lasting empty list to
    // refer to.
    const QStringList &listedFor(const QString &entity) const
    {
        static const QStringList none;
        auto it = listed.find(entity);
        return it == listed.end() ? none : *it;
    }

    QHash<QString, Pending> pending;
    QHash<QString, QStringList> pendingOrder; // entity -> gids by sequence, then gid
    quint64 pendingGeneration = 0;

    SyncTruthStore &store() { return manager->store(); }
    const SyncSchemaSet &schemas() const { return manager->schemas(); }
};

// ---------------------------------------------------------------------------
// begin

ISyncSession::ISyncSession(ISyncClient &client, QStringList entities) : mClient(client), d(std::make_unique<Private>())
{
    d->entities = std::move(entities);
}

// Null when syncing is off, when the client is unregistered, when no entity is named or one is not
// enabled, when the locks are not free by the deadline, or on a storage error. The locks come
// first and the records are read under them, so the copy stays valid until the session ends.
std::unique_ptr<ISyncSession> ISyncSession::begin(ISyncClient &client, const QStringList &entityNames,
                                                  ISyncDeadline beforeDate)
{
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager || !client.isRegistered() || !manager->isEnabled() || entityNames.isEmpty())
        return nullptr;
    const QStringList enabled = client.enabledEntityNames();
    for (const QString &e : entityNames)
        if (!enabled.contains(e))
            return nullptr;

    QStringList entities = entityNames;
    entities.removeDuplicates();
    std::unique_ptr<ISyncSession> session(new ISyncSession(client, entities));
    Private &d = *session->d;
    d.manager = manager;
    // The maintained lists are locked from the start, since maintainLists may rewrite them when
    // their members change.
    d.locked = entities + manager->maintainedEntitiesFor(entities);
    const QString lockFolder = manager->truthFolder() + QStringLiteral("/Locks");
    while (!d.locks.tryLock(lockFolder, d.locked)) {
        // Tested after a failed attempt, so a deadline that has already passed still gets one try
        // at the locks.
        if (beforeDate != distantFuture() && Kx::clock().monotonicTime() >= beforeDate)
            return nullptr;
        Kx::clock().sleepFor(kLockRetry);
    }

    try {
        SyncTruthStore &store = d.store();
        SyncTruthStore::Transaction t(store);
        // A session row over our entities can only be a dead owner's: we hold
        // the locks. Its staging goes and its client failed.
        for (const SessionRow &row : store.sessions()) {
            const bool overlaps = std::any_of(row.entities.begin(), row.entities.end(),
                                              [&](const QString &e) { return d.locked.contains(e); });
            if (!overlaps)
                continue;
            qCWarning(lcSync) << "discarding the unfinished session of" << row.client << "(process" << row.pid << ")";
            auto states = store.entityStates(row.client);
            for (const QString &e : row.entities) {
                EntityState s = states.value(e);
                s.status = ISyncStatusFailed;
                store.putEntityState(row.client, e, s);
            }
            store.deleteSession(row.id);
        }
        // The order matters. After the clean-up above, an unfinished session of this same client
        // already reads as Failed, which makes modeOf choose Slow. Before the Running status is
        // written below, the outcome of the client's last session can still be seen.
        d.replaceGeneration = client.replaceGeneration();
        d.statesAtBegin = store.entityStates(client.identifier());
        for (auto it = d.statesAtBegin.begin(); it != d.statesAtBegin.end(); ++it)
            d.replaceFlags.insert(it.key(), it->replace);
        for (const QString &e : entities) {
            EntityState s = d.statesAtBegin.value(e);
            s.status = ISyncStatusRunning;
            store.putEntityState(client.identifier(), e, s);
        }
        // Marks the locked entities as in use by this process. If the process dies before
        // endSession deletes the row, the next begin() over these entities finds it and marks the
        // client's states as failed.
        d.sessionId = store.addSession({0, client.identifier(), QCoreApplication::applicationPid(), d.locked});
        t.commit();

        client.reloadMap();
        // Taken straight after the reload. It is the base that putMapChanges compares with and the
        // state a cancel goes back to.
        d.mapAtBegin = *client.liveMap();
        const QVariantMap described = client.description().value(QStringLiteral("Entities")).toMap();
        // Kept for the whole session, so registering the client again meanwhile does not change
        // which properties this session exchanges.
        for (auto it = described.begin(); it != described.end(); ++it)
            d.listed.insert(it.key(), it.value().toStringList());
        for (TruthRecord &r : store.records(d.locked, true)) {
            d.seqAtBegin.insert(r.gid, r.seq);
            d.records.insert(r.gid, std::move(r));
        }
        d.views = store.views(client.identifier(), d.locked);
        d.viewsAtBegin = d.views;
        const auto refusals = store.refusals(client.identifier());
        // The store returns the client's refusals for all its entities; those outside the locked
        // ones are left out here, and writeSession does not touch them.
        for (auto it = refusals.begin(); it != refusals.end(); ++it)
            if (d.records.contains(it.key()))
                d.refusals.insert(it.key(), it.value());
        d.refusalsAtBegin = d.refusals;
        d.created = store.meta(QStringLiteral("created")).toLongLong();
    } catch (const ISyncException &e) {
        qCWarning(lcSync) << "cannot begin a session:" << e.what();
        return nullptr;
    }
    manager->attachSession(session.get());
    return session;
}

// A session dropped without finishSyncing ends as a cancel: uncommitted work is lost, while a
// commit already made stands.
ISyncSession::~ISyncSession()
{
    if (d->state != State::Finished && d->state != State::Cancelled)
        cancelSyncing();
    if (d->manager)
        d->manager->detachSession(this);
}

// Gives the locked entities and not just the requested ones, so the maintained lists count as held
// by this session too.
QStringList ISyncSession::entityNames() const
{
    return d->locked;
}

bool ISyncSession::hasMingled() const
{
    std::lock_guard lock(d->mutex);
    return d->state == State::Mingled || d->state == State::Committed;
}

// ---------------------------------------------------------------------------
// negotiation

namespace {

void requireActive(const ISyncSession::Private &d, const char *call)
{
    if (d.state == State::Finished || d.state == State::Cancelled)
        throw ISyncException(SyncSessionStateException,
                             QStringLiteral("%1 after the session ended").arg(QLatin1String(call)));
}

void requireEntity(const ISyncSession::Private &d, const QString &entity)
{
    if (!d.entities.contains(entity))
        throw ISyncException(SyncInvalidArgumentException, QStringLiteral("%1 is not in this session").arg(entity));
}

// The flag can be set while the session is open, so it is not fixed at begin. Comparing
// generations avoids a store read at each call: as long as the client's counter is unchanged, the
// cached flags are good.
bool replacesOnClient(ISyncSession::Private &d, const ISyncClient &client, const QString &entity)
{
    if (!client.isRegistered())
        return false;
    if (d.replaceGeneration != client.replaceGeneration()) {
        d.replaceGeneration = client.replaceGeneration();
        d.replaceFlags.clear();
        const auto states = d.store().entityStates(client.identifier());
        for (auto it = states.begin(); it != states.end(); ++it)
            d.replaceFlags.insert(it.key(), it->replace);
    }
    return d.replaceFlags.value(entity);
}

// Decides the mode from the flags, the requests made so far and the outcome of the last session.
// An entity committed before with success or warnings is Fast; one never committed, or last
// cancelled or failed, is Slow. The answer can change until the mingle, which stores it in modes.
Mode modeOf(ISyncSession::Private &d, const ISyncClient &client, const QString &entity)
{
    if (replacesOnClient(d, client, entity))
        return Mode::Replace;
    if (d.reset.contains(entity))
        return Mode::Refresh;
    const EntityState s = d.statesAtBegin.value(entity);
    if (d.pushAllAsked.contains(entity) || !s.committed || s.status == ISyncStatusCancelled ||
        s.status == ISyncStatusFailed)
        return Mode::Slow;
    return Mode::Fast;
}

} // namespace

bool ISyncSession::shouldReplaceAllRecordsOnClient(const QString &entity)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "shouldReplaceAllRecordsOnClient");
    return modeOf(*d, mClient, entity) == Mode::Replace;
}

// True for a reset or slow entity. Only after clientWantsToPushAllRecords does leaving a record
// out of such a push count as deleting it; see inferDeletes.
bool ISyncSession::shouldPushAllRecords(const QString &entity)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "shouldPushAllRecords");
    const Mode m = modeOf(*d, mClient, entity);
    return m == Mode::Refresh || m == Mode::Slow;
}

// Also true when all records must be pushed, so a caller has to ask shouldPushAllRecords to tell
// the two apart.
bool ISyncSession::shouldPushChanges(const QString &entity)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "shouldPushChanges");
    return modeOf(*d, mClient, entity) != Mode::Replace;
}

bool ISyncSession::shouldPullChanges(const QString &)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "shouldPullChanges");
    return true;
}

// The client says its records of these entities are gone. The mingle then treats it as holding
// none, which offers it the truth's records again. Names outside the session, and entities with a
// push or delete already queued, are skipped without an error.
void ISyncSession::clientDidResetEntityNames(const QStringList &entities)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "clientDidResetEntityNames");
    if (d->state != State::Negotiating && d->state != State::Pushing)
        throw ISyncException(SyncSessionStateException, QStringLiteral("reset after the mingle"));
    for (const QString &e : entities)
        if (d->entities.contains(e) && !d->started.contains(e))
            d->reset.insert(e);
}

// Turns the entity into a slow one and also promises that the push is complete, which is what
// allows inferDeletes to delete records left out. Requests for entities already started are
// skipped.
void ISyncSession::clientWantsToPushAllRecords(const QStringList &entities)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "clientWantsToPushAllRecords");
    if (d->state != State::Negotiating && d->state != State::Pushing)
        throw ISyncException(SyncSessionStateException, QStringLiteral("push-all request after the mingle"));
    for (const QString &e : entities)
        if (d->entities.contains(e) && !d->started.contains(e))
            d->pushAllAsked.insert(e);
}

// The flag is read during the mingle, so a call after that has no effect. With matching off, a
// pushed record that is not known by its name or global id becomes a new record.
void ISyncSession::disableIdentityMatching()
{
    std::lock_guard lock(d->mutex);
    d->identityMatching = false;
}

// ---------------------------------------------------------------------------
// push

void ISyncSession::pushChangesFromRecord(const QVariantMap &record, const QString &identifier)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "pushChangesFromRecord");
    if (d->state != State::Negotiating && d->state != State::Pushing)
        throw ISyncException(SyncSessionStateException, QStringLiteral("push after the mingle"));

    // Always throws. The code after each call relies on that, as when it uses the entity pointer
    // right after the check for null.
    auto invalid = [&](const QString &reason, bool unstorable = false) {
        qCWarning(lcSync) << "invalid record" << identifier << ":" << reason;
        QVariantMap info{{ISyncInvalidRecordIdentifiersKey, QStringList{identifier}},
                         {ISyncInvalidRecordReasonsKey, QStringList{reason}}};
        // A record the truth cannot store may not have a stored form for the
        // log either.
        info.insert(ISyncInvalidRecordsKey, QVariantList{unstorable ? QVariant(syncValueText(record)) : QVariant(record)});
        if (unstorable)
            info.insert(ISyncInvalidRecordUnstorableKey, true);
        throw ISyncException(SyncInvalidRecordException, reason, info);
    };
    const QString entityName = record.value(ISyncRecordEntityNameKey).toString();
    if (entityName.isEmpty())
        invalid(QStringLiteral("the record has no entity name"));
    if (!d->entities.contains(entityName))
        invalid(QStringLiteral("entity %1 is not in this session").arg(entityName));
    if (identifier.isEmpty())
        invalid(QStringLiteral("the record identifier is empty"));
    const SyncEntity *entity = d->schemas().entity(entityName);
    if (!entity)
        invalid(QStringLiteral("entity %1 is not declared").arg(entityName));
    // The client's copies are about to be thrown away in favour of the truth's, so merging them
    // first would bring old values back.
    if (modeOf(*d, mClient, entityName) == Mode::Replace)
        throw ISyncException(SyncSessionStateException,
                             QStringLiteral("records of %1 are being replaced on the client").arg(entityName));

    const QStringList listed = d->listedFor(entityName);
    Push push;
    push.local = identifier;
    push.entity = entityName;
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.key() == ISyncRecordEntityNameKey)
            continue;
        if (!entity->declares(it.key()))
            invalid(QStringLiteral("property %1 is not declared for %2").arg(it.key(), entityName));
        const QVariant &value = it.value();
        if (auto rel = entity->relationships.find(it.key()); rel != entity->relationships.end()) {
            // A null is a valid value for any declared property and means that the client has
            // cleared it.
            if (!isSyncNull(value)) {
                const bool isArray = value.userType() == QMetaType::QVariantList || value.userType() == QMetaType::QStringList;
                bool ok = isArray;
                if (isArray)
                    for (const QVariant &v : value.toList())
                        ok = ok && v.userType() == QMetaType::QString && !v.toString().isEmpty();
                if (!ok)
                    invalid(QStringLiteral("relationship %1 is not an array of identifiers").arg(it.key()));
                // An empty array passes for both kinds of relationship; the mingle treats it like
                // a null.
                if (!rel->toMany && value.toList().size() > 1)
                    invalid(QStringLiteral("to-one relationship %1 holds several identifiers").arg(it.key()));
            }
        } else if (!syncValueFitsType(value, entity->attributes.value(it.key()))) {
            invalid(QStringLiteral("property %1 is not of type %2").arg(it.key(), entity->attributes.value(it.key())));
        }
        if (!listed.contains(it.key()))
            continue; // declared but not exchanged by this client: dropped
        push.record.insert(it.key(), isSyncNull(value) ? syncNull() : value);
        // keys remembers nulls as well. applyPush needs to know later that the client did speak
        // about this property.
        push.keys << it.key();
    }

    // A value the truth cannot keep fails this record alone; the session
    // and the client's other records go on.
    QVariantMap staged;
    // Nulls are left out, since a property list has no form for them. The full set, nulls
    // included, stays in push.
    for (auto it = push.record.begin(); it != push.record.end(); ++it)
        if (!isSyncNull(it.value()))
            staged.insert(it.key(), it.value());
    QByteArray encoded;
    try {
        encoded = encodeValue(staged);
    } catch (const ISyncException &e) {
        // Looks for the property at fault so that the exception can name it; if none stands out,
        // the encoder's own reason is passed on.
        for (auto it = staged.begin(); it != staged.end(); ++it)
            if (!isPropertyListValue(it.value()))
                invalid(QStringLiteral("property %1 cannot be stored").arg(it.key()), true);
        invalid(e.reason(), true);
    }

    d->started.insert(entityName);
    d->state = State::Pushing;
    try {
        d->store().addStaging({d->sessionId, entityName, identifier, QStringLiteral("push"), {}}, encoded);
    } catch (const ISyncException &) {
        // With the staging write failed the store cannot be relied on for this session, so it ends
        // here, and the caller gets the storage error as well.
        cancelByEngine();
        throw;
    }
    auto existing = d->pushes.find(identifier);
    if (existing == d->pushes.end()) {
        d->pushes.insert(identifier, push);
        d->pushOrder << identifier;
    } else {
        // A second push of the same identifier is laid over the first. Pushing name and phone,
        // then phone alone, keeps the first name and takes the second phone, and keys becomes the
        // union of both.
        for (auto it = push.record.begin(); it != push.record.end(); ++it)
            existing->record.insert(it.key(), it.value());
        for (const QString &k : push.keys)
            if (!existing->keys.contains(k))
                existing->keys << k;
    }
}

// Queues the delete; the record is looked up and removed during the mingle, after all pushes. It
// can still lose there to a change by another client, see deleteByClient. An unknown identifier is
// accepted here and ignored later.
void ISyncSession::deleteRecord(const QString &identifier)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "deleteRecord");
    if (d->state != State::Negotiating && d->state != State::Pushing)
        throw ISyncException(SyncSessionStateException, QStringLiteral("delete after the mingle"));
    d->state = State::Pushing;
    d->deletes << identifier;
    const QString gid = mClient.liveMap()->global(identifier).isEmpty() ? identifier : mClient.liveMap()->global(identifier);
    if (d->records.contains(gid))
        d->started.insert(d->records.value(gid).entity);
}

// Tells the engine that the client no longer has a record although nobody deleted it. The record
// stays in the truth, and the flag decides whether it is offered again now or only after its next
// change.
void ISyncSession::clientLostRecord(const QString &identifier, bool shouldReplaceOnNextSync)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "clientLostRecord");
    if (d->state != State::Negotiating && d->state != State::Pushing)
        throw ISyncException(SyncSessionStateException, QStringLiteral("lost record after the mingle"));
    d->state = State::Pushing;
    d->lost.insert(identifier, shouldReplaceOnNextSync);
}

// ---------------------------------------------------------------------------
// mingle

namespace {

// Merges the queued pushes, losses and deletes into the records in memory. It works on global ids,
// and the client's live map is updated in place as names are resolved. Each object is used for one
// run, since its indexes and claims belong to that run.
class Mingler
{
public:
    Mingler(ISyncSession::Private &d, ISyncClient &client) : d(d), client(client), map(*client.liveMap()) {}

    // The steps build on each other. Every push gets its global id before any is applied, so
    // records can refer to ones pushed later. Links wait until the records at both ends exist.
    // Deletes follow the pushes, orphans are looked for when the deletes are done, and the
    // maintained lists come last, when it is settled which members live.
    void run()
    {
        d.seq = d.store().sequence() + 1;
        indexByEntity();
        for (const QString &e : d.entities) {
            const Mode mode = modeOf(d, client, e);
            d.modes.insert(e, mode);
            if (mode != Mode::Replace && mode != Mode::Refresh)
                continue;
            // The client is about to start over, so it counts as holding nothing and as having
            // refused nothing. That makes computePending offer these records as adds, and lets
            // matchIdentity pair a pushed record again with the one it was before the reset.
            for (ClientView &v : d.views)
                if (v.entity == e)
                    v.held = false;
            for (const QString &gid : byEntity.value(e))
                d.refusals.remove(gid);
        }
        resolvePushes();
        for (const QString &local : d.pushOrder)
            applyPush(d.pushes.value(local));
        applyLinks();
        applyLost();
        applyDeletes();
        inferDeletes();
        deleteOrphans();
        maintainLists();
    }

private:
    ISyncSession::Private &d;
    ISyncClient &client;
    IdentifierMap &map;
    // Client identifier to global id for the records pushed in this session.
    QHash<QString, QString> resolved;
    // Global ids already taken by a push. Two pushes with equal identity values must not end up on
    // the same record.
    QSet<QString> claimed;
    QHash<QString, QStringList> byEntity; // creation order
    std::vector<LinkOp> adds, removes;
    QHash<QString, bool> plainReferences;
    QHash<QString, QHash<QString, QStringList>> identityIndex; // entity -> identity text -> gids, oldest first

    // Builds the text that groups records with equal identity values. The separator after each
    // value keeps the pairs "ab", "c" and "a", "bc" apart. The key only narrows the search;
    // matchIdentity compares the real values afterwards.
    static QString identityKey(const SyncEntity &e, const QVariantMap &values)
    {
        QString key;
        for (const QString &prop : e.identityProperties) {
            QVariant v = values.value(prop);
            if (e.relationships.contains(prop)) {
                QStringList ids = v.toStringList();
                // Without an order the same targets can arrive in any sequence, so they are sorted
                // to give the same key.
                if (!e.relationships.value(prop).ordered)
                    ids.sort();
                v = ids.isEmpty() ? QVariant() : QVariant(ids);
            } else if (!isSyncNull(v) && v.userType() != QMetaType::QString && v.userType() != QMetaType::QByteArray &&
                       v.userType() != QMetaType::QDateTime && v.canConvert<double>()) {
                // An integer 1, a double 1.0 and a true all become 1.0 here, so a client that uses
                // another number type still finds the record.
                v = v.toDouble(); // numbers and booleans by value
            }
            key += syncValueText(v) + QLatin1Char('\x1f');
        }
        return key;
    }

    const SyncEntity *entityOf(const QString &gid) const
    {
        auto it = d.records.find(gid);
        return it == d.records.end() ? nullptr : d.schemas().entity(it->entity);
    }

    // The hash has no order, so the records are sorted by creation number. Identity matching
    // relies on this to prefer the oldest record and maintainLists to append new members in order.
    void indexByEntity()
    {
        std::vector<const TruthRecord *> all;
        for (const TruthRecord &r : std::as_const(d.records))
            all.push_back(&r);
        std::sort(all.begin(), all.end(), [](auto *a, auto *b) { return a->created < b->created; });
        for (const TruthRecord *r : all)
            byEntity[r->entity] << r->gid;
    }

    bool live(const QString &gid) const
    {
        auto it = d.records.find(gid);
        return it != d.records.end() && !it->deleted;
    }

    // A client identifier to the global id it names, or empty.
    QString reference(const QString &local) const
    {
        if (const QString r = resolved.value(local); !r.isEmpty())
            return r;
        if (const QString g = map.global(local); !g.isEmpty())
            return g;
        if (d.records.contains(local) || local.startsWith(ISyncGlobalIdentifierPrefix))
            return local;
        return {};
    }

    // Translates a relationship value, dropping repeated targets and those that cannot be
    // resolved. The rest of the value is kept, so one bad reference does not fail the record.
    QStringList references(const QVariant &value, const QString &relationship, const QString &owner)
    {
        QStringList out;
        for (const QString &local : value.toStringList()) {
            const QString gid = reference(local);
            if (gid.isEmpty())
                qCWarning(lcSync) << "dropping unresolved reference" << local << "in" << relationship << "of" << owner;
            else if (!out.contains(gid))
                out << gid;
        }
        return out;
    }

    // A child here is an entity with a required to-one relationship. If a parent and its child are
    // both new, the parent must have its global id before matchIdentity compares the child's
    // reference to it.
    void resolvePushes()
    {
        // Parents first, so a child's identity can name its parent.
        auto isChild = [&](const QString &entity) {
            const SyncEntity *e = d.schemas().entity(entity);
            return e && std::any_of(e->relationships.begin(), e->relationships.end(),
                                    [](const SyncRelationship &r) { return r.required && !r.toMany; });
        };
        QStringList order;
        for (const QString &local : d.pushOrder)
            if (!isChild(d.pushes.value(local).entity))
                order << local;
        for (const QString &local : d.pushOrder)
            if (isChild(d.pushes.value(local).entity))
                order << local;
        for (const QString &local : order)
            resolve(d.pushes.value(local));
    }

    // Finds the record a push means, in this order: the client's name for it, the identifier taken
    // as a global id, a match on identity values, and else a new record. The outcome is entered in
    // resolved and in the client's map, which later steps use.
    void resolve(const Push &p)
    {
        QString gid = map.global(p.local);
        // A name that leads to a deleted record, or to one of another entity, does not count. The
        // push then goes on to the other ways and may become a new record that takes over the
        // name.
        if (!gid.isEmpty() && !(live(gid) && d.records.value(gid).entity == p.entity))
            gid.clear();
        if (gid.isEmpty() && live(p.local) &&
            d.records.value(p.local).entity == p.entity)
            gid = p.local;
        if (gid.isEmpty() && d.identityMatching)
            gid = matchIdentity(p);
        if (gid.isEmpty()) {
            // With matching off, a record pushed under a global id that is not loaded keeps that
            // id. In the other cases a fresh one is made.
            const bool keepGiven = !d.identityMatching && p.local.startsWith(ISyncGlobalIdentifierPrefix) &&
                                   !d.records.contains(p.local);
            gid = keepGiven ? p.local : newGlobalId();
            TruthRecord r;
            r.gid = gid;
            r.entity = p.entity;
            r.created = ++d.created;
            r.seq = d.seq;
            // Entered without data. applyPush fills it in, and as there is no view yet it takes
            // the pushed values as they come.
            d.records.insert(gid, r);
            byEntity[p.entity] << gid;
            d.changed.insert(gid);
            d.truthChanged = true;
        }
        claimed.insert(gid);
        resolved.insert(p.local, gid);
        map.insert(p.local, gid);
    }

    // Pairs a record the client has not named before with an existing one, so that the same person
    // or event held on two sides does not become two records. Returns the oldest match, or empty.
    QString matchIdentity(const Push &p)
    {
        const SyncEntity *e = d.schemas().entity(p.entity);
        if (!e || e->identityProperties.isEmpty())
            return {};
        QVariantMap wanted;
        bool any = false;
        for (const QString &prop : e->identityProperties) {
            QVariant v = p.record.value(prop);
            if (e->relationships.contains(prop) && !isSyncNull(v))
                v = references(v, prop, p.local);
            any = any || !isSyncNull(v);
            wanted.insert(prop, v);
        }
        // Without a single identity value there is nothing to recognise the record by, and all
        // blank records would count as the same one.
        if (!any)
            return {};
        // Built on the first push of an entity that needs it. Records made later in this run are
        // not in it, which does no harm, since they are already claimed.
        if (!identityIndex.contains(p.entity)) {
            QHash<QString, QStringList> &index = identityIndex[p.entity];
            for (const QString &gid : byEntity.value(p.entity)) {
                const TruthRecord &r = d.records[gid];
                if (!r.deleted)
                    index[identityKey(*e, r.data)] << gid;
            }
        }
        for (const QString &gid : identityIndex[p.entity].value(identityKey(*e, wanted))) {
            const TruthRecord &r = d.records[gid];
            if (r.deleted || claimed.contains(gid))
                continue;
            // The client already holds this record under another name, so the pushed one must be a
            // different record that merely looks alike.
            if (auto v = d.views.find(gid); v != d.views.end() && v->held)
                continue;
            bool equal = true;
            for (auto it = wanted.begin(); it != wanted.end() && equal; ++it) {
                const auto rel = e->relationships.find(it.key());
                const bool asSet = rel != e->relationships.end() && !rel->ordered;
                equal = syncValuesEqual(r.data.value(it.key()), it.value(), asSet);
            }
            if (equal)
                return gid;
        }
        return {};
    }

    // All changes to record values pass through here, so that the sequence and writer of the
    // property, the sequence of the record and the changed set stay in step. Null and the empty
    // list are both stored as a missing key, but the property's sequence is still raised, which is
    // how a clearing reaches other clients.
    void setProperty(TruthRecord &r, const QString &prop, const QVariant &value)
    {
        if (isSyncNull(value) || (value.userType() == QMetaType::QStringList && value.toStringList().isEmpty()))
            r.data.remove(prop);
        else
            r.data.insert(prop, value);
        r.propertySeq.insert(prop, d.seq);
        r.propertyWriter.insert(prop, client.identifier());
        r.seq = d.seq;
        d.changed.insert(r.gid);
        d.truthChanged = true;
    }

    // Notes a conflict in the log and queues a row that writeSession stores together with the
    // merge. A cancelled session leaves no such rows.
    void journal(const TruthRecord &r, const QString &prop, const QVariant &winner, const QString &winnerClient,
                 const QVariant &loser, const QString &loserClient)
    {
        qCWarning(lcSync) << "conflict on" << prop << "of" << r.gid << ":" << winnerClient << "wins over" << loserClient;
        d.conflicts.push_back({d.seq, r.gid, r.entity, prop, winnerClient, loserClient, winner, loser});
    }

    // Three-way merge of one record, property by property: the pushed value v, the truth t, and b,
    // what the client last had. With b and t "A" and v "B", B is written. With b "A", t "C" and v
    // "B", both sides changed: B wins and the conflict is journalled. With b and v "A" and t "C",
    // the truth keeps C.
    void applyPush(const Push &p)
    {
        const QString gid = resolved.value(p.local);
        TruthRecord &rec = d.records[gid];
        const SyncEntity *entity = d.schemas().entity(p.entity);
        const QStringList listed = d.listedFor(p.entity);
        auto viewIt = d.views.find(gid);
        const bool hasBaseline = viewIt != d.views.end();
        const ClientView old = hasBaseline ? *viewIt : ClientView{gid, p.entity, false, 0, {}, {}};

        QStringList props = p.keys;
        // A property this client pushed last time and leaves out now counts as cleared. After a
        // push of name and note, a push of name alone clears the note. Properties it has not
        // pushed before are not taken as cleared.
        for (const QString &k : old.pushedKeys)
            if (!props.contains(k) && listed.contains(k))
                props << k;

        ClientView view = old;
        QSet<QString> &stale = d.stale[gid];
        for (const QString &prop : props) {
            QVariant v = p.record.contains(prop) ? p.record.value(prop) : syncNull();
            const auto rel = entity->relationships.find(prop);
            const bool isRel = rel != entity->relationships.end();
            if (isRel)
                v = isSyncNull(v) ? QVariant(QStringList()) : QVariant(references(v, prop, p.local));
            // An empty relationship and a null mean the same, and the views and records keep
            // neither, so both are brought to one form before comparing.
            if (isRel && v.toStringList().isEmpty())
                v = syncNull();
            if (isSyncNull(v))
                view.data.remove(prop);
            else
                view.data.insert(prop, v);

            // Two-way relationships are merged as single links, not as whole lists, so members
            // added by different clients all survive. With a baseline of A, B and a push of B, C,
            // A is unlinked and C linked, while a D that another client added stays. Without a
            // baseline links are only added.
            if (isRel && !rel->inverse.isEmpty()) {
                const QStringList now = v.toStringList();
                const QStringList before = hasBaseline ? old.data.value(prop).toStringList() : QStringList();
                for (const QString &x : now)
                    if (!before.contains(x))
                        adds.push_back({gid, prop, x});
                if (hasBaseline)
                    for (const QString &x : before)
                        if (!now.contains(x))
                            removes.push_back({gid, prop, x});
                continue;
            }
            const bool asSet = isRel && rel->toMany && !rel->ordered;
            const QVariant t = rec.data.value(prop);
            if (syncValuesEqual(v, t, asSet))
                continue;
            // First meeting of the client and this record, so there is no telling who changed
            // what. An empty property takes the client's value; otherwise the truth's value wins
            // and is marked stale so that the client receives it.
            if (!hasBaseline) {
                if (isSyncNull(t))
                    setProperty(rec, prop, v);
                else {
                    journal(rec, prop, t, rec.propertyWriter.value(prop), v, client.identifier());
                    stale.insert(prop);
                }
                continue;
            }
            const QVariant b = old.data.value(prop);
            if (syncValuesEqual(v, b, asSet)) {
                // The client left it alone. A formatted value stays the
                // client's own; a later truth change still reaches it.
            } else if (syncValuesEqual(t, b, asSet))
                setProperty(rec, prop, v);
            else {
                journal(rec, prop, v, client.identifier(), t, rec.propertyWriter.value(prop));
                setProperty(rec, prop, v);
            }
        }
        // Changes the client has not seen to properties it did not push still reach it.
        for (const QString &prop : listed) {
            if (props.contains(prop))
                continue;
            // The view is about to get this session's sequence, after which older changes would no
            // longer look newer than the view. Those the client still needs are therefore marked
            // as stale now.
            const bool newer = !hasBaseline || rec.propertySeq.value(prop) > old.seq;
            if (newer && !syncValuesEqual(rec.data.value(prop), old.data.value(prop), false))
                stale.insert(prop);
        }
        view.gid = gid;
        view.entity = p.entity;
        view.held = true;
        view.seq = d.seq;
        view.pushedKeys = p.keys;
        d.views.insert(gid, view);
        d.pushedGids.insert(gid);
        // A client that pushes a record has it again, so an earlier refusal no longer applies.
        d.refusals.remove(gid);
    }

    const SyncRelationship *relationship(const QString &gid, const QString &name) const
    {
        const SyncEntity *e = entityOf(gid);
        if (!e)
            return nullptr;
        auto it = e->relationships.find(name);
        return it == e->relationships.end() ? nullptr : &*it;
    }

    // Writes only if the target was in the list. Otherwise the record would get a new sequence and
    // be offered to other clients for nothing.
    void removeFromList(const QString &gid, const QString &prop, const QString &target)
    {
        auto it = d.records.find(gid);
        if (it == d.records.end())
            return;
        QStringList list = it->data.value(prop).toStringList();
        if (list.removeAll(target) > 0)
            setProperty(*it, prop, list);
    }

    void removeLink(const QString &source, const QString &prop, const QString &target)
    {
        removeFromList(source, prop, target);
        if (const SyncRelationship *rel = relationship(source, prop); rel && !rel->inverse.isEmpty())
            removeFromList(target, rel->inverse, source);
    }

    // Makes a link at both ends and keeps each to-one side at a single target. Moving a child from
    // parent P1 to P2 takes it off P1's list first, then sets its parent to P2 and appends it to
    // P2's list. Without the first step, P1 would go on listing the child.
    void addLink(const QString &source, const QString &prop, const QString &target)
    {
        const SyncRelationship *rel = relationship(source, prop);
        if (!rel || !live(source))
            return;
        TruthRecord &src = d.records[source];
        QStringList list = src.data.value(prop).toStringList();
        if (!rel->toMany) {
            for (const QString &old : list)
                if (old != target)
                    removeLink(source, prop, old);
            if (list != QStringList{target})
                setProperty(d.records[source], prop, QStringList{target});
        } else if (!list.contains(target)) {
            list << target;
            setProperty(src, prop, list);
        }
        // A one-way relationship has no far end to update, and a deleted or unloaded target is
        // left alone.
        if (rel->inverse.isEmpty() || !live(target))
            return;
        const SyncRelationship *inv = relationship(target, rel->inverse);
        if (!inv)
            return;
        QStringList back = d.records[target].data.value(rel->inverse).toStringList();
        if (!inv->toMany) {
            for (const QString &old : back)
                if (old != source)
                    removeLink(target, rel->inverse, old);
            if (back != QStringList{source})
                setProperty(d.records[target], rel->inverse, QStringList{source});
        } else if (!back.contains(source)) {
            back << source;
            setProperty(d.records[target], rel->inverse, back);
        }
    }

    void applyLinks()
    {
        // One session adding and removing the same link: the add wins.
        for (const LinkOp &op : removes)
            removeLink(op.source, op.relationship, op.target);
        for (const LinkOp &op : adds)
            addLink(op.source, op.relationship, op.target);
        // The client knows the links it made from both ends, so they are its
        // baseline on the far side too.
        auto adjustView = [&](const QString &gid, const QString &prop, const QString &target, bool add) {
            auto v = d.views.find(gid);
            if (v == d.views.end() || !d.listedFor(v->entity).contains(prop))
                return;
            QStringList list = v->data.value(prop).toStringList();
            if (add && !list.contains(target))
                list << target;
            else if (!add)
                list.removeAll(target);
            if (list.isEmpty())
                v->data.remove(prop);
            else
                v->data.insert(prop, list);
        };
        // Removes go first, in the same order as above, so the add wins in the views as well.
        // computePending then finds the far side's list equal to the view and does not send the
        // client its own link back.
        for (const auto &[ops, add] : {std::pair{&removes, false}, std::pair{&adds, true}}) {
            for (const LinkOp &op : *ops) {
                const SyncRelationship *rel = relationship(op.source, op.relationship);
                if (!rel || rel->inverse.isEmpty() || !d.pushedGids.contains(op.source))
                    continue;
                adjustView(op.target, rel->inverse, op.source, add);
            }
        }
    }

    // Unlike its name suggests, the record found may be a deleted one; callers test live()
    // themselves. Unlike reference(), it does not accept a global id that no loaded record has.
    QString liveGlobal(const QString &local) const
    {
        const QString gid = map.global(local);
        if (!gid.isEmpty())
            return gid;
        if (d.records.contains(local))
            return local;
        return {};
    }

    void applyLost()
    {
        for (auto it = d.lost.begin(); it != d.lost.end(); ++it) {
            const QString gid = liveGlobal(it.key());
            if (gid.isEmpty() || !live(gid))
                continue;
            ClientView &v = d.views[gid];
            v.gid = gid;
            v.entity = d.records.value(gid).entity;
            // No longer held, so the record can be offered as an add. Without a refusal that
            // happens in this session; with one at the record's present sequence it waits for the
            // next change. For a record at 30, the offer comes back at 31 or later.
            v.held = false;
            if (it.value())
                d.refusals.remove(gid);
            else
                d.refusals.insert(gid, d.records.value(gid).seq);
        }
    }

    // Another client changed the record after this client last saw it: the
    // change wins and the record comes back to this client.
    bool changedByOthers(const QString &gid) const
    {
        auto v = d.views.find(gid);
        const qint64 viewSeq = v == d.views.end() ? 0 : v->seq;
        // With the record at 12 and the view at 9, someone changed it after the client last
        // looked. Without a view the client's side counts as 0, so a client cannot delete a record
        // it has not seen.
        return d.seqAtBegin.value(gid) > viewSeq;
    }

    // A delete is carried out only if the client knew the record's latest state. Otherwise it is
    // journalled as the losing side, the view is set to not held and any refusal is dropped, so
    // that computePending offers the record again.
    void deleteByClient(const QString &gid)
    {
        if (changedByOthers(gid)) {
            const TruthRecord &r = d.records[gid];
            qCWarning(lcSync) << "delete of" << gid << "by" << client.identifier() << "loses to a later change";
            d.conflicts.push_back({d.seq, gid, r.entity, QString(), QString(), client.identifier(), QVariant(),
                                   QStringLiteral("delete")});
            ClientView &v = d.views[gid];
            v.gid = gid;
            v.entity = r.entity;
            v.held = false;
            d.refusals.remove(gid);
            return;
        }
        d.deletedByClient.insert(gid);
        deleteRecord(gid);
    }

    void applyDeletes()
    {
        for (const QString &local : d.deletes) {
            const QString gid = liveGlobal(local);
            if (gid.isEmpty() || !live(gid)) {
                continue; // not ours, or already gone
            }
            deleteByClient(gid);
        }
    }

    // A slow sync expects all records, so one the client held before and has not mentioned now is
    // missing for a reason. If the client asked for the full push itself, the record counts as
    // deleted; if the engine demanded it, it counts as lost and is offered again. Other modes are
    // skipped, since there a missing record means no change.
    void inferDeletes()
    {
        for (const QString &e : d.entities) {
            if (d.modes.value(e) != Mode::Slow)
                continue;
            QStringList omitted;
            int held = 0;
            // Goes by the views at begin, because the pushes have changed the current ones.
            // Records pushed, reported lost, deleted explicitly or already gone are not omissions.
            for (const ClientView &v : std::as_const(d.viewsAtBegin)) {
                if (v.entity != e || !v.held)
                    continue;
                ++held;
                const QString local = map.local(v.gid);
                if (d.pushedGids.contains(v.gid) || d.lost.contains(local) || d.lost.contains(v.gid) ||
                    d.deletedByClient.contains(v.gid) || !live(v.gid))
                    continue;
                omitted << v.gid;
            }
            if (omitted.isEmpty())
                continue;
            const bool asked = d.pushAllAsked.contains(e);
            // With 10 records held, 5 omitted are deleted, since 10 is not more than 10, but 6 are
            // not. With 9 held the guard does not apply.
            const bool guard = held >= kInferenceGuardMinimum && omitted.size() * 2 > held;
            if (asked && guard)
                qCWarning(lcSync) << client.identifier() << "omitted" << omitted.size() << "of" << held << "records of"
                                  << e << "in a full push; not deleting them";
            for (const QString &gid : omitted) {
                if (asked && !guard) {
                    deleteByClient(gid);
                } else {
                    // Not a deletion: the client comes to hold them again.
                    d.views[gid].held = false;
                }
            }
        }
    }

    // Marks the record as deleted and clears up around it: cascading targets are deleted too, and
    // other records lose their references. The record stays in memory as a tombstone, so that
    // clients can still be told. Conflicts are not checked here; that is done in deleteByClient.
    void deleteRecord(const QString &gid)
    {
        auto it = d.records.find(gid);
        if (it == d.records.end() || it->deleted)
            return;
        // Set before the targets are visited, so that records cascading to each other do not
        // recurse without end.
        it->deleted = true;
        it->seq = d.seq;
        d.changed.insert(gid);
        d.truthChanged = true;
        const QString entityName = it->entity;
        const SyncEntity *e = d.schemas().entity(entityName);
        // A copy, because deleting a child takes it off this record's own list while the loop
        // below is still walking it.
        const QVariantMap data = it->data;
        if (e) {
            for (const SyncRelationship &rel : e->relationships) {
                for (const QString &target : data.value(rel.name).toStringList()) {
                    if (rel.cascade)
                        deleteRecord(target);
                    else if (!rel.inverse.isEmpty())
                        removeFromList(target, rel.inverse, gid);
                }
            }
        }
        // References without an inverse.
        if (!hasPlainReferencesTo(entityName))
            return;
        // A relationship without an inverse leaves no trace on its target, so every loaded record
        // has to be searched.
        for (TruthRecord &r : d.records) {
            if (r.deleted)
                continue;
            const SyncEntity *re = d.schemas().entity(r.entity);
            if (!re)
                continue;
            for (const SyncRelationship &rel : re->relationships) {
                QStringList list = r.data.value(rel.name).toStringList();
                if (list.removeAll(gid) > 0)
                    setProperty(r, rel.name, list);
            }
        }
    }

    // Tells whether the full search in deleteRecord can find anything for this entity. The schema
    // does not change during the run, so the answer is kept, which matters when many records are
    // deleted.
    bool hasPlainReferencesTo(const QString &entity)
    {
        auto cached = plainReferences.find(entity);
        if (cached != plainReferences.end())
            return *cached;
        bool any = false;
        for (const SyncEntity &e : d.schemas().entities())
            for (const SyncRelationship &rel : e.relationships)
                any = any || (rel.inverse.isEmpty() && rel.targets.contains(entity));
        plainReferences.insert(entity, any);
        return any;
    }

    // Deletes records whose required to-one target is missing or deleted, among those changed in
    // this session. A child pushed without its parent goes this way too. Deleting one can orphan
    // another, so it repeats until a round deletes nothing.
    void deleteOrphans()
    {
        bool again = true;
        while (again) {
            again = false;
            // A copy, as deleteRecord adds to the set while the loop runs.
            const QSet<QString> candidates = d.changed;
            for (const QString &gid : candidates) {
                if (!live(gid))
                    continue;
                const TruthRecord &r = d.records[gid];
                const SyncEntity *e = d.schemas().entity(r.entity);
                if (!e)
                    continue;
                for (const SyncRelationship &rel : e->relationships) {
                    if (!rel.required || rel.toMany)
                        continue;
                    const QStringList targets = r.data.value(rel.name).toStringList();
                    if (targets.isEmpty() || !live(targets.first())) {
                        deleteRecord(gid);
                        again = true;
                        break;
                    }
                }
            }
        }
    }

    // Keeps the record that lists all members of another entity in order. Places already given are
    // kept, members that are gone drop out, and new ones go to the end by creation. With a list of
    // B, X, A, and A, B, C alive, the result is B, A, C.
    void maintainLists()
    {
        for (const QString &m : d.locked) {
            const SyncEntity *e = d.schemas().entity(m);
            if (!e || e->maintainedListOf.isEmpty())
                continue;
            QString relName;
            for (const SyncRelationship &rel : e->relationships)
                if (rel.toMany && rel.targets.contains(e->maintainedListOf))
                    relName = rel.name;
            if (relName.isEmpty())
                continue;
            QString orderGid;
            for (const QString &gid : byEntity.value(m))
                if (live(gid)) {
                    orderGid = gid;
                    break;
                }
            QStringList members;
            for (const QString &gid : byEntity.value(e->maintainedListOf))
                if (live(gid))
                    members << gid;
            // The list record is created with the first member. Without members there is nothing
            // to order, so none is made.
            if (orderGid.isEmpty()) {
                if (members.isEmpty())
                    continue;
                TruthRecord r;
                r.gid = newGlobalId();
                r.entity = m;
                r.created = ++d.created;
                d.records.insert(r.gid, r);
                byEntity[m] << r.gid;
                orderGid = r.gid;
                setProperty(d.records[orderGid], QStringLiteral("identity"), m);
            }
            TruthRecord &order = d.records[orderGid];
            const QStringList current = order.data.value(relName).toStringList();
            QStringList list;
            for (const QString &gid : current)
                if (members.contains(gid) && !list.contains(gid))
                    list << gid;
            for (const QString &gid : members)
                if (!list.contains(gid))
                    list << gid;
            // An unchanged list is not written, so that a sync without new members does not
            // advance the truth.
            if (list != current)
                setProperty(order, relName, list);
        }
    }
};

// Whether a record passes the client's filters.
bool passes(const TruthRecord &r, const QList<ISyncFilter> &filters, const IdentifierMap &map)
{
    for (const ISyncFilter &f : filters) {
        if (f.kind != ISyncMembershipFilterKind)
            continue;
        const QVariantMap &p = f.parameters;
        QSet<QString> allowed;
        for (const QString &id : p.value(QStringLiteral("allowedIdentifiers")).toStringList()) {
            // Entered both as given and as a global id. Records hold global ids, while a filter
            // may use the client's names.
            allowed.insert(id);
            if (const QString g = map.global(id); !g.isEmpty())
                allowed.insert(g);
        }
        if (r.entity == p.value(QStringLiteral("memberEntity")).toString()) {
            for (const QString &attr : p.value(QStringLiteral("excludeIfTrue")).toStringList())
                if (r.data.value(attr).toBool())
                    return false;
            const QStringList targets = r.data.value(p.value(QStringLiteral("memberRelationship")).toString()).toStringList();
            if (std::none_of(targets.begin(), targets.end(), [&](const QString &t) { return allowed.contains(t); }))
                return false;
        } else if (r.entity == p.value(QStringLiteral("containerEntity")).toString()) {
            if (!allowed.contains(r.gid))
                return false;
        }
    }
    return true;
}

// Compares every loaded record of the session's entities with what the client holds and lists what
// it should be told. It can run again during the pull: accepted records then match their views and
// refused ones are held back by their refusal, so mainly unanswered changes are left.
void computePending(ISyncSession::Private &d, ISyncClient &client)
{
    d.pending.clear();
    const QList<ISyncFilter> filters = client.filters();
    const IdentifierMap &map = *client.liveMap();
    for (const TruthRecord &r : std::as_const(d.records)) {
        if (!d.entities.contains(r.entity))
            continue;
        const QStringList listed = d.listedFor(r.entity);
        auto v = d.views.find(r.gid);
        const bool held = v != d.views.end() && v->held;
        const bool pushed = d.pushedGids.contains(r.gid);
        // Without a refusal, -1 is below any sequence, so the tests below let the record through.
        const qint64 refusedAt = d.refusals.value(r.gid, -1);
        Pending p;
        p.gid = r.gid;
        p.entity = r.entity;
        if (r.deleted) {
            if (held)
                p.type = ISyncChangeTypeDelete;
        } else if (!passes(r, filters, map)) {
            // A record outside the filter leaves the client, unless it was pushed in this session:
            // deleting what the client has just handed over would undo its user's work.
            if (held && !pushed)
                p.type = ISyncChangeTypeDelete;
        } else if (!held) {
            // A record pushed just now but not held was reported lost or deleted in the same
            // session, so it is not handed straight back.
            if (!pushed && refusedAt < r.seq) {
                p.type = ISyncChangeTypeAdd;
                for (const QString &prop : listed)
                    if (r.data.contains(prop))
                        p.properties << prop;
            }
        } else if (refusedAt < r.seq) {
            // No property of a record unchanged since the client's view is
            // newer than the view; only a stale one would still go.
            const auto staleIt = d.stale.constFind(r.gid);
            if (r.seq <= v->seq && (staleIt == d.stale.constEnd() || staleIt->isEmpty()))
                continue;
            const QSet<QString> stale = d.stale.value(r.gid);
            for (const QString &prop : listed) {
                // Equal values need no message, whoever wrote last. Values that differ go out only
                // if the truth's is newer than the view or marked stale; any other difference is
                // the client's own formatting of the value.
                if (syncValuesEqual(r.data.value(prop), v->data.value(prop), false))
                    continue;
                if (r.propertySeq.value(prop) > v->seq || stale.contains(prop))
                    p.properties << prop;
            }
            if (!p.properties.isEmpty())
                p.type = ISyncChangeTypeModify;
        }
        if (p.type != ISyncChangeTypeNone)
            d.pending.insert(r.gid, p);
    }
    d.pendingOrder.clear();
    for (const Pending &p : std::as_const(d.pending))
        d.pendingOrder[p.entity] << p.gid;
    for (QStringList &list : d.pendingOrder)
        std::sort(list.begin(), list.end(), [&](const QString &a, const QString &b) {
            // Oldest change first. Records changed in the same session share a sequence, so the
            // global id settles the order and makes it repeatable.
            const qint64 sa = d.records.value(a).seq, sb = d.records.value(b).seq;
            return sa != sb ? sa < sb : a < b;
        });
    // Tells running enumerators that their positions refer to an old list.
    ++d.pendingGeneration;
}

} // namespace

// ---------------------------------------------------------------------------
// pull

namespace {

// Every path to a commit or a pull comes through here, and the queue may be merged only once; a
// second run would create new records and conflicts again. The copies taken afterwards are what
// finishSyncing goes back to.
void mingleOnce(ISyncSession::Private &d, ISyncClient &client)
{
    if (d.state == State::Mingled || d.state == State::Committed)
        return;
    Mingler(d, client).run();
    d.state = State::Mingled;
    d.viewsAfterMingle = d.views;
    d.refusalsAfterMingle = d.refusals;
    d.mapAfterMingle = *client.liveMap();
    computePending(d, client);
}

// As in Mingler: the client's name first, then a global id of a loaded record, else empty. The
// record may be deleted.
QString liveGlobal(const ISyncSession::Private &d, const IdentifierMap &map, const QString &id)
{
    const QString gid = map.global(id);
    if (!gid.isEmpty())
        return gid;
    if (d.records.contains(id))
        return id;
    return {};
}

// Gives `name` to `gid` in the client's map. A name another live record
// holds is refused; one still held by a record the truth has deleted (its
// deletion not yet answered by the client) is stale, since the handheld hands
// a freed record ID out again: that record keeps its deletion under a name of
// its own.
void takeName(const ISyncSession::Private &d, IdentifierMap &map, const QString &name, const QString &gid)
{
    const QString other = liveGlobal(d, map, name);
    if (!other.isEmpty() && other != gid) {
        const auto found = d.records.constFind(other);
        if (found != d.records.constEnd() && !found->deleted)
            throw ISyncException(SyncInvalidArgumentException,
                                 QStringLiteral("identifier %1 already names another record").arg(name));
        map.insert(name + QStringLiteral("_deleted"), other);
    }
    map.insert(name, gid);
}

// The record as the client sees it: the properties it exchanges, with links in its own
// identifiers, and the entity key. Properties without a value are absent, which nextChange reads
// as cleared.
QVariantMap clientRecord(const ISyncSession::Private &d, ISyncClient &client, const TruthRecord &r)
{
    const SyncEntity *e = d.schemas().entity(r.entity);
    const IdentifierMap &map = *client.liveMap();
    QVariantMap out;
    for (const QString &prop : d.listedFor(r.entity)) {
        auto it = r.data.find(prop);
        if (it == r.data.end())
            continue;
        if (e && e->relationships.contains(prop)) {
            QStringList ids;
            for (const QString &gid : it->toStringList())
                ids << map.local(gid);
            out.insert(prop, ids);
        } else {
            out.insert(prop, *it);
        }
    }
    out.insert(ISyncRecordEntityNameKey, r.entity);
    return out;
}

} // namespace

// Ends the push phase by merging what was queued. False means that the session was cancelled or
// the deadline has passed, and nothing was merged by this call. After an earlier mingle it just
// works out the pending changes again.
bool ISyncSession::prepareToPullChanges(const QStringList &entities, ISyncDeadline beforeDate)
{
    std::lock_guard lock(d->mutex);
    if (d->state == State::Cancelled)
        return false;
    requireActive(*d, "prepareToPullChanges");
    for (const QString &e : entities)
        requireEntity(*d, e);
    // Checked before the merge starts; once begun, it runs to its end.
    if (beforeDate != distantFuture() && Kx::clock().monotonicTime() >= beforeDate)
        return false;
    if (d->state == State::Committed)
        throw ISyncException(SyncSessionStateException, QStringLiteral("prepare to pull after the commit"));
    if (d->state == State::Mingled)
        computePending(*d, mClient);
    else
        mingleOnce(*d, mClient);
    d->prepared = true;
    return true;
}

// Needs the merge to have happened. An enumerator keeps a reference to the session, so it must not
// outlive it.
ISyncChangeEnumerator ISyncSession::changeEnumerator(const QStringList &entities)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "changeEnumerator");
    for (const QString &e : entities)
        requireEntity(*d, e);
    if (d->state != State::Mingled && d->state != State::Committed)
        throw ISyncException(SyncSessionStateException, QStringLiteral("changes asked before the mingle"));
    return ISyncChangeEnumerator(*this, entities);
}

// Returns one entity's changes after another, in the order the entities were asked for. The cursor
// belongs to the enumerator: positions avoid searching from the start, and handedOut prevents a
// repeat.
std::optional<ISyncChange> ISyncSession::nextChange(const QStringList &entities, Cursor &cursor)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "nextChange");
    // The pending list was rebuilt, so old positions could skip changes. handedOut stays, and what
    // this enumerator has already given is not given twice.
    if (cursor.generation != d->pendingGeneration) {
        cursor.generation = d->pendingGeneration;
        cursor.positions.clear();
    }
    for (const QString &entity : entities) {
        const QStringList order = d->pendingOrder.value(entity);
        qsizetype &pos = cursor.positions[entity];
        const Pending *best = nullptr;
        while (pos < order.size() && !best) {
            const QString &gid = order[pos++];
            auto p = d->pending.find(gid);
            if (p != d->pending.end() && !p->answered && !cursor.handedOut.contains(gid))
                best = &*p;
        }
        if (!best)
            continue;
        cursor.handedOut.insert(best->gid);
        const TruthRecord &r = d->records[best->gid];
        ISyncChange change;
        change.type = best->type;
        change.recordIdentifier = mClient.liveMap()->local(r.gid);
        if (best->type != ISyncChangeTypeDelete) {
            change.record = clientRecord(*d, mClient, r);
            for (const QString &prop : best->properties) {
                QVariantMap entry{{ISyncChangePropertyNameKey, prop}};
                // A listed property missing from the record has no value in the truth, so the
                // client is told to clear it.
                if (change.record->contains(prop)) {
                    entry.insert(ISyncChangePropertyValueKey, change.record->value(prop));
                    entry.insert(ISyncChangePropertyActionKey, QString(ISyncChangePropertySet));
                } else {
                    entry.insert(ISyncChangePropertyActionKey, QString(ISyncChangePropertyClear));
                }
                change.changes << entry;
            }
        }
        return change;
    }
    return std::nullopt;
}

// Makes the truth's present values the client's new baseline. If the client had to store a value
// in another form, formattedRecord holds it; it goes into the view and not into the truth, so the
// truth is not spoiled and the difference is not offered again. newIdentifier is the name the
// client gave the record.
void ISyncSession::clientAcceptedChanges(const QString &identifier, const std::optional<QVariantMap> &formattedRecord,
                                         const QString &newIdentifier)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "clientAcceptedChanges");
    if (d->state != State::Mingled)
        throw ISyncException(SyncSessionStateException, QStringLiteral("accept outside the pull"));
    IdentifierMap &map = *mClient.liveMap();
    const QString gid = liveGlobal(*d, map, identifier);
    if (gid.isEmpty()) {
        qCWarning(lcSync) << mClient.identifier() << "accepted an unknown record" << identifier;
        return;
    }
    const TruthRecord &r = d->records[gid];
    requireEntity(*d, r.entity);
    if (auto p = d->pending.find(gid); p != d->pending.end())
        p->answered = true;
    d->stale.remove(gid);
    // The client has dropped its copy of a deleted record, so view, refusal and name go as well
    // and the name is free for another record.
    if (r.deleted) {
        d->views.remove(gid);
        d->refusals.remove(gid);
        map.removeGlobal(gid);
        return;
    }
    if (!newIdentifier.isEmpty() && newIdentifier != map.local(gid))
        takeName(*d, map, newIdentifier, gid);
    ClientView view;
    view.gid = gid;
    view.entity = r.entity;
    view.held = true;
    view.seq = d->seq;
    // Accepting a change is not a push, so the list of properties the client itself last sent is
    // kept for the next applyPush.
    view.pushedKeys = d->views.value(gid).pushedKeys;
    const QStringList listed = d->listedFor(r.entity);
    for (const QString &prop : listed)
        if (r.data.contains(prop))
            view.data.insert(prop, r.data.value(prop));
    if (formattedRecord) {
        const SyncEntity *e = d->schemas().entity(r.entity);
        for (auto it = formattedRecord->begin(); it != formattedRecord->end(); ++it) {
            // A null here does not clear the property in the view; the truth's value stays as the
            // baseline.
            if (it.key() == ISyncRecordEntityNameKey || !listed.contains(it.key()) || isSyncNull(it.value()))
                continue;
            if (e && e->relationships.contains(it.key())) {
                QStringList gids;
                for (const QString &id : it.value().toStringList())
                    if (const QString g = liveGlobal(*d, map, id); !g.isEmpty())
                        gids << g;
                view.data.insert(it.key(), gids);
            } else {
                view.data.insert(it.key(), it.value());
            }
        }
    }
    d->views.insert(gid, view);
    d->refusals.remove(gid);
}

// The refusal is kept with the record's sequence, so the same state is not offered again while a
// later change is. The view is left alone, because the client still has what it had before.
void ISyncSession::clientRefusedChanges(const QString &identifier)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "clientRefusedChanges");
    if (d->state != State::Mingled)
        throw ISyncException(SyncSessionStateException, QStringLiteral("refuse outside the pull"));
    IdentifierMap &map = *mClient.liveMap();
    const QString gid = liveGlobal(*d, map, identifier);
    if (gid.isEmpty())
        return;
    const TruthRecord &r = d->records[gid];
    if (auto p = d->pending.find(gid); p != d->pending.end()) {
        p->answered = true;
        if (p->type == ISyncChangeTypeDelete) {
            // The client keeps its record, now unrelated to the truth's.
            d->views.remove(gid);
            map.removeGlobal(gid);
            return;
        }
    }
    d->refusals.insert(gid, r.seq);
}

// Renames in the order of the old names. Each step looks a name up in the map as the previous ones
// left it, so a new name must be free of any other live record at that moment, or takeName throws.
void ISyncSession::clientChangedRecordIdentifiers(const QMap<QString, QString> &oldToNew)
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "clientChangedRecordIdentifiers");
    IdentifierMap &map = *mClient.liveMap();
    for (auto it = oldToNew.begin(); it != oldToNew.end(); ++it) {
        const QString gid = liveGlobal(*d, map, it.key());
        if (gid.isEmpty()) {
            qCWarning(lcSync) << mClient.identifier() << "renamed an unknown record" << it.key();
            continue;
        }
        takeName(*d, map, it.value(), gid);
    }
}

// ---------------------------------------------------------------------------
// commit, finish, cancel

namespace {

// Stores the whole outcome in one transaction: records, views, refusals, names, conflicts, states.
// A failure on the way leaves the store as it was. Views and refusals are compared with those read
// at begin, so a quiet sync writes little.
void writeSession(ISyncSession::Private &d, ISyncClient &client, int status)
{
    SyncTruthStore &store = d.store();
    SyncTruthStore::Transaction t(store);
    if (d.truthChanged) {
        for (const QString &gid : std::as_const(d.changed))
            store.putRecord(d.records.value(gid));
        store.setMeta(QStringLiteral("sequence"), d.seq);
        store.setMeta(QStringLiteral("created"), d.created);
    }
    const QString id = client.identifier();
    // Without a truth change the sequence stays where it was, and views set
    // now must read as set at it: the next change anyone commits is newer.
    if (!d.truthChanged)
        for (ClientView &v : d.views)
            if (v.seq == d.seq)
                v.seq = d.seq - 1;
    for (auto it = d.records.begin(); it != d.records.end(); ++it) {
        auto v = d.views.find(it.key());
        if (v != d.views.end()) {
            const auto before = d.viewsAtBegin.find(it.key());
            const bool same = before != d.viewsAtBegin.end() && before->held == v->held && before->seq == v->seq &&
                              before->pushedKeys == v->pushedKeys && before->data == v->data;
            if (!same)
                store.putView(id, *v);
        } else if (d.viewsAtBegin.contains(it.key())) {
            store.deleteView(id, it.key());
        }
        auto f = d.refusals.find(it.key());
        auto was = d.refusalsAtBegin.find(it.key());
        if (f != d.refusals.end() && (was == d.refusalsAtBegin.end() || *was != *f))
            store.putRefusal(id, it.key(), *f);
        else if (f == d.refusals.end() && was != d.refusalsAtBegin.end())
            store.deleteRefusal(id, it.key());
    }
    // The map was read at begin and only this session writes it meanwhile.
    store.putMapChanges(id, d.mapAtBegin, *client.liveMap());
    for (const ConflictRow &c : d.conflicts)
        store.addConflict(c);
    // Read again and not taken from begin, so that a flag set on the client during the session is
    // kept.
    const auto states = store.entityStates(id);
    for (const QString &e : d.entities) {
        EntityState s = states.value(e);
        s.status = status;
        s.committed = true;
        // A replace request is done with once a pull was prepared; otherwise it stands for the
        // next session.
        if (d.prepared && s.replace)
            s.replace = false;
        s.lastSeq = d.truthChanged ? d.seq : store.sequence();
        store.putEntityState(id, e, s);
    }
    if (auto row = store.client(id)) {
        // The filters in use now become the committed ones, in the same transaction as the views
        // made with them.
        row->committedFilters = row->filters;
        store.putClient(*row);
    }
    store.deleteStaging(d.sessionId);
    store.purgeTombstones();
    t.commit();
}

// Changes the status alone, in a transaction of its own, and leaves the committed flag and the
// rest of each state as they are. For a client just unregistered it does nothing, since writing
// would bring its states back.
void setStatus(ISyncSession::Private &d, ISyncClient &client, int status)
{
    if (!client.isRegistered())
        return;
    SyncTruthStore &store = d.store();
    SyncTruthStore::Transaction t(store);
    const auto states = store.entityStates(client.identifier());
    for (const QString &e : d.entities) {
        EntityState s = states.value(e);
        s.status = status;
        store.putEntityState(client.identifier(), e, s);
    }
    t.commit();
}

} // namespace

// Writes pushes and answers for good. A session that only pushed can call it without a pull, since
// the merge is made up for here. The locks stay until the session is finished or cancelled, and
// others are notified then.
void ISyncSession::clientCommittedAcceptedChanges()
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "clientCommittedAcceptedChanges");
    if (d->state == State::Committed)
        throw ISyncException(SyncSessionStateException, QStringLiteral("committed twice"));
    mingleOnce(*d, mClient);
    try {
        writeSession(*d, mClient, ISyncStatusSuccess);
    } catch (const ISyncException &e) {
        qCWarning(lcSync) << "commit of" << mClient.identifier() << "failed:" << e.what();
        // Nothing was stored, so there is nothing to notify others about when the session ends
        // below.
        d->truthChanged = false;
        cancelByEngine();
        throw;
    }
    d->state = State::Committed;
}

namespace {

// Common end of finish and cancel. The session row goes while the locks are still held, because
// begin() takes a row over free entities for a dead session. The locks go before the notification,
// so a client woken by it can begin at once.
void endSession(ISyncSession::Private &d, ISyncClient &client, State final)
{
    try {
        d.store().deleteSession(d.sessionId);
    } catch (const ISyncException &e) {
        qCWarning(lcSync) << "cannot clear the session row:" << e.what();
    }
    d.locks.release();
    d.state = final;
    // truthChanged is cleared on the failure paths, so others hear only of changes that are in the
    // store.
    if (d.truthChanged && final == State::Finished) {
        QStringList changedEntities;
        for (const QString &gid : std::as_const(d.changed)) {
            const QString e = d.records.value(gid).entity;
            if (!changedEntities.contains(e))
                changedEntities << e;
        }
        changedEntities.sort();
        d.manager->postCommitNotifications(client, changedEntities, d.seq);
    }
}

} // namespace

// After a commit it just ends the session. Without one it stores the pushes with status Warnings
// and forgets all answers given during the pull, since the client has not confirmed that it saved
// them.
void ISyncSession::finishSyncing()
{
    std::lock_guard lock(d->mutex);
    requireActive(*d, "finishSyncing");
    if (d->state != State::Committed) {
        // Only the pushes count: what was pulled comes again next time.
        mingleOnce(*d, mClient);
        // Views, refusals and names go back together. If a name from an unconfirmed accept stayed,
        // the map would point to a record the client may not have.
        d->views = d->viewsAfterMingle;
        d->refusals = d->refusalsAfterMingle;
        *mClient.liveMap() = d->mapAfterMingle;
        try {
            writeSession(*d, mClient, ISyncStatusWarnings);
        } catch (const ISyncException &e) {
            qCWarning(lcSync) << "finish of" << mClient.identifier() << "failed:" << e.what();
            d->truthChanged = false;
            cancelByEngine();
            throw;
        }
    }
    endSession(*d, mClient, State::Finished);
}

// Ends the session at the client's wish; a second call does nothing. The Cancelled status makes
// the next session of these entities a slow one. A failure to write it is only logged, because the
// locks must be released in any case.
void ISyncSession::cancelSyncing()
{
    std::lock_guard lock(d->mutex);
    if (d->state == State::Finished || d->state == State::Cancelled)
        return;
    try {
        setStatus(*d, mClient, ISyncStatusCancelled);
    } catch (const ISyncException &e) {
        qCWarning(lcSync) << "cannot record the cancel:" << e.what();
    }
    // Ends as Finished so that endSession notifies others of the committed changes, then shows as
    // Cancelled to the caller.
    if (d->state == State::Committed) {
        // The commit stands; the session ends as a finish does.
        endSession(*d, mClient, State::Finished);
        d->state = State::Cancelled;
        return;
    }
    *mClient.liveMap() = d->mapAtBegin;
    d->truthChanged = false;
    endSession(*d, mClient, State::Cancelled);
}

// As cancelSyncing, but for trouble on the engine's side: an uncommitted session is marked Failed,
// not Cancelled. The next session is slow either way.
void ISyncSession::cancelByEngine()
{
    std::lock_guard lock(d->mutex);
    if (d->state == State::Finished || d->state == State::Cancelled)
        return;
    const bool committed = d->state == State::Committed;
    try {
        setStatus(*d, mClient, committed ? ISyncStatusCancelled : ISyncStatusFailed);
    } catch (const ISyncException &) {
    }
    if (!committed) {
        *mClient.liveMap() = d->mapAtBegin;
        d->truthChanged = false;
    }
    d->cancelledByEngine = true;
    endSession(*d, mClient, committed ? State::Finished : State::Cancelled);
    d->state = State::Cancelled;
}

bool ISyncSession::isCancelled() const
{
    std::lock_guard lock(d->mutex);
    return d->state == State::Cancelled;
}

// Copies the live records as this session sees them: before the mingle as they were at begin,
// afterwards with the pushes merged in, even if not yet committed. Entities that are not locked
// yield no records.
ISyncRecordSnapshot ISyncSession::workingSnapshot(const QStringList &entities, std::shared_ptr<const IdentifierMap> map)
{
    std::lock_guard lock(d->mutex);
    auto data = std::make_shared<ISyncRecordSnapshot::Data>();
    std::vector<const TruthRecord *> all;
    for (const TruthRecord &r : std::as_const(d->records))
        if (!r.deleted && entities.contains(r.entity))
            all.push_back(&r);
    // Creation order, which identifiers() of the snapshot passes on.
    std::sort(all.begin(), all.end(), [](auto *a, auto *b) { return a->created < b->created; });
    for (const TruthRecord *r : all) {
        QVariantMap record = r->data;
        record.insert(ISyncRecordEntityNameKey, r->entity);
        // The size before the append is the position the record is about to get.
        data->index.insert(r->gid, qsizetype(data->records.size()));
        data->records.emplace_back(r->gid, record);
    }
    for (const QString &entity : entities)
        if (const SyncEntity *e = d->schemas().entity(entity))
            for (auto it = e->relationships.begin(); it != e->relationships.end(); ++it)
                data->relationships[entity].insert(it.key());
    data->map = std::move(map);
    return ISyncRecordSnapshot(data);
}

ISyncRecordSnapshot ISyncSession::snapshotOfRecordsInTruth()
{
    return workingSnapshot(d->entities, mClient.liveMap());
}

ISyncChangeEnumerator::ISyncChangeEnumerator(ISyncSession &session, QStringList entities)
    : mSession(&session), mEntities(std::move(entities))
{
}

// Null at the end of the changes. Each call goes back to the session, so it throws once the
// session has ended.
std::optional<ISyncChange> ISyncChangeEnumerator::next()
{
    return mSession->nextChange(mEntities, mCursor);
}
