#pragma once

#include "PersistentStore.h"

namespace Kx {

// A store kept whole in one property list file, XML or binary, rewritten
// atomically at each save: a dictionary with "metadata" and "objects", an
// array of dictionaries holding "entity", "key", "attributes" and the
// relationship keys under "toOne" and "toMany". Dates are kept as
// milliseconds since 1970 (UTC).
class PropertyListStore final : public PersistentStore
{
public:
    PropertyListStore(Type type, QString path, std::shared_ptr<const ObjectModel> model);

    static Result<QVariantMap> readMetadata(const QString &path);

private:
    Result<bool> load(StoreSnapshot &snapshot) override;
    Result<bool> write(const StoreSnapshot &after, const StoreChanges &changes) override;
};

// A store that lives as long as its coordinator and writes nothing.
class InMemoryStore final : public PersistentStore
{
public:
    explicit InMemoryStore(std::shared_ptr<const ObjectModel> model);

private:
    Result<bool> load(StoreSnapshot &snapshot) override;
    Result<bool> write(const StoreSnapshot &, const StoreChanges &) override { return true; }
};

} // namespace Kx
