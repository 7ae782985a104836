/*
 * Keeps an object graph in an SQLite database, read whole into a snapshot at load and updated row
 * by row at save. Loading opens the connection, reads the metadata, derives a table layout from
 * the model, adds what the database lacks and then reads the rows. The layout in mLayout fixes the
 * column order for both reading and writing, so it must exist before either runs. To-one links are
 * columns, to-many links are either rebuilt from the inverse's column or kept in a join table.
 * Schema changes and saves each run in one transaction.
 */
#include "SqliteStore.h"

#include "PropertyList.h"

#include <QDateTime>
#include <QSet>
#include <QUuid>

#include <sqlite3.h>

namespace Kx {

namespace {

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

QString quoted(const QString &identifier)
{
    // Identifiers come from a validated model (letters, digits, "_") and are
    // quoted so that names such as "private" or "position" stay names.
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

// A type without a case here becomes a BLOB column. A new AttributeType needs a case in bindValue
// and columnValue too: without one, bindValue fails for a non-null value and columnValue reads
// nothing.
QString columnType(AttributeType type)
{
    switch (type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
    case AttributeType::Boolean:
        return QStringLiteral("INTEGER");
    case AttributeType::Double:
    case AttributeType::Date:
        return QStringLiteral("REAL");
    case AttributeType::String:
        return QStringLiteral("TEXT");
    case AttributeType::Binary:
    case AttributeType::Undefined:
        return QStringLiteral("BLOB");
    }
    return QStringLiteral("BLOB");
}

// The side of a many-to-many pair that owns the join table.
bool ownsJoinTable(const ObjectModel &model, const RelationshipDescription &r)
{
    // A to-one relationship is a column of its own table, so it needs no join table.
    if (!r.isToMany)
        return false;
    // Without an inverse there is no other place to keep the links, so this side must own them.
    if (r.inverseName.isEmpty())
        return true;
    const EntityDescription *destination = model.entity(r.destinationEntityName);
    const RelationshipDescription *inverse = destination ? destination->relationship(r.inverseName) : nullptr;
    // With a to-one inverse the links live in the inverse's column, and readTables rebuilds this
    // side from there.
    if (!inverse || !inverse->isToMany)
        return false;
    // Both sides run this same test, so exactly one of two distinct sides wins: for ("Playlist",
    // "songs") and ("Song", "playlists") the first is smaller and owns the table. The equal case
    // lets a relationship that is its own inverse own its table.
    return std::pair(r.entityName, r.name) <= std::pair(inverse->entityName, inverse->name);
}

// Rolls back on leaving scope unless commit succeeded, so each early return in the code that uses
// it undoes its changes. The error result of such a return is built before the destructor runs, so
// ROLLBACK cannot replace the message it carries.
class Transaction
{
public:
    explicit Transaction(sqlite3 *db) : mDb(db) {}
    ~Transaction()
    {
        if (mBegun && !mCommitted)
            sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool begin()
    {
        // IMMEDIATE takes the write lock at the start, so a competing writer shows up here and not
        // halfway through the changes.
        mBegun = sqlite3_exec(mDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        return mBegun;
    }
    bool commit()
    {
        // A failed COMMIT leaves mCommitted false, so the destructor still rolls back.
        mCommitted = sqlite3_exec(mDb, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        return mCommitted;
    }

private:
    sqlite3 *mDb;
    bool mBegun = false;
    bool mCommitted = false;
};

// Reads the connection's latest error, so it must be called before another SQLite call on the same
// connection changes it.
Result<bool> sqlError(sqlite3 *db, const QString &what)
{
    const int code = sqlite3_errcode(db);
    const int kind = (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) ? ObjectStoreCorrupt : ObjectStoreFileError;
    return Result<bool>::failure(kind, QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
}

// Returns a null Statement when the SQL does not compile, and callers test for that before use.
// The connection then still holds the error for sqlError.
Statement prepare(sqlite3 *db, const QString &sql)
{
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr);
    return Statement(stmt, &sqlite3_finalize);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go away
// before the statement runs.
bool bindBytes(sqlite3_stmt *stmt, int index, const QByteArray &bytes)
{
    return sqlite3_bind_blob64(stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

// Stores a value in the form columnValue reads back, so the two must change together. The
// attribute's declared type decides the form, not the type the variant happens to hold.
bool bindValue(sqlite3_stmt *stmt, int index, const QVariant &value, AttributeType type)
{
    if (!value.isValid() || value.isNull())
        return sqlite3_bind_null(stmt, index) == SQLITE_OK;
    switch (type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        return sqlite3_bind_int64(stmt, index, value.toLongLong()) == SQLITE_OK;
    case AttributeType::Boolean:
        return sqlite3_bind_int64(stmt, index, value.toBool() ? 1 : 0) == SQLITE_OK;
    case AttributeType::Double:
        return sqlite3_bind_double(stmt, index, value.toDouble()) == SQLITE_OK;
    case AttributeType::Date:
        // Seconds since 1970 with a fraction: 1500 ms is stored as 1.5.
        return sqlite3_bind_double(stmt, index, double(value.toDateTime().toMSecsSinceEpoch()) / 1000.0) ==
               SQLITE_OK;
    case AttributeType::String: {
        // The length is passed explicitly, so text with an embedded zero character is stored in
        // full. The local buffer is copied through SQLITE_TRANSIENT.
        const QByteArray utf8 = value.toString().toUtf8();
        return sqlite3_bind_text64(stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                   SQLITE_UTF8) == SQLITE_OK;
    }
    case AttributeType::Binary:
        return bindBytes(stmt, index, value.toByteArray());
    case AttributeType::Undefined: {
        // An attribute without a fixed type goes through a property list, which records the
        // value's own type along with it.
        auto encoded = writePropertyList(value, PropertyListFormat::Binary);
        return encoded ? bindBytes(stmt, index, encoded.value()) : sqlite3_bind_null(stmt, index) == SQLITE_OK;
    }
    }
    return false;
}

// Counterpart of bindValue. NULL becomes an invalid variant, which readTables takes as an unset
// attribute.
QVariant columnValue(sqlite3_stmt *stmt, int column, AttributeType type)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return {};
    // The data pointer is fetched before the size, as SQLite advises, because fetching it may
    // convert the value. A zero-length BLOB gives a null pointer with size 0, which QByteArray
    // accepts as empty.
    auto blob = [&] {
        const void *data = sqlite3_column_blob(stmt, column);
        return QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(stmt, column));
    };
    switch (type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
        // The smaller integer types come back as int and Integer64 as qint64, so the variant's
        // type follows the attribute's type.
        return int(sqlite3_column_int64(stmt, column));
    case AttributeType::Integer64:
        return qint64(sqlite3_column_int64(stmt, column));
    case AttributeType::Boolean:
        return sqlite3_column_int64(stmt, column) != 0;
    case AttributeType::Double:
        return sqlite3_column_double(stmt, column);
    case AttributeType::Date:
        // Rounding is needed because a fraction such as .123 has no exact double, and the product
        // could fall just below the whole millisecond that was saved.
        return QDateTime::fromMSecsSinceEpoch(qRound64(sqlite3_column_double(stmt, column) * 1000.0), Qt::UTC);
    case AttributeType::String:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)),
                                 sqlite3_column_bytes(stmt, column));
    case AttributeType::Binary:
        return blob();
    case AttributeType::Undefined: {
        auto decoded = readPropertyList(blob());
        return decoded ? decoded.value() : QVariant();
    }
    }
    return {};
}

} // namespace

// The database shape derived from the model by prepareTables and then shared by readTables and
// write. Column order is pk, entity, the attributes and then the to-one columns, and both methods
// count positions by it.
struct SqliteStore::Layout {
    struct Column {
        QString name;
        AttributeType type;
    };
    // One table for a root entity and all its subentities, holding the columns of all of them. The
    // "entity" column says which one a row belongs to.
    struct Table {
        QString name;
        QList<Column> attributes;
        QStringList toOne;   // relationship names; the column is "<name>_pk"
    };
    // Links of one to-many relationship, named after the owning entity and relationship, as in
    // "Song_tags". Its pk column holds the owner's key and target_pk the destination's.
    struct JoinTable {
        QString name;
        RelationshipDescription relationship;
    };
    QList<Table> tables;
    QList<JoinTable> joinTables;
};

SqliteStore::SqliteStore(QString path, std::shared_ptr<const ObjectModel> model)
    : PersistentStore(Type::SQLite, std::move(path), std::move(model))
{
}

// The handle is closed here even if load failed after opening it, since load leaves it in mDb.
SqliteStore::~SqliteStore()
{
    if (mDb)
        sqlite3_close_v2(mDb);
}

// Works on a read-only connection of its own, without a model and without creating or altering
// tables. A missing file is an error here, whereas load would create it.
Result<QVariantMap> SqliteStore::readMetadata(const QString &path)
{
    using R = Result<QVariantMap>;
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite may hand back a handle even when opening fails, so it is owned before the result is
    // checked. Declared ahead of the statement, it is also closed after the statement is
    // finalized.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
    if (rc != SQLITE_OK)
        return R::failure(ObjectStoreFileError, QStringLiteral("The store \"%1\" could not be opened.").arg(path));
    Statement stmt = prepare(db.get(), QStringLiteral("SELECT value FROM metadata WHERE key = 'plist'"));
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW)
        return R::failure(ObjectStoreCorrupt, QStringLiteral("The store \"%1\" holds no metadata.").arg(path));
    auto plist = readPropertyList(columnValue(stmt.get(), 0, AttributeType::Binary).toByteArray());
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return R::failure(ObjectStoreCorrupt, QStringLiteral("The metadata of \"%1\" cannot be read.").arg(path));
    return plist->toMap();
}

// The steps depend on each other: the metadata gives the identifier, prepareTables builds the
// layout, and only then can readTables or write run.
Result<bool> SqliteStore::load(StoreSnapshot &snapshot)
{
    if (sqlite3_open_v2(mPath.toUtf8().constData(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        return sqlError(mDb, QStringLiteral("The store \"%1\" could not be opened").arg(mPath));
    // Waits up to five seconds for a lock held by another connection before giving up with a busy
    // error.
    sqlite3_busy_timeout(mDb, 5000);
    // The result is not needed: if write-ahead logging is refused, the database keeps its present
    // journal mode and works on.
    sqlite3_exec(mDb, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // SQLite reads the file lazily, so a file that is not a database can pass the open call and be
    // reported only here, as corrupt through sqlError.
    if (sqlite3_exec(mDb, "CREATE TABLE IF NOT EXISTS metadata (key TEXT PRIMARY KEY, value BLOB)", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        return sqlError(mDb, QStringLiteral("The store \"%1\" could not be read").arg(mPath));

    Statement read = prepare(mDb, QStringLiteral("SELECT key, value FROM metadata"));
    QVariantMap metadata;
    QString identifier;
    while (read && sqlite3_step(read.get()) == SQLITE_ROW) {
        const QString key = columnValue(read.get(), 0, AttributeType::String).toString();
        if (key == QLatin1String("uuid")) {
            identifier = columnValue(read.get(), 1, AttributeType::String).toString();
        } else if (key == QLatin1String("plist")) {
            auto plist = readPropertyList(columnValue(read.get(), 1, AttributeType::Binary).toByteArray());
            if (!plist || plist->typeId() != QMetaType::QVariantMap)
                return Result<bool>::failure(ObjectStoreCorrupt,
                                             QStringLiteral("The metadata of \"%1\" cannot be read.").arg(mPath));
            metadata = plist->toMap();
        }
    }
    // Ends the read before prepareTables starts its write transaction.
    read.reset();
    // The "uuid" row decides whether the store is new. It is written together with the "plist"
    // row, so a store whose first write did not commit counts as new again at the next load.
    const bool isNew = identifier.isEmpty();
    if (isNew)
        identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    mIdentifier = identifier;
    // The "uuid" row wins over an identifier that the stored property list may hold.
    metadata.insert(QStringLiteral("NSStoreUUID"), mIdentifier);
    metadata.insert(QStringLiteral("NSStoreType"), typeName(mType));
    snapshot.metadata = metadata;

    if (auto prepared = prepareTables(); !prepared)
        return prepared;
    if (auto done = readTables(snapshot); !done)
        return done;
    // The change set names no objects, so this write stores only the two metadata rows. It comes
    // last because load should record the identifier only for a store whose tables could be
    // prepared and read.
    if (isNew) {
        StoreChanges changes;
        changes.metadataChanged = true;
        return write(snapshot, changes);
    }
    return true;
}

// Derives the layout from the model first, then brings the database up to it. It only adds:
// columns and tables that the model no longer has stay in place, unread.
Result<bool> SqliteStore::prepareTables()
{
    mLayout = std::make_unique<Layout>();
    for (const QString &name : mModel->entityNames()) {
        const EntityDescription *entity = mModel->entity(name);
        // A subentity has no table of its own, as its members are gathered into its root's table
        // below.
        if (!entity->parentName.isEmpty())
            continue;
        Layout::Table table;
        table.name = name;
        // Holds column names, so a name met again in a subentity adds no second column; the type
        // met first is used. To-one links enter as "<name>_pk", the name of their column.
        QSet<QString> seen;
        for (const QString &member : mModel->entityAndSubentityNames(name)) {
            const EntityDescription *e = mModel->entity(member);
            for (const auto &a : e->attributes)
                if (!seen.contains(a.name)) {
                    seen.insert(a.name);
                    table.attributes.append({a.name, a.type});
                }
            for (const auto &r : e->relationships) {
                // Takes a relationship only at the entity that declares it. Without this, an
                // inherited to-many relationship would add its join table once more for each
                // subentity.
                if (r.entityName != member)
                    continue;
                if (!r.isToMany && !seen.contains(r.name + QLatin1String("_pk"))) {
                    seen.insert(r.name + QLatin1String("_pk"));
                    table.toOne.append(r.name);
                }
                if (ownsJoinTable(*mModel, r))
                    mLayout->joinTables.append({r.entityName + QLatin1Char('_') + r.name, r});
            }
        }
        mLayout->tables.append(table);
    }

    // Creating and altering tables is transactional in SQLite, so a failure midway leaves the
    // schema as it was.
    Transaction transaction(mDb);
    if (!transaction.begin())
        return sqlError(mDb, QStringLiteral("The store \"%1\" could not be prepared").arg(mPath));
    for (const auto &table : std::as_const(mLayout->tables)) {
        const QString create = QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (pk INTEGER PRIMARY KEY, entity TEXT)")
                                   .arg(quoted(table.name));
        if (sqlite3_exec(mDb, create.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqlError(mDb, QStringLiteral("The store \"%1\" could not be prepared").arg(mPath));
        // A table from an earlier model may lack columns. If it has "title" and the model wants
        // "title" and "rating", only "rating" is added, and existing rows hold NULL there, which
        // reads as unset.
        QSet<QString> existing;
        Statement info = prepare(mDb, QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table.name)));
        // Column 1 of table_info is the column's name.
        while (info && sqlite3_step(info.get()) == SQLITE_ROW)
            existing.insert(columnValue(info.get(), 1, AttributeType::String).toString());
        // Finalized before the table it describes is altered.
        info.reset();
        QList<QPair<QString, QString>> wanted;
        for (const auto &c : table.attributes)
            wanted.append({c.name, columnType(c.type)});
        for (const auto &r : table.toOne)
            wanted.append({r + QLatin1String("_pk"), QStringLiteral("INTEGER")});
        for (const auto &[column, type] : wanted) {
            if (existing.contains(column))
                continue;
            const QString alter =
                QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(quoted(table.name), quoted(column), type);
            if (sqlite3_exec(mDb, alter.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
                return sqlError(mDb, QStringLiteral("The store \"%1\" could not be prepared").arg(mPath));
        }
    }
    for (const auto &join : std::as_const(mLayout->joinTables)) {
        // The combined primary key allows a pair only once, and the INSERT OR IGNORE in write
        // relies on it.
        const QString create = QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (pk INTEGER NOT NULL, target_pk INTEGER "
                                              "NOT NULL, PRIMARY KEY (pk, target_pk))")
                                   .arg(quoted(join.name));
        if (sqlite3_exec(mDb, create.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return sqlError(mDb, QStringLiteral("The store \"%1\" could not be prepared").arg(mPath));
    }
    if (!transaction.commit())
        return sqlError(mDb, QStringLiteral("The store \"%1\" could not be prepared").arg(mPath));
    return true;
}

// Works in three passes: the rows with their to-one links, then the to-many sides that follow from
// those links, then the join tables. The later passes look up objects by key, so all rows must be
// in the snapshot first.
Result<bool> SqliteStore::readTables(StoreSnapshot &snapshot)
{
    for (const auto &table : std::as_const(mLayout->tables)) {
        QStringList columns{QStringLiteral("pk"), QStringLiteral("entity")};
        for (const auto &c : table.attributes)
            columns.append(quoted(c.name));
        for (const auto &r : table.toOne)
            columns.append(quoted(r + QLatin1String("_pk")));
        Statement select =
            prepare(mDb, QStringLiteral("SELECT %1 FROM %2").arg(columns.join(u','), quoted(table.name)));
        if (!select)
            return sqlError(mDb, QStringLiteral("The store \"%1\" could not be read").arg(mPath));
        // Creates the entry even for an empty table, so the passes below find an entry for each
        // root entity and do not insert into the map while iterating over it.
        auto &rows = snapshot.objects[table.name];
        int rc;
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            StoredObject object;
            const qint64 key = sqlite3_column_int64(select.get(), 0);
            object.entityName = columnValue(select.get(), 1, AttributeType::String).toString();
            const EntityDescription *entity = mModel->entity(object.entityName);
            // Keys must be positive because 0 means no target. The entity must also belong to the
            // table's own root, or the row would be filed under the wrong key range.
            if (key <= 0 || !entity || !mModel->isKindOfEntity(object.entityName, table.name))
                return Result<bool>::failure(ObjectStoreWrongModel,
                                             QStringLiteral("The store \"%1\" holds objects of an unknown entity.")
                                                 .arg(mPath));
            // Positions 0 and 1 are pk and entity. The index must advance for each column, even
            // when its value is dropped, or the later columns would be read from the wrong place.
            int column = 2;
            for (const auto &c : table.attributes) {
                const QVariant value = columnValue(select.get(), column++, c.type);
                // The table also has columns of other subentities, so only those that this row's
                // entity knows are kept.
                if (entity->attribute(c.name) && value.isValid())
                    object.attributes.insert(c.name, value);
            }
            for (const auto &r : table.toOne) {
                // SQLite returns 0 for a NULL integer, so an unset link fails the test below and
                // stays out of toOne.
                const qint64 target = sqlite3_column_int64(select.get(), column++);
                if (entity->relationship(r) && target > 0)
                    object.toOne.insert(r, target);
            }
            rows.insert(key, object);
        }
        // The loop ends on an error as well as at the end of the rows. Without this check a partly
        // read table would pass for a complete one.
        if (rc != SQLITE_DONE)
            return sqlError(mDb, QStringLiteral("The store \"%1\" could not be read").arg(mPath));
    }

    // To-many sides kept as the inverse's to-one column.
    for (auto tableIt = snapshot.objects.begin(); tableIt != snapshot.objects.end(); ++tableIt) {
        for (auto rowIt = tableIt->begin(); rowIt != tableIt->end(); ++rowIt) {
            const EntityDescription *entity = mModel->entity(rowIt->entityName);
            for (auto linkIt = rowIt->toOne.cbegin(); linkIt != rowIt->toOne.cend(); ++linkIt) {
                const RelationshipDescription *r = entity->relationship(linkIt.key());
                if (!r || r->inverseName.isEmpty())
                    continue;
                // A named inverse must exist in the model, together with its destination entity,
                // as both are used directly.
                const EntityDescription *destination = mModel->entity(r->destinationEntityName);
                const RelationshipDescription *inverse = destination->relationship(r->inverseName);
                // In a one-to-one pair each side has its own column and was read already.
                if (!inverse->isToMany)
                    continue;
                auto &targets = snapshot.objects[mModel->rootEntityName(r->destinationEntityName)];
                auto target = targets.find(linkIt.value());
                // If row 7 has "album_pk" 3 and the inverse is "songs", object 3 gets 7 in its
                // "songs" list. A link to a key that has no row adds nothing.
                if (target != targets.end())
                    target->toMany[r->inverseName].append(rowIt.key());
            }
        }
    }
    // One join row fills both sides: (1, 5) and (2, 5) give owners 1 and 2 the target 5, and
    // target 5 the owners 1 and 2. The sort order makes the lists come out in ascending key order.
    for (const auto &join : std::as_const(mLayout->joinTables)) {
        Statement select = prepare(mDb, QStringLiteral("SELECT pk, target_pk FROM %1 ORDER BY pk, target_pk")
                                            .arg(quoted(join.name)));
        auto &owners = snapshot.objects[mModel->rootEntityName(join.relationship.entityName)];
        auto &targets = snapshot.objects[mModel->rootEntityName(join.relationship.destinationEntityName)];
        while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
            const qint64 ownerKey = sqlite3_column_int64(select.get(), 0);
            const qint64 targetKey = sqlite3_column_int64(select.get(), 1);
            auto owner = owners.find(ownerKey);
            auto target = targets.find(targetKey);
            // Skips a pair when either object has no row, so no to-many list gets a key from here
            // that the snapshot does not hold.
            if (owner == owners.end() || target == targets.end())
                continue;
            owner->toMany[join.relationship.name].append(targetKey);
            if (!join.relationship.inverseName.isEmpty())
                target->toMany[join.relationship.inverseName].append(ownerKey);
        }
    }
    return true;
}

// Applies only the changes named in the change set, taking the values from the snapshot, all in
// one transaction. A changed object that is missing from the change set is not saved. Needs the
// connection and layout that load sets up.
Result<bool> SqliteStore::write(const StoreSnapshot &after, const StoreChanges &changes)
{
    Transaction transaction(mDb);
    const QString failed = QStringLiteral("The store \"%1\" could not be saved").arg(mPath);
    if (!transaction.begin())
        return sqlError(mDb, failed);

    auto tableFor = [&](const QString &root) -> const Layout::Table * {
        for (const auto &t : std::as_const(mLayout->tables))
            if (t.name == root)
                return &t;
        return nullptr;
    };
    // These statements return no rows, so success is SQLITE_DONE. Resetting and clearing the
    // bindings lets a statement be run again with new values, as is done below for join rows and
    // metadata.
    auto run = [&](sqlite3_stmt *stmt) {
        const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        return ok;
    };

    // Deletes come before writes, so the links written below are not removed again by the cleanup
    // of a deleted key.
    for (const auto &[root, key] : changes.deleted) {
        Statement del = prepare(mDb, QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(quoted(root)));
        if (!del || sqlite3_bind_int64(del.get(), 1, key) != SQLITE_OK || !run(del.get()))
            return sqlError(mDb, failed);
        // The join tables declare no foreign keys, so their rows must be removed here. A table can
        // match on both sides when a relationship stays within one root entity, hence two separate
        // tests.
        for (const auto &join : std::as_const(mLayout->joinTables)) {
            if (mModel->rootEntityName(join.relationship.entityName) == root) {
                Statement j = prepare(mDb, QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(quoted(join.name)));
                if (!j || sqlite3_bind_int64(j.get(), 1, key) != SQLITE_OK || !run(j.get()))
                    return sqlError(mDb, failed);
            }
            if (mModel->rootEntityName(join.relationship.destinationEntityName) == root) {
                Statement j =
                    prepare(mDb, QStringLiteral("DELETE FROM %1 WHERE target_pk = ?").arg(quoted(join.name)));
                if (!j || sqlite3_bind_int64(j.get(), 1, key) != SQLITE_OK || !run(j.get()))
                    return sqlError(mDb, failed);
            }
        }
    }

    // Each object is written as a whole row, whether it is new or changed, so its complete state
    // must be in the snapshot.
    for (const auto &[root, key] : changes.written) {
        const Layout::Table *table = tableFor(root);
        const StoredObject &object = after.objects.value(root).value(key);
        if (!table)
            return Result<bool>::failure(ObjectStoreWrongModel, failed);
        // Must list the columns in the same order as the binding below.
        QStringList columns{QStringLiteral("pk"), QStringLiteral("entity")};
        for (const auto &c : table->attributes)
            columns.append(quoted(c.name));
        for (const auto &r : table->toOne)
            columns.append(quoted(r + QLatin1String("_pk")));
        // One mark per column with the last comma cut off: three columns give "?,?,?,", then
        // "?,?,?".
        const QString marks = QStringLiteral("?,").repeated(columns.size()).chopped(1);
        Statement insert = prepare(mDb, QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                                            .arg(quoted(root), columns.join(u','), marks));
        if (!insert)
            return sqlError(mDb, failed);
        // SQLite counts parameters from 1, whereas result columns count from 0.
        int index = 1;
        // Once one binding fails, ok stays false and the remaining bindings are skipped, as the
        // row will not be inserted.
        bool ok = sqlite3_bind_int64(insert.get(), index++, key) == SQLITE_OK &&
                  bindValue(insert.get(), index++, object.entityName, AttributeType::String);
        for (const auto &c : table->attributes)
            ok = ok && bindValue(insert.get(), index++, object.attributes.value(c.name), c.type);
        for (const auto &r : table->toOne) {
            const qint64 target = object.toOne.value(r);
            // An absent link yields 0 and is stored as NULL, which readTables turns back into no
            // link.
            ok = ok && (target > 0 ? sqlite3_bind_int64(insert.get(), index++, target)
                                   : sqlite3_bind_null(insert.get(), index++)) == SQLITE_OK;
        }
        if (!ok || !run(insert.get()))
            return sqlError(mDb, failed);

        // Links are saved from the owning side only. When a many-to-many link changes, the owner
        // must be in changes.written, since writing just the other object leaves the join table as
        // it is.
        for (const auto &join : std::as_const(mLayout->joinTables)) {
            // Also true for subentities of the owner's entity, which inherit the relationship.
            if (!mModel->isKindOfEntity(object.entityName, join.relationship.entityName))
                continue;
            // All old links are removed first, so a target taken out of the list also disappears
            // from the table.
            Statement clear = prepare(mDb, QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(quoted(join.name)));
            if (!clear || sqlite3_bind_int64(clear.get(), 1, key) != SQLITE_OK || !run(clear.get()))
                return sqlError(mDb, failed);
            // OR IGNORE drops a repeated target, so a list of 5, 5 stores a single row.
            Statement add = prepare(
                mDb, QStringLiteral("INSERT OR IGNORE INTO %1 (pk, target_pk) VALUES (?, ?)").arg(quoted(join.name)));
            for (qint64 target : object.toMany.value(join.relationship.name)) {
                if (!add || sqlite3_bind_int64(add.get(), 1, key) != SQLITE_OK ||
                    sqlite3_bind_int64(add.get(), 2, target) != SQLITE_OK || !run(add.get()))
                    return sqlError(mDb, failed);
            }
        }
    }

    // Stores the property list and the identifier as two rows through the same statement. The
    // "uuid" row is what marks the store as existing at the next load.
    if (changes.metadataChanged) {
        // The metadata is encoded inside the transaction, so a value that cannot be saved also
        // undoes the object changes made above.
        auto plist = writePropertyList(after.metadata, PropertyListFormat::Binary);
        if (!plist)
            return Result<bool>::failure(ObjectStoreValidationError,
                                         QStringLiteral("The store metadata holds a value that cannot be saved."));
        Statement meta = prepare(mDb, QStringLiteral("INSERT OR REPLACE INTO metadata (key, value) VALUES (?, ?)"));
        if (!meta || !bindValue(meta.get(), 1, QStringLiteral("plist"), AttributeType::String) ||
            !bindBytes(meta.get(), 2, plist.value()) || !run(meta.get()))
            return sqlError(mDb, failed);
        if (!bindValue(meta.get(), 1, QStringLiteral("uuid"), AttributeType::String) ||
            !bindValue(meta.get(), 2, mIdentifier, AttributeType::String) || !run(meta.get()))
            return sqlError(mDb, failed);
    }
    // Nothing above is durable until this succeeds; on failure the destructor rolls the whole save
    // back.
    if (!transaction.commit())
        return sqlError(mDb, failed);
    return true;
}

} // namespace Kx
