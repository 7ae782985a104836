/*
 * Keeps the truth, the clients' state and the running sessions in one SQLite database, with
 * structured values packed into binary property lists by encodeValue and unpacked by decodeValue.
 * Methods take mMutex, fetch a cached statement from prepare(), bind its parameters in order and
 * step it; SQLite errors become ISyncException. Because methods call each other and run inside a
 * Transaction while the mutex is held, it has to be recursive. open() must succeed before other
 * calls. A caller that needs several writes to stand or fall together wraps them in a Transaction.
 */
#include "SyncTruthStore.h"

#include "StorageFailure.h"

#include "ISyncConstants.h"
#include "ISyncException.h"
#include "PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QTimeZone>
#include <QFileInfo>

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace Kx {

namespace {

// How long SQLite retries a locked database, five seconds, before a statement fails as busy.
constexpr int kBusyTimeoutMs = 5000;

// Run at each open. IF NOT EXISTS leaves present tables as they are, so a column added here does
// not reach a database that already has the table. UNIQUE(client, gid) in maps lets a client have
// only one local id per global id.
const char *const kSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value BLOB);
CREATE TABLE IF NOT EXISTS schemas(name TEXT PRIMARY KEY, content BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS clients(id TEXT PRIMARY KEY, description BLOB, path TEXT,
    filters BLOB, committed_filters BLOB, alert_types INTEGER NOT NULL DEFAULT 15);
CREATE TABLE IF NOT EXISTS client_entities(client TEXT NOT NULL, entity TEXT NOT NULL,
    status INTEGER NOT NULL, committed INTEGER NOT NULL, replace INTEGER NOT NULL,
    last_seq INTEGER NOT NULL, PRIMARY KEY(client, entity));
CREATE TABLE IF NOT EXISTS client_storage(client TEXT NOT NULL, key TEXT NOT NULL, value BLOB,
    PRIMARY KEY(client, key));
CREATE TABLE IF NOT EXISTS records(gid TEXT PRIMARY KEY, entity TEXT NOT NULL, seq INTEGER NOT NULL,
    created INTEGER NOT NULL, deleted INTEGER NOT NULL, data BLOB, pseq BLOB);
CREATE INDEX IF NOT EXISTS records_entity ON records(entity, created);
CREATE TABLE IF NOT EXISTS maps(client TEXT NOT NULL, local TEXT NOT NULL, gid TEXT NOT NULL,
    PRIMARY KEY(client, local), UNIQUE(client, gid));
CREATE TABLE IF NOT EXISTS views(client TEXT NOT NULL, gid TEXT NOT NULL, entity TEXT NOT NULL,
    held INTEGER NOT NULL, seq INTEGER NOT NULL, data BLOB, pushed BLOB, PRIMARY KEY(client, gid));
CREATE INDEX IF NOT EXISTS views_gid ON views(gid);
CREATE TABLE IF NOT EXISTS refusals(client TEXT NOT NULL, gid TEXT NOT NULL, seq INTEGER NOT NULL,
    PRIMARY KEY(client, gid));
CREATE TABLE IF NOT EXISTS conflicts(id INTEGER PRIMARY KEY, seq INTEGER, gid TEXT, entity TEXT,
    property TEXT, winner BLOB, loser BLOB, winner_client TEXT, loser_client TEXT);
CREATE TABLE IF NOT EXISTS sessions(id INTEGER PRIMARY KEY, client TEXT NOT NULL, pid INTEGER NOT NULL,
    entities TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS staging(id INTEGER PRIMARY KEY, session INTEGER NOT NULL, entity TEXT,
    local TEXT, kind TEXT, record BLOB);
)sql";

// A write the disk refused is the user's to hear of, with the file's name:
// noted for the sync's outcome before the exception carries it away.
void noteStorageFailure(sqlite3 *db)
{
    if (!db)
        return;
    const char *file = sqlite3_db_filename(db, "main");
    Kx::StorageFailure::noteSQLite(QString::fromUtf8(file ? file : ""), sqlite3_extended_errcode(db),
                                   sqlite3_system_errno(db));
}

[[noreturn]] void storageFailure(sqlite3 *db, const char *what)
{
    // The error state belongs to the connection and the next SQLite call may overwrite it, so it
    // is noted and its message copied before unwinding resets any statement.
    noteStorageFailure(db);
    throw ISyncException(SyncStorageException,
                         QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db))));
}

} // namespace

namespace {

// A property list keeps a date as an instant only. The zone of each date in
// a value goes beside it, in the order a depth-first walk meets the dates:
// an IANA id, else the offset from UTC in seconds, "" for UTC itself.
QVariant zoneOf(const QDateTime &date)
{
    // The result's type tells the two forms apart: a string is a zone id, or empty for UTC, and a
    // number is an offset in seconds.
    switch (date.timeSpec()) {
    case Qt::UTC:
        return QString();
    case Qt::TimeZone: {
        const QTimeZone zone = date.timeZone();
        if (zone == QTimeZone::utc())
            return QString();
        // An id this system does not know could not be applied on reading, so the offset at that
        // instant is kept instead.
        if (zone.isValid() && QTimeZone::isTimeZoneIdAvailable(zone.id()))
            return QString::fromUtf8(zone.id());
        return date.offsetFromUtc();
    }
    // Local time is pinned to the zone the system has now, so a later change of the system zone
    // does not alter what is read back.
    case Qt::LocalTime: {
        const QByteArray id = QTimeZone::systemTimeZoneId();
        if (!id.isEmpty() && QTimeZone::isTimeZoneIdAvailable(id))
            return QString::fromUtf8(id);
        return date.offsetFromUtc();
    }
    case Qt::OffsetFromUTC:
        return date.offsetFromUtc() == 0 ? QVariant(QString()) : QVariant(date.offsetFromUtc());
    }
    return QString();
}

// Appends one entry for every date, UTC ones included, because applyZones pairs dates and entries
// by position alone. The answer says whether any date needs its zone stored: {a: UTC date, b: date
// at +01:00} appends "" and 3600 and gives true.
bool collectZones(const QVariant &value, QVariantList &zones)
{
    bool zoned = false;
    switch (value.userType()) {
    case QMetaType::QDateTime: {
        const QVariant zone = zoneOf(value.toDateTime());
        zones << zone;
        return zone.userType() != QMetaType::QString || !zone.toString().isEmpty();
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        // The |= matters: a short-circuiting || would stop descending after the first zoned date
        // and shift the positions. Map keys come in sorted order, so writing and reading walk
        // alike.
        for (auto it = map.begin(); it != map.end(); ++it)
            zoned |= collectZones(it.value(), zones);
        return zoned;
    }
    case QMetaType::QVariantList:
        for (const QVariant &item : value.toList())
            zoned |= collectZones(item, zones);
        return zoned;
    default:
        return false;
    }
}

// Must visit dates in exactly the order of collectZones; `next` is shared by the whole recursion
// and moves on by one per date. The instant never changes, only the zone it is expressed in.
QVariant applyZones(const QVariant &value, const QVariantList &zones, qsizetype &next)
{
    switch (value.userType()) {
    case QMetaType::QDateTime: {
        // Past the end of the list this gives an invalid value, which is then read as offset 0.
        const QVariant zone = zones.value(next++);
        const QDateTime date = value.toDateTime();
        if (zone.userType() == QMetaType::QString) {
            const QByteArray id = zone.toString().toUtf8();
            // The empty id means UTC. An id unknown on this system leaves the date as it was
            // decoded, still the right instant.
            if (id.isEmpty() || !QTimeZone::isTimeZoneIdAvailable(id))
                return date;
            return date.toTimeZone(QTimeZone(id));
        }
        return date.toOffsetFromUtc(zone.toInt());
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = applyZones(it.value(), zones, next);
        return map;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            item = applyZones(item, zones, next);
        return list;
    }
    default:
        return value;
    }
}

} // namespace

// Values are kept as binary property lists. A property list has no null, so
// a value is wrapped in an array, empty for null; dates that carry a zone
// add the zones as the array's second element.
QByteArray encodeValue(const QVariant &value)
{
    // Null gives [], a plain value v gives [v], and a date d in Europe/Paris gives [d,
    // ["Europe/Paris"]]. When every date is UTC the second element is left out.
    QVariantList wrapper;
    if (value.isValid() && !value.isNull()) {
        wrapper << value;
        QVariantList zones;
        if (collectZones(value, zones))
            wrapper << QVariant(zones);
    }
    auto bytes = writePropertyList(wrapper, PropertyListFormat::Binary);
    if (!bytes)
        throw ISyncException(SyncStorageException, QStringLiteral("value cannot be stored: ") + bytes.message());
    return *bytes;
}

QVariant decodeValue(const QByteArray &bytes)
{
    // An empty blob, which is also how a NULL column reads, stands for no value and is not parsed.
    if (bytes.isEmpty())
        return {};
    auto value = readPropertyList(bytes);
    if (!value)
        throw ISyncException(SyncStorageException, QStringLiteral("stored value unreadable: ") + value.message());
    const QVariantList wrapper = value->toList();
    if (wrapper.isEmpty())
        return QVariant();
    // Without a second element there are no zones to apply.
    if (wrapper.size() < 2)
        return wrapper.first();
    qsizetype next = 0;
    return applyZones(wrapper.first(), wrapper.at(1).toList(), next);
}

// Statements are compiled once per connection and kept; a statement is
// handed to one user at a time, and one asked for again while in use (a call
// nested in its own loop) is compiled for that use alone.
struct SyncTruthStore::StatementCache {
    struct Entry {
        sqlite3_stmt *stmt = nullptr;
        // Set while a Statement uses the entry; guarded by the store's mutex like the map itself.
        bool busy = false;
    };
    // is_transparent, with the transparent equal_to, lets prepare() look up a string_view without
    // building a std::string each time.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
    };
    // Statements point at the busy flag inside an entry. An unordered_map never moves its elements
    // when it grows, so those pointers hold until close() clears the map.
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries;
};

// A compiled statement in use by one caller. Binds chain and fill the placeholders left to right;
// destruction returns the statement to the cache, or finalizes it if it was compiled for this use
// alone.
struct SyncTruthStore::Statement {
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    bool *busy = nullptr; // the cache's flag, null for a statement of its own
    // The last placeholder bound. SQLite numbers them from 1, hence the increment before each
    // bind.
    int index = 0;
    Statement(sqlite3 *d, sqlite3_stmt *s, bool *b) : db(d), stmt(s), busy(b) {}
    // The source is emptied so that its destructor neither resets the statement nor clears the
    // busy flag under the new owner.
    Statement(Statement &&o) noexcept : db(o.db), stmt(o.stmt), busy(o.busy), index(o.index)
    {
        o.stmt = nullptr;
        o.busy = nullptr;
    }
    ~Statement()
    {
        if (!stmt)
            return;
        if (!busy) {
            sqlite3_finalize(stmt);
            return;
        }
        // A statement left in mid-read would keep its read transaction open, and old bindings
        // would leak into the next use. Both are cleared before the entry is marked free.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        *busy = false;
    }
    Statement &bind(const QString &s)
    {
        const QByteArray u = s.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, as `u` is gone when this returns.
        sqlite3_bind_text(stmt, ++index, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // Without this overload a string literal would convert to bool and be stored as 1.
    Statement &bind(const char *s) { return bind(QString::fromUtf8(s)); }
    Statement &bind(qint64 v)
    {
        sqlite3_bind_int64(stmt, ++index, v);
        return *this;
    }
    // Without this overload an int would be ambiguous between qint64 and bool.
    Statement &bind(int v) { return bind(qint64(v)); }
    Statement &bind(bool v) { return bind(qint64(v ? 1 : 0)); }
    Statement &bindBlob(const QByteArray &b)
    {
        sqlite3_bind_blob(stmt, ++index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True when a row is ready to read, false at the end. Any other result throws, including a
    // lock still held after the busy timeout.
    bool step()
    {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        storageFailure(db, "step");
    }
    void run()
    {
        while (step()) {
        }
    }
    QString text(int col) const
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, col)),
                                 sqlite3_column_bytes(stmt, col));
    }
    qint64 integer(int col) const { return sqlite3_column_int64(stmt, col); }
    QByteArray blob(int col) const
    {
        // SQLite owns this memory only until the next step or reset, so it is copied. It gives
        // null for a NULL column and for an empty blob alike, and both become an empty array.
        const void *p = sqlite3_column_blob(stmt, col);
        return p ? QByteArray(static_cast<const char *>(p), sqlite3_column_bytes(stmt, col)) : QByteArray();
    }
    QVariant value(int col) const { return decodeValue(blob(col)); }
};

SyncTruthStore::SyncTruthStore() : mStatements(std::make_unique<StatementCache>()) {}

SyncTruthStore::~SyncTruthStore()
{
    close();
}

// Can be called twice, and after a failed open. No Statement may be alive here, since its busy
// pointer would dangle.
void SyncTruthStore::close()
{
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so the
    // cache goes first.
    for (auto &[sql, entry] : mStatements->entries)
        sqlite3_finalize(entry.stmt);
    mStatements->entries.clear();
    if (mDb)
        sqlite3_close(mDb);
    mDb = nullptr;
}

// Creates the folder and the database as needed. On failure it returns false with the connection
// closed again and, if `error` is given, the reason in it.
bool SyncTruthStore::open(const QString &path, QString *error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (sqlite3_open_v2(path.toUtf8().constData(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails: the message is read from it,
        // and it still has to be closed. It is null only when memory ran out.
        if (error)
            *error = QString::fromUtf8(mDb ? sqlite3_errmsg(mDb) : "out of memory");
        sqlite3_close(mDb);
        mDb = nullptr;
        return false;
    }
    // Set before the first statement, so that the setup below already waits for another process.
    sqlite3_busy_timeout(mDb, kBusyTimeoutMs);
    try {
        // Write-ahead logging lets readers go on while one connection writes.
        exec("PRAGMA journal_mode=WAL");
        // In WAL mode this skips the sync at each commit: a power cut may lose the latest commits
        // but does not corrupt the file.
        exec("PRAGMA synchronous=NORMAL");
        // The tables appear together or not at all, also to another process opening the same file.
        Transaction t(*this);
        exec(kSchemaSql);
        t.commit();
    } catch (const ISyncException &e) {
        if (error)
            *error = e.reason();
        // Unwinding has already rolled the transaction back and returned its statements, so
        // nothing holds the connection.
        close();
        return false;
    }
    return true;
}

// For fixed SQL without parameters, possibly several statements in one string; it bypasses the
// statement cache.
void SyncTruthStore::exec(const char *sql)
{
    std::lock_guard lock(mMutex);
    char *message = nullptr;
    if (sqlite3_exec(mDb, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : "unknown");
        sqlite3_free(message);
        noteStorageFailure(mDb);
        throw ISyncException(SyncStorageException, text);
    }
}

// The caller must hold mMutex, which guards the cache and its flags. Entries are keyed by the SQL
// text, so values belong in placeholders; text built from values would add an entry for each.
SyncTruthStore::Statement SyncTruthStore::prepare(const char *sql) const
{
    auto compile = [&] {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v3(mDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            storageFailure(mDb, "prepare");
        return stmt;
    };
    auto &entries = mStatements->entries;
    auto it = entries.find(std::string_view(sql));
    // compile() runs before the insertion, so a statement that fails to compile leaves no entry
    // behind.
    if (it == entries.end())
        it = entries.emplace(sql, StatementCache::Entry{compile(), false}).first;
    if (it->second.busy)
        return Statement(mDb, compile(), nullptr);
    it->second.busy = true;
    return Statement(mDb, it->second.stmt, &it->second.busy);
}

// Holds the mutex for its whole life, so other threads' calls wait. IMMEDIATE takes the write lock
// now, so a busy database is met here and not halfway through the writes. SQLite does not nest
// BEGIN, so opening a second Transaction inside one throws.
SyncTruthStore::Transaction::Transaction(SyncTruthStore &store) : mStore(store), mLock(store.mMutex)
{
    mStore.prepare("BEGIN IMMEDIATE").run();
}

SyncTruthStore::Transaction::~Transaction()
{
    // Called directly, without exec(), because a destructor must not throw; the result is ignored,
    // as SQLite may have rolled back by itself already.
    if (!mDone)
        sqlite3_exec(mStore.mDb, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SyncTruthStore::Transaction::commit()
{
    mStore.prepare("COMMIT").run();
    // Reached only when COMMIT went through. If it throws, the destructor still rolls back.
    mDone = true;
}

QVariant SyncTruthStore::meta(const QString &key) const
{
    std::lock_guard lock(mMutex);
    // Declared after the lock, so it is destroyed first and the cache entry is freed while the
    // mutex is still held. The other readers rely on the same order.
    auto s = prepare("SELECT value FROM meta WHERE key=?");
    s.bind(key);
    return s.step() ? s.value(0) : QVariant();
}

void SyncTruthStore::setMeta(const QString &key, const QVariant &value)
{
    std::lock_guard lock(mMutex);
    // The temporary Statement lives until the semicolon, which is when the cache gets it back.
    prepare("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)").bind(key).bindBlob(encodeValue(value)).run();
}

// Gives 0 while no sequence has been stored.
qint64 SyncTruthStore::sequence() const
{
    return meta(QStringLiteral("sequence")).toLongLong();
}

// The stored number is the last one handed out, so the first call gives 1. The mutex keeps threads
// apart; between processes, the read and the write are one step only inside a Transaction, and a
// rollback gives the number back.
qint64 SyncTruthStore::nextCreated()
{
    std::lock_guard lock(mMutex);
    const qint64 next = meta(QStringLiteral("created")).toLongLong() + 1;
    setMeta(QStringLiteral("created"), next);
    return next;
}

QMap<QString, QVariantMap> SyncTruthStore::schemas() const
{
    std::lock_guard lock(mMutex);
    QMap<QString, QVariantMap> out;
    auto s = prepare("SELECT name, content FROM schemas");
    while (s.step())
        out.insert(s.text(0), s.value(1).toMap());
    return out;
}

void SyncTruthStore::putSchema(const QString &name, const QVariantMap &schema)
{
    std::lock_guard lock(mMutex);
    prepare("INSERT OR REPLACE INTO schemas(name, content) VALUES(?, ?)").bind(name).bindBlob(encodeValue(schema)).run();
}

std::optional<ClientRow> SyncTruthStore::client(const QString &id) const
{
    std::lock_guard lock(mMutex);
    auto s = prepare("SELECT description, path, filters, committed_filters, alert_types FROM clients WHERE id=?");
    s.bind(id);
    if (!s.step())
        return std::nullopt;
    ClientRow row;
    row.id = id;
    row.description = s.value(0).toMap();
    row.descriptionPath = s.text(1);
    row.filters = s.value(2).toList();
    row.committedFilters = s.value(3).toList();
    row.alertTypes = int(s.integer(4));
    return row;
}

QStringList SyncTruthStore::clientIds() const
{
    std::lock_guard lock(mMutex);
    QStringList out;
    auto s = prepare("SELECT id FROM clients ORDER BY id");
    while (s.step())
        out << s.text(0);
    return out;
}

// Replaces the whole row, so a caller changing one field has to start from the row client()
// returned.
void SyncTruthStore::putClient(const ClientRow &row)
{
    std::lock_guard lock(mMutex);
    prepare("INSERT OR REPLACE INTO clients(id, description, path, filters, committed_filters, alert_types) "
            "VALUES(?, ?, ?, ?, ?, ?)")
        .bind(row.id)
        .bindBlob(encodeValue(row.description))
        .bind(row.descriptionPath)
        .bindBlob(encodeValue(row.filters))
        .bindBlob(encodeValue(row.committedFilters))
        .bind(row.alertTypes)
        .run();
}

// Removes the client with its entity states, storage, identifier map, views and refusals. Records,
// conflicts, sessions and staging rows stay. Each DELETE commits by itself unless the caller has a
// Transaction open.
void SyncTruthStore::deleteClient(const QString &id)
{
    std::lock_guard lock(mMutex);
    for (const char *sql : {"DELETE FROM clients WHERE id=?", "DELETE FROM client_entities WHERE client=?",
                            "DELETE FROM client_storage WHERE client=?", "DELETE FROM maps WHERE client=?",
                            "DELETE FROM views WHERE client=?", "DELETE FROM refusals WHERE client=?"})
        prepare(sql).bind(id).run();
}

QMap<QString, EntityState> SyncTruthStore::entityStates(const QString &client) const
{
    std::lock_guard lock(mMutex);
    QMap<QString, EntityState> out;
    auto s = prepare("SELECT entity, status, committed, replace, last_seq FROM client_entities WHERE client=?");
    s.bind(client);
    while (s.step()) {
        EntityState e;
        e.status = int(s.integer(1));
        e.committed = s.integer(2) != 0;
        e.replace = s.integer(3) != 0;
        e.lastSeq = s.integer(4);
        out.insert(s.text(0), e);
    }
    return out;
}

void SyncTruthStore::putEntityState(const QString &client, const QString &entity, const EntityState &e)
{
    std::lock_guard lock(mMutex);
    prepare("INSERT OR REPLACE INTO client_entities(client, entity, status, committed, replace, last_seq) "
            "VALUES(?, ?, ?, ?, ?, ?)")
        .bind(client)
        .bind(entity)
        .bind(e.status)
        .bind(e.committed)
        .bind(e.replace)
        .bind(e.lastSeq)
        .run();
}

QVariant SyncTruthStore::storage(const QString &client, const QString &key) const
{
    std::lock_guard lock(mMutex);
    auto s = prepare("SELECT value FROM client_storage WHERE client=? AND key=?");
    s.bind(client).bind(key);
    return s.step() ? s.value(0) : QVariant();
}

void SyncTruthStore::setStorage(const QString &client, const QString &key, const QVariant &value)
{
    std::lock_guard lock(mMutex);
    // A null value removes the row; storage() then answers with an invalid value, just as for a
    // key never set.
    if (!value.isValid() || value.isNull())
        prepare("DELETE FROM client_storage WHERE client=? AND key=?").bind(client).bind(key).run();
    else
        prepare("INSERT OR REPLACE INTO client_storage(client, key, value) VALUES(?, ?, ?)")
            .bind(client)
            .bind(key)
            .bindBlob(encodeValue(value))
            .run();
}

namespace {
// Reads columns by position, so the SELECTs in records() and record() must keep this order.
TruthRecord recordFrom(const auto &s)
{
    TruthRecord r;
    r.gid = s.text(0);
    r.entity = s.text(1);
    r.seq = s.integer(2);
    r.created = s.integer(3);
    r.deleted = s.integer(4) != 0;
    r.data = s.value(5).toMap();
    // The pseq column holds two maps by property name, "seq" and "writer", as putRecord packs
    // them.
    const QVariantMap meta = s.value(6).toMap();
    const QVariantMap pseq = meta.value(QStringLiteral("seq")).toMap();
    for (auto it = pseq.begin(); it != pseq.end(); ++it)
        r.propertySeq.insert(it.key(), it.value().toLongLong());
    const QVariantMap writers = meta.value(QStringLiteral("writer")).toMap();
    for (auto it = writers.begin(); it != writers.end(); ++it)
        r.propertyWriter.insert(it.key(), it.value().toString());
    return r;
}
} // namespace

// Results are grouped by entity in the order asked, and by creation inside each group. An entity
// named twice gives its records twice.
std::vector<TruthRecord> SyncTruthStore::records(const QStringList &entities, bool withDeleted) const
{
    std::lock_guard lock(mMutex);
    std::vector<TruthRecord> out;
    for (const QString &entity : entities) {
        auto s = prepare("SELECT gid, entity, seq, created, deleted, data, pseq FROM records WHERE entity=? "
                         "ORDER BY created");
        s.bind(entity);
        while (s.step()) {
            TruthRecord r = recordFrom(s);
            // Tombstones are dropped here and not in SQL, so one cached statement serves both
            // uses.
            if (withDeleted || !r.deleted)
                out.push_back(std::move(r));
        }
    }
    return out;
}

std::optional<TruthRecord> SyncTruthStore::record(const QString &gid) const
{
    std::lock_guard lock(mMutex);
    auto s = prepare("SELECT gid, entity, seq, created, deleted, data, pseq FROM records WHERE gid=?");
    s.bind(gid);
    if (!s.step())
        return std::nullopt;
    return recordFrom(s);
}

void SyncTruthStore::putRecord(const TruthRecord &r)
{
    std::lock_guard lock(mMutex);
    QVariantMap seqs, writers;
    for (auto it = r.propertySeq.begin(); it != r.propertySeq.end(); ++it)
        seqs.insert(it.key(), it.value());
    for (auto it = r.propertyWriter.begin(); it != r.propertyWriter.end(); ++it)
        writers.insert(it.key(), it.value());
    const QVariantMap pseq{{QStringLiteral("seq"), seqs}, {QStringLiteral("writer"), writers}};
    prepare("INSERT OR REPLACE INTO records(gid, entity, seq, created, deleted, data, pseq) VALUES(?, ?, ?, ?, ?, ?, ?)")
        .bind(r.gid)
        .bind(r.entity)
        .bind(r.seq)
        .bind(r.created)
        .bind(r.deleted)
        .bindBlob(encodeValue(r.data))
        .bindBlob(encodeValue(pseq))
        .run();
}

// A tombstone stays while any view still marks the record as held, so the deletion can still be
// read for that client. NOT IN would match nothing if the inner SELECT gave a NULL; views.gid is
// declared NOT NULL.
void SyncTruthStore::purgeTombstones()
{
    exec("DELETE FROM records WHERE deleted=1 AND gid NOT IN (SELECT gid FROM views WHERE held=1)");
}

// Leaves schemas, clients, entity states and the counters in meta, so creation numbers go on from
// where they were. Outside a Transaction each of these DELETEs commits alone.
void SyncTruthStore::deleteAllRecords()
{
    exec("DELETE FROM records; DELETE FROM maps; DELETE FROM views; DELETE FROM refusals;");
}

IdentifierMap SyncTruthStore::map(const QString &client) const
{
    std::lock_guard lock(mMutex);
    IdentifierMap out;
    auto s = prepare("SELECT local, gid FROM maps WHERE client=?");
    s.bind(client);
    while (s.step())
        out.insert(s.text(0), s.text(1));
    return out;
}

// `stored` must be what the table holds now, since new rows use a plain INSERT that fails on an
// existing key. With stored {a: 1, b: 2} and map {a: 2, c: 1}, rows a and b are deleted, then a: 2
// and c: 1 inserted; inserting first would break the unique global id. Unchanged pairs cost no
// write.
void SyncTruthStore::putMapChanges(const QString &client, const IdentifierMap &stored, const IdentifierMap &map)
{
    std::lock_guard lock(mMutex);
    // Removals first: a global id a row leaves may be the one a new row takes.
    for (auto it = stored.localToGlobal.begin(); it != stored.localToGlobal.end(); ++it) {
        const auto now = map.localToGlobal.constFind(it.key());
        if (now == map.localToGlobal.constEnd() || *now != it.value())
            prepare("DELETE FROM maps WHERE client=? AND local=?").bind(client).bind(it.key()).run();
    }
    for (auto it = map.localToGlobal.begin(); it != map.localToGlobal.end(); ++it) {
        const auto before = stored.localToGlobal.constFind(it.key());
        if (before == stored.localToGlobal.constEnd() || *before != it.value())
            prepare("INSERT INTO maps(client, local, gid) VALUES(?, ?, ?)").bind(client).bind(it.key()).bind(it.value()).run();
    }
}

// Keyed by global id and limited to the entities asked for, so a missing key may also mean a view
// of another entity.
QHash<QString, ClientView> SyncTruthStore::views(const QString &client, const QStringList &entities) const
{
    std::lock_guard lock(mMutex);
    QHash<QString, ClientView> out;
    for (const QString &entity : entities) {
        auto s = prepare("SELECT gid, held, seq, data, pushed FROM views WHERE client=? AND entity=?");
        s.bind(client).bind(entity);
        while (s.step()) {
            ClientView v;
            v.gid = s.text(0);
            v.entity = entity;
            v.held = s.integer(1) != 0;
            v.seq = s.integer(2);
            v.data = s.value(3).toMap();
            v.pushedKeys = s.value(4).toStringList();
            out.insert(v.gid, v);
        }
    }
    return out;
}

void SyncTruthStore::putView(const QString &client, const ClientView &v)
{
    std::lock_guard lock(mMutex);
    prepare("INSERT OR REPLACE INTO views(client, gid, entity, held, seq, data, pushed) VALUES(?, ?, ?, ?, ?, ?, ?)")
        .bind(client)
        .bind(v.gid)
        .bind(v.entity)
        .bind(v.held)
        .bind(v.seq)
        .bindBlob(encodeValue(v.data))
        .bindBlob(encodeValue(v.pushedKeys))
        .run();
}

void SyncTruthStore::deleteView(const QString &client, const QString &gid)
{
    std::lock_guard lock(mMutex);
    prepare("DELETE FROM views WHERE client=? AND gid=?").bind(client).bind(gid).run();
}

// Looks across all clients, which the index on views.gid serves, and leaves out views with held=0.
QStringList SyncTruthStore::holders(const QString &gid) const
{
    std::lock_guard lock(mMutex);
    QStringList out;
    auto s = prepare("SELECT client FROM views WHERE gid=? AND held=1 ORDER BY client");
    s.bind(gid);
    while (s.step())
        out << s.text(0);
    return out;
}

QHash<QString, qint64> SyncTruthStore::refusals(const QString &client) const
{
    std::lock_guard lock(mMutex);
    QHash<QString, qint64> out;
    auto s = prepare("SELECT gid, seq FROM refusals WHERE client=?");
    s.bind(client);
    while (s.step())
        out.insert(s.text(0), s.integer(1));
    return out;
}

// One row per client and record: a later refusal overwrites the sequence of the earlier one.
void SyncTruthStore::putRefusal(const QString &client, const QString &gid, qint64 seq)
{
    std::lock_guard lock(mMutex);
    prepare("INSERT OR REPLACE INTO refusals(client, gid, seq) VALUES(?, ?, ?)").bind(client).bind(gid).bind(seq).run();
}

void SyncTruthStore::deleteRefusal(const QString &client, const QString &gid)
{
    std::lock_guard lock(mMutex);
    prepare("DELETE FROM refusals WHERE client=? AND gid=?").bind(client).bind(gid).run();
}

// Only appends. The row id SQLite assigns gives conflicts() its order.
void SyncTruthStore::addConflict(const ConflictRow &c)
{
    std::lock_guard lock(mMutex);
    prepare("INSERT INTO conflicts(seq, gid, entity, property, winner, loser, winner_client, loser_client) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(c.seq)
        .bind(c.gid)
        .bind(c.entity)
        .bind(c.property)
        .bindBlob(encodeValue(c.winner))
        .bindBlob(encodeValue(c.loser))
        .bind(c.winnerClient)
        .bind(c.loserClient)
        .run();
}

std::vector<ConflictRow> SyncTruthStore::conflicts() const
{
    std::lock_guard lock(mMutex);
    std::vector<ConflictRow> out;
    auto s = prepare("SELECT seq, gid, entity, property, winner, loser, winner_client, loser_client FROM conflicts "
                     "ORDER BY id");
    while (s.step()) {
        ConflictRow c;
        c.seq = s.integer(0);
        c.gid = s.text(1);
        c.entity = s.text(2);
        c.property = s.text(3);
        c.winner = s.value(4);
        c.loser = s.value(5);
        c.winnerClient = s.text(6);
        c.loserClient = s.text(7);
        out.push_back(c);
    }
    return out;
}

std::vector<SessionRow> SyncTruthStore::sessions() const
{
    std::lock_guard lock(mMutex);
    std::vector<SessionRow> out;
    auto s = prepare("SELECT id, client, pid, entities FROM sessions ORDER BY id");
    // Entity names are stored joined by newlines, so a name must not contain one. Skipping empty
    // parts turns an empty column into an empty list and not into one empty name.
    while (s.step())
        out.push_back({s.integer(0), s.text(1), s.integer(2), s.text(3).split(QLatin1Char('\n'), Qt::SkipEmptyParts)});
    return out;
}

// Ignores row.id and returns the id SQLite assigns.
qint64 SyncTruthStore::addSession(const SessionRow &row)
{
    std::lock_guard lock(mMutex);
    prepare("INSERT INTO sessions(client, pid, entities) VALUES(?, ?, ?)")
        .bind(row.client)
        .bind(row.pid)
        .bind(row.entities.join(QLatin1Char('\n')))
        .run();
    // This is the connection's last insert, so it must be read before the mutex is released, or
    // another thread's row could be returned.
    return sqlite3_last_insert_rowid(mDb);
}

void SyncTruthStore::deleteSession(qint64 id)
{
    std::lock_guard lock(mMutex);
    prepare("DELETE FROM sessions WHERE id=?").bind(id).run();
    // Ids can come back: with sessions 1 and 2, deleting 2 makes the next one 2 again. Staging
    // rows left behind would then belong to the new session.
    deleteStaging(id);
}

void SyncTruthStore::addStaging(const StagingRow &row)
{
    // Encoding happens before the mutex is taken, so a large record does not hold up other
    // threads.
    addStaging(row, encodeValue(row.record));
}

// Stores encodedRecord and ignores row.record. The bytes must come from encodeValue, because
// staging() decodes them with its counterpart.
void SyncTruthStore::addStaging(const StagingRow &row, const QByteArray &encodedRecord)
{
    std::lock_guard lock(mMutex);
    prepare("INSERT INTO staging(session, entity, local, kind, record) VALUES(?, ?, ?, ?, ?)")
        .bind(row.session)
        .bind(row.entity)
        .bind(row.local)
        .bind(row.kind)
        .bindBlob(encodedRecord)
        .run();
}

void SyncTruthStore::deleteStaging(qint64 session)
{
    std::lock_guard lock(mMutex);
    prepare("DELETE FROM staging WHERE session=?").bind(session).run();
}

// Returns the rows of every session in the order they were added; the caller tells them apart by
// the session field.
std::vector<StagingRow> SyncTruthStore::staging() const
{
    std::lock_guard lock(mMutex);
    std::vector<StagingRow> out;
    auto s = prepare("SELECT session, entity, local, kind, record FROM staging ORDER BY id");
    while (s.step())
        out.push_back({s.integer(0), s.text(1), s.text(2), s.text(3), s.value(4).toMap()});
    return out;
}

} // namespace Kx
