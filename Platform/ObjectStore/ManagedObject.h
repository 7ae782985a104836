#pragma once

#include "ObjectID.h"
#include "ObjectModel.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

namespace Kx {

class ObjectContext;
class PersistentStore;

// One object of an object graph, owned by the context it lives in. A
// pointer to it stays valid as long as that context exists, also after the
// object was deleted or the context reset (it then answers isValid() false).
//
// Attribute values are kept in the attribute's own type (integers as int or
// qint64, booleans, doubles, strings, dates, data); a null QVariant is "no
// value". Relationships are read and changed through the relationship calls,
// which keep the inverse side in step. valueForKey() also answers
// relationships, a to-one as a ManagedObject pointer, a to-many as a list of
// them, so predicates and sort descriptors can follow key paths.
//
// Entity classes derive from it and are made by the factory registered in
// the model; they may answer more keys by overriding valueForKey().
class ManagedObject
{
public:
    ManagedObject();
    virtual ~ManagedObject();
    ManagedObject(const ManagedObject &) = delete;
    ManagedObject &operator=(const ManagedObject &) = delete;

    ObjectContext *managedObjectContext() const { return mContext; }
    const EntityDescription &entity() const { return *mEntity; }
    QString entityName() const { return mEntity->name; }
    ObjectID objectID() const { return mID; }
    // The store the object is saved in or assigned to; null before either.
    PersistentStore *persistentStore() const { return mStore; }

    bool isValid() const { return mContext && mState != State::Gone; }
    bool isInserted() const;
    bool isUpdated() const;
    bool isDeleted() const;
    bool hasChanges() const { return isInserted() || isUpdated() || isDeleted(); }

    // Any key: attributes, relationships, and what a subclass adds.
    virtual QVariant valueForKey(const QString &key) const;
    // Attributes and relationships (a pointer or a list of pointers).
    virtual void setValueForKey(const QVariant &value, const QString &key);

    // The stored value of an attribute, without what a subclass adds; the
    // primitive setter records the change like the plain one but announces
    // nothing to the object itself (didChangeValueForKey is not called).
    QVariant primitiveValueForKey(const QString &key) const;
    void setPrimitiveValue(const QVariant &value, const QString &key);

    ManagedObject *toOne(const QString &key) const;
    QList<ManagedObject *> toMany(const QString &key) const;
    void setToOne(const QString &key, ManagedObject *object);
    // Set semantics: adding a member twice, or removing a stranger, does nothing.
    void addToMany(const QString &key, ManagedObject *object);
    void removeFromMany(const QString &key, ManagedObject *object);

    // The plain attribute names of the entity, inherited ones included.
    QStringList attributeNames() const { return mEntity->attributeNames(); }

protected:
    // Hooks for entity classes.
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {}
    // The object was forgotten (deleted and saved, undone insertion, reset).
    virtual void didTurnIntoFault() {}
    // After setValueForKey() and the relationship setters changed `key`.
    virtual void didChangeValueForKey(const QString &) {}

private:
    friend class ObjectContext;
    enum class State { Live, Deleted, Gone };

    // Relationship targets that have not been looked up yet: the object was
    // read from a store and names its neighbours by ID.
    void resolve(const QString &key) const;
    // Changes of one side only; each is recorded in the context for saving
    // and undo. The public setters call them for both sides.
    void rawSetToOne(const QString &key, ManagedObject *object);
    bool rawAdd(const QString &key, ManagedObject *object);
    bool rawRemove(const QString &key, ManagedObject *object);
    void rawSetAttribute(const QString &key, const QVariant &value);
    void unlinkInverse(ManagedObject *target, const RelationshipDescription &r);
    void linkInverse(ManagedObject *target, const RelationshipDescription &r);
    bool accepts(const ManagedObject *target) const;

    ObjectContext *mContext = nullptr;
    const EntityDescription *mEntity = nullptr;
    ObjectID mID;
    PersistentStore *mStore = nullptr;
    State mState = State::Live;
    quint64 mLoadedVersion = 0;
    QHash<QString, QVariant> mAttributes;
    mutable QHash<QString, ManagedObject *> mToOne;
    mutable QHash<QString, QList<ManagedObject *>> mToMany;
    mutable QHash<QString, QList<ObjectID>> mUnresolved;
};

// Coerces a value to an attribute type's own form; a value that does not
// convert becomes null.
QVariant canonicalAttributeValue(const QVariant &value, AttributeType type);

} // namespace Kx

Q_DECLARE_METATYPE(Kx::ManagedObject *)
