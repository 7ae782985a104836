/*
 * Gives the model's entity classes their shared base: reading and writing by key, a uuid for each
 * new object, and carrying objects into another context or store. The uuid ties the copying
 * together: a relationship copy takes what the source is related to, looks for an object with the
 * same uuid on the receiver's side if reuse is wanted, and otherwise asks for a new copy. What
 * comes back is attached to the receiver under the same key.
 */
#include "nightwickManagedObject.h"

#include "ObjContextLocker.h"

#include <Bundle.h>
#include <FetchRequest.h>
#include <ObjectContext.h>

#include <QUuid>

QVariant nightwickManagedObject::getForKey(const QString &key) const
{
    // Relationships and attributes are read by different calls. Naming the base class skips
    // overrides of valueForKey(), so an override may call getForKey() without recursing.
    if (entity().relationship(key))
        return Kx::ManagedObject::valueForKey(key);
    return primitiveValueForKey(key);
}

void nightwickManagedObject::set(const QVariant &value, const QString &key)
{
    Kx::ManagedObject::setValueForKey(value, key);
}

QString nightwickManagedObject::uuidString() const
{
    return getForKey(QStringLiteral("uuid")).toString();
}

void nightwickManagedObject::setUUID(const QString &uuid)
{
    set(uuid, QStringLiteral("uuid"));
}

void nightwickManagedObject::awakeFromInsert()
{
    // QUuid writes lowercase hex digits, so a start such as 3f2a becomes 3F2A. Similar objects are
    // found by comparing this text for equality, so its form must stay uniform.
    setUUID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

void nightwickManagedObject::copyAttributesFromObject(const nightwickManagedObject *source)
{
    if (!source)
        return;
    // The receiver's own attribute list decides what is copied. As the uuid comes along,
    // similarObjectInContext() can later recognise the copy as the same object.
    for (const QString &name : attributeNames())
        setPrimitiveValue(source->primitiveValueForKey(name), name);
}

void nightwickManagedObject::addObjectToToManyRelationshipForKey(Kx::ManagedObject *object, const QString &key)
{
    addToMany(key, object);
}

nightwickManagedObject *nightwickManagedObject::copyToContext(Kx::ObjectContext *, Kx::PersistentStore *)
{
    return nullptr;
}

Kx::Predicate nightwickManagedObject::predicateForSimilarObject() const
{
    return Kx::Predicate::comparison(Kx::Expression::keyPath(QStringLiteral("uuid")), Kx::Predicate::Operator::Equal,
                                     Kx::Expression::constant(getForKey(QStringLiteral("uuid"))));
}

nightwickManagedObject *nightwickManagedObject::similarObjectInContext(Kx::ObjectContext *context,
                                                                       Kx::PersistentStore *store) const
{
    if (!context)
        return nullptr;
    // Only objects of the same entity can match. Without a store the request is not narrowed, and
    // of several matches the first is taken.
    Kx::FetchRequest request(entityName());
    request.setPredicate(predicateForSimilarObject());
    if (store)
        request.setAffectedStores({store});
    ObjContextLocker locker(context, QStringLiteral("nightwickManagedObject, similarObjectInContext:"));
    auto found = context->executeFetchRequest(request);
    if (!found || found->isEmpty())
        return nullptr;
    return dynamic_cast<nightwickManagedObject *>(found->first());
}

void nightwickManagedObject::copyToManyRelationshipForKey(const QString &key, const nightwickManagedObject *source,
                                                          bool useExisting)
{
    if (!source)
        return;
    const QList<Kx::ManagedObject *> related = source->toMany(key);
    // An empty source changes nothing: members the receiver already has stay, since this method
    // adds and does not replace.
    if (related.isEmpty())
        return;
    // Held across all lookups and copies. similarObjectInContext() locks the same context again,
    // which works because the lock is recursive.
    ObjContextLocker locker(managedObjectContext(), QStringLiteral("nightwickManagedObject, copyToManyRelationship"));
    for (Kx::ManagedObject *member : related) {
        auto *object = dynamic_cast<nightwickManagedObject *>(member);
        if (!object)
            continue;
        // With three members of which one has a match here, reuse attaches that match and asks for
        // two copies; without reuse it asks for three.
        nightwickManagedObject *copy =
            useExisting ? object->similarObjectInContext(managedObjectContext(), persistentStore()) : nullptr;
        if (!copy)
            copy = object->copyToContext(managedObjectContext(), persistentStore());
        // The relationship keeps its inverse in step itself.
        if (copy)
            addToMany(key, copy);
    }
}

void nightwickManagedObject::copyToOneRelationshipForKey(const QString &key, const nightwickManagedObject *source,
                                                         bool useExisting)
{
    if (!source)
        return;
    auto *related = dynamic_cast<nightwickManagedObject *>(source->toOne(key));
    // A source without a target leaves the receiver's present target in place instead of clearing
    // it.
    if (!related)
        return;
    ObjContextLocker locker(managedObjectContext(), QStringLiteral("nightwickManagedObject, copyToOneRelationship"));
    nightwickManagedObject *copy =
        useExisting ? related->similarObjectInContext(managedObjectContext(), persistentStore()) : nullptr;
    if (!copy)
        copy = related->copyToContext(managedObjectContext(), persistentStore());
    if (copy)
        setToOne(key, copy);
}

QMap<QString, QString> nightwickManagedObject::syncAttributeNames() const
{
    return {{QStringLiteral("uuid"), QStringLiteral("uuidString")}};
}

QString nightwickManagedObject::description() const
{
    return QStringLiteral("%1 '%2'").arg(entityName(), uuidString());
}

QString nightwickManagedObject::preferredFilename() const
{
    return Kx::Bundle::mainBundle().localizedString(QStringLiteral("Untitled"));
}
