/*
 * Tracks unsaved edits to objects that are loaded through a coordinator and writes them back as
 * one save request. A change is noted in three places with separate lifetimes: the inserted,
 * updated and deleted lists, which last until save() or rollback(); the pending set, which is
 * emptied when it is announced; and the undo records, which become one command. Object state moves
 * from Live to Deleted to Gone, and makeNotExist() and makeExist() keep it in step with the lists
 * for edits, undo and redo alike. Objects stay in the owning vector after they are Gone, so raw
 * pointers in undo records remain valid while the context lives.
 */
#include "ObjectContext.h"

#include "StoreCoordinator.h"

#include <QPointer>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>

namespace Kx {

namespace {
// The suspensions of undo registration alive on this thread.
thread_local int tUndoSuspensions = 0;
} // namespace

ObjectContext::ThreadUndoSuspension::ThreadUndoSuspension()
{
    // Suspensions nest by counting: with two alive, ending one leaves the count at 1, and record()
    // still drops what this thread does.
    ++tUndoSuspensions;
}

ObjectContext::ThreadUndoSuspension::~ThreadUndoSuspension()
{
    --tUndoSuspensions;
}

// One group of changes on the undo stack. The changes were made before the
// command was pushed, so the first redo (which push() runs) does nothing.
class ContextUndoCommand : public QUndoCommand
{
public:
    // Takes over a finished group of records. The context is held through a QPointer, which turns
    // null if it is destroyed before the command.
    ContextUndoCommand(ObjectContext *context, QList<ObjectContext::UndoRecord> records)
        : mContext(context), mRecords(std::move(records))
    {
    }
    void undo() override
    {
        if (mContext)
            mContext->applyUndo(mRecords, true);
    }
    void redo() override
    {
        // False only during the redo that push() runs; a later redo, which follows an undo,
        // replays the records forwards.
        if (mPushed && mContext)
            mContext->applyUndo(mRecords, false);
        mPushed = true;
    }

private:
    QPointer<ObjectContext> mContext;
    QList<ObjectContext::UndoRecord> mRecords;
    bool mPushed = false;
};

ObjectContext::ObjectContext(std::shared_ptr<StoreCoordinator> coordinator, QObject *parent)
    : QObject(parent), mCoordinator(std::move(coordinator)), mUndoStack(new QUndoStack(this))
{
    // A function-local static runs its initialiser once per process, however many contexts are
    // made. Qt needs the type registered to carry a ChangeSet through queued signal connections.
    static const bool registered = [] {
        qRegisterMetaType<Kx::ChangeSet>();
        return true;
    }();
    Q_UNUSED(registered);
}

ObjectContext::~ObjectContext()
{
    // Commands on a stack someone else owns must not reach a dead context;
    // they hold a guarded pointer, but their records name our objects.
    if (mUndoStack && mUndoStack->parent() != this)
        mUndoStack->clear();
}

void ObjectContext::setUndoStack(QUndoStack *stack)
{
    // The parent tells ownership: a stack parented to this context is deleted when another, or
    // null, replaces it. Passing the current stack again must not delete it, hence the last test.
    if (mUndoStack && mUndoStack->parent() == this && mUndoStack != stack)
        delete mUndoStack;
    mUndoStack = stack;
}

void ObjectContext::addUnique(QList<ManagedObject *> &list, ManagedObject *object)
{
    if (!list.contains(object))
        list.append(object);
}

bool ObjectContext::hasChanges() const
{
    return !mInserted.isEmpty() || !mUpdated.isEmpty() || !mDeleted.isEmpty();
}

void ObjectContext::record(UndoRecord record)
{
    // A record is kept only when nothing suspends registration: no undo or redo is being applied,
    // the context's and this thread's counters are both zero, and there is a stack to push to.
    // Otherwise the change itself stands but cannot be undone.
    if (!mApplyingUndo && mUndoDisabled == 0 && tUndoSuspensions == 0 && mUndoStack)
        mUndoRecords.append(std::move(record));
}

// Files a change to an object under the save lists and the pending set, then offers it for undo.
// An object that is not Live is listed nowhere, though its record is still offered.
void ObjectContext::noteChange(ManagedObject *object, UndoRecord change)
{
    if (object->mState == ManagedObject::State::Live) {
        // An inserted object is written whole by save(), so listing it as updated too would write
        // it twice.
        if (!mInserted.contains(object))
            addUnique(mUpdated, object);
        // An inserted object changed after its insertion was announced is
        // announced as updated.
        if (!mPending.inserted.contains(object))
            addUnique(mPending.updated, object);
    }
    record(std::move(change));
}

ManagedObject *ObjectContext::insertNewObject(const QString &entityName)
{
    // An abstract or unknown entity is refused before anything is registered, so a null result
    // leaves the context unchanged.
    const EntityDescription *entity = mCoordinator->model().entity(entityName);
    if (!entity || entity->isAbstract)
        return nullptr;
    std::unique_ptr<ManagedObject> owned = mCoordinator->model().makeObject(entityName);
    ManagedObject *object = owned.get();
    object->mContext = this;
    object->mEntity = entity;
    object->mID = temporaryID(entityName);
    for (const auto &attribute : entity->attributes) {
        // Defaults are brought to the attribute's type first; one that yields no valid value
        // leaves the attribute absent rather than stored as an invalid entry.
        const QVariant value = canonicalAttributeValue(attribute.defaultValue, attribute.type);
        if (value.isValid())
            object->mAttributes.insert(attribute.name, value);
    }
    mOwned.push_back(std::move(owned));
    mRegistered.insert(object->mID, object);
    mInserted.append(object);
    mPending.inserted.append(object);
    // Recorded before the awake hook, so that edits made in the hook come later in the group and
    // are taken back before the insertion is.
    record({UndoRecord::Insert, object, {}, {}, {}});
    object->awakeFromInsert();
    return object;
}

void ObjectContext::assignObjectToStore(ManagedObject *object, PersistentStore *store)
{
    // A permanent ID carries the identifier of its store, so the store can be chosen only while
    // the ID is temporary.
    if (object && object->mContext == this && object->mID.isTemporaryID())
        object->mStore = store;
}

void ObjectContext::deleteObject(ManagedObject *object)
{
    if (!object || object->mContext != this || object->mState != ManagedObject::State::Live)
        return;
    // Marked first, so a cascade that comes back here stops.
    makeNotExist(object);
    record({UndoRecord::Delete, object, {}, {}, {}});
    for (const auto &r : object->mEntity->relationships) {
        // These links are left in place. For Deny, save() reads them later to find targets that
        // are still Live.
        if (r.deleteRule == DeleteRule::Deny || r.deleteRule == DeleteRule::NoAction)
            continue;
        // A local list, so removing links from the object below does not disturb the loop. An
        // empty to-one gives a list holding one null, which the loop skips.
        const QList<ManagedObject *> targets =
            r.isToMany ? object->toMany(r.name) : QList<ManagedObject *>{object->toOne(r.name)};
        for (ManagedObject *target : targets) {
            if (!target)
                continue;
            if (r.isToMany)
                object->rawRemove(r.name, target);
            else
                object->rawSetToOne(r.name, nullptr);
            object->unlinkInverse(target, r);
            // Runs after the link is cut on this side. If A and B cascade to each other, deleting
            // A deletes B, and B's call for A returns at once because A is no longer Live.
            if (r.deleteRule == DeleteRule::Cascade)
                deleteObject(target);
        }
    }
}

// Takes an object out of existence for deleteObject() and for undo or redo. What remains to be
// saved depends on whether a store has ever held it.
void ObjectContext::makeNotExist(ManagedObject *object)
{
    // An unsaved insertion simply disappears: no store has a row to delete, so it goes straight to
    // Gone and never enters the deleted list.
    if (mInserted.removeOne(object)) {
        mUpdated.removeOne(object);
        mRegistered.remove(object->mID);
        object->mState = ManagedObject::State::Gone;
        // If the insertion was not yet announced, the two cancel out and listeners hear nothing;
        // if it was, they are told of the deletion.
        if (!mPending.inserted.removeOne(object))
            addUnique(mPending.deleted, object);
        mPending.updated.removeOne(object);
        return;
    }
    mUpdated.removeOne(object);
    // A stored object stays registered as Deleted until save() removes it from the store, which
    // lets undo bring it back under the same ID.
    addUnique(mDeleted, object);
    object->mState = ManagedObject::State::Deleted;
    mPending.updated.removeOne(object);
    addUnique(mPending.deleted, object);
}

// The counterpart of makeNotExist(): a Deleted object returns as an update, a Gone one as an
// insertion, and a Live one is left alone.
void ObjectContext::makeExist(ManagedObject *object)
{
    if (object->mState == ManagedObject::State::Deleted) {
        mDeleted.removeOne(object);
        object->mState = ManagedObject::State::Live;
        // A deletion still waiting to be announced is just withdrawn; one already announced is
        // answered with an insertion.
        if (!mPending.deleted.removeOne(object))
            addUnique(mPending.inserted, object);
        // Listed as updated so that the next save writes its present values and links.
        addUnique(mUpdated, object);
        return;
    }
    if (object->mState != ManagedObject::State::Gone)
        return;
    // Never saved, or deleted and saved: it comes back as a new object.
    if (!object->mID.isTemporaryID()) {
        // After a saved deletion the old permanent ID no longer names a stored row. With a
        // temporary one, save() treats the object like any other insertion and allocates a new
        // key.
        object->mID = temporaryID(object->entityName());
        object->mStore = nullptr;
    }
    object->mState = ManagedObject::State::Live;
    mRegistered.insert(object->mID, object);
    addUnique(mInserted, object);
    if (!mPending.deleted.removeOne(object))
        addUnique(mPending.inserted, object);
}

// Replays one group in either direction for the undo command, then announces the result as a
// single change.
void ObjectContext::applyUndo(const QList<UndoRecord> &records, bool reverse)
{
    std::lock_guard guard(mLock);
    // Keeps record() from collecting the replayed changes as new undo steps.
    mApplyingUndo = true;
    auto apply = [&](const UndoRecord &r) {
        ManagedObject *o = r.object;
        switch (r.kind) {
        case UndoRecord::Insert:
            reverse ? makeNotExist(o) : makeExist(o);
            break;
        case UndoRecord::Delete:
            reverse ? makeExist(o) : makeNotExist(o);
            break;
        case UndoRecord::Attribute:
            o->rawSetAttribute(r.key, reverse ? r.oldValue : r.newValue);
            break;
        case UndoRecord::ToOne:
            o->rawSetToOne(r.key, reverse ? r.oldTarget : r.newTarget);
            break;
        case UndoRecord::Add:
            // Add and Remove both carry the affected member in newTarget, and each is the other's
            // inverse.
            reverse ? o->rawRemove(r.key, r.newTarget) : o->rawAdd(r.key, r.newTarget);
            break;
        case UndoRecord::Remove:
            reverse ? o->rawAdd(r.key, r.newTarget) : o->rawRemove(r.key, r.newTarget);
            break;
        }
    };
    // Undo must run last to first. If a value went from 1 to 2 and then to 3, going backwards
    // restores 2 and then 1; going forwards would end at 2.
    if (reverse)
        for (auto it = records.crbegin(); it != records.crend(); ++it)
            apply(*it);
    else
        for (const auto &r : records)
            apply(r);
    mApplyingUndo = false;
    processPendingChanges();
}

void ObjectContext::processPendingChanges()
{
    if (!mUndoRecords.isEmpty()) {
        // The list is emptied before the push, so the next group starts clean. Without a stack the
        // records are dropped here.
        auto records = std::exchange(mUndoRecords, {});
        if (mUndoStack && !mApplyingUndo)
            mUndoStack->push(new ContextUndoCommand(this, std::move(records)));
    }
    if (mPending.isEmpty())
        return;
    // Emptied before the signal, so changes made by a connected slot gather for the next
    // announcement instead of altering this one.
    const ChangeSet changes = std::exchange(mPending, {});
    emit objectsDidChange(changes);
}

void ObjectContext::undo()
{
    // Edits not yet grouped become their own step first, so that undo takes back the latest edits
    // and not an older group.
    processPendingChanges();
    if (mUndoStack)
        mUndoStack->undo();
}

void ObjectContext::redo()
{
    // If this pushes a new group, QUndoStack discards the steps that were undone, and there is
    // nothing left to redo.
    processPendingChanges();
    if (mUndoStack)
        mUndoStack->redo();
}

// Replaces all values and links of an object with the stored ones. Links are kept as IDs only, so
// loading one object does not pull in its neighbours, and cycles need no special care.
void ObjectContext::loadStored(ManagedObject *object, const StoredObject &stored)
{
    const EntityDescription *entity = object->mEntity;
    object->mAttributes.clear();
    // Stored names the entity does not define are skipped.
    for (auto it = stored.attributes.cbegin(); it != stored.attributes.cend(); ++it)
        if (const AttributeDescription *a = entity->attribute(it.key()))
            object->mAttributes.insert(it.key(), canonicalAttributeValue(it.value(), a->type));
    object->mToOne.clear();
    object->mToMany.clear();
    object->mUnresolved.clear();
    const QString store = object->mID.storeUUID();
    for (const auto &r : entity->relationships) {
        QList<ObjectID> ids;
        // To-one links are treated as lists of at most one key: a stored 7 gives one entry, while
        // 0 or a missing value gives none.
        const QList<qint64> keys = r.isToMany ? stored.toMany.value(r.name)
                                              : (stored.toOne.value(r.name) > 0
                                                     ? QList<qint64>{stored.toOne.value(r.name)}
                                                     : QList<qint64>{});
        for (qint64 key : keys) {
            const ObjectID id = mCoordinator->objectIDForKey(store, r.destinationEntityName, key);
            if (!id.isNull())
                ids.append(id);
        }
        // Inserted even when the list is empty: storedForm() takes the presence of the entry to
        // mean that the relationship is still unresolved.
        object->mUnresolved.insert(r.name, ids);
    }
    // executeFetchRequest() compares this with the store's version to decide whether to reload.
    object->mLoadedVersion = stored.version;
}

// Builds the object for an ID that is not registered yet; callers check that first, since a second
// object would displace the first in the hash.
ManagedObject *ObjectContext::materialize(const ObjectID &id, const StoredObject &stored)
{
    const EntityDescription *entity = mCoordinator->model().entity(id.entityName());
    if (!entity)
        return nullptr;
    std::unique_ptr<ManagedObject> owned = mCoordinator->model().makeObject(id.entityName());
    ManagedObject *object = owned.get();
    object->mContext = this;
    object->mEntity = entity;
    object->mID = id;
    object->mStore = mCoordinator->persistentStoreForIdentifier(id.storeUUID());
    mOwned.push_back(std::move(owned));
    // Registered before loading and before the hook, so a lookup of the same ID from inside the
    // hook finds this object instead of making another.
    mRegistered.insert(id, object);
    loadStored(object, stored);
    object->awakeFromFetch();
    return object;
}

ManagedObject *ObjectContext::objectWithID(const ObjectID &id)
{
    if (ManagedObject *object = mRegistered.value(id))
        return object;
    // A temporary ID is known only to the registry, so the coordinator is not asked.
    if (id.isNull() || id.isTemporaryID())
        return nullptr;
    const auto stored = mCoordinator->storedObject(id);
    return stored ? materialize(id, *stored) : nullptr;
}

// Merges stored rows with the unsaved state here: stored objects come first, then matching
// insertions, followed by filter, sort and limit in that order.
Result<QList<ManagedObject *>> ObjectContext::executeFetchRequest(const FetchRequest &request)
{
    using R = Result<QList<ManagedObject *>>;
    std::lock_guard guard(mLock);
    const ObjectModel &model = mCoordinator->model();
    if (!model.entity(request.entityName()))
        return R::failure(ObjectStoreValidationError,
                          QStringLiteral("There is no entity \"%1\".").arg(request.entityName()));
    const QStringList entities = request.includesSubentities() ? model.entityAndSubentityNames(request.entityName())
                                                               : QStringList{request.entityName()};
    QList<ManagedObject *> candidates;
    for (const auto &[id, stored] : mCoordinator->storedObjects(entities, request.affectedStores())) {
        ManagedObject *object = mRegistered.value(id);
        if (!object) {
            // An object with unsaved changes keeps them even if its row is newer. An unchanged one
            // loaded at version 3 is reloaded when the row is at 5.
            object = materialize(id, stored);
        } else if (!object->hasChanges() && object->mLoadedVersion != stored.version) {
            // Another context saved it since we read it.
            loadStored(object, stored);
        }
        // Leaves out objects deleted here whose rows are still in the store.
        if (object && object->mState == ManagedObject::State::Live)
            candidates.append(object);
    }
    const QList<PersistentStore *> stores = mCoordinator->persistentStores();
    for (ManagedObject *object : std::as_const(mInserted)) {
        if (!entities.contains(object->entityName()))
            continue;
        // Uses the same default as save(), so an unassigned insertion is found under the store it
        // would be written to.
        PersistentStore *store = object->mStore ? object->mStore : stores.value(0);
        if (!request.affectedStores().isEmpty() && !request.affectedStores().contains(store))
            continue;
        candidates.append(object);
    }
    QList<ManagedObject *> results;
    // Evaluated on the objects and not on the rows, so unsaved values take part in the match.
    for (ManagedObject *object : std::as_const(candidates))
        if (!request.predicate() || request.predicate()->evaluate(QVariant::fromValue(object)))
            results.append(object);
    if (!request.sortDescriptors().isEmpty()) {
        // Stable, so objects that compare equal keep the order in which they were gathered.
        std::stable_sort(results.begin(), results.end(), [&](ManagedObject *a, ManagedObject *b) {
            return SortDescriptor::compareObjects(a, b, request.sortDescriptors()) < 0;
        });
    }
    // Cut last, so a limit of 5 on 8 matches gives the first 5 in sort order. Zero or less means
    // no limit.
    if (request.fetchLimit() > 0 && results.size() > request.fetchLimit())
        results.resize(request.fetchLimit());
    return results;
}

// Turns an object into the form a store keeps, with links as keys. It must run after save() has
// given out permanent IDs, or links to new objects would be left out.
StoredObject ObjectContext::storedForm(const ManagedObject *object) const
{
    StoredObject stored;
    stored.entityName = object->entityName();
    for (auto it = object->mAttributes.cbegin(); it != object->mAttributes.cend(); ++it)
        if (it.value().isValid())
            stored.attributes.insert(it.key(), it.value());
    const QString store = object->mID.storeUUID();
    // Returns 0 for a link that cannot be stored: no target, a temporary ID, a target in another
    // store, or one that is not Live. Callers skip zeros.
    auto keyOf = [&](const ManagedObject *target) -> qint64 {
        if (!target || target->mID.isTemporaryID() || target->mID.storeUUID() != store ||
            target->mState != ManagedObject::State::Live)
            return 0;
        return target->mID.key();
    };
    for (const auto &r : object->mEntity->relationships) {
        auto unresolved = object->mUnresolved.constFind(r.name);
        // A relationship nobody has resolved is written back from its IDs, without loading the
        // targets.
        if (unresolved != object->mUnresolved.constEnd()) {
            QList<qint64> keys;
            for (const ObjectID &id : *unresolved)
                if (id.storeUUID() == store)
                    keys.append(id.key());
            if (r.isToMany)
                stored.toMany.insert(r.name, keys);
            else if (!keys.isEmpty())
                stored.toOne.insert(r.name, keys.first());
            continue;
        }
        if (r.isToMany) {
            QList<qint64> keys;
            for (const ManagedObject *member : object->mToMany.value(r.name))
                if (const qint64 key = keyOf(member))
                    keys.append(key);
            // A to-many is written even when empty, while an empty to-one is omitted, which
            // loadStored() reads as no link.
            stored.toMany.insert(r.name, keys);
        } else if (const qint64 key = keyOf(object->mToOne.value(r.name))) {
            stored.toOne.insert(r.name, key);
        }
    }
    return stored;
}

Result<bool> ObjectContext::save()
{
    using R = Result<bool>;
    std::lock_guard guard(mLock);
    processPendingChanges();
    if (!hasChanges())
        return true;

    // Checked before any ID is changed, so a refusal leaves nothing to restore.
    for (ManagedObject *object : std::as_const(mDeleted)) {
        for (const auto &r : object->mEntity->relationships) {
            if (r.deleteRule != DeleteRule::Deny)
                continue;
            const QList<ManagedObject *> targets =
                r.isToMany ? object->toMany(r.name) : QList<ManagedObject *>{object->toOne(r.name)};
            for (ManagedObject *target : targets)
                if (target && target->mState == ManagedObject::State::Live)
                    return R::failure(ObjectStoreValidationError,
                                      QStringLiteral("A %1 cannot be deleted while its \"%2\" are not.")
                                          .arg(object->entityName(), r.name));
        }
    }

    const QList<PersistentStore *> stores = mCoordinator->persistentStores();
    // Maps each renamed object to its former ID, so that both failure paths below can put the
    // registry back.
    QHash<ManagedObject *, ObjectID> temporaryIDs;
    for (ManagedObject *object : std::as_const(mInserted)) {
        PersistentStore *store = object->mStore ? object->mStore : stores.value(0);
        if (!store || !stores.contains(store)) {
            // Earlier objects in the loop may already have permanent IDs; they get their temporary
            // ones back before the failure is returned.
            for (auto it = temporaryIDs.cbegin(); it != temporaryIDs.cend(); ++it) {
                mRegistered.remove(it.key()->mID);
                it.key()->mID = it.value();
                mRegistered.insert(it.value(), it.key());
            }
            return R::failure(ObjectStoreNoStore, QStringLiteral("There is no store to save a %1 in.")
                                                      .arg(object->entityName()));
        }
        object->mStore = store;
        if (!object->mID.isTemporaryID())
            continue;
        // The key is allocated under the root entity's name, while the ID keeps the object's own
        // entity name.
        const QString root = mCoordinator->model().rootEntityName(object->entityName());
        const ObjectID permanent = ObjectID::permanent(store->identifier(), object->entityName(),
                                                       mCoordinator->allocateKey(store, root));
        temporaryIDs.insert(object, object->mID);
        mRegistered.remove(object->mID);
        object->mID = permanent;
        mRegistered.insert(permanent, object);
    }

    StoreCoordinator::SaveRequest request;
    // Finds or adds the entry for a store. The reference points into the list and may be
    // invalidated by a later append, so use it at once.
    auto workFor = [&](PersistentStore *store) -> StoreCoordinator::SaveRequest::StoreWork & {
        for (auto &work : request.stores)
            if (work.store == store)
                return work;
        request.stores.append({store, {}, {}});
        return request.stores.last();
    };
    // All permanent IDs are in place by now, so two new objects that link to each other can both
    // be written with real keys.
    QList<ManagedObject *> written = mInserted;
    written.append(mUpdated);
    for (ManagedObject *object : std::as_const(written))
        if (object->mStore)
            workFor(object->mStore).written.append({object->mID, storedForm(object)});
    for (ManagedObject *object : std::as_const(mDeleted))
        if (object->mStore && !object->mID.isTemporaryID())
            workFor(object->mStore).deleted.append(object->mID);

    auto saved = mCoordinator->save(request);
    if (!saved) {
        // The change lists have not been touched, so restoring the IDs is enough for save() to be
        // tried again.
        for (auto it = temporaryIDs.cbegin(); it != temporaryIDs.cend(); ++it) {
            mRegistered.remove(it.key()->mID);
            it.key()->mID = it.value();
            mRegistered.insert(it.value(), it.key());
        }
        return R::failure(saved.code(), saved.message());
    }

    ChangeSet changes{mInserted, mUpdated, mDeleted};
    for (ManagedObject *object : std::as_const(written))
        object->mLoadedVersion = saved.value();
    for (ManagedObject *object : std::as_const(mDeleted)) {
        mRegistered.remove(object->mID);
        object->mState = ManagedObject::State::Gone;
        object->didTurnIntoFault();
    }
    mInserted.clear();
    mUpdated.clear();
    mDeleted.clear();
    // Sent after the lists are cleared, so a slot sees hasChanges() as false and takes the saved
    // objects from the copy. The lock is still held here.
    emit didSave(changes);
    return true;
}

// Detaches an object without freeing it. It removes an entry from the registry, so callers must
// not be iterating over that hash.
void ObjectContext::forget(ManagedObject *object)
{
    mRegistered.remove(object->mID);
    object->mState = ManagedObject::State::Gone;
    object->didTurnIntoFault();
}

void ObjectContext::rollback()
{
    std::lock_guard guard(mLock);
    // Undo steps describe changes that are about to be thrown away, so the open group and the
    // stack both go.
    mUndoRecords.clear();
    if (mUndoStack)
        mUndoStack->clear();
    const QList<ManagedObject *> inserted = std::exchange(mInserted, {});
    for (ManagedObject *object : inserted)
        forget(object);
    QList<ManagedObject *> changed = std::exchange(mUpdated, {});
    changed.append(std::exchange(mDeleted, {}));
    for (ManagedObject *object : std::as_const(changed)) {
        const auto stored = mCoordinator->storedObject(object->mID);
        // The row no longer exists in the store, so there is nothing to return to.
        if (!stored) {
            forget(object);
            continue;
        }
        // Also brings back objects that were deleted here but not saved.
        object->mState = ManagedObject::State::Live;
        loadStored(object, *stored);
    }
    // Neighbours of what came back may hold links resolved before the rollback.
    for (ManagedObject *object : mRegistered)
        if (const auto stored = mCoordinator->storedObject(object->mID))
            loadStored(object, *stored);
    // Cleared last, so whatever was noted before or during the rollback is not announced.
    mPending = {};
}

void ObjectContext::reset()
{
    std::lock_guard guard(mLock);
    mUndoRecords.clear();
    if (mUndoStack)
        mUndoStack->clear();
    // A copy, because forget() removes entries from the hash.
    const QList<ManagedObject *> all = mRegistered.values();
    for (ManagedObject *object : all)
        forget(object);
    mRegistered.clear();
    mInserted.clear();
    mUpdated.clear();
    mDeleted.clear();
    mPending = {};
}

} // namespace Kx
