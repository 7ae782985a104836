#pragma once

#include "ObjectID.h"
#include "ObjectModel.h"
#include "PersistentStore.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

namespace Kx {

// The stores of one model, shared by the contexts made on it, on any thread:
// every call is serialised by the coordinator's own lock. Keeps each store's
// committed contents, which contexts read their objects from and their saves
// write to.
class StoreCoordinator
{
public:
    explicit StoreCoordinator(std::shared_ptr<ObjectModel> model);
    ~StoreCoordinator();
    StoreCoordinator(const StoreCoordinator &) = delete;
    StoreCoordinator &operator=(const StoreCoordinator &) = delete;

    const ObjectModel &model() const { return *mModel; }
    std::shared_ptr<const ObjectModel> sharedModel() const { return mModel; }

    // Opens a store file (created when missing) or, for InMemory, a new
    // store; `path` is ignored for InMemory. The store is owned by the
    // coordinator and valid until removed.
    [[nodiscard]] Result<PersistentStore *> addPersistentStore(PersistentStore::Type type, const QString &path);
    bool removePersistentStore(PersistentStore *store);
    QList<PersistentStore *> persistentStores() const;
    PersistentStore *persistentStoreForPath(const QString &path) const;
    PersistentStore *persistentStoreForIdentifier(const QString &identifier) const;

    QVariantMap metadataForPersistentStore(const PersistentStore *store) const;
    // Reaches the file with the next save of any context on this coordinator.
    void setMetadata(const QVariantMap &metadata, PersistentStore *store);
    static Result<QVariantMap> metadataForPersistentStoreOfType(PersistentStore::Type type, const QString &path);

    // The ID an object URI names, when its store is open here and its entity
    // is in the model; a null ID otherwise. The object need not exist.
    ObjectID managedObjectIDForURIRepresentation(const QUrl &uri) const;

    // For contexts.
    struct SaveRequest {
        struct StoreWork {
            PersistentStore *store = nullptr;
            QList<QPair<ObjectID, StoredObject>> written;
            QList<ObjectID> deleted;
        };
        QList<StoreWork> stores;
    };
    std::optional<StoredObject> storedObject(const ObjectID &id) const;
    QList<QPair<ObjectID, StoredObject>> storedObjects(const QStringList &entityNames,
                                                       const QList<PersistentStore *> &stores) const;
    qint64 allocateKey(PersistentStore *store, const QString &entityName);
    // Answers the version the written objects now carry.
    [[nodiscard]] Result<quint64> save(const SaveRequest &request);
    // The ID of the object under `key` in the tree of `entityName`, with its
    // own entity; a null ID when there is none.
    ObjectID objectIDForKey(const QString &storeIdentifier, const QString &entityName, qint64 key) const;

private:
    struct Entry {
        std::unique_ptr<PersistentStore> store;
        StoreSnapshot snapshot;
        qint64 lastKey = 0;
        bool metadataDirty = false;
    };
    Entry *entryFor(const PersistentStore *store) const;

    std::shared_ptr<ObjectModel> mModel;
    mutable std::mutex mMutex;
    std::vector<std::unique_ptr<Entry>> mEntries;
    quint64 mVersion = 0;
};

} // namespace Kx
