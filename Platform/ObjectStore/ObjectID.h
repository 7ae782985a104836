#pragma once

#include <QHashFunctions>
#include <QString>
#include <QUrl>

namespace Kx {

// Names one object of an object graph. An object inserted into a context
// has a temporary ID until its first save; then the ID names its store
// (by the store's uuid), its entity and its key within the store, and its
// URI, "x-coredata://<store uuid>/<Entity>/p<key>", resolves back to it
// through the coordinator.
class ObjectID
{
public:
    ObjectID() = default;
    static ObjectID temporary(const QString &entityName, quint64 serial);
    static ObjectID permanent(const QString &storeUUID, const QString &entityName, qint64 key);

    bool isNull() const { return mEntityName.isEmpty(); }
    bool isTemporaryID() const { return mTemporary; }
    const QString &storeUUID() const { return mStoreUUID; }
    const QString &entityName() const { return mEntityName; }
    // The key within the store; 0 for a temporary ID.
    qint64 key() const { return mKey; }
    quint64 temporarySerial() const { return mTemporary ? quint64(mKey) : 0; }

    QUrl uriRepresentation() const;
    // The parts of a permanent object URI; a null ID for anything else.
    static ObjectID fromURIRepresentation(const QUrl &uri);

    friend bool operator==(const ObjectID &, const ObjectID &) = default;

private:
    QString mStoreUUID;
    QString mEntityName;
    qint64 mKey = 0;
    bool mTemporary = false;
};

inline size_t qHash(const ObjectID &id, size_t seed = 0)
{
    return qHashMulti(seed, id.storeUUID(), id.entityName(), id.key(), id.isTemporaryID());
}

} // namespace Kx
