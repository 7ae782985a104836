#pragma once

#include "PersistentStore.h"

struct sqlite3;

namespace Kx {

// A store in an SQLite database (WAL journal), laid out for tools to read:
//   "metadata"(key TEXT PRIMARY KEY, value BLOB): "plist" holds the metadata
//       as a binary property list, "uuid" the store's identifier;
//   one table per root entity, named after it, with "pk" INTEGER PRIMARY KEY,
//       "entity" TEXT and one column per attribute of the entity tree under
//       its own name, a to-one relationship as "<name>_pk";
//   a to-many relationship without a to-one inverse in a join table
//       "<entity>_<relationship>"(pk, target_pk), kept from one side only.
// Each save is one transaction. Columns the model gained since the file was
// made are added when it is opened.
class SqliteStore final : public PersistentStore
{
public:
    SqliteStore(QString path, std::shared_ptr<const ObjectModel> model);
    ~SqliteStore() override;

    static Result<QVariantMap> readMetadata(const QString &path);

private:
    Result<bool> load(StoreSnapshot &snapshot) override;
    Result<bool> write(const StoreSnapshot &after, const StoreChanges &changes) override;

    struct Layout;
    Result<bool> prepareTables();
    Result<bool> readTables(StoreSnapshot &snapshot);

    sqlite3 *mDb = nullptr;
    std::unique_ptr<Layout> mLayout;
};

} // namespace Kx
