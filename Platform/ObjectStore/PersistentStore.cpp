/*
 * Ties each store type to the class that implements it, both for making a store and for reading a
 * file's metadata without making one. XML and binary files share one class; SQLite and in-memory
 * stores have one each. A new type needs a case in both switches and a decision in
 * metadataForStoreFile(), where the last line takes whatever is left.
 */
#include "PersistentStore.h"

#include "PropertyListStore.h"
#include "SqliteStore.h"

#include <QFileInfo>

namespace Kx {

PersistentStore::PersistentStore(Type type, QString path, std::shared_ptr<const ObjectModel> model)
    : mType(type), mPath(std::move(path)), mModel(std::move(model))
{
}

PersistentStore::~PersistentStore() = default;

QString PersistentStore::typeName(Type type)
{
    switch (type) {
    case Type::SQLite:
        return QStringLiteral("SQLite");
    case Type::Xml:
        return QStringLiteral("XML");
    case Type::Binary:
        return QStringLiteral("Binary");
    case Type::InMemory:
        return QStringLiteral("InMemory");
    }
    return {};
}

Result<QVariantMap> PersistentStore::metadataForStoreFile(Type type, const QString &path)
{
    if (type == Type::InMemory || !QFileInfo(path).isFile())
        return Result<QVariantMap>::failure(ObjectStoreFileError,
                                            QStringLiteral("There is no store file \"%1\".").arg(path));
    if (type == Type::SQLite)
        return SqliteStore::readMetadata(path);
    // Only XML and binary get this far, and the reader isn't told which of the two to expect.
    return PropertyListStore::readMetadata(path);
}

std::unique_ptr<PersistentStore> PersistentStore::make(Type type, const QString &path,
                                                       std::shared_ptr<const ObjectModel> model)
{
    switch (type) {
    case Type::SQLite:
        return std::make_unique<SqliteStore>(path, std::move(model));
    case Type::Xml:
    case Type::Binary:
        return std::make_unique<PropertyListStore>(type, path, std::move(model));
    case Type::InMemory:
        return std::make_unique<InMemoryStore>(std::move(model));
    }
    return nullptr;
}

} // namespace Kx
