/*
 * Answers questions about one table by walking its attribute and relationship lists in order.
 * Nothing is cached, so a change to an attribute or relationship object shows in the next answer.
 * The lists must hold no null pointers, as the loops use the elements unchecked. The Sync Services
 * settings have no fields of their own: they live in the extended properties inherited from
 * KxObject, and description prints them from there.
 */
#include "KxEntity.h"

#include "Format.h"

namespace {
// Getter and setter share these keys, which also appear as they stand in the described extended
// properties.
const QString kIsSyncServicesEntityKey = QStringLiteral("isSyncServicesEntity");
const QString kIdentityAttributesKey = QStringLiteral("identityAttributes");
} // namespace

std::shared_ptr<KxEntity> KxEntity::entity()
{
    return std::make_shared<KxEntity>();
}

KxAttributePtr KxEntity::attributeWithName(const QString &name) const
{
    // The first match in column order wins, as addAttribute accepts duplicates; no match gives a
    // null pointer. The other look-ups below work the same way.
    for (const KxAttributePtr &a : mAttributes)
        if (a->name() == name)
            return a;
    return {};
}

KxAttributePtr KxEntity::attributeWithFieldName(const QString &fieldName) const
{
    for (const KxAttributePtr &a : mAttributes)
        if (a->fieldName() == fieldName)
            return a;
    return {};
}

KxRelationshipPtr KxEntity::relationshipWithName(const QString &name) const
{
    for (const KxRelationshipPtr &r : mRelationships)
        if (r->name() == name)
            return r;
    return {};
}

KxRelationshipPtr KxEntity::relationshipWithFieldName(const QString &fieldName) const
{
    for (const KxRelationshipPtr &r : mRelationships)
        if (r->fieldName() == fieldName)
            return r;
    return {};
}

QStringList KxEntity::attributeNames() const
{
    QStringList names;
    for (const KxAttributePtr &a : mAttributes)
        names.append(a->name());
    return names;
}

// Keys come in column order, and the pointers are those the entity holds, so changing one changes
// the entity.
QList<KxAttributePtr> KxEntity::primaryKeys() const
{
    QList<KxAttributePtr> keys;
    for (const KxAttributePtr &a : mAttributes)
        if (a->isPrimaryKey())
            keys.append(a);
    return keys;
}

QList<KxRelationshipPtr> KxEntity::relationshipsRequiringJoinTables() const
{
    QList<KxRelationshipPtr> list;
    for (const KxRelationshipPtr &r : mRelationships)
        if (r->requiresJoinTable())
            list.append(r);
    return list;
}

KxValueKind KxEntity::dataTypeForAttributeName(const QString &name) const
{
    // Attributes are tried first, so an attribute hides a relationship of the same name.
    if (const KxAttributePtr a = attributeWithName(name))
        return a->type();
    if (const KxRelationshipPtr r = relationshipWithName(name)) {
        // Ordinality can be 0 to 255, since its setter keeps the low byte. A value such as 2 falls
        // through to None.
        if (r->ordinality() == 0 || r->ordinality() == 1)
            return KxValueKind::String;
    }
    return KxValueKind::None;
}

KxValueKind KxEntity::dataTypeForFieldName(const QString &name) const
{
    if (const KxAttributePtr a = attributeWithName(name))
        return a->type();
    // Here a relationship answers its own kind: a to-many one read from an entity model gives
    // Array, where dataTypeForAttributeName gives String.
    if (const KxRelationshipPtr r = relationshipWithName(name))
        return r->type();
    return KxValueKind::None;
}

QString KxEntity::shortName() const
{
    return mName.section(QLatin1Char('.'), -1);
}

bool KxEntity::isSyncServicesEntity() const
{
    const QVariant flag = objectForKey(kIsSyncServicesEntityKey);
    // The stored type is checked first because toBool would also accept text. A flag that was
    // never set is an invalid value and ends in the default, false.
    switch (flag.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return flag.toBool();
    default:
        return false;
    }
}

void KxEntity::setIsSyncServicesEntity(bool flag)
{
    setObject(flag, kIsSyncServicesEntityKey);
}

QStringList KxEntity::identityAttributes() const
{
    // Names never set come back as an empty list, the same as names set to an empty list.
    return objectForKey(kIdentityAttributesKey).toStringList();
}

void KxEntity::setIdentityAttributes(const QStringList &names)
{
    setObject(names, kIdentityAttributesKey);
}

QString KxEntity::description() const
{
    QString text = mName + QStringLiteral(" Table name = ") + mTableName + QStringLiteral("\n");
    text += QStringLiteral("Attributes:\n");
    for (const KxAttributePtr &a : mAttributes)
        text += QStringLiteral(" ") + a->description();
    text += QStringLiteral("Relationships:\n");
    if (mRelationships.isEmpty())
        text += QStringLiteral(" <none>\n");
    for (const KxRelationshipPtr &r : mRelationships)
        text += QStringLiteral(" ") + r->description();
    text += QStringLiteral("Primary keys:\n");
    const QList<KxAttributePtr> keys = primaryKeys();
    if (keys.isEmpty()) {
        text += QStringLiteral(" <none>\n");
    } else {
        QStringList names;
        for (const KxAttributePtr &a : keys)
            names.append(a->name());
        text += QStringLiteral(" ") + names.join(QLatin1Char(',')) + QStringLiteral("\n");
    }
    // An entity without extended properties gets no trailing section for them.
    if (!extendedProperties().isEmpty())
        text += Kx::describe(extendedProperties());
    return text;
}
