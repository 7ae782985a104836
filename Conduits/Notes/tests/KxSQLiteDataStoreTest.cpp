/*
 * Drives a SQLite-backed record store against real files in a temporary folder: creating and
 * opening databases, writing and reading records, converting values, refusing bad names, join
 * tables and transactions. The fixture supplies a configured store, the path of its file and a
 * small schema. Test bodies then act through the store and check the outcome twice over, through
 * its own calls and through raw queries on a separate SQLite connection, so that a conversion made
 * on reading cannot hide a wrong write. Steps within a test build on one another: generated ids,
 * row counts and the last error depend on the calls before them.
 */
#include "KeyedArchive.h"
#include "KxDataStoreTransaction.h"
#include "KxSQLiteDataStore.h"
#include "SyncValues.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

namespace {

// One string serves as both attribute name and column name, so a test can use the same spelling as
// a record key and in raw SQL.
KxAttributePtr makeAttribute(const QString &name, KxValueKind kind, bool primary = false)
{
    auto attribute = KxAttribute::attribute();
    attribute->setName(name);
    attribute->setFieldName(name);
    attribute->setType(kind);
    attribute->setIsPrimaryKey(primary);
    return attribute;
}

// The entity name and the table name start out equal. The join table test renames its entities
// afterwards, which leaves the table names as set here.
KxEntityPtr makeEntity(const QString &name, const QList<KxAttributePtr> &attributes)
{
    auto entity = KxEntity::entity();
    entity->setName(name);
    entity->setTableName(name);
    entity->setType(QStringLiteral("KxDatabaseRecord"));
    for (const KxAttributePtr &a : attributes)
        entity->addAttribute(a);
    return entity;
}

// The rows of one query on a file, each row's cells joined by "|".
QStringList rowsOf(const QString &path, const QString &sql)
{
    // A second connection sees just what the store has committed. A query that fails to prepare
    // returns an empty list, the same as one without rows, so callers should expect at least one
    // row.
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    QStringList rows;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            QStringList cells;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // SQLite converts numbers to text here and returns a null pointer for a NULL cell.
                // The buffer lasts only until the next step or finalize, so its text is copied
                // into a QString at once.
                const unsigned char *text = sqlite3_column_text(statement, i);
                cells.append(text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QStringLiteral("NULL"));
            }
            rows.append(cells.join(QLatin1Char('|')));
        }
    }
    // The statement has to go before the connection: sqlite3_close refuses to close while a
    // statement is outstanding. Finalizing the null pointer left by a failed prepare does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

void runSql(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    char *error = nullptr;
    // sqlite3_exec runs several statements separated by semicolons, which the join table test
    // relies on to drop and recreate a table in one call. Any error text is allocated by SQLite
    // and must be released with sqlite3_free.
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// GoogleTest builds a new fixture for each test, so tests can reuse the same file names without
// meeting each other's data. The folder is removed with the fixture, after the stores local to the
// test body are gone.
class SQLiteStore : public ::testing::Test
{
protected:
    QTemporaryDir dir;

    // The store the notes conduit makes: observing records, generated keys,
    // null values kept out.
    std::unique_ptr<KxSQLiteDataStore> makeStore(const QString &name = QStringLiteral("Notes_test"))
    {
        auto store = std::make_unique<KxSQLiteDataStore>();
        store->setReturnsAutoObservingRecords(true);
        store->setUseGeneratedPKField(true);
        // With this set, a NULL cell leaves its key out of the record that is read. The store
        // called "plain" further down leaves it unset and gets default values instead.
        store->setAllowNullValues(true);
        // The name carries no extension here; the store adds ".db", so "Notes_test" becomes the
        // "Notes_test.db" that file() returns by default.
        store->setDataStoreLocation({{QStringLiteral("Path"), dir.path()}, {QStringLiteral("Name"), name}});
        return store;
    }

    QString file(const QString &name = QStringLiteral("Notes_test.db")) const { return QDir(dir.path()).filePath(name); }

    // The key is deliberately not the first attribute, so the table creation test can tell that
    // the store moves it to the front. Each call builds a new schema, so stores do not share
    // entity objects.
    static KxDatabaseSchemaPtr noteSchema()
    {
        auto schema = KxDatabaseSchema::databaseSchema();
        schema->addEntity(makeEntity(QStringLiteral("_a"), {makeAttribute(QStringLiteral("title"), KxValueKind::String),
                                                            makeAttribute(QStringLiteral("id"), KxValueKind::Number, true),
                                                            makeAttribute(QStringLiteral("n"), KxValueKind::Number)}));
        return schema;
    }
};

} // namespace

TEST_F(SQLiteStore, createsTablesWithKeysFirstAndTheKeyTable)
{
    auto store = makeStore();
    ASSERT_TRUE(store->createDatabaseWithSchema(noteSchema())) << store->getLastError().message().toStdString();
    EXPECT_TRUE(store->isDatabaseOpen());
    EXPECT_TRUE(store->databaseExists());
    EXPECT_TRUE(store->closeDatabase());
    // Indexes that SQLite makes by itself have no SQL text, so the filter leaves the two CREATE
    // statements. Names sort by byte value, which puts "_PrimaryKey" before "_a" because "P"
    // precedes "a". The second statement lists id first although the schema gives title first.
    EXPECT_EQ(rowsOf(file(), QStringLiteral("select sql from sqlite_master where sql not null order by name")),
              (QStringList{QStringLiteral("CREATE TABLE _PrimaryKey (id INTEGER PRIMARY KEY UNIQUE, entity_name TEXT, "
                                          "last_id INTEGER)"),
                           QStringLiteral("CREATE TABLE _a (id INTEGER PRIMARY KEY UNIQUE, title TEXT, n INTEGER)")}));
}

// Left to itself, SQLite would give id 1 again once the table is empty. The store takes its ids
// from last_id in _PrimaryKey instead, so deleting record 1 still leads to 2.
TEST_F(SQLiteStore, generatedIdentifiersAreNeverReused)
{
    auto store = makeStore();
    ASSERT_TRUE(store->createDatabaseWithSchema(noteSchema()));
    const KxDatabaseRecordPtr first = store->newRecordInEntityNamed(QStringLiteral("_a"));
    EXPECT_EQ(first->identifier().toInt(), 1);
    // The row is already inserted when the new record is returned, so nothing is waiting to be
    // written.
    EXPECT_EQ(first->recordState(), KxRecordState::Clean);
    // Reading this from another connection while the store is still open shows that the counter is
    // committed to the file, not just held in memory.
    EXPECT_EQ(rowsOf(file(), QStringLiteral("select entity_name, last_id from _PrimaryKey")),
              QStringList{QStringLiteral("_a|1")});
    EXPECT_TRUE(store->deleteRecord(first));
    const KxDatabaseRecordPtr second = store->newRecordInEntityNamed(QStringLiteral("_a"));
    EXPECT_EQ(second->identifier().toInt(), 2);
    EXPECT_EQ(store->lastPrimaryKeyForEntity(store->databaseSchema()->entityWithName(QStringLiteral("_a"))), 2);

    // Bulk deletion leaves the store's own key table alone.
    EXPECT_TRUE(store->deleteAllRecords());
    // The answer comes from the entity's own rows, not from the counter: an empty table gives -1,
    // while the next new record still gets 3 because last_id was 2.
    EXPECT_EQ(store->lastPrimaryKeyForEntity(store->databaseSchema()->entityWithName(QStringLiteral("_a"))), -1);
    EXPECT_EQ(store->newRecordInEntityNamed(QStringLiteral("_a"))->identifier().toInt(), 3);
}

TEST_F(SQLiteStore, recreatingDropsTheOldFileAndItsJournal)
{
    auto store = makeStore();
    ASSERT_TRUE(store->createDatabaseWithSchema(noteSchema()));
    store->newRecordInEntityNamed(QStringLiteral("_a"));
    store->closeDatabase();
    // A journal left by a crash belongs to the old file only.
    QFile::copy(file(), file() + QStringLiteral("-journal"));
    // A null schema makes the store reuse the one it already holds from the first creation. The
    // count of 0 below, where one row had been inserted, shows that the file was replaced and not
    // merely reopened.
    ASSERT_TRUE(store->createDatabaseWithSchema(nullptr)) << store->getLastError().message().toStdString();
    EXPECT_FALSE(QFile::exists(file() + QStringLiteral("-journal")));
    EXPECT_EQ(store->recordCountForEntity(store->databaseSchema()->entityWithName(QStringLiteral("_a"))), 0);
    EXPECT_EQ(rowsOf(file(), QStringLiteral("pragma integrity_check")), QStringList{QStringLiteral("ok")});
}

// Creating appends ".db" to the name even if it has an extension, while opening takes such a name
// unchanged. Here "notes.sqlite" is created as "notes.sqlite.db" but looked for as "notes.sqlite",
// so the same store finds its file only after the rename.
TEST_F(SQLiteStore, nameWithExtensionOpensAsIsButCreatesWithDb)
{
    auto store = makeStore(QStringLiteral("notes.sqlite"));
    ASSERT_TRUE(store->createDatabaseWithSchema(noteSchema()));
    store->closeDatabase();
    EXPECT_TRUE(QFile::exists(file(QStringLiteral("notes.sqlite.db"))));
    EXPECT_FALSE(store->openDatabase());
    EXPECT_EQ(store->getLastError().message(),
              QStringLiteral("Database file \"%1\" does not exist.").arg(file(QStringLiteral("notes.sqlite"))));
    ASSERT_TRUE(QFile::rename(file(QStringLiteral("notes.sqlite.db")), file(QStringLiteral("notes.sqlite"))));
    EXPECT_TRUE(store->openDatabase()) << store->getLastError().message().toStdString();
}

TEST_F(SQLiteStore, readOnlyFolderStillOpens)
{
    // Permission bits do not bind root, so the folder would stay writable and the store would have
    // no reason to report itself read-only.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    auto store = makeStore();
    ASSERT_TRUE(store->createDatabaseWithSchema(noteSchema()));
    store->closeDatabase();
    // Only the folder loses its write bit; the file keeps its own. SQLite normally needs to create
    // a journal beside the database to change it, so a folder without write access is enough to
    // make the store read-only.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    auto reader = makeStore();
    EXPECT_TRUE(reader->openDatabase()) << reader->getLastError().message().toStdString();
    EXPECT_TRUE(reader->readOnly());
    reader->closeDatabase();
    // QTemporaryDir cannot delete the file without this bit. The checks above use EXPECT because a
    // failing ASSERT would return before the permission is restored.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(SQLiteStore, literalsAndQueries)
{
    auto store = makeStore();
    ASSERT_TRUE(store->createDatabaseWithSchema(noteSchema()));
    // A single quote inside a string is doubled, as SQL requires, and the result includes the
    // surrounding quotes.
    EXPECT_EQ(store->formatForValue(QStringLiteral("O'Brien"), KxValueKind::String), QStringLiteral("'O''Brien'"));
    EXPECT_EQ(store->formatForValue(2.75, KxValueKind::Number), QStringLiteral("2.75"));
    EXPECT_EQ(store->formatForValue(Kx::syncNull(), KxValueKind::String), QStringLiteral("(null)"));
    // Text that is not a number as a whole becomes the null marker when a Number is asked for, so
    // its words never become part of the SQL condition.
    EXPECT_EQ(store->formatForValue(QStringLiteral("1 or 1=1"), KxValueKind::Number), QStringLiteral("(null)"));
    EXPECT_EQ(store->formattedFieldName(QStringLiteral("due date-time")), QStringLiteral("due_date_time"));
    // Spaces and hyphens turn into underscores, but a dot stays, which keeps names of the form
    // table.column usable.
    EXPECT_EQ(store->formattedFieldName(QStringLiteral("a.b")), QStringLiteral("a.b"));

    const KxDatabaseRecordPtr obrien = store->newRecordInEntityNamed(QStringLiteral("_a"));
    obrien->setValue(QStringLiteral("title"), QStringLiteral("O'Brien"));
    obrien->setValue(QStringLiteral("n"), 2.75);
    ASSERT_TRUE(store->writeRecord(obrien)) << store->getLastError().message().toStdString();
    const KxDatabaseRecordPtr untitled = store->newRecordInEntityNamed(QStringLiteral("_a"));

    // An INTEGER column in SQLite would keep 2.75 as a real number, so the 2 shows that the store
    // drops the fraction before writing. The search for 2.75 below finds nothing for that reason:
    // its literal keeps the fraction.
    EXPECT_EQ(rowsOf(file(), QStringLiteral("select title, n from _a where id = 1")),
              QStringList{QStringLiteral("O'Brien|2")});
    const auto found = store->recordsWithAttributeName(QStringLiteral("title"), QStringLiteral("O'Brien"),
                                                       QStringLiteral("_a"));
    ASSERT_TRUE(found && found->size() == 1);
    EXPECT_EQ(found->first()->value(QStringLiteral("n")), QVariant(2));
    EXPECT_TRUE(store->recordsWithAttributeName(QStringLiteral("n"), 2.75, QStringLiteral("_a"))->isEmpty());

    // The two lookups treat null differently. This one, taking lists, matches rows whose cell is
    // NULL and finds the untitled record; the single-name one, given the same null further down,
    // returns an empty list.
    const auto nulls = store->recordsWithAttributeNames({QStringLiteral("title")}, {Kx::syncNull()}, QStringLiteral("_a"));
    ASSERT_TRUE(nulls && nulls->size() == 1);
    EXPECT_EQ(nulls->first()->identifier(), untitled->identifier());
    EXPECT_FALSE(nulls->first()->contains(QStringLiteral("title")));
    EXPECT_TRUE(store->recordsWithAttributeName(QStringLiteral("title"), Kx::syncNull(), QStringLiteral("_a"))->isEmpty());

    const KxDatabaseRecordPtr byId = store->recordWithIdentifier(1, QStringLiteral("_a"));
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->value(QStringLiteral("title")), QVariant(QStringLiteral("O'Brien")));
    // Read records observe their keys: a change marks them for update.
    byId->setValue(QStringLiteral("title"), QStringLiteral("Other"));
    EXPECT_EQ(byId->recordState(), KxRecordState::Dirty);
}

TEST_F(SQLiteStore, failuresAreRecordedAndAnswered)
{
    auto store = makeStore();
    ASSERT_TRUE(store->createDatabaseWithSchema(noteSchema()));

    EXPECT_FALSE(store->deleteAllRecordsFromEntityName(QStringLiteral("nope")));
    // Errors the store raises itself carry the number 0; those that come from SQLite carry
    // SQLite's result code.
    EXPECT_EQ(store->getLastError(), KxDatabaseError(0, QStringLiteral("Entity name nope not found in schema.")));
    // A failed read gives no value at all, which lets callers tell it from a successful read that
    // found no rows.
    EXPECT_FALSE(store->recordsForEntity(nullptr).has_value());
    EXPECT_EQ(store->getLastError().message(), QStringLiteral("No entity specified for SELECT."));
    // 26 is SQLite's code for a file that is not a database. 27 has no message of its own here and
    // gets the general text.
    EXPECT_EQ(store->errorMessageForNumber(26), QStringLiteral("File opened that is not a database file."));
    EXPECT_EQ(store->errorMessageForNumber(27), QStringLiteral("Unknown error."));

    // A file that is not a database opens, read-only, and answers NO.
    QFile junk(file(QStringLiteral("junk.db")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    auto junkStore = makeStore(QStringLiteral("junk"));
    // SQLite does not look at the header when it opens a file, so the failure appears only once a
    // first statement has to read it.
    EXPECT_FALSE(junkStore->openDatabase());
    EXPECT_TRUE(junkStore->readOnly());
    EXPECT_EQ(junkStore->getLastError().message(), QStringLiteral("File opened that is not a database file."));

    // A record that was never inserted needs no statement, even with its
    // table gone.
    runSql(file(), QStringLiteral("drop table _a"));
    auto never = KxDatabaseRecord::databaseRecord();
    never->setEntityName(QStringLiteral("_a"));
    // An id of -1 marks a record that has no row yet, the same value a new record gets when keys
    // are not generated.
    never->setValue(QStringLiteral("id"), -1);
    EXPECT_TRUE(store->deleteRecord(never));

    // This store keeps the default settings, unlike those from makeStore, so it covers the paths
    // without generated keys and without absent nulls.
    auto plain = std::make_unique<KxSQLiteDataStore>();
    plain->setDataStoreLocation({{QStringLiteral("Path"), dir.path()}, {QStringLiteral("Name"), QStringLiteral("plain")}});
    ASSERT_TRUE(plain->createDatabaseWithSchema(noteSchema()));
    // Without generated keys, a record never read or written has no key
    // values to find its row by.
    auto dirty = KxDatabaseRecord::databaseRecord();
    dirty->setEntityName(QStringLiteral("_a"));
    dirty->setProperties({{QStringLiteral("id"), 5}, {QStringLiteral("title"), QStringLiteral("x")}});
    dirty->setRecordState(KxRecordState::Dirty);
    EXPECT_FALSE(plain->writeRecord(dirty));
    // A failed write must leave the record marked as changed; otherwise a later write would take
    // it as saved and the change would be lost.
    EXPECT_EQ(dirty->recordState(), KxRecordState::Dirty);
    // Without null values, a new record starts from defaults, "id" -1.
    EXPECT_EQ(plain->newRecordInEntityNamed(QStringLiteral("_a"))->identifier(), QVariant(-1));
}

TEST_F(SQLiteStore, everyValueKindRoundTrips)
{
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime at(QDate(2009, 6, 1), QTime(10, 15, 30, 800), berlin);
    // Dates are stored to the second, so the 800 milliseconds in the written value are gone on
    // reading and this one is the value to compare with.
    const QDateTime atWhole(QDate(2009, 6, 1), QTime(10, 15, 30), berlin);
    const QVariantList list{QStringLiteral("a"), 2};
    const QVariantMap dictionary{{QStringLiteral("k"), QStringLiteral("v")}};
    const Kx::ArchivedColor colour{0.25, 0.5, 0.75, 1};

    const auto schema = [] {
        auto s = KxDatabaseSchema::databaseSchema();
        s->addEntity(makeEntity(QStringLiteral("_all"),
                                {makeAttribute(QStringLiteral("id"), KxValueKind::Number, true),
                                 makeAttribute(QStringLiteral("number"), KxValueKind::Number),
                                 makeAttribute(QStringLiteral("title"), KxValueKind::String),
                                 makeAttribute(QStringLiteral("moment"), KxValueKind::Date),
                                 makeAttribute(QStringLiteral("calendar"), KxValueKind::CalendarDate),
                                 makeAttribute(QStringLiteral("bytes"), KxValueKind::Data),
                                 makeAttribute(QStringLiteral("link"), KxValueKind::Url),
                                 makeAttribute(QStringLiteral("list"), KxValueKind::Array),
                                 makeAttribute(QStringLiteral("map"), KxValueKind::Dictionary),
                                 makeAttribute(QStringLiteral("colour"), KxValueKind::Color)}));
        return s;
    };
    {
        auto store = makeStore();
        ASSERT_TRUE(store->createDatabaseWithSchema(schema()));
        const KxDatabaseRecordPtr record = store->newRecordInEntityNamed(QStringLiteral("_all"));
        record->setValue(QStringLiteral("number"), qint64(5000000000LL));
        // A title that spells the null marker is still a title.
        record->setValue(QStringLiteral("title"), QStringLiteral("(null)"));
        record->setValue(QStringLiteral("moment"), at);
        record->setValue(QStringLiteral("calendar"), at);
        // The explicit length is needed because the data begins with a zero byte; taken as a C
        // string it would be empty.
        record->setValue(QStringLiteral("bytes"), QByteArray("\x00\x01", 2));
        record->setValue(QStringLiteral("link"), QUrl(QStringLiteral("https://example.org/a b")));
        record->setValue(QStringLiteral("list"), list);
        record->setValue(QStringLiteral("map"), dictionary);
        record->setValue(QStringLiteral("colour"), QVariant::fromValue(colour));
        ASSERT_TRUE(store->writeRecord(record)) << store->getLastError().message().toStdString();
        ASSERT_TRUE(store->closeDatabase());
    }
    {
        auto store = makeStore();
        // The schema has to be set before opening. Column types in the file cannot tell a calendar
        // date from a date or bytes from text, so the kinds must come from here for values to
        // return in their original form.
        store->setDatabaseSchema(schema());
        ASSERT_TRUE(store->openDatabase()) << store->getLastError().message().toStdString();
        const auto records = store->recordsForEntityName(QStringLiteral("_all"));
        ASSERT_TRUE(records && records->size() == 1) << store->getLastError().message().toStdString();
        const KxDatabaseRecordPtr r = records->first();
        // Numbers come back as 32-bit integers, so larger ones wrap: 5000000000 - 4294967296 =
        // 705032704 is what the record holds after the round trip.
        EXPECT_EQ(r->value(QStringLiteral("number")), QVariant(int(std::int32_t(5000000000LL))));
        EXPECT_EQ(r->value(QStringLiteral("title")), QVariant(QStringLiteral("(null)")));
        EXPECT_EQ(r->value(QStringLiteral("moment")).toDateTime(), atWhole);
        const QDateTime calendar = r->value(QStringLiteral("calendar")).toDateTime();
        EXPECT_EQ(calendar, atWhole);
        // Comparing two QDateTime values compares moments and ignores their zones, so the zone a
        // calendar date must keep is checked separately.
        EXPECT_EQ(calendar.timeZone().id(), QByteArray("Europe/Berlin"));
        EXPECT_EQ(calendar.time(), QTime(10, 15, 30));
        EXPECT_EQ(r->value(QStringLiteral("bytes")), QVariant(QByteArray("\x00\x01", 2)));
        EXPECT_EQ(r->value(QStringLiteral("link")).toUrl(), QUrl(QStringLiteral("https://example.org/a b")));
        EXPECT_EQ(r->value(QStringLiteral("list")), QVariant(list));
        EXPECT_EQ(r->value(QStringLiteral("map")), QVariant(dictionary));
        EXPECT_EQ(r->value(QStringLiteral("colour")).value<Kx::ArchivedColor>(), colour);
        store->closeDatabase();
    }
    // The archive is a keyed archive anyone can read.
    const QStringList cells = rowsOf(file(), QStringLiteral("select list, calendar from _all"));
    ASSERT_EQ(cells.size(), 1);
    EXPECT_TRUE(cells.first().endsWith(QStringLiteral("2009-06-01 10:15:30 Europe/Berlin")));
    // Base64 text never contains "|", so the first section of the joined row is exactly the list
    // cell. Decoding it gives a binary property list.
    const QByteArray archive = QByteArray::fromBase64(cells.first().section(QLatin1Char('|'), 0, 0).toLatin1());
    EXPECT_TRUE(archive.startsWith("bplist00"));
    EXPECT_TRUE(archive.contains("NSKeyedArchiver"));
    {
        // Without a schema, the file's own statements give one.
        auto store = makeStore();
        ASSERT_TRUE(store->openDatabase()) << store->getLastError().message().toStdString();
        EXPECT_TRUE(store->useGeneratedPKField());
        const KxEntityPtr all = store->databaseSchema()->entityWithName(QStringLiteral("_all"));
        ASSERT_TRUE(all);
        EXPECT_EQ(all->attributeWithName(QStringLiteral("number"))->type(), KxValueKind::Number);
        // The calendar column reads back as a plain Date and the bytes column as a String. The
        // data is therefore not decoded in this case, and the bytes 00 01 appear as their Base64
        // text "AAE=".
        EXPECT_EQ(all->attributeWithName(QStringLiteral("calendar"))->type(), KxValueKind::Date);
        EXPECT_EQ(all->attributeWithName(QStringLiteral("bytes"))->type(), KxValueKind::String);
        EXPECT_TRUE(store->databaseSchema()->entityWithName(QStringLiteral("_PrimaryKey"))->isSystemEntity());
        const auto records = store->recordsForEntity(all);
        ASSERT_TRUE(records && records->size() == 1);
        EXPECT_EQ(records->first()->value(QStringLiteral("moment")).toDateTime(), atWhole);
        EXPECT_EQ(records->first()->value(QStringLiteral("bytes")), QVariant(QStringLiteral("AAE=")));
    }
}

TEST_F(SQLiteStore, datesReadFromZoneNamesAndOffsets)
{
    // No location is set and no database is opened: the conversion works on the cell's text alone.
    KxSQLiteDataStore store;
    const QDateTime expected(QDate(2009, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    const struct {
        const char *name;
        const char *text;
        qint64 offsetSeconds;
    } cases[] = {
        {"identifier", "2009-01-02 04:04:05 Europe/Paris", 3600},
        {"gmt-offset", "2009-01-02 05:34:05 GMT+0230", 9000},
        {"negative-offset", "2009-01-01 22:04:05 GMT-0500", -18000},
        {"utc", "2009-01-02 03:04:05 UTC", 0},
    };
    // Each text names the same moment in local time. For example, 05:34:05 at GMT+0230 less 9000
    // seconds is 03:04:05 UTC, and 22:04:05 at GMT-0500 plus five hours passes midnight into 2
    // January. The offset check then shows that the written zone is kept.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime date =
            store.convertField(QString::fromLatin1(c.text), KxValueKind::CalendarDate).toDateTime();
        EXPECT_EQ(date, expected);
        EXPECT_EQ(date.offsetFromUtc(), c.offsetSeconds);
    }
    // Zone abbreviations are understood too: PST is eight hours behind UTC, so 19:04:05 on 1
    // January becomes 03:04:05 on 2 January.
    const QDateTime pst = store.convertField(QStringLiteral("2009-01-01 19:04:05 PST"), KxValueKind::Date).toDateTime();
    EXPECT_EQ(pst, expected);
    EXPECT_FALSE(store.convertField(QStringLiteral("yesterday"), KxValueKind::Date).isValid());
    // Neutral values where a NULL cell must give one.
    EXPECT_EQ(store.convertField(std::nullopt, KxValueKind::Number), QVariant(0));
    EXPECT_EQ(store.convertField(std::nullopt, KxValueKind::Url).toUrl(), QUrl(QString()));
    // Reading is more lenient than writing: leading spaces are skipped and parsing stops at the
    // first character that is not a digit, which leaves -12.
    EXPECT_EQ(store.convertField(QStringLiteral("  -12abc"), KxValueKind::Number), QVariant(-12));
}

TEST_F(SQLiteStore, namesThatAreNotPlainSqlAreRefused)
{
    auto bad = KxDatabaseSchema::databaseSchema();
    bad->addEntity(makeEntity(QStringLiteral("a'b"), {makeAttribute(QStringLiteral("id"), KxValueKind::Number, true)}));
    auto store = makeStore();
    EXPECT_FALSE(store->createDatabaseWithSchema(bad));
    EXPECT_TRUE(store->getLastError().message().startsWith(QStringLiteral("SchemaReader error.")));
    // The names are checked before the file is created, so a refused schema leaves nothing on
    // disk.
    EXPECT_FALSE(QFile::exists(file()));

    // A schema read back from a file is held to the same rule.
    runSql(file(QStringLiteral("quoted.db")), QStringLiteral("create table \"x y\" (id INTEGER)"));
    auto reader = makeStore(QStringLiteral("quoted"));
    EXPECT_FALSE(reader->openDatabase());
    EXPECT_TRUE(reader->getLastError().message().startsWith(QStringLiteral("SchemaReader error.")));
    EXPECT_FALSE(reader->isDatabaseOpen());

    // The key row's entity name is bound, not spliced.
    auto odd = KxDatabaseSchema::databaseSchema();
    odd->addEntity(makeEntity(QStringLiteral("fine"), {makeAttribute(QStringLiteral("id"), KxValueKind::Number, true),
                                                       makeAttribute(QStringLiteral("smart_category_description"),
                                                                     KxValueKind::String)}));
    auto good = makeStore(QStringLiteral("good"));
    ASSERT_TRUE(good->createDatabaseWithSchema(odd)) << good->getLastError().message().toStdString();
    EXPECT_EQ(good->newRecordInEntityNamed(QStringLiteral("fine"))->identifier().toInt(), 1);
}

TEST_F(SQLiteStore, joinTableFollowsTheWantedTargets)
{
    auto schema = KxDatabaseSchema::databaseSchema();
    auto notes = makeEntity(QStringLiteral("_note"), {makeAttribute(QStringLiteral("id"), KxValueKind::Number, true),
                                                      makeAttribute(QStringLiteral("client_record_id"), KxValueKind::String)});
    auto folders = makeEntity(QStringLiteral("_folder"), {makeAttribute(QStringLiteral("id"), KxValueKind::Number, true)});
    // Entity names now differ from table names: lookups through the store use "x.note", while the
    // SQL runs on "_note".
    notes->setName(QStringLiteral("x.note"));
    folders->setName(QStringLiteral("x.folder"));
    auto groups = KxRelationship::relationship();
    groups->setName(QStringLiteral("groups"));
    groups->setFieldName(QStringLiteral("groups"));
    groups->setOrdinality(1);
    groups->setType(KxValueKind::Array);
    groups->addTargetEntityName(QStringLiteral("x.folder"));
    notes->addRelationship(groups);
    schema->addEntity(notes);
    schema->addEntity(folders);
    // The join entity is derived from the note entity and its relationship, so both must be set up
    // first. It has to be added to the schema like any other entity, or no _note_folder table
    // would be created.
    schema->addEntity(schema->joinTableEntityForEntity(notes, groups));

    auto store = makeStore();
    ASSERT_TRUE(store->createDatabaseWithSchema(schema)) << store->getLastError().message().toStdString();
    EXPECT_TRUE(store->updateJoinTableForRelationship(groups, QStringLiteral("N1"),
                                                      QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
    // The first call wrote a as row 1 and b as row 2. This one removes a, leaves b alone and adds
    // c as row 3. That b still has id 2 shows that unchanged memberships are kept, not deleted and
    // inserted again.
    EXPECT_TRUE(store->updateJoinTableForRelationship(groups, QStringLiteral("N1"),
                                                      QVariantList{QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(rowsOf(file(), QStringLiteral("select id, noteID, folderID from _note_folder order by id")),
              (QStringList{QStringLiteral("2|N1|b"), QStringLiteral("3|N1|c")}));

    const KxDatabaseRecordPtr note = store->newRecordInEntity(notes);
    note->setValue(QStringLiteral("client_record_id"), QStringLiteral("N2"));
    // Writing the record also updates its memberships, and reading it back fills the list again.
    note->setValue(QStringLiteral("groups"), QVariantList{QStringLiteral("a")});
    ASSERT_TRUE(store->writeRecord(note));
    const auto back = store->recordsWithAttributeName(QStringLiteral("client_record_id"), QStringLiteral("N2"),
                                                      QStringLiteral("x.note"));
    ASSERT_TRUE(back && back->size() == 1);
    EXPECT_EQ(back->first()->value(QStringLiteral("groups")), QVariant(QVariantList{QStringLiteral("a")}));

    // A membership row that cannot be written fails the record's write.
    runSql(file(), QStringLiteral("drop table _note_folder; create table _note_folder (id INTEGER PRIMARY KEY UNIQUE, "
                                  "noteID TEXT, folderID TEXT, CHECK (folderID <> 'z'))"));
    // One refused row does not stop the others: "y" is still written after "z" fails, and the call
    // answers false for the whole set.
    EXPECT_FALSE(store->updateJoinTableForRelationship(groups, QStringLiteral("N1"),
                                                       QVariantList{QStringLiteral("z"), QStringLiteral("y")}));
    EXPECT_EQ(rowsOf(file(), QStringLiteral("select folderID from _note_folder")), QStringList{QStringLiteral("y")});
    const KxDatabaseRecordPtr member = back->first();
    member->setValue(QStringLiteral("groups"), QVariantList{QStringLiteral("z")});
    member->recordChanged();
    EXPECT_FALSE(store->writeRecord(member));
    // The record stays marked as changed after the failed membership, so it can be written again.
    EXPECT_EQ(member->recordState(), KxRecordState::Dirty);
}

TEST_F(SQLiteStore, transactionRollsBackUnlessCommitted)
{
    auto store = makeStore();
    ASSERT_TRUE(store->createDatabaseWithSchema(noteSchema()));
    const KxEntityPtr a = store->databaseSchema()->entityWithName(QStringLiteral("_a"));
    {
        // Leaving the block without a commit rolls the work back. Until then the same connection
        // sees its own uncommitted row, which is why the count inside is 1 and the count after the
        // block is 0.
        KxDataStoreTransaction transaction(*store);
        ASSERT_TRUE(transaction.isActive());
        store->newRecordInEntity(a);
        EXPECT_EQ(store->recordCountForEntity(a), 1);
    }
    EXPECT_EQ(store->recordCountForEntity(a), 0);
    {
        KxDataStoreTransaction transaction(*store);
        store->newRecordInEntity(a);
        // After a commit the end of the block must undo nothing, which the count of 1 below
        // confirms.
        EXPECT_TRUE(transaction.commit());
    }
    EXPECT_EQ(store->recordCountForEntity(a), 1);
    // Transactions do not nest: the second begin fails with SQLite's code.
    ASSERT_TRUE(store->beginTransaction());
    // The failed second begin leaves the first transaction open, so the rollback that follows
    // still has something to end and succeeds.
    EXPECT_FALSE(store->beginTransaction());
    EXPECT_EQ(store->getLastError().number(), 1);
    EXPECT_TRUE(store->rollbackTransaction());
}
