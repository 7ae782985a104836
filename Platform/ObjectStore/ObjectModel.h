#pragma once

#include "Result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace Kx {

class ManagedObject;

// Type codes of attributes, as stored in model files.
enum class AttributeType {
    Undefined = 0,
    Integer16 = 100,
    Integer32 = 200,
    Integer64 = 300,
    Double = 500,
    Boolean = 800,
    String = 700,
    Date = 900,
    Binary = 1000,
};

enum class DeleteRule { Nullify, Cascade, Deny, NoAction };

struct AttributeDescription {
    QString name;
    AttributeType type = AttributeType::Undefined;
    QVariant defaultValue;
    // The entity that declares the attribute (a parent of the asking entity
    // for inherited ones).
    QString entityName;
};

struct RelationshipDescription {
    QString name;
    QString destinationEntityName;
    QString inverseName;
    bool isToMany = false;
    DeleteRule deleteRule = DeleteRule::Nullify;
    QString entityName;
};

struct EntityDescription {
    QString name;
    QString parentName;
    bool isAbstract = false;
    QList<AttributeDescription> attributes;      // own and inherited, parents' first
    QList<RelationshipDescription> relationships; // own and inherited
    QVariantMap userInfo;

    const AttributeDescription *attribute(const QString &name) const;
    const RelationshipDescription *relationship(const QString &name) const;
    QStringList attributeNames() const;
};

enum ObjectModelError {
    ObjectModelMalformed = 1,
};

// The entities of an object graph, read from a model file: a property list
// dictionary with "entities", an array of dictionaries holding "name",
// optionally "parent", "abstract" (bool), "userInfo" (dictionary),
// "attributes" (array of "name", "type" code, optional "default") and
// "relationships" (array of "name", "destination", optional "inverse",
// "toMany" (bool), "deleteRule": "nullify", "cascade", "deny" or "noAction").
//
// A model also knows which class makes the objects of an entity: a factory
// registered by entity name, inherited by sub-entities that have none.
// Immutable once shared with a coordinator, except for factories, which are
// registered before the first context is made.
class ObjectModel
{
public:
    using ObjectFactory = std::function<std::unique_ptr<ManagedObject>()>;

    static Result<std::shared_ptr<ObjectModel>> fromFile(const QString &path);
    static Result<std::shared_ptr<ObjectModel>> fromPropertyList(const QVariant &plist);

    // Null when there is no such entity.
    const EntityDescription *entity(const QString &name) const;
    QStringList entityNames() const { return mOrder; }
    // The entity itself and every descendant.
    QStringList entityAndSubentityNames(const QString &name) const;
    bool isKindOfEntity(const QString &entityName, const QString &ancestorName) const;
    // The topmost ancestor; objects of a whole tree share one table and key space.
    QString rootEntityName(const QString &name) const;

    void registerClass(const QString &entityName, ObjectFactory factory);
    std::unique_ptr<ManagedObject> makeObject(const QString &entityName) const;

private:
    QHash<QString, EntityDescription> mEntities;
    QStringList mOrder;
    QHash<QString, ObjectFactory> mFactories;
};

} // namespace Kx
