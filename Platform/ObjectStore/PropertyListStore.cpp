/*
 * Loads a whole store file into a snapshot and saves a snapshot by rewriting the whole file, with
 * a second store that keeps nothing on disk. Loading checks the parsed tree against the object
 * model: unknown entities, bad keys and duplicates reject the store, while unknown attributes and
 * relationships are dropped. Writing turns the snapshot back into the same tree, so load and write
 * must agree on the dictionary keys and on dates as milliseconds. Both stores set mIdentifier in
 * load and mirror it in the snapshot's metadata.
 */
#include "PropertyListStore.h"

#include "ManagedObject.h"
#include "PropertyList.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUuid>

namespace Kx {

namespace {

// Upper case without braces, the same form to which load brings an identifier it reads from a
// file.
QString newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Keeps two kinds of failure apart: a file that cannot be read gives ObjectStoreFileError, while
// one that can be read but not parsed gives ObjectStoreCorrupt. A valid property list whose root
// is not a dictionary also counts as corrupt.
Result<QVariantMap> readRoot(const QString &path)
{
    using R = Result<QVariantMap>;
    auto plist = readPropertyListFile(path);
    if (!plist)
        return R::failure(plist.code() == PropertyListFileError ? ObjectStoreFileError : ObjectStoreCorrupt,
                          QStringLiteral("The store \"%1\" could not be read: %2").arg(path, plist.message()));
    if (plist->typeId() != QMetaType::QVariantMap)
        return R::failure(ObjectStoreCorrupt, QStringLiteral("The store \"%1\" is not a store file.").arg(path));
    return plist->toMap();
}

} // namespace

PropertyListStore::PropertyListStore(Type type, QString path, std::shared_ptr<const ObjectModel> model)
    : PersistentStore(type, std::move(path), std::move(model))
{
}

// Parses the whole file but needs no model and checks no objects. Unlike load, it fails when the
// metadata dictionary is absent and makes no identifier.
Result<QVariantMap> PropertyListStore::readMetadata(const QString &path)
{
    auto root = readRoot(path);
    if (!root)
        return root;
    const QVariant metadata = root->value(QStringLiteral("metadata"));
    if (metadata.typeId() != QMetaType::QVariantMap)
        return Result<QVariantMap>::failure(ObjectStoreCorrupt,
                                            QStringLiteral("The store \"%1\" holds no metadata.").arg(path));
    return metadata.toMap();
}

Result<bool> PropertyListStore::load(StoreSnapshot &snapshot)
{
    // A missing file means a new store. It is written at once, so the identifier given out here is
    // already on disk when load succeeds.
    if (!QFileInfo::exists(mPath)) {
        mIdentifier = newIdentifier();
        snapshot.metadata.insert(QStringLiteral("NSStoreUUID"), mIdentifier);
        snapshot.metadata.insert(QStringLiteral("NSStoreType"), typeName(mType));
        return write(snapshot, {});
    }
    auto root = readRoot(mPath);
    if (!root)
        return Result<bool>::failure(root.code(), root.message());
    snapshot.metadata = root->value(QStringLiteral("metadata")).toMap();
    mIdentifier = snapshot.metadata.value(QStringLiteral("NSStoreUUID")).toString().toUpper();
    // A missing or malformed identifier parses to a null UUID and is replaced. The new one reaches
    // the file only with the next write.
    if (QUuid::fromString(mIdentifier).isNull())
        mIdentifier = newIdentifier();
    snapshot.metadata.insert(QStringLiteral("NSStoreUUID"), mIdentifier);
    snapshot.metadata.insert(QStringLiteral("NSStoreType"), typeName(mType));

    const auto corrupt = Result<bool>::failure(ObjectStoreCorrupt,
                                               QStringLiteral("The store \"%1\" holds a malformed object.").arg(mPath));
    // The first bad entry ends the load with a failure, and the entries before it are then already
    // in the snapshot, so a caller must not use the snapshot after a failure.
    for (const QVariant &entry : root->value(QStringLiteral("objects")).toList()) {
        const QVariantMap o = entry.toMap();
        StoredObject object;
        object.entityName = o.value(QStringLiteral("entity")).toString();
        const qint64 key = o.value(QStringLiteral("key")).toLongLong();
        const EntityDescription *entity = mModel->entity(object.entityName);
        if (!entity)
            return Result<bool>::failure(ObjectStoreWrongModel,
                                         QStringLiteral("The store \"%1\" holds objects of an unknown entity.")
                                             .arg(mPath));
        // toLongLong gives 0 for a missing or non-numeric key, so this one test covers those as
        // well as negative keys.
        if (key <= 0)
            return corrupt;
        const QVariantMap attributes = o.value(QStringLiteral("attributes")).toMap();
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
            // An attribute the model does not know is left out of the snapshot, and so also out of
            // the file at the next save.
            const AttributeDescription *a = entity->attribute(it.key());
            if (!a)
                continue;
            QVariant raw = it.value();
            // Turns the number that write stores back into a date: 1500 becomes half past the
            // first second of 1970 UTC. A value that is already a date passes through unchanged.
            if (a->type == AttributeType::Date && raw.typeId() != QMetaType::QDateTime && raw.canConvert<qint64>())
                raw = QDateTime::fromMSecsSinceEpoch(raw.toLongLong(), Qt::UTC);
            const QVariant value = canonicalAttributeValue(raw, a->type);
            if (value.isValid())
                object.attributes.insert(it.key(), value);
        }
        // A link is kept only if the model still has it as to-one and its key is positive, since 0
        // stands for no target.
        const QVariantMap toOne = o.value(QStringLiteral("toOne")).toMap();
        for (auto it = toOne.cbegin(); it != toOne.cend(); ++it)
            if (const auto *r = entity->relationship(it.key()); r && !r->isToMany && it.value().toLongLong() > 0)
                object.toOne.insert(it.key(), it.value().toLongLong());
        const QVariantMap toMany = o.value(QStringLiteral("toMany")).toMap();
        for (auto it = toMany.cbegin(); it != toMany.cend(); ++it) {
            const auto *r = entity->relationship(it.key());
            if (!r || !r->isToMany)
                continue;
            QList<qint64> keys;
            for (const QVariant &k : it.value().toList())
                if (k.toLongLong() > 0)
                    keys.append(k.toLongLong());
            // Inserted even when no key was kept, so an empty to-many list stays present in the
            // object.
            object.toMany.insert(it.key(), keys);
        }
        // Tables go by root entity, so an entity and its subentities share one range of keys. If a
        // root and its subentity both hold key 4, the second one makes the store corrupt.
        auto &table = snapshot.objects[mModel->rootEntityName(object.entityName)];
        if (table.contains(key))
            return corrupt;
        table.insert(key, object);
    }
    return true;
}

// Ignores the change set, because the file is always built anew from the complete snapshot.
// Anything absent from the snapshot is therefore gone from the file.
Result<bool> PropertyListStore::write(const StoreSnapshot &after, const StoreChanges &)
{
    QVariantList objects;
    QStringList roots = after.objects.keys();
    // Sorting keeps the order of the root entities in the file the same from one save to the next.
    roots.sort();
    for (const QString &root : roots) {
        const auto &table = after.objects.value(root);
        for (auto it = table.cbegin(); it != table.cend(); ++it) {
            QVariantMap attributes;
            for (auto a = it->attributes.cbegin(); a != it->attributes.cend(); ++a) {
                // A property list has no null value, so an unset attribute is expressed by leaving
                // out its key.
                if (!a.value().isValid() || a.value().isNull())
                    continue;
                // Property-list dates keep whole seconds in XML; milliseconds
                // since the epoch keep what the object holds.
                if (a.value().typeId() == QMetaType::QDateTime)
                    attributes.insert(a.key(), a.value().toDateTime().toMSecsSinceEpoch());
                else
                    attributes.insert(a.key(), a.value());
            }
            QVariantMap toOne;
            for (auto r = it->toOne.cbegin(); r != it->toOne.cend(); ++r)
                if (r.value() > 0)
                    toOne.insert(r.key(), r.value());
            QVariantMap toMany;
            for (auto r = it->toMany.cbegin(); r != it->toMany.cend(); ++r) {
                QVariantList keys;
                for (qint64 k : r.value())
                    keys.append(k);
                toMany.insert(r.key(), keys);
            }
            objects.append(QVariantMap{{QStringLiteral("entity"), it->entityName},
                                       {QStringLiteral("key"), it.key()},
                                       {QStringLiteral("attributes"), attributes},
                                       {QStringLiteral("toOne"), toOne},
                                       {QStringLiteral("toMany"), toMany}});
        }
    }
    const QVariantMap root{{QStringLiteral("metadata"), after.metadata}, {QStringLiteral("objects"), objects}};
    const auto format = mType == Type::Binary ? PropertyListFormat::Binary : PropertyListFormat::Xml;
    // A value that the format cannot hold is reported as a validation error, which points at the
    // data, and other failures as a file error.
    auto written = writePropertyListFile(mPath, root, format);
    if (!written)
        return Result<bool>::failure(written.code() == PropertyListUnsupportedValue ? ObjectStoreValidationError
                                                                                    : ObjectStoreFileError,
                                     QStringLiteral("The store \"%1\" could not be saved: %2")
                                         .arg(mPath, written.message()));
    return true;
}

InMemoryStore::InMemoryStore(std::shared_ptr<const ObjectModel> model)
    : PersistentStore(Type::InMemory, QString(), std::move(model))
{
}

// Each load starts with a fresh identifier and adds no objects, as there is nothing to read back.
Result<bool> InMemoryStore::load(StoreSnapshot &snapshot)
{
    mIdentifier = newIdentifier();
    snapshot.metadata.insert(QStringLiteral("NSStoreUUID"), mIdentifier);
    snapshot.metadata.insert(QStringLiteral("NSStoreType"), typeName(mType));
    return true;
}

} // namespace Kx
