#pragma once

#include <ManagedObject.h>
#include <Predicate.h>

#include <QMap>
#include <QString>

class KxFileInfo;

namespace Kx {
class ObjectContext;
class PersistentStore;
}

// The base of the note model's entity classes: a uuid given at insertion,
// observed attribute access, the names under which an object travels in a
// sync record, and copying between contexts and stores.
class nightwickManagedObject : public Kx::ManagedObject
{
public:
    // Reads the stored value of an attribute (or a relationship).
    QVariant getForKey(const QString &key) const;
    // Stores it and tells the object a key changed.
    void set(const QVariant &value, const QString &key);

    virtual QString uuidString() const;
    void setUUID(const QString &uuid);

    // Every attribute of the receiver's entity, uuid included, without
    // change announcements.
    void copyAttributesFromObject(const nightwickManagedObject *source);
    void addObjectToToManyRelationshipForKey(Kx::ManagedObject *object, const QString &key);

    // Entity classes make their own copy; the base makes none.
    virtual nightwickManagedObject *copyToContext(Kx::ObjectContext *context, Kx::PersistentStore *store);
    // An object counts as the same in another store when it has the same uuid.
    virtual Kx::Predicate predicateForSimilarObject() const;
    nightwickManagedObject *similarObjectInContext(Kx::ObjectContext *context, Kx::PersistentStore *store) const;
    void copyToManyRelationshipForKey(const QString &key, const nightwickManagedObject *source, bool useExisting);
    void copyToOneRelationshipForKey(const QString &key, const nightwickManagedObject *source, bool useExisting);

    virtual bool canDelete() const { return true; }
    virtual bool canEditTitle() const { return false; }
    virtual bool shouldSync() const { return true; }
    // Sync-record key to the object's key.
    virtual QMap<QString, QString> syncAttributeNames() const;
    virtual QMap<QString, QString> syncRelationshipNames() const { return {}; }

    virtual QString description() const;
    virtual QString longDescription() const { return description(); }
    virtual QString preferredFilename() const;
    // Whether the file was written; the base writes nothing.
    virtual bool writeToFile(const KxFileInfo &) { return false; }

protected:
    void awakeFromInsert() override;
};
