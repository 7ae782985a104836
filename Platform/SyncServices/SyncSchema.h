#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace Kx {

struct SyncRelationship {
    QString name;
    QStringList targets;
    bool toMany = false;
    QString inverse;
    bool cascade = false;  // DeleteRule "cascade"; "nullify" otherwise
    bool required = false; // a to-one whose loss deletes the record
    bool ordered = false;  // to-many whose order counts in comparisons
};

struct SyncEntity {
    QString name;
    QString schemaName;
    QMap<QString, QString> attributes; // name -> type
    QMap<QString, SyncRelationship> relationships;
    QStringList identityProperties;
    QString maintainedListOf; // entity whose records this one's single record lists

    bool declares(const QString &property) const
    {
        return attributes.contains(property) || relationships.contains(property);
    }
    QStringList propertyNames() const { return attributes.keys() + relationships.keys(); }
};

// The registered schemas, entity by entity. Schema files are property lists:
// Name, Entities [{Name, Attributes [{Name, Type}], Relationships [{Name,
// Target, Ordinality, Inverse, DeleteRule, Required, Ordered}],
// IdentityProperties, MaintainedListOf}].
class SyncSchemaSet
{
public:
    // Adds or merges one schema (the union of both). Throws SchemaError on a
    // malformed schema or an attribute declared with two types.
    void add(const QVariantMap &schema);

    const SyncEntity *entity(const QString &name) const;
    const QMap<QString, SyncEntity> &entities() const { return mEntities; }
    const QMap<QString, QVariantMap> &schemas() const { return mSchemas; }

    // The merged form of `schema` with what is registered under its name,
    // or throws SchemaError.
    QVariantMap merged(const QVariantMap &schema) const;

private:
    void rebuild(const QVariantMap &schema);
    QMap<QString, QVariantMap> mSchemas;
    QMap<QString, SyncEntity> mEntities;
};

} // namespace Kx
