#pragma once

#include "ObjectModel.h"
#include "Result.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace Kx {

// One object as a store keeps it. Relationship targets are keys within the
// same store (0 for none), the destination's table given by the model.
struct StoredObject {
    QString entityName;
    QVariantMap attributes;
    QHash<QString, qint64> toOne;
    QHash<QString, QList<qint64>> toMany;
    // Bumped by each save that writes the object, so contexts can tell a
    // stale copy.
    quint64 version = 0;
    friend bool operator==(const StoredObject &a, const StoredObject &b)
    {
        return a.entityName == b.entityName && a.attributes == b.attributes && a.toOne == b.toOne &&
               a.toMany == b.toMany;
    }
};

// A whole store's contents: objects by root entity and key.
struct StoreSnapshot {
    QVariantMap metadata;
    QHash<QString, QMap<qint64, StoredObject>> objects;
};

// What one save changes in a store, by root entity and key.
struct StoreChanges {
    QList<QPair<QString, qint64>> written;   // inserted or updated
    QList<QPair<QString, qint64>> deleted;
    bool metadataChanged = false;
};

enum ObjectStoreError {
    ObjectStoreFileError = 1,
    ObjectStoreCorrupt = 2,
    ObjectStoreValidationError = 3,
    ObjectStoreNoStore = 4,
    ObjectStoreWrongModel = 5,
};

// A place objects are saved: a file of one of the store types, or memory.
// Made and owned by a StoreCoordinator, which serialises every call.
class PersistentStore
{
public:
    enum class Type { SQLite, Xml, Binary, InMemory };

    virtual ~PersistentStore();

    Type type() const { return mType; }
    // The file; empty for an in-memory store.
    QString path() const { return mPath; }
    // Upper-case hexadecimal in groups 8-4-4-4-12; it names the store in object URIs.
    QString identifier() const { return mIdentifier; }

    // "SQLite", "XML", "Binary", "InMemory": the "NSStoreType" metadata value.
    static QString typeName(Type type);

    // The metadata of a store file, read without opening the store.
    static Result<QVariantMap> metadataForStoreFile(Type type, const QString &path);

    static std::unique_ptr<PersistentStore> make(Type type, const QString &path,
                                                  std::shared_ptr<const ObjectModel> model);

protected:
    PersistentStore(Type type, QString path, std::shared_ptr<const ObjectModel> model);

private:
    friend class StoreCoordinator;
    // Opens (creating a missing file) and reads everything. Sets the identifier.
    virtual Result<bool> load(StoreSnapshot &snapshot) = 0;
    // Writes `after`, the whole new state, of which `changes` tells what moved.
    virtual Result<bool> write(const StoreSnapshot &after, const StoreChanges &changes) = 0;

protected:
    Type mType;
    QString mPath;
    QString mIdentifier;
    std::shared_ptr<const ObjectModel> mModel;
};

} // namespace Kx
