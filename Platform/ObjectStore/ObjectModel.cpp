/*
 * Turns a model property list into a checked set of entities, then answers questions about the
 * entity tree. Loading runs in three passes: read each entity's own properties, merge every
 * ancestor chain into the entity, then check the relationships, which needs the merged lists
 * because an inverse may be inherited. The first problem found ends the load with a failure, so a
 * model is handed out whole or not at all. Later queries climb from an entity through its parent
 * names, and the search for a factory takes the same path.
 */
#include "ObjectModel.h"

#include "ManagedObject.h"
#include "PropertyList.h"

namespace Kx {

namespace {

// The cast accepts any int, so the switch is what keeps unlisted codes out of a model: 300 passes,
// 400 does not. A new enumerator has to be listed here too, or files that use it are refused.
bool isKnownType(int code)
{
    switch (AttributeType(code)) {
    case AttributeType::Undefined:
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
    case AttributeType::Double:
    case AttributeType::Boolean:
    case AttributeType::String:
    case AttributeType::Date:
    case AttributeType::Binary:
        return true;
    }
    return false;
}

// A missing key arrives as an empty string and means nullify. Matching is case-sensitive, so
// "Cascade" gives nullopt and the caller rejects the whole model.
std::optional<DeleteRule> deleteRuleFromString(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String("nullify"))
        return DeleteRule::Nullify;
    if (text == QLatin1String("cascade"))
        return DeleteRule::Cascade;
    if (text == QLatin1String("deny"))
        return DeleteRule::Deny;
    if (text == QLatin1String("noAction"))
        return DeleteRule::NoAction;
    return std::nullopt;
}

// Allows ASCII letters, digits and underscores, with no digit in front: "p_1" passes, "1p" and "é"
// fail. isLetter() alone would admit "é"; the limit of 127 in the loop, which also covers the
// first character, turns it down.
bool isIdentifier(const QString &name)
{
    if (name.isEmpty() || !(name[0].isLetter() || name[0] == u'_'))
        return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'_') || c.unicode() > 127)
            return false;
    return true;
}

using ModelResult = Result<std::shared_ptr<ObjectModel>>;

ModelResult malformed(const QString &why)
{
    return ModelResult::failure(ObjectModelMalformed, why);
}

} // namespace

// The pointer leads into this description's own list and holds only while that list is unchanged.
// Null means absent, which the flattening pass uses to find duplicates.
const AttributeDescription *EntityDescription::attribute(const QString &name) const
{
    for (const auto &a : attributes)
        if (a.name == name)
            return &a;
    return nullptr;
}

const RelationshipDescription *EntityDescription::relationship(const QString &name) const
{
    for (const auto &r : relationships)
        if (r.name == name)
            return &r;
    return nullptr;
}

QStringList EntityDescription::attributeNames() const
{
    QStringList names;
    for (const auto &a : attributes)
        names.append(a.name);
    return names;
}

// A file that can't be read and a file with bad contents both fail with ObjectModelMalformed; the
// reader's message is kept inside the text.
Result<std::shared_ptr<ObjectModel>> ObjectModel::fromFile(const QString &path)
{
    auto plist = readPropertyListFile(path);
    if (!plist)
        return malformed(QStringLiteral("The model file \"%1\" could not be read: %2").arg(path, plist.message()));
    return fromPropertyList(plist.value());
}

Result<std::shared_ptr<ObjectModel>> ObjectModel::fromPropertyList(const QVariant &plist)
{
    if (plist.typeId() != QMetaType::QVariantMap)
        return malformed(QStringLiteral("The model is not a dictionary."));
    auto model = std::make_shared<ObjectModel>();
    // Holds the entities as declared. It must stay untouched while chains are merged, so that each
    // level adds just its own properties and the order of the entities makes no difference.
    QHash<QString, EntityDescription> own;
    for (const QVariant &entry : plist.toMap().value(QStringLiteral("entities")).toList()) {
        const QVariantMap e = entry.toMap();
        EntityDescription entity;
        entity.name = e.value(QStringLiteral("name")).toString();
        if (!isIdentifier(entity.name) || own.contains(entity.name))
            return malformed(QStringLiteral("Entity name \"%1\" is empty, invalid or repeated.").arg(entity.name));
        entity.parentName = e.value(QStringLiteral("parent")).toString();
        entity.isAbstract = e.value(QStringLiteral("abstract")).toBool();
        entity.userInfo = e.value(QStringLiteral("userInfo")).toMap();
        for (const QVariant &av : e.value(QStringLiteral("attributes")).toList()) {
            const QVariantMap a = av.toMap();
            AttributeDescription attribute;
            attribute.name = a.value(QStringLiteral("name")).toString();
            // A missing type reads as 0, which is Undefined and accepted.
            const int code = a.value(QStringLiteral("type")).toInt();
            if (!isIdentifier(attribute.name) || !isKnownType(code))
                return malformed(QStringLiteral("Attribute \"%1\" of \"%2\" has an invalid name or type.")
                                     .arg(attribute.name, entity.name));
            attribute.type = AttributeType(code);
            attribute.defaultValue = a.value(QStringLiteral("default"));
            attribute.entityName = entity.name;
            entity.attributes.append(attribute);
        }
        for (const QVariant &rv : e.value(QStringLiteral("relationships")).toList()) {
            const QVariantMap r = rv.toMap();
            RelationshipDescription relationship;
            relationship.name = r.value(QStringLiteral("name")).toString();
            relationship.destinationEntityName = r.value(QStringLiteral("destination")).toString();
            relationship.inverseName = r.value(QStringLiteral("inverse")).toString();
            relationship.isToMany = r.value(QStringLiteral("toMany")).toBool();
            relationship.entityName = entity.name;
            const auto rule = deleteRuleFromString(r.value(QStringLiteral("deleteRule")).toString());
            if (!isIdentifier(relationship.name) || !rule)
                return malformed(QStringLiteral("Relationship \"%1\" of \"%2\" has an invalid name or delete rule.")
                                     .arg(relationship.name, entity.name));
            relationship.deleteRule = *rule;
            entity.relationships.append(relationship);
        }
        // The hashes have no stable order; mOrder keeps that of the file for entityNames() and
        // entityAndSubentityNames().
        model->mOrder.append(entity.name);
        own.insert(entity.name, entity);
    }

    // Flatten inheritance: each entity lists its ancestors' properties first.
    for (const QString &name : std::as_const(model->mOrder)) {
        QList<const EntityDescription *> chain;
        QString cursor = name;
        // Parent names are resolved only now, when all entities are known, so a child may stand
        // before its parent in the file.
        while (!cursor.isEmpty()) {
            auto it = own.constFind(cursor);
            if (it == own.constEnd())
                return malformed(QStringLiteral("Entity \"%1\" names the missing parent \"%2\".").arg(name, cursor));
            // A chain without a loop holds at most own.size() entities, so one more proves a loop.
            // For a lone entity A with parent A, the chain reaches 2 entries, 2 > 1, and loading
            // stops.
            if (chain.size() > own.size())
                return malformed(QStringLiteral("Entity \"%1\" inherits from itself.").arg(name));
            // Prepending puts the root first. The pointers into the hash hold because nothing is
            // inserted into it during this pass.
            chain.prepend(&*it);
            cursor = it->parentName;
        }
        EntityDescription entity = own.value(name);
        // The copy keeps the name, parent, flag and userInfo, but its lists must go: the entity is
        // itself the last level of the chain, and its own properties would otherwise count as
        // declared twice.
        entity.attributes.clear();
        entity.relationships.clear();
        for (const EntityDescription *level : chain) {
            for (const auto &a : level->attributes) {
                // Attributes and relationships share one set of names along the chain, so a child
                // can't redeclare an inherited property, not even as the other sort.
                if (entity.attribute(a.name) || entity.relationship(a.name))
                    return malformed(QStringLiteral("Property \"%1\" of \"%2\" is declared twice.").arg(a.name, name));
                entity.attributes.append(a);
            }
            for (const auto &r : level->relationships) {
                if (entity.attribute(r.name) || entity.relationship(r.name))
                    return malformed(QStringLiteral("Property \"%1\" of \"%2\" is declared twice.").arg(r.name, name));
                entity.relationships.append(r);
            }
        }
        model->mEntities.insert(name, entity);
    }

    // Destinations and inverses must exist and point back.
    for (const auto &entity : std::as_const(model->mEntities)) {
        for (const auto &r : entity.relationships) {
            // An empty destination finds no entity either, so the key is required in effect.
            const EntityDescription *destination = model->entity(r.destinationEntityName);
            if (!destination)
                return malformed(QStringLiteral("Relationship \"%1\" of \"%2\" has no destination entity.")
                                     .arg(r.name, entity.name));
            if (r.inverseName.isEmpty())
                continue;
            // The search covers inherited relationships of the destination. The naming must be
            // mutual: if "boss" gives "staff" as its inverse, "staff" has to give "boss".
            const RelationshipDescription *inverse = destination->relationship(r.inverseName);
            if (!inverse || inverse->inverseName != r.name)
                return malformed(QStringLiteral("Relationship \"%1\" of \"%2\" has no matching inverse.")
                                     .arg(r.name, entity.name));
        }
    }
    return model;
}

// The map is filled only during loading, so the pointer holds as long as the model lives.
const EntityDescription *ObjectModel::entity(const QString &name) const
{
    auto it = mEntities.constFind(name);
    return it == mEntities.constEnd() ? nullptr : &*it;
}

// Tests each entity by climbing from it, as no list of children is kept. The result is in file
// order, and empty for an unknown name.
QStringList ObjectModel::entityAndSubentityNames(const QString &name) const
{
    QStringList names;
    for (const QString &candidate : mOrder)
        if (isKindOfEntity(candidate, name))
            names.append(candidate);
    return names;
}

// The names are compared before the entity is looked up, so a non-empty name is a kind of itself
// even if the model doesn't know it. The guard limits the climb to mOrder.size() + 1 steps.
bool ObjectModel::isKindOfEntity(const QString &entityName, const QString &ancestorName) const
{
    QString cursor = entityName;
    for (int guard = 0; !cursor.isEmpty() && guard <= mOrder.size(); ++guard) {
        if (cursor == ancestorName)
            return true;
        const EntityDescription *e = entity(cursor);
        cursor = e ? e->parentName : QString();
    }
    return false;
}

// An unknown name comes back unchanged, so the caller can't tell it from a root.
QString ObjectModel::rootEntityName(const QString &name) const
{
    QString cursor = name;
    for (int guard = 0; guard <= mOrder.size(); ++guard) {
        const EntityDescription *e = entity(cursor);
        if (!e || e->parentName.isEmpty())
            return cursor;
        cursor = e->parentName;
    }
    return cursor;
}

// A second registration under the same name replaces the first.
void ObjectModel::registerClass(const QString &entityName, ObjectFactory factory)
{
    mFactories.insert(entityName, std::move(factory));
}

// The nearest factory on the way up wins. If C descends from B and B from A, with factories for A
// and C, then B gets A's and C its own. With none up to the root, the object is a plain
// ManagedObject.
std::unique_ptr<ManagedObject> ObjectModel::makeObject(const QString &entityName) const
{
    QString cursor = entityName;
    for (int guard = 0; !cursor.isEmpty() && guard <= mOrder.size(); ++guard) {
        auto it = mFactories.constFind(cursor);
        if (it != mFactories.constEnd())
            return (*it)();
        const EntityDescription *e = entity(cursor);
        cursor = e ? e->parentName : QString();
    }
    return std::make_unique<ManagedObject>();
}

} // namespace Kx
