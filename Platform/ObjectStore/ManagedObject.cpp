#include "ManagedObject.h"

#include "ObjectContext.h"
#include "Predicate.h"

#include <QDateTime>


namespace Kx {

QVariant canonicalAttributeValue(const QVariant &value, AttributeType type)
{
    if (!value.isValid() || value.isNull())
        return {};
    auto isNumeric = [&] { return isNumericValue(value); };
    switch (type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
        return isNumeric() ? QVariant(int(value.toLongLong())) : QVariant();
    case AttributeType::Integer64:
        return isNumeric() ? QVariant(qint64(value.toLongLong())) : QVariant();
    case AttributeType::Double:
        return isNumeric() ? QVariant(value.toDouble()) : QVariant();
    case AttributeType::Boolean:
        return isNumeric() ? QVariant(value.toBool()) : QVariant();
    case AttributeType::String:
        return value.typeId() == QMetaType::QString ? value : QVariant();
    case AttributeType::Date: {
        if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid())
            return {};
        // Stores keep milliseconds; so does the object, so a value reads back equal.
        return QDateTime::fromMSecsSinceEpoch(value.toDateTime().toMSecsSinceEpoch(), Qt::UTC);
    }
    case AttributeType::Binary:
        return value.typeId() == QMetaType::QByteArray ? value : QVariant();
    case AttributeType::Undefined:
        return value;
    }
    return {};
}

ManagedObject::ManagedObject() = default;
ManagedObject::~ManagedObject() = default;

bool ManagedObject::isInserted() const
{
    return mContext && mContext->mInserted.contains(const_cast<ManagedObject *>(this));
}

bool ManagedObject::isUpdated() const
{
    return mContext && mContext->mUpdated.contains(const_cast<ManagedObject *>(this));
}

bool ManagedObject::isDeleted() const
{
    return mState == State::Deleted;
}

QVariant ManagedObject::valueForKey(const QString &key) const
{
    if (const RelationshipDescription *r = mEntity->relationship(key)) {
        if (!r->isToMany)
            return QVariant::fromValue(toOne(key));
        QVariantList list;
        for (ManagedObject *member : toMany(key))
            list.append(QVariant::fromValue(member));
        return list;
    }
    return mAttributes.value(key);
}

void ManagedObject::setValueForKey(const QVariant &value, const QString &key)
{
    if (const RelationshipDescription *r = mEntity->relationship(key)) {
        if (!r->isToMany) {
            setToOne(key, value.value<ManagedObject *>());
            return;
        }
        QList<ManagedObject *> wanted;
        for (const QVariant &member : value.toList())
            if (auto *object = member.value<ManagedObject *>())
                wanted.append(object);
        for (ManagedObject *current : toMany(key))
            if (!wanted.contains(current))
                removeFromMany(key, current);
        for (ManagedObject *object : std::as_const(wanted))
            addToMany(key, object);
        return;
    }
    if (!mEntity->attribute(key))
        return;
    setPrimitiveValue(value, key);
    didChangeValueForKey(key);
}

QVariant ManagedObject::primitiveValueForKey(const QString &key) const
{
    return mAttributes.value(key);
}

void ManagedObject::setPrimitiveValue(const QVariant &value, const QString &key)
{
    const AttributeDescription *attribute = mEntity->attribute(key);
    if (!attribute || !isValid())
        return;
    rawSetAttribute(key, canonicalAttributeValue(value, attribute->type));
}

void ManagedObject::resolve(const QString &key) const
{
    auto it = mUnresolved.find(key);
    if (it == mUnresolved.end())
        return;
    const QList<ObjectID> ids = *it;
    mUnresolved.erase(it);
    const RelationshipDescription *r = mEntity->relationship(key);
    if (!r || !mContext)
        return;
    if (!r->isToMany) {
        mToOne.insert(key, ids.isEmpty() ? nullptr : mContext->objectWithID(ids.first()));
        return;
    }
    QList<ManagedObject *> members;
    for (const ObjectID &id : ids)
        if (ManagedObject *member = mContext->objectWithID(id))
            members.append(member);
    mToMany.insert(key, members);
}

ManagedObject *ManagedObject::toOne(const QString &key) const
{
    resolve(key);
    return mToOne.value(key);
}

QList<ManagedObject *> ManagedObject::toMany(const QString &key) const
{
    resolve(key);
    return mToMany.value(key);
}

bool ManagedObject::accepts(const ManagedObject *target) const
{
    return !target || (target->mContext == mContext && target->isValid());
}

void ManagedObject::unlinkInverse(ManagedObject *target, const RelationshipDescription &r)
{
    if (!target || r.inverseName.isEmpty())
        return;
    const RelationshipDescription *inverse = target->mEntity->relationship(r.inverseName);
    if (!inverse)
        return;
    if (inverse->isToMany)
        target->rawRemove(r.inverseName, this);
    else if (target->toOne(r.inverseName) == this)
        target->rawSetToOne(r.inverseName, nullptr);
}

void ManagedObject::linkInverse(ManagedObject *target, const RelationshipDescription &r)
{
    if (!target || r.inverseName.isEmpty())
        return;
    const RelationshipDescription *inverse = target->mEntity->relationship(r.inverseName);
    if (!inverse)
        return;
    if (inverse->isToMany) {
        target->rawAdd(r.inverseName, this);
        return;
    }
    // The target leaves whatever it pointed at through the inverse.
    ManagedObject *previous = target->toOne(r.inverseName);
    if (previous == this)
        return;
    if (previous) {
        if (r.isToMany)
            previous->rawRemove(r.name, target);
        else if (previous->toOne(r.name) == target)
            previous->rawSetToOne(r.name, nullptr);
    }
    target->rawSetToOne(r.inverseName, this);
}

void ManagedObject::setToOne(const QString &key, ManagedObject *object)
{
    const RelationshipDescription *r = mEntity->relationship(key);
    if (!r || r->isToMany || !isValid() || !accepts(object))
        return;
    ManagedObject *old = toOne(key);
    if (old == object)
        return;
    if (old)
        unlinkInverse(old, *r);
    linkInverse(object, *r);
    rawSetToOne(key, object);
    didChangeValueForKey(key);
}

void ManagedObject::addToMany(const QString &key, ManagedObject *object)
{
    const RelationshipDescription *r = mEntity->relationship(key);
    if (!r || !r->isToMany || !object || !isValid() || !accepts(object) || toMany(key).contains(object))
        return;
    linkInverse(object, *r);
    rawAdd(key, object);
    didChangeValueForKey(key);
}

void ManagedObject::removeFromMany(const QString &key, ManagedObject *object)
{
    const RelationshipDescription *r = mEntity->relationship(key);
    if (!r || !r->isToMany || !object || !toMany(key).contains(object))
        return;
    rawRemove(key, object);
    unlinkInverse(object, *r);
    didChangeValueForKey(key);
}

void ManagedObject::rawSetAttribute(const QString &key, const QVariant &value)
{
    const QVariant old = mAttributes.value(key);
    if (old == value && old.metaType() == value.metaType())
        return;
    if (value.isValid())
        mAttributes.insert(key, value);
    else
        mAttributes.remove(key);
    mContext->noteChange(this, {ObjectContext::UndoRecord::Attribute, this, key, old, value});
}

void ManagedObject::rawSetToOne(const QString &key, ManagedObject *object)
{
    ManagedObject *old = toOne(key);
    if (old == object)
        return;
    mToOne.insert(key, object);
    ObjectContext::UndoRecord record{ObjectContext::UndoRecord::ToOne, this, key, {}, {}};
    record.oldTarget = old;
    record.newTarget = object;
    mContext->noteChange(this, record);
}

bool ManagedObject::rawAdd(const QString &key, ManagedObject *object)
{
    resolve(key);
    auto &members = mToMany[key];
    if (members.contains(object))
        return false;
    members.append(object);
    ObjectContext::UndoRecord record{ObjectContext::UndoRecord::Add, this, key, {}, {}};
    record.newTarget = object;
    mContext->noteChange(this, record);
    return true;
}

bool ManagedObject::rawRemove(const QString &key, ManagedObject *object)
{
    resolve(key);
    auto it = mToMany.find(key);
    if (it == mToMany.end() || !it->removeOne(object))
        return false;
    ObjectContext::UndoRecord record{ObjectContext::UndoRecord::Remove, this, key, {}, {}};
    record.newTarget = object;
    mContext->noteChange(this, record);
    return true;
}

} // namespace Kx
