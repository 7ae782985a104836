// Building a store schema from a Sync Services schema and narrowing it to
// what a client description names.

#include "KxDatabaseSchema.h"

#include "Format.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

const QString kSchemaReaderError = QStringLiteral("SchemaReader error.");
const QString kSchemaError = QStringLiteral("KxDatabaseSchema error.");

// Only a lone "~" or a leading "~/" is expanded. For "~/a.plist", mid(1) drops just the tilde, so
// the home path is followed by "/a.plist". A form such as "~name/a.plist" comes back unchanged.
QString expandTilde(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// The caller picks the exception name and the parse message. parseFailure must take two "%@"
// arguments, the path first and the parser's message second. A property list that parses but whose
// root is no dictionary gives an empty map, not an exception.
QVariantMap readPlistDictionary(const QString &path, const QString &exceptionName, const QString &parseFailure)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KxSchemaException(exceptionName, Kx::format(QStringLiteral("Failed to read file at \"%@\""), path));
    const Kx::Result<QVariant> plist = Kx::readPropertyList(file.readAll());
    if (!plist)
        throw KxSchemaException(exceptionName, Kx::format(parseFailure, path, plist.message()));
    return plist->toMap();
}

// Column name and attribute name are the same here, without formattedFieldName. The Sync Services
// flag is not set, which matters to the client description filter: it removes only flagged
// attributes.
KxAttributePtr bookkeepingAttribute(const QString &name, KxValueKind kind)
{
    auto attribute = KxAttribute::attribute();
    attribute->setName(name);
    attribute->setFieldName(name);
    attribute->setType(kind);
    return attribute;
}

QString withoutWhiteSpace(const QString &text)
{
    QString result;
    for (QChar c : text)
        if (!c.isSpace())
            result.append(c);
    return result;
}

} // namespace

// Throws KxSchemaException when the file is missing, unreadable or unparsable. That happens before
// a member is changed, so a failed read leaves the schema as it was. Missing keys do not throw;
// they give empty texts and lists.
void KxDatabaseSchema::readSyncServicesSchema(const QString &givenPath)
{
    const QString path = expandTilde(givenPath);
    if (!QFileInfo::exists(path))
        throw KxSchemaException(kSchemaReaderError,
                                Kx::format(QStringLiteral("Schema file \"%@\" does not exist."), path));
    const QVariantMap schema =
        readPlistDictionary(path, kSchemaReaderError, QStringLiteral("Failed to read schema file at \"%@\"\n%@"));

    mName = schema.value(QStringLiteral("Name")).toString();
    for (const QVariant &item : schema.value(QStringLiteral("Entities")).toList()) {
        const QVariantMap fields = item.toMap();
        auto entity = KxEntity::entity();
        entity->setName(fields.value(QStringLiteral("Name")).toString());
        // White space is taken out of the short name before it becomes part of the table name:
        // "Note Item" adds "NoteItem" to the prefix.
        entity->setTableName(mTableNamePrefix + withoutWhiteSpace(entity->shortName()));
        entity->setType(QStringLiteral("KxDatabaseRecord"));
        entity->setComment(fields.value(QStringLiteral("Comment")).toString());
        entity->setIsSyncServicesEntity(true);

        // Each entity gets these six columns ahead of its own attributes. They tie a row to its
        // client, handheld and Sync Services records and mark what is still to be sent; "id" is
        // the primary key.
        auto id = bookkeepingAttribute(QStringLiteral("id"), KxValueKind::Number);
        id->setIsPrimaryKey(true);
        entity->addAttribute(id);
        entity->addAttribute(bookkeepingAttribute(QStringLiteral("client_record_id"), KxValueKind::String));
        entity->addAttribute(bookkeepingAttribute(QStringLiteral("device_record_id"), KxValueKind::String));
        entity->addAttribute(bookkeepingAttribute(QStringLiteral("send_to_device"), KxValueKind::Number));
        entity->addAttribute(bookkeepingAttribute(QStringLiteral("sync_services_record_id"), KxValueKind::String));
        entity->addAttribute(bookkeepingAttribute(QStringLiteral("send_to_sync_services"), KxValueKind::Number));

        for (const QVariant &a : fields.value(QStringLiteral("Attributes")).toList()) {
            const QVariantMap attributeFields = a.toMap();
            auto attribute = KxAttribute::attribute();
            attribute->setName(attributeFields.value(QStringLiteral("Name")).toString());
            attribute->setFieldName(formattedFieldName(attribute->name()));
            attribute->setType(classForDataType(attributeFields.value(QStringLiteral("Type")).toString()));
            // The flag tells schema attributes from the bookkeeping columns, so that
            // filterWithSyncServicesClientDescription may drop the former when a client does not
            // list them.
            attribute->setIsSyncServicesAttribute(true);
            entity->addAttribute(attribute);
        }
        for (const QVariant &r : fields.value(QStringLiteral("Relationships")).toList()) {
            const QVariantMap relationshipFields = r.toMap();
            auto relationship = KxRelationship::relationship();
            relationship->setName(relationshipFields.value(QStringLiteral("Name")).toString());
            relationship->setFieldName(formattedFieldName(relationship->name()));
            const QVariant target = relationshipFields.value(QStringLiteral("Target"));
            // A schema may give "Target" as one entity name or as a list of names, so the stored
            // type decides which call is used.
            if (target.typeId() == QMetaType::QString)
                relationship->addTargetEntityName(target.toString());
            else
                relationship->addTargetEntityNames(target.toStringList());
            // Only the exact text "one" makes a to-one relationship, stored as ordinality 0 with a
            // String value. Any other text, or a missing key, gives ordinality 1 with an Array
            // value.
            const bool toOne = relationshipFields.value(QStringLiteral("Ordinality")).toString() == QLatin1String("one");
            relationship->setOrdinality(toOne ? 0 : 1);
            relationship->setType(toOne ? KxValueKind::String : KxValueKind::Array);
            entity->addRelationship(relationship);
        }
        entity->setIdentityAttributes(fields.value(QStringLiteral("IdentityProperties")).toStringList());
        addEntity(entity);
    }
}

// Narrows the schema in place. The description's "Entities" dictionary maps an entity name to the
// list of property names to keep, attributes and relationships alike, and names must match
// exactly.
void KxDatabaseSchema::filterWithSyncServicesClientDescription(const QString &path)
{
    QVariantMap description;
    try {
        description = readPlistDictionary(path, kSchemaError,
                                          QStringLiteral("Failed to read client description file at \"%@\"\n%@"));
    } catch (const KxSchemaException &) {
        // A description that cannot be read or parsed is not an error for the caller: the schema
        // stays whole.
        return;
    }
    const QVariantMap listed = description.value(QStringLiteral("Entities")).toMap();
    // Walks from the end because removeAt shifts the later entries down; going forward would skip
    // the entity after a removed one.
    for (qsizetype e = mEntities.size() - 1; e >= 0; --e) {
        const KxEntityPtr entity = mEntities.at(e);
        if (!listed.contains(entity->name())) {
            mEntities.removeAt(e);
            continue;
        }
        const QStringList properties = listed.value(entity->name()).toStringList();
        // This is a copy of the list, so removing attributes from the entity does not shift the
        // indexes used in the loop.
        const QList<KxAttributePtr> attributes = entity->attributes();
        for (qsizetype i = attributes.size() - 1; i >= 0; --i)
            if (attributes.at(i)->isSyncServicesAttribute() && !properties.contains(attributes.at(i)->name()))
                entity->removeAttribute(attributes.at(i));
        const QList<KxRelationshipPtr> relationships = entity->relationships();
        // Relationships have no flag to protect them: one that is not listed is removed. Whatever
        // must outlive the filter has to be added to the schema after it.
        for (qsizetype i = relationships.size() - 1; i >= 0; --i)
            if (!properties.contains(relationships.at(i)->name()))
                entity->removeRelationship(relationships.at(i));
    }
}
