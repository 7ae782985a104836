/*
 * Checks schema property lists, merges them by name and flattens the result into one SyncEntity
 * per entity name. add() is the way in: merged() validates and unites the new schema with the
 * stored one, add() compares it with entities owned by other schemas, and only then are the raw
 * map and the flattened entities changed. A refusal is thrown as a SchemaError before either map
 * is touched, so the set stays as it was.
 */
#include "SyncSchema.h"

#include "ISyncConstants.h"
#include "ISyncException.h"

#include <QVariantList>

namespace Kx {

namespace {

QString str(const QVariantMap &m, const char *key)
{
    return m.value(QLatin1String(key)).toString();
}

QVariantList list(const QVariantMap &m, const char *key)
{
    return m.value(QLatin1String(key)).toList();
}

[[noreturn]] void fail(const QString &reason)
{
    throw ISyncException(SchemaError, reason);
}

void checkSchema(const QVariantMap &schema)
{
    if (str(schema, "Name").isEmpty())
        fail(QStringLiteral("schema without a Name"));
    for (const QVariant &e : list(schema, "Entities")) {
        const QVariantMap entity = e.toMap();
        if (str(entity, "Name").isEmpty())
            fail(QStringLiteral("entity without a Name in schema %1").arg(str(schema, "Name")));
        for (const QVariant &a : list(entity, "Attributes"))
            if (str(a.toMap(), "Name").isEmpty())
                fail(QStringLiteral("attribute without a Name in %1").arg(str(entity, "Name")));
        for (const QVariant &r : list(entity, "Relationships"))
            if (str(r.toMap(), "Name").isEmpty())
                fail(QStringLiteral("relationship without a Name in %1").arg(str(entity, "Name")));
    }
}

// Keeps the old items in place and appends the added ones whose Name is new; where both have a
// Name, the old definition stays. With `typed`, the two must also agree on Type, and a missing
// Type counts as an empty string. For example, old [a, b] and added [b, c] give [a, b, c], with b
// as it was in old.
QVariantList mergeNamed(const QVariantList &old, const QVariantList &added, const QString &entity, bool typed)
{
    QVariantList out = old;
    for (const QVariant &a : added) {
        const QVariantMap am = a.toMap();
        bool found = false;
        for (const QVariant &o : old) {
            const QVariantMap om = o.toMap();
            if (str(om, "Name") != str(am, "Name"))
                continue;
            found = true;
            if (typed && str(om, "Type") != str(am, "Type"))
                fail(QStringLiteral("%1.%2 declared as %3 and as %4")
                         .arg(entity, str(am, "Name"), str(om, "Type"), str(am, "Type")));
        }
        if (!found)
            out << a;
    }
    return out;
}

} // namespace

QVariantMap SyncSchemaSet::merged(const QVariantMap &schema) const
{
    checkSchema(schema);
    const QString name = str(schema, "Name");
    auto existing = mSchemas.find(name);
    // The first schema under a name has nothing to be united with and is taken as it stands.
    if (existing == mSchemas.end())
        return schema;
    QVariantMap out = *existing;
    QVariantList entities = list(out, "Entities");
    for (const QVariant &e : list(schema, "Entities")) {
        const QVariantMap em = e.toMap();
        bool found = false;
        for (QVariant &o : entities) {
            QVariantMap om = o.toMap();
            if (str(om, "Name") != str(em, "Name"))
                continue;
            found = true;
            om.insert(QStringLiteral("Attributes"),
                      mergeNamed(list(om, "Attributes"), list(em, "Attributes"), str(em, "Name"), true));
            om.insert(QStringLiteral("Relationships"),
                      mergeNamed(list(om, "Relationships"), list(em, "Relationships"), str(em, "Name"), false));
            // These keys are filled in only where the stored entity lacks them, so the schema
            // registered first decides their value.
            for (const char *key : {"IdentityProperties", "MaintainedListOf", "Comment"})
                if (!om.contains(QLatin1String(key)) && em.contains(QLatin1String(key)))
                    om.insert(QLatin1String(key), em.value(QLatin1String(key)));
            // om is a copy, so the merged entity has to be written back into the list.
            o = om;
        }
        if (!found)
            entities << e;
    }
    out.insert(QStringLiteral("Entities"), entities);
    return out;
}

void SyncSchemaSet::add(const QVariantMap &schema)
{
    const QVariantMap m = merged(schema);
    // An entity of another schema with a clashing attribute type is refused too.
    for (const QVariant &e : list(m, "Entities")) {
        const QVariantMap em = e.toMap();
        const SyncEntity *known = entity(str(em, "Name"));
        // An entity of the same schema was already compared attribute by attribute in merged().
        if (!known || known->schemaName == str(m, "Name"))
            continue;
        for (const QVariant &a : list(em, "Attributes")) {
            const QVariantMap am = a.toMap();
            auto t = known->attributes.find(str(am, "Name"));
            if (t != known->attributes.end() && *t != str(am, "Type"))
                fail(QStringLiteral("%1.%2 declared as %3 and as %4")
                         .arg(known->name, str(am, "Name"), *t, str(am, "Type")));
        }
    }
    mSchemas.insert(str(m, "Name"), m);
    rebuild(m);
}

// Adds to what mEntities already has and removes nothing, so an entity named in two schemas
// collects the properties of both. It expects a schema that merged() has checked.
void SyncSchemaSet::rebuild(const QVariantMap &schema)
{
    for (const QVariant &e : list(schema, "Entities")) {
        const QVariantMap em = e.toMap();
        SyncEntity &entity = mEntities[str(em, "Name")];
        entity.name = str(em, "Name");
        // The schema that first brings an entity stays its owner; later ones only extend it.
        if (entity.schemaName.isEmpty())
            entity.schemaName = str(schema, "Name");
        for (const QVariant &a : list(em, "Attributes")) {
            const QVariantMap am = a.toMap();
            entity.attributes.insert(str(am, "Name"), str(am, "Type"));
        }
        for (const QVariant &r : list(em, "Relationships")) {
            const QVariantMap rm = r.toMap();
            SyncRelationship rel;
            rel.name = str(rm, "Name");
            const QVariant target = rm.value(QStringLiteral("Target"));
            // Target may be a single name or a list of names; both end up as a list.
            rel.targets = target.userType() == QMetaType::QString ? QStringList{target.toString()} : target.toStringList();
            // Anything but "many", a missing Ordinality included, makes the relationship to-one.
            rel.toMany = str(rm, "Ordinality").compare(QLatin1String("many"), Qt::CaseInsensitive) == 0;
            rel.inverse = str(rm, "Inverse");
            rel.cascade = str(rm, "DeleteRule").compare(QLatin1String("cascade"), Qt::CaseInsensitive) == 0;
            rel.required = rm.value(QStringLiteral("Required")).toBool();
            rel.ordered = rm.value(QStringLiteral("Ordered")).toBool();
            entity.relationships.insert(rel.name, rel);
        }
        // Tested for presence, so a schema that leaves the key out does not wipe a value set by
        // another.
        if (em.contains(QStringLiteral("IdentityProperties")))
            entity.identityProperties = em.value(QStringLiteral("IdentityProperties")).toStringList();
        if (em.contains(QStringLiteral("MaintainedListOf")))
            entity.maintainedListOf = str(em, "MaintainedListOf");
    }
}

const SyncEntity *SyncSchemaSet::entity(const QString &name) const
{
    auto it = mEntities.find(name);
    return it == mEntities.end() ? nullptr : &*it;
}

} // namespace Kx
