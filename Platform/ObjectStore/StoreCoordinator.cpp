/*
 * Keeps a snapshot of contents in memory beside each open store and answers object lookups from
 * it, so reading a stored object touches no file. Opening a store fills the snapshot through the
 * store's load; save builds a changed copy, hands it to the store's write and swaps it in once
 * that succeeds. Lookups first map an entity name to its root entity, since the snapshot files
 * objects by root and then by key. The one mutex is not recursive, so code that holds it must not
 * call a public method that locks it again.
 */
#include "StoreCoordinator.h"

#include <QFileInfo>
#include <QSet>

namespace Kx {

StoreCoordinator::StoreCoordinator(std::shared_ptr<ObjectModel> model) : mModel(std::move(model)) {}

StoreCoordinator::~StoreCoordinator() = default;

// The caller must hold mMutex. The pointer is compared and not followed, so one whose store was
// removed gives null.
StoreCoordinator::Entry *StoreCoordinator::entryFor(const PersistentStore *store) const
{
    for (const auto &entry : mEntries)
        if (entry->store.get() == store)
            return entry.get();
    return nullptr;
}

Result<PersistentStore *> StoreCoordinator::addPersistentStore(PersistentStore::Type type, const QString &path)
{
    using R = Result<PersistentStore *>;
    // Made absolute so that a relative path and the full path of the same file meet in the check
    // below. An in-memory store gets an empty path, which that check passes over, so several can
    // be open at once.
    const QString canonical = type == PersistentStore::Type::InMemory ? QString() : QFileInfo(path).absoluteFilePath();
    if (type != PersistentStore::Type::InMemory && path.isEmpty())
        return R::failure(ObjectStoreFileError, QStringLiteral("A store file needs a path."));
    std::lock_guard lock(mMutex);
    for (const auto &entry : mEntries)
        if (!canonical.isEmpty() && entry->store->path() == canonical)
            return R::failure(ObjectStoreFileError,
                              QStringLiteral("The store \"%1\" is already open.").arg(canonical));
    auto entry = std::make_unique<Entry>();
    entry->store = PersistentStore::make(type, canonical, mModel);
    // The entry joins mEntries after a successful load, so a file that can't be read leaves the
    // coordinator as it was.
    auto loaded = entry->store->load(entry->snapshot);
    if (!loaded)
        return R::failure(loaded.code(), loaded.message());
    // Keys continue from the highest one in the store, over the tables of all root entities
    // together: with keys up to 7 in one table and 3 in another, lastKey becomes 7 and the next
    // key is 8. An empty table is skipped because lastKey() needs at least one element.
    for (auto it = entry->snapshot.objects.cbegin(); it != entry->snapshot.objects.cend(); ++it)
        if (!it->isEmpty())
            entry->lastKey = std::max(entry->lastKey, it->lastKey());
    PersistentStore *store = entry->store.get();
    mEntries.push_back(std::move(entry));
    return store;
}

bool StoreCoordinator::removePersistentStore(PersistentStore *store)
{
    std::lock_guard lock(mMutex);
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
        if ((*it)->store.get() == store) {
            // Erasing destroys the store and its snapshot, so the caller's pointer is dead from
            // here on. The iterator is invalid too, hence the return at once.
            mEntries.erase(it);
            return true;
        }
    }
    return false;
}

QList<PersistentStore *> StoreCoordinator::persistentStores() const
{
    std::lock_guard lock(mMutex);
    QList<PersistentStore *> stores;
    for (const auto &entry : mEntries)
        stores.append(entry->store.get());
    return stores;
}

PersistentStore *StoreCoordinator::persistentStoreForPath(const QString &path) const
{
    if (path.isEmpty())
        return nullptr;
    const QString canonical = QFileInfo(path).absoluteFilePath();
    std::lock_guard lock(mMutex);
    for (const auto &entry : mEntries)
        if (entry->store->path() == canonical)
            return entry->store.get();
    return nullptr;
}

PersistentStore *StoreCoordinator::persistentStoreForIdentifier(const QString &identifier) const
{
    std::lock_guard lock(mMutex);
    // QUrl gives hosts in lower case, so an identifier taken from an object URI may differ from
    // the store's own in case alone.
    for (const auto &entry : mEntries)
        if (entry->store->identifier().compare(identifier, Qt::CaseInsensitive) == 0)
            return entry->store.get();
    return nullptr;
}

QVariantMap StoreCoordinator::metadataForPersistentStore(const PersistentStore *store) const
{
    std::lock_guard lock(mMutex);
    Entry *entry = entryFor(store);
    return entry ? entry->snapshot.metadata : QVariantMap();
}

void StoreCoordinator::setMetadata(const QVariantMap &metadata, PersistentStore *store)
{
    std::lock_guard lock(mMutex);
    Entry *entry = entryFor(store);
    if (!entry)
        return;
    QVariantMap copy = metadata;
    // The identity of a store is not the caller's to change.
    copy.insert(QStringLiteral("NSStoreUUID"), store->identifier());
    copy.insert(QStringLiteral("NSStoreType"), PersistentStore::typeName(store->type()));
    entry->snapshot.metadata = copy;
    entry->metadataDirty = true;
}

Result<QVariantMap> StoreCoordinator::metadataForPersistentStoreOfType(PersistentStore::Type type, const QString &path)
{
    return PersistentStore::metadataForStoreFile(type, path);
}

ObjectID StoreCoordinator::managedObjectIDForURIRepresentation(const QUrl &uri) const
{
    const ObjectID parsed = ObjectID::fromURIRepresentation(uri);
    if (parsed.isNull() || !mModel->entity(parsed.entityName()))
        return {};
    // This call locks mMutex itself, so the lock must not be held here.
    PersistentStore *store = persistentStoreForIdentifier(parsed.storeUUID());
    if (!store)
        return {};
    // Built with the store's own spelling of the identifier, since storedObject and objectIDForKey
    // compare it exactly.
    return ObjectID::permanent(store->identifier(), parsed.entityName(), parsed.key());
}

std::optional<StoredObject> StoreCoordinator::storedObject(const ObjectID &id) const
{
    if (id.isNull() || id.isTemporaryID())
        return std::nullopt;
    std::lock_guard lock(mMutex);
    for (const auto &entry : mEntries) {
        if (entry->store->identifier() != id.storeUUID())
            continue;
        const auto table = entry->snapshot.objects.constFind(mModel->rootEntityName(id.entityName()));
        if (table == entry->snapshot.objects.constEnd())
            return std::nullopt;
        const auto object = table->constFind(id.key());
        // Entities of one tree share a table, so the key may belong to another of them: an ID that
        // says Folder but has the key of a Note finds an object here and still gives nothing.
        if (object == table->constEnd() || object->entityName != id.entityName())
            return std::nullopt;
        return *object;
    }
    return std::nullopt;
}

QList<QPair<ObjectID, StoredObject>> StoreCoordinator::storedObjects(const QStringList &entityNames,
                                                                    const QList<PersistentStore *> &stores) const
{
    QList<QPair<ObjectID, StoredObject>> found;
    // A set, so that two entities under one root have their table scanned once and their objects
    // listed once.
    QSet<QString> roots;
    for (const QString &name : entityNames)
        roots.insert(mModel->rootEntityName(name));
    std::lock_guard lock(mMutex);
    for (const auto &entry : mEntries) {
        // An empty list means every open store, not none.
        if (!stores.isEmpty() && !stores.contains(entry->store.get()))
            continue;
        for (const QString &root : std::as_const(roots)) {
            const auto table = entry->snapshot.objects.constFind(root);
            if (table == entry->snapshot.objects.constEnd())
                continue;
            // Names match exactly and subentities are not added, so the caller has to list them.
            // Objects of one table come in key order, but the order of the tables is that of the
            // set and unspecified.
            for (auto it = table->cbegin(); it != table->cend(); ++it)
                if (entityNames.contains(it->entityName))
                    found.append({ObjectID::permanent(entry->store->identifier(), it->entityName, it.key()), *it});
        }
    }
    return found;
}

ObjectID StoreCoordinator::objectIDForKey(const QString &storeIdentifier, const QString &entityName, qint64 key) const
{
    std::lock_guard lock(mMutex);
    for (const auto &entry : mEntries) {
        if (entry->store->identifier() != storeIdentifier)
            continue;
        const auto table = entry->snapshot.objects.constFind(mModel->rootEntityName(entityName));
        if (table == entry->snapshot.objects.constEnd())
            return {};
        const auto object = table->constFind(key);
        if (object == table->constEnd())
            return {};
        return ObjectID::permanent(storeIdentifier, object->entityName, key);
    }
    return {};
}

qint64 StoreCoordinator::allocateKey(PersistentStore *store, const QString &)
{
    std::lock_guard lock(mMutex);
    Entry *entry = entryFor(store);
    // Raised before it is returned, so an empty store starts at 1 and 0 is left to mean that the
    // store is not open.
    return entry ? ++entry->lastKey : 0;
}

Result<quint64> StoreCoordinator::save(const SaveRequest &request)
{
    std::lock_guard lock(mMutex);
    ++mVersion;
    QList<Entry *> touched;
    for (const auto &work : request.stores) {
        Entry *entry = entryFor(work.store);
        if (!entry)
            return Result<quint64>::failure(ObjectStoreNoStore,
                                            QStringLiteral("An object's store is no longer open."));
        // A copy, so that when the write fails the return below leaves the snapshot and the dirty
        // flag as they were, and lookups go on answering with the committed contents.
        StoreSnapshot after = entry->snapshot;
        StoreChanges changes;
        for (const ObjectID &id : work.deleted) {
            const QString root = mModel->rootEntityName(id.entityName());
            after.objects[root].remove(id.key());
            changes.deleted.append({root, id.key()});
        }
        for (const auto &[id, object] : work.written) {
            const QString root = mModel->rootEntityName(id.entityName());
            StoredObject stored = object;
            stored.version = mVersion;
            after.objects[root].insert(id.key(), stored);
            changes.written.append({root, id.key()});
        }
        // Changed metadata goes out in the same write as the objects, and the loop at the end then
        // passes this store over.
        changes.metadataChanged = entry->metadataDirty;
        auto written = entry->store->write(after, changes);
        if (!written)
            return Result<quint64>::failure(written.code(), written.message());
        entry->snapshot = std::move(after);
        entry->metadataDirty = false;
        touched.append(entry);
    }
    // Metadata set on stores this save did not otherwise touch goes out too.
    for (const auto &entry : mEntries) {
        if (!entry->metadataDirty || touched.contains(entry.get()))
            continue;
        StoreChanges changes;
        changes.metadataChanged = true;
        auto written = entry->store->write(entry->snapshot, changes);
        if (!written)
            return Result<quint64>::failure(written.code(), written.message());
        entry->metadataDirty = false;
    }
    return mVersion;
}

} // namespace Kx
