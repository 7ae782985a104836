/*
 * Keeps schema-described records in one SQLite file, turning entities into tables and typed values
 * into text or 32-bit integers, and back. openDatabase or createDatabaseWithSchema must come
 * first, as the record methods need both the connection and a schema. Reads go through query,
 * which yields cells as text or NULL, and then recordFromRow and convertField; writes go through
 * writeRecord, runWrite and bindValues. Errors travel inside as a thrown Failure, which the outer
 * methods catch and turn into the last error and a false, empty or -1 result. Generated keys come
 * from counter rows in the _PrimaryKey table, which are read and written with the same record
 * methods.
 */
#include "KxSQLiteDataStore.h"

#include "Base64Encoding.h"
#include "Format.h"
#include "KeyedArchive.h"
#include "StorageFailure.h"
#include "SyncValues.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace {

// A full disk or a failed write is noted with the store's file, for the
// sync's outcome to name; the error itself goes on as it did.
void noteStorageFailure(sqlite3 *database)
{
    // Has to run before another call on the same connection: the extended code and the system
    // error number describe the latest failure, and a later call may replace them.
    const char *file = database ? sqlite3_db_filename(database, "main") : nullptr;
    if (file)
        Kx::StorageFailure::noteSQLite(QString::fromUtf8(file), sqlite3_extended_errcode(database),
                                       sqlite3_system_errno(database));
}

// The column of the generated key. runWrite fills it on insert, and with generated keys an update
// uses it to find the row and keeps it out of the set list.
const QString kId = QStringLiteral("id");
// The value under this name ties a record to its join table rows, both when recordFromRow collects
// them and when runWrite updates them.
const QString kClientRecordId = QStringLiteral("client_record_id");
// Serves as entity name and table name alike; the table holds one counter row per table, found by
// its entity_name.
const QString kPrimaryKeyEntity = QStringLiteral("_PrimaryKey");
// The general class, used for entities that name no class of their own. Its records must be told
// their entity, since the class alone does not show it.
const QString kRecordClass = QStringLiteral("KxDatabaseRecord");
const QString kPath = QStringLiteral("Path");
const QString kName = QStringLiteral("Name");
// Gives 19 characters for a four-digit year; parseDate counts on that width to cut the zone name
// off the end.
const QString kDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// Booleans and floating types count as numbers too. int32Value and formatForValue deal with those
// first and use this test for the integer types that remain.
bool isNumberType(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// The integer value of a text: leading blanks, a sign and digits, 0 without
// digits, clamped to 32 bits.
std::int32_t integerValueOfText(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        negative = text.at(i++) == QLatin1Char('-');
    qint64 value = 0;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give a wrong
    // value, so the loop stops at the first one outside ASCII.
    for (; i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 0x80; ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        // Ends the loop before a long run of digits can overflow 64 bits; the clamp below does the
        // rest. "99999999999" stops at 9999999999 and comes out as 2147483647.
        if (value > qint64(std::numeric_limits<std::int32_t>::max()) + 1)
            break;
    }
    if (negative)
        value = -value;
    return std::int32_t(std::clamp<qint64>(value, std::numeric_limits<std::int32_t>::min(),
                                            std::numeric_limits<std::int32_t>::max()));
}

// A number's 32-bit integer value: fractions cut off, wide integers keep
// their low 32 bits as a 32-bit store always has.
std::optional<std::int32_t> int32Value(const QVariant &v)
{
    // Gives nothing for a type that is neither a number nor text, such as a date or bytes;
    // bindValues reports that as an error.
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // Infinity and NaN have no integer value, and casting them would be undefined behaviour.
        if (!std::isfinite(d))
            return 0;
        // The clamp comes before the cast, because converting a double outside the target's range
        // is undefined. -3.9 gives -3 and 3e9 gives 2147483647.
        return std::int32_t(std::clamp<double>(std::trunc(d), std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
    }
    case QMetaType::QString:
        return integerValueOfText(v.toString());
    default:
        // Going through the unsigned type keeps the low 32 bits without signed overflow:
        // 4294967297 becomes 1, and a 64-bit -1 stays -1. Integers wrap here, while doubles and
        // text are clamped.
        if (isNumberType(v))
            return std::int32_t(std::uint32_t(v.toULongLong()));
        return std::nullopt;
    }
}

QString quoted(const QString &text)
{
    // Inside an SQLite string literal only the single quote needs escaping, by doubling it: it's
    // becomes 'it''s'. A backslash has no special meaning there.
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString offsetName(int seconds)
{
    // The absolute value is taken first, so the sign appears once, in front. -19800 seconds is 330
    // minutes and gives "GMT-0530"; seconds beyond a whole minute are dropped.
    const int minutes = std::abs(seconds) / 60;
    return Kx::format(QStringLiteral("GMT%c%02d%02d"), seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// "%Z" of a calendar date: the zone's identifier, or its offset where the
// zone has no identifier.
QString zoneName(const QDateTime &date)
{
    switch (date.timeSpec()) {
    case Qt::UTC:
        return QStringLiteral("UTC");
    case Qt::OffsetFromUTC:
        return offsetName(date.offsetFromUtc());
    // A local date follows the system zone, so the system's identifier is written, and the offset
    // at that date stands in when the system reports none.
    case Qt::LocalTime: {
        const QByteArray id = QTimeZone::systemTimeZoneId();
        return id.isEmpty() ? offsetName(date.offsetFromUtc()) : QString::fromLatin1(id);
    }
    // Leaves the switch, and the date's own zone is asked below.
    case Qt::TimeZone:
        break;
    }
    const QByteArray id = date.timeZone().id();
    return id.isEmpty() ? offsetName(date.offsetFromUtc()) : QString::fromLatin1(id);
}

// A zone from its identifier, "GMT+hhmm"-style offsets, or an abbreviation
// in use at that time (abbreviations are ambiguous; the system zone wins).
std::optional<QTimeZone> zoneFromName(const QString &name, const QDate &date, const QTime &time)
{
    // The forms are tried from exact to ambiguous: fixed names, offsets, identifiers, then
    // abbreviations. The date and time matter only for the last step.
    if (name == QLatin1String("GMT") || name == QLatin1String("UTC") || name == QLatin1String("Z"))
        return QTimeZone::utc();
    // Reads back what offsetName writes, and also takes a colon or no prefix. "GMT+0530" captures
    // "+", "05" and "30", which makes (5 * 60 + 30) * 60 = 19800 seconds.
    static const QRegularExpression offset(QStringLiteral("^(?:GMT|UTC)?([+-])(\\d{2}):?(\\d{2})$"));
    const QRegularExpressionMatch m = offset.match(name);
    if (m.hasMatch()) {
        const int seconds = (m.captured(2).toInt() * 60 + m.captured(3).toInt()) * 60;
        return QTimeZone(m.captured(1) == QLatin1String("-") ? -seconds : seconds);
    }
    const QByteArray id = name.toLatin1();
    // The system zone's own name may be one the zone list leaves out.
    if (!id.isEmpty() && id == QTimeZone::systemTimeZoneId())
        return QTimeZone::systemTimeZone();
    if (QTimeZone::isTimeZoneIdAvailable(id))
        return QTimeZone(id);
    // Remembers the zone found for an abbreviation as long as the program runs, because the search
    // below may build a zone for every identifier on the system. A remembered zone is used for
    // later dates as well.
    static QHash<QString, QByteArray> abbreviations;
    const auto known = abbreviations.constFind(name);
    if (known != abbreviations.constEnd())
        return QTimeZone(*known);
    // The moment is built in the zone under test, because abbreviations change with daylight
    // saving: Europe/Berlin is CET in January and CEST in July.
    const QTimeZone system = QTimeZone::systemTimeZone();
    if (system.isValid() && system.abbreviation(QDateTime(date, time, system)) == name) {
        abbreviations.insert(name, system.id());
        return system;
    }
    // The first zone in the list that used this abbreviation at that moment wins.
    for (const QByteArray &candidate : QTimeZone::availableTimeZoneIds()) {
        const QTimeZone zone(candidate);
        if (zone.abbreviation(QDateTime(date, time, zone)) == name) {
            abbreviations.insert(name, candidate);
            return zone;
        }
    }
    return std::nullopt;
}

std::optional<QDateTime> parseDate(const QString &text)
{
    // The expected form is "2024-03-01 12:30:00 GMT+0100": 19 characters of date and time, a blank
    // at index 19 and the zone from index 20. The shortest zone, "Z", makes 21 characters.
    if (text.size() < 21 || text.at(19) != QLatin1Char(' '))
        return std::nullopt;
    // The text before the zone is parsed just to get the date and the clock time. The moment
    // itself is built further down, once the zone is known.
    const QDateTime local = QDateTime::fromString(text.left(19), kDateFormat);
    if (!local.isValid())
        return std::nullopt;
    const std::optional<QTimeZone> zone = zoneFromName(text.mid(20).trimmed(), local.date(), local.time());
    if (!zone)
        return std::nullopt;
    const QDateTime date(local.date(), local.time(), *zone);
    // Also catches a zone that could not be built, for instance from an offset out of range, since
    // a date in an invalid zone is invalid.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString dateText(const QDateTime &date)
{
    // Writes the form that parseDate reads. The format has no milliseconds, so a stored date is
    // exact to the second only.
    return date.toString(kDateFormat) + QLatin1Char(' ') + zoneName(date);
}

QDateTime distantPast()
{
    // Stands in for a NULL date cell in convertField when null values are not kept.
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

} // namespace

KxSQLiteDataStore::KxSQLiteDataStore()
{
    // The position in this list is SQLite's primary result code, from 0 to 26. The order is
    // therefore fixed: an entry added or removed in the middle would shift the texts of all later
    // codes.
    static const char *const messages[] = {
        "Successful result.",
        "SQL error or missing database.",
        "An internal logic error in SQLite.",
        "Access permission denied.",
        "Callback routine requested an abort.",
        "The database file is locked.",
        "A table in the database is locked.",
        "A malloc() failed.",
        "Attempt to write a read-only database.",
        "Operation terminated by sqlite3_interrupt().",
        "Some kind of disk I/O error occurred.",
        "The database disk image is malformed.",
        "(Internal Only) Table or record not found.",
        "Insertion failed because database is full.",
        "Unable to open the database file.",
        "Database lock protocol error.",
        "Database is empty.",
        "The database schema changed.",
        "Too much data for one row of a table.",
        "Abort due to constraint violation.",
        "Data type mismatch.",
        "Library used incorrectly.",
        "Uses OS features not supported on host.",
        "Authorization denied.",
        "Auxiliary database format error.",
        "2nd parameter to sqlite3_bind out of range.",
        "File opened that is not a database file.",
    };
    for (int code = 0; code < int(std::size(messages)); ++code)
        mErrorMessages.insert(code, QString::fromLatin1(messages[code]));
}

KxSQLiteDataStore::~KxSQLiteDataStore()
{
    // closeDatabase and the failed opens set the pointer to null, so a connection is not closed
    // twice. sqlite3_close_v2 also accepts a connection with unfinished statements and frees it
    // once the last one is finalized.
    if (mDatabase)
        sqlite3_close_v2(mDatabase);
}

QString KxSQLiteDataStore::errorMessageForNumber(int number) const
{
    // Knows primary codes only. An extended code has to be cut to its low byte first: 266, a read
    // error, becomes 10 with "& 0xff" and finds the disk I/O text.
    return mErrorMessages.value(number, QStringLiteral("Unknown error."));
}

bool KxSQLiteDataStore::isPlainSqlName(const QString &name)
{
    // SQLite can bind values but not names, so table and column names go into the statements as
    // text. An empty name, a leading digit, a blank, a quote or a letter outside ASCII does not
    // match.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return plain.match(name).hasMatch();
}

std::optional<QString> KxSQLiteDataStore::invalidSqlNameInSchema(const KxDatabaseSchemaPtr &schema) const
{
    // Returns a ready error message for the first name that does not match, and nothing when the
    // names fit or there is no schema.
    if (!schema)
        return std::nullopt;
    const auto refuse = [](const QString &what, const QString &name) {
        return Kx::format(QStringLiteral("SchemaReader error. The %@ name \"%@\" is not a plain SQL name."), what,
                          name);
    };
    for (const KxEntityPtr &entity : schema->entities()) {
        if (!isPlainSqlName(entity->tableName()))
            return refuse(QStringLiteral("table"), entity->tableName());
        for (const KxAttributePtr &attribute : entity->attributes())
            if (!isPlainSqlName(attribute->fieldName()))
                return refuse(QStringLiteral("column"), attribute->fieldName());
        for (const KxRelationshipPtr &relationship : entity->relationships()) {
            // Must agree with the condition in columnList. A relationship without a column puts no
            // name into the table, so its name may be anything.
            const bool hasColumn = relationship->ordinality() == 0 ||
                                   (relationship->ordinality() == 1 && maintainManyToManyRelationships());
            if (!hasColumn)
                continue;
            // Both names are checked because both reach SQL: columnList creates the column under
            // the formatted name, while updates and conditions use the field name.
            if (!isPlainSqlName(formattedFieldName(relationship->name())))
                return refuse(QStringLiteral("column"), formattedFieldName(relationship->name()));
            if (!isPlainSqlName(relationship->fieldName()))
                return refuse(QStringLiteral("column"), relationship->fieldName());
        }
    }
    return std::nullopt;
}

QString KxSQLiteDataStore::filePath(bool alwaysAddExtension) const
{
    // "notes" gives notes.db with either argument. "notes.sqlite" stays as it is with false and
    // becomes notes.sqlite.db with true.
    const QString name = dataStoreLocation().value(kName).toString();
    QString file = QDir(dataStoreLocation().value(kPath).toString()).filePath(name);
    if (alwaysAddExtension || QFileInfo(name).suffix().isEmpty())
        file += QStringLiteral(".db");
    return file;
}

bool KxSQLiteDataStore::databaseExists()
{
    // An empty path has to be ruled out here, since QDir would take it for the current directory.
    // A true result says that the file is there, not that it can be opened.
    if (dataStoreLocation().value(kPath).toString().isEmpty() || dataStoreLocation().value(kName).toString().isEmpty())
        return false;
    return QFileInfo::exists(filePath(true));
}

// Runs one statement and gathers the whole result in memory. A statement without a result, such as
// the insert in nextIDForEntity, gives an empty list. Errors are thrown as Failure, so a caller
// needs a try block or a caller of its own that has one.
QList<KxSQLiteDataStore::Row> KxSQLiteDataStore::query(const QString &sql, const QList<KxValueBinding> &bindings)
{
    if (!mDatabase)
        throw Failure{errorMessageForNumber(SQLITE_MISUSE)};
    sqlite3_stmt *raw = nullptr;
    const QByteArray text = sql.toUtf8();
    int rc = sqlite3_prepare_v2(mDatabase, text.constData(), int(text.size()), &raw, nullptr);
    // Wrapped before the result is checked, so that every throw below still finalizes the
    // statement. A null pointer from a failed prepare is left alone.
    Statement statement(raw, &sqlite3_finalize);
    if (rc != SQLITE_OK)
        throw Failure{errorMessageForNumber(rc & 0xff)};
    // bindValues reports through the last error and a result code, so its message is fetched from
    // there for the exception.
    if (!bindings.isEmpty() && bindValues(bindings, statement.get()) != 0)
        throw Failure{getLastError().message()};
    QList<Row> rows;
    QStringList columns;
    const int count = sqlite3_column_count(statement.get());
    for (int i = 0; i < count; ++i)
        columns.append(QString::fromUtf8(sqlite3_column_name(statement.get(), i)));
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        Row row;
        row.columns = columns;
        for (int i = 0; i < count; ++i) {
            // The type is asked before the text is read, because reading a number as text can
            // convert the cell, after which its reported type is no longer defined.
            if (sqlite3_column_type(statement.get(), i) == SQLITE_NULL) {
                row.cells.append(std::nullopt);
                continue;
            }
            // The text is requested before its length, so that the length counts the UTF-8 form,
            // including zero bytes inside it. SQLite owns the buffer and may free it at the next
            // step, which is why the cell is decoded into a QString at once.
            const char *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), i));
            const int length = sqlite3_column_bytes(statement.get(), i);
            QStringDecoder decoder(QStringDecoder::Utf8);
            QString cell = decoder(QByteArrayView(bytes, length));
            // Bytes that are not UTF-8 have no text form: they read as NULL.
            if (decoder.hasError())
                row.cells.append(std::nullopt);
            else
                row.cells.append(cell);
        }
        rows.append(row);
    }
    // The loop also ends on an error. Rows read up to then are given up, so a caller does not take
    // part of a result for the whole.
    if (rc != SQLITE_DONE) {
        noteStorageFailure(mDatabase);
        throw Failure{errorMessageForNumber(rc & 0xff)};
    }
    return rows;
}

// Opens a file that already exists and, if no schema was set before, derives one from the create
// statements stored in it. On false the reason is in the last error.
bool KxSQLiteDataStore::openDatabase()
{
    try {
        if (dataStoreLocation().value(kPath).toString().isEmpty())
            throw Failure{QStringLiteral("No path specified.")};
        if (dataStoreLocation().value(kName).toString().isEmpty())
            throw Failure{QStringLiteral("No database name specified.")};
        const QString path = filePath(false);
        // The open below does not create files, so a missing one would fail there too, but without
        // a message that names it.
        if (!QFileInfo::exists(path))
            throw Failure{Kx::format(QStringLiteral("Database file \"%@\" does not exist."), path)};
        // Opening again replaces the connection, and the old one must be closed before the pointer
        // is overwritten or it would leak.
        if (mDatabase) {
            sqlite3_close_v2(mDatabase);
            mDatabase = nullptr;
        }
        // With this flag SQLite still succeeds on a write-protected file and opens it for reading
        // only. That is why the code below finds out by writing.
        const int rc = sqlite3_open_v2(path.toUtf8().constData(), &mDatabase, SQLITE_OPEN_READWRITE, nullptr);
        if (rc != SQLITE_OK) {
            // SQLite usually hands out a connection even when opening fails, and it has to be
            // closed all the same.
            sqlite3_close_v2(mDatabase);
            mDatabase = nullptr;
            throw Failure{errorMessageForNumber(rc & 0xff)};
        }
        setDatabaseOpen(true);

        // A file we cannot change still opens; callers learn it from readOnly.
        const QString probe = Kx::format(QStringLiteral("temp_%d"), qint64(QDateTime::currentSecsSinceEpoch()));
        // The probe table carries the current time in its name to keep clear of the store's
        // tables. It is dropped before sqlite_master is read below, so that it does not turn up in
        // the schema.
        const QByteArray create = Kx::format(QStringLiteral("create table %@ (field_1 integer)"), probe).toUtf8();
        if (sqlite3_exec(mDatabase, create.constData(), nullptr, nullptr, nullptr) == SQLITE_OK) {
            const QByteArray drop = Kx::format(QStringLiteral("drop table %@"), probe).toUtf8();
            sqlite3_exec(mDatabase, drop.constData(), nullptr, nullptr, nullptr);
        } else {
            setReadOnly(true);
        }

        QStringList statements;
        // Indexes that SQLite makes by itself, for instance for a unique text column, have NULL in
        // place of their SQL and are passed over.
        for (const Row &row : query(QStringLiteral("SELECT sql FROM sqlite_master")))
            if (!row.cells.isEmpty() && row.cells.first())
                statements.append(*row.cells.first());
        KxDatabaseSchemaPtr readBack = KxDatabaseSchema::databaseSchemaWithSQL(statements);
        readBack->setName(dataStoreLocation().value(kName).toString());

        // A schema set by the caller takes precedence over the one read from the file. Whichever
        // is used has its names checked before they enter a statement.
        const KxDatabaseSchemaPtr schema = databaseSchema() ? databaseSchema() : readBack;
        // The store was already marked open above, so it is closed again before the failure is
        // reported.
        if (const std::optional<QString> invalid = invalidSqlNameInSchema(schema)) {
            closeDatabase();
            throw Failure{*invalid};
        }
        if (!databaseSchema()) {
            // The key table read back is still the store's own: bulk deletes
            // must not reset the identifiers it hands out.
            if (const KxEntityPtr keys = readBack->entityWithName(kPrimaryKeyEntity)) {
                keys->setIsSystemEntity(true);
                // A key table in the file means that its identifiers are generated. The flag is
                // set before setDatabaseSchema runs, which finds the entity present and does not
                // add a second one.
                setUseGeneratedPKField(true);
            }
            setDatabaseSchema(readBack);
        }
        return true;
    } catch (const Failure &failure) {
        setLastError(-1, failure.reason);
        return false;
    }
}

// Builds the text between the parentheses of "create table". A text attribute "title" and a
// numeric key "id" give "id INTEGER PRIMARY KEY UNIQUE, title TEXT", whatever their order in the
// entity.
QString KxSQLiteDataStore::columnList(const KxEntityPtr &entity) const
{
    QString columns;
    const auto append = [&columns](const QString &column) {
        if (!columns.isEmpty())
            columns += QStringLiteral(", ");
        columns += column;
    };
    const auto column = [](const QString &name, const QString &type) {
        // A column of unknown kind is written without a type.
        return type.isEmpty() ? name : Kx::format(QStringLiteral("%@ %@"), name, type);
    };
    for (const KxAttributePtr &attribute : entity->attributes()) {
        const QString type = typeForClass(attribute->type());
        if (attribute->isPrimaryKey()) {
            const QString key = Kx::format(QStringLiteral("%@ %@ PRIMARY KEY UNIQUE"), attribute->fieldName(), type);
            // The key goes in front of the columns gathered so far. SQLite accepts one PRIMARY KEY
            // clause per table, so an entity created here can have at most one key attribute.
            columns = columns.isEmpty() ? key : key + QStringLiteral(", ") + columns;
        } else {
            append(column(attribute->fieldName(), type));
        }
    }
    // A relationship of ordinality 0 gets a column of its own type. One of ordinality 1 gets a
    // text column for its archived list, and only when such lists are maintained. Others get no
    // column.
    for (const KxRelationshipPtr &relationship : entity->relationships()) {
        if (relationship->ordinality() == 0)
            append(column(formattedFieldName(relationship->name()), typeForClass(relationship->type())));
        else if (relationship->ordinality() == 1 && maintainManyToManyRelationships())
            append(column(formattedFieldName(relationship->name()), QStringLiteral("TEXT")));
    }
    return columns;
}

// Replaces the store's file with a new one that has an empty table for each entity; the old
// content is lost. A null schema means the one already set.
bool KxSQLiteDataStore::createDatabaseWithSchema(const KxDatabaseSchemaPtr &schema)
{
    try {
        // Must come before the tables are made: with generated keys this call adds the key table's
        // entity, which the loop below then creates like the others.
        if (schema && schema != databaseSchema())
            setDatabaseSchema(schema);
        if (!databaseSchema())
            throw Failure{QStringLiteral("No schema specified.")};
        if (dataStoreLocation().value(kPath).toString().isEmpty())
            throw Failure{QStringLiteral("No path specified.")};
        if (dataStoreLocation().value(kName).toString().isEmpty())
            throw Failure{QStringLiteral("No database name specified.")};
        // Refuse before the old file goes.
        if (const std::optional<QString> invalid = invalidSqlNameInSchema(databaseSchema()))
            throw Failure{*invalid};
        const QString path = filePath(true);
        // The connection is closed before its file is removed, since some systems refuse to delete
        // an open file, and SQLite must not go on using one that is gone.
        if (mDatabase)
            closeDatabase();
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw Failure{Kx::format(QStringLiteral("Can't overwrite \"%@\"."), path)};
        // A journal the old file left behind would be played into the new one.
        for (const char *suffix : {"-journal", "-wal", "-shm"}) {
            const QString leftover = path + QLatin1String(suffix);
            if (QFileInfo::exists(leftover) && !QFile::remove(leftover))
                throw Failure{Kx::format(QStringLiteral("Can't overwrite \"%@\"."), leftover)};
        }
        const int rc = sqlite3_open_v2(path.toUtf8().constData(), &mDatabase,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_close_v2(mDatabase);
            mDatabase = nullptr;
            throw Failure{errorMessageForNumber(rc & 0xff)};
        }
        for (const KxEntityPtr &entity : databaseSchema()->entities()) {
            const QByteArray sql =
                Kx::format(QStringLiteral("create table %@ (%@)"), entity->tableName(), columnList(entity)).toUtf8();
            const int code = sqlite3_exec(mDatabase, sql.constData(), nullptr, nullptr, nullptr);
            if (code != SQLITE_OK) {
                // The connection is live here although a table failed, so the store is marked open
                // and can be closed in the usual way. Tables created before the failing one
                // remain.
                setDatabaseOpen(true);
                throw Failure{Kx::format(QStringLiteral("%@ %@ Failed to create table %@."),
                                         errorMessageForNumber(code), QString::fromUtf8(sqlite3_errmsg(mDatabase)),
                                         entity->tableName())};
            }
        }
        setDatabaseOpen(true);
        return true;
    } catch (const Failure &failure) {
        setLastError(-1, failure.reason);
        return false;
    }
}

// Adds the key table's entity when keys are generated and the schema has none, which changes the
// caller's schema object itself. The flag for generated keys must therefore be set before the
// schema.
void KxSQLiteDataStore::setDatabaseSchema(const KxDatabaseSchemaPtr &schema)
{
    if (schema && useGeneratedPKField() && !schema->entityWithName(kPrimaryKeyEntity)) {
        auto keys = KxEntity::entity();
        keys->setName(kPrimaryKeyEntity);
        keys->setTableName(kPrimaryKeyEntity);
        keys->setType(kRecordClass);
        keys->setIsSystemEntity(true);
        // The name and the field name are the same, so a lookup by property name and one by column
        // name find the same attribute.
        const auto add = [&keys](const QString &name, KxValueKind kind, bool primary) {
            auto attribute = KxAttribute::attribute();
            attribute->setName(name);
            attribute->setFieldName(name);
            attribute->setType(kind);
            attribute->setIsPrimaryKey(primary);
            keys->addAttribute(attribute);
        };
        // An INTEGER PRIMARY KEY is SQLite's own row number. The insert in nextIDForEntity can
        // therefore leave this column out and SQLite fills it.
        add(kId, KxValueKind::Number, true);
        add(QStringLiteral("entity_name"), KxValueKind::String, false);
        add(QStringLiteral("last_id"), KxValueKind::Number, false);
        schema->addEntity(keys);
    }
    KxDataStore::setDatabaseSchema(schema);
}

bool KxSQLiteDataStore::closeDatabase()
{
    // Closing a store that has no connection counts as success, so the call may be repeated.
    if (!mDatabase) {
        setDatabaseOpen(false);
        return true;
    }
    const int rc = sqlite3_close_v2(mDatabase);
    // Cleared before the result is looked at, so that even after a failed close the old pointer is
    // not used again.
    mDatabase = nullptr;
    setDatabaseOpen(false);
    if (rc != SQLITE_OK) {
        setLastError(rc, QStringLiteral("Database close failed."));
        return false;
    }
    return true;
}

// Turns one row into a record whose properties are keyed by attribute and relationship names, not
// by column names. It throws Failure, which recordsForEntity catches for the whole list.
KxDatabaseRecordPtr KxSQLiteDataStore::recordFromRow(const KxEntityPtr &entity, const Row &row)
{
    QVariantMap values;
    for (qsizetype i = 0; i < row.columns.size(); ++i) {
        const QString &column = row.columns.at(i);
        QString key;
        KxValueKind kind = KxValueKind::None;
        // Attributes are looked up first, then relationships. A column that belongs to neither
        // means the file and the schema differ, and reading stops instead of dropping data unseen.
        if (const KxAttributePtr attribute = entity->attributeWithFieldName(column)) {
            key = attribute->name();
            kind = attribute->type();
        } else if (const KxRelationshipPtr relationship = entity->relationshipWithFieldName(column)) {
            key = relationship->name();
            // A kept to-many relationship is written as an archived list;
            // reading it as text would hand back the Base64.
            kind = relationship->type() == KxValueKind::Array ? KxValueKind::Array : KxValueKind::String;
        } else {
            throw Failure{Kx::format(QStringLiteral("Schema does not match SQLite table %@"), entity->shortName())};
        }
        const std::optional<QString> &cell = row.cells.at(i);
        // The property is then missing from the record. Without allowNullValues, convertField puts
        // the kind's neutral value in its place.
        if (!cell && allowNullValues())
            continue;
        bool failed = false;
        // There are two ways to get no value: a cell marked as failed stops the read, while an
        // invalid value without that mark, such as an unreadable date, just leaves the property
        // out.
        const QVariant value = convertField(cell, kind, &failed);
        if (failed)
            throw Failure{Kx::format(QStringLiteral("The value of %@ in table %@ cannot be read."), column,
                                     entity->tableName())};
        if (value.isValid())
            values.insert(key, value);
    }
    // Must follow the loop above, which supplies the client_record_id used to find the members.
    // The result replaces a list that a column of the same relationship may have given.
    for (const KxRelationshipPtr &relationship : entity->relationshipsRequiringJoinTables())
        values.insert(relationship->name(),
                      targetIdentifiersForRelationship(relationship, values.value(kClientRecordId)));

    const QString recordClass = entity->type().isEmpty() ? kRecordClass : entity->type();
    // When no record of the named class can be made, the general kind is used, so the row is still
    // returned.
    KxDatabaseRecordPtr record = KxDatabaseRecord::recordOfClass(recordClass);
    if (!record)
        record = KxDatabaseRecord::databaseRecord();
    if (record->className() == kRecordClass)
        record->setEntityName(entity->name());
    // The order matters: the saved keys are taken from the values just set, the record is then
    // marked clean, and observing starts last so that loading does not count as a change.
    record->setProperties(values);
    record->setLastSavedPrimaryKeyValues(currentPrimaryKeyValues(record));
    record->setRecordState(KxRecordState::Clean);
    if (returnsAutoObservingRecords())
        record->startAutoObserving(recordKeysForEntity(entity));
    return record;
}

// Conditions and order go into the statement as written, so values in them must already have
// passed through formatForValue. An empty list means that nothing matched, and no list at all
// means that the read failed.
std::optional<KxRecordList> KxSQLiteDataStore::recordsForEntity(const KxEntityPtr &entity,
                                                                const std::optional<QStringList> &matching,
                                                                const QString &orderedBy)
{
    try {
        if (!entity)
            throw Failure{QStringLiteral("No entity specified for SELECT.")};
        // Missing and empty conditions mean the same: the whole table is selected.
        QString sql = matching && !matching->isEmpty()
                          ? Kx::format(QStringLiteral("select * from %@ where %@"), entity->tableName(),
                                       matching->join(QStringLiteral(" and ")))
                          : Kx::format(QStringLiteral("select * from %@"), entity->tableName());
        if (!orderedBy.isEmpty())
            sql = Kx::format(QStringLiteral("%@ order by %@"), sql, orderedBy);
        // The rows are complete before the first record is built, so the statement is already
        // finalized when recordFromRow looks up join tables.
        const QList<Row> rows = query(sql);
        KxRecordList records;
        for (const Row &row : rows)
            records.append(recordFromRow(entity, row));
        return records;
    } catch (const Failure &failure) {
        setLastError(-1, failure.reason);
        return std::nullopt;
    }
}

KxDatabaseRecordPtr KxSQLiteDataStore::recordWithAttributeName(const QString &name, const QVariant &value,
                                                               const QString &entityName)
{
    // A null record can mean a missing argument, a failed read or no match. With several matches
    // the first row SQLite returns is taken, and no order is asked for.
    if (name.isEmpty() || !value.isValid() || entityName.isEmpty())
        return {};
    const std::optional<KxRecordList> records = recordsWithAttributeName(name, value, entityName);
    if (!records || records->isEmpty())
        return {};
    return records->first();
}

std::optional<KxRecordList> KxSQLiteDataStore::recordsWithAttributeName(const QString &name, const QVariant &value,
                                                                        const QString &entityName)
{
    const KxEntityPtr entity = databaseSchema() ? databaseSchema()->entityWithName(entityName) : KxEntityPtr();
    const KxAttributePtr attribute = entity ? entity->attributeWithName(name) : KxAttributePtr();
    // With an unknown attribute the condition reads "(null) = (null)". In SQL that is not true, so
    // the result is an empty list and not an error.
    const QString field = attribute ? attribute->fieldName() : QStringLiteral("(null)");
    // A null value becomes "(null)" as well, and an equals sign matches nothing against it. To
    // look for NULL cells, use recordsWithAttributeNames.
    const QString literal = formatForValue(value, attribute ? attribute->type() : KxValueKind::None);
    return recordsForEntity(entity, QStringList{Kx::format(QStringLiteral("%@ = %@"), field, literal)});
}

std::optional<KxRecordList> KxSQLiteDataStore::recordsWithAttributeNames(const QStringList &names,
                                                                         const QVariantList &values,
                                                                         const QString &entityName)
{
    const KxEntityPtr entity = databaseSchema() ? databaseSchema()->entityWithName(entityName) : KxEntityPtr();
    QStringList conditions;
    // Names and values are paired by position, and what is left over in the longer list is
    // ignored. Without a single pair there is no condition, and the whole table is returned.
    for (qsizetype i = 0; i < names.size() && i < values.size(); ++i) {
        const KxAttributePtr attribute = entity ? entity->attributeWithName(names.at(i)) : KxAttributePtr();
        const QString field = attribute ? attribute->fieldName() : QStringLiteral("(null)");
        // In SQL "x = NULL" is not true even for a NULL cell, so null values need the "is" form.
        if (Kx::isSyncNull(values.at(i)))
            conditions.append(Kx::format(QStringLiteral("%@ is NULL"), field));
        else
            conditions.append(Kx::format(QStringLiteral("%@ = %@"), field,
                                         formatForValue(values.at(i), attribute ? attribute->type() : KxValueKind::None)));
    }
    return recordsForEntity(entity, conditions);
}

std::optional<KxRecordList> KxSQLiteDataStore::recordsWithRelationshipName(const QString &name, const QVariant &value,
                                                                           const QString &entityName,
                                                                           const QString &orderedBy)
{
    const KxEntityPtr entity = databaseSchema() ? databaseSchema()->entityWithName(entityName) : KxEntityPtr();
    const KxRelationshipPtr relationship = entity ? entity->relationshipWithName(name) : KxRelationshipPtr();
    const QString field = relationship ? relationship->fieldName() : QStringLiteral("(null)");
    // The value is written as text whatever its own type, matching the way recordFromRow reads a
    // relationship that is not a list: 7 becomes '7'.
    return recordsForEntity(
        entity, QStringList{Kx::format(QStringLiteral("%@ = %@"), field, formatForValue(value, KxValueKind::String))},
        orderedBy);
}

// Takes a snapshot of the key values, which recordFromRow and runWrite store in the record. It is
// empty when the record's entity is not in the schema.
QList<KxSavedKeyValue> KxSQLiteDataStore::currentPrimaryKeyValues(const KxDatabaseRecordPtr &record) const
{
    QList<KxSavedKeyValue> keys;
    const KxEntityPtr entity = databaseSchema() ? databaseSchema()->entityWithName(record->entityName()) : KxEntityPtr();
    if (!entity)
        return keys;
    for (const KxAttributePtr &attribute : entity->primaryKeys())
        keys.append({attribute, record->value(attribute->fieldName())});
    return keys;
}

QString KxSQLiteDataStore::whereClauseForRecord(const KxDatabaseRecordPtr &record) const
{
    // Uses the keys as last saved, not as they are now, so a record whose key was changed in
    // memory still finds its old row. Two keys give, for example, "code = 5 and lang = 'en'".
    QStringList parts;
    for (const KxSavedKeyValue &key : record->lastSavedPrimaryKeyValues())
        parts.append(Kx::format(QStringLiteral("%@ = %@"), key.attribute->fieldName(),
                                formatForValue(key.value, key.attribute->type())));
    return parts.join(QStringLiteral(" and "));
}

bool KxSQLiteDataStore::writeRecord(const KxDatabaseRecordPtr &record)
{
    // Some failures in runWrite carry an empty reason, so callers should go by the result and not
    // by whether there is a message.
    try {
        return runWrite(record);
    } catch (const Failure &failure) {
        setLastError(-1, failure.reason);
        return false;
    }
}

// The record's state picks the statement: New inserts, Dirty updates and Deleted deletes, while
// other states have nothing to write and count as success. A record becomes Clean only after its
// row and its join tables are written.
bool KxSQLiteDataStore::runWrite(const KxDatabaseRecordPtr &record)
{
    if (!record)
        throw Failure{QStringLiteral("No record specified.")};
    const KxRecordState state = record->recordState();
    if (state != KxRecordState::New && state != KxRecordState::Dirty && state != KxRecordState::Deleted)
        return true;
    const KxEntityPtr entity = databaseSchema() ? databaseSchema()->entityWithName(record->entityName()) : KxEntityPtr();
    if (!entity)
        throw Failure{Kx::format(QStringLiteral("Entity name %@ not found in schema."), record->entityName())};
    if (state == KxRecordState::Deleted) {
        QString sql;
        if (useGeneratedPKField()) {
            // Never inserted: there is no row to remove.
            const std::optional<std::int32_t> id = int32Value(record->identifier());
            // Generated keys start at 1, because nextIDForEntity adds one to a counter that begins
            // at 0.
            if (!id || *id <= 0)
                return true;
            if (!mDatabase)
                throw Failure{errorMessageForNumber(SQLITE_MISUSE)};
            sql = Kx::format(QStringLiteral("delete from \"%@\" where id = %d;"), entity->tableName(), *id);
        } else {
            sql = Kx::format(QStringLiteral("delete from \"%@\" where %@;"), entity->tableName(),
                             whereClauseForRecord(record));
        }
        if (!mDatabase)
            throw Failure{errorMessageForNumber(SQLITE_MISUSE)};
        const QByteArray text = sql.toUtf8();
        if (sqlite3_exec(mDatabase, text.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            noteStorageFailure(mDatabase);
            throw Failure{QString::fromUtf8(sqlite3_errmsg(mDatabase))};
        }
        // The record keeps its Deleted state. A row that was no longer there also ends here, since
        // a delete that matches nothing is no error in SQLite.
        return true;
    }

    if (!mDatabase)
        throw Failure{errorMessageForNumber(SQLITE_MISUSE)};
    const bool isNew = state == KxRecordState::New;
    // The key is set before the properties are copied below, so that the insert includes it.
    if (isNew && useGeneratedPKField())
        record->setValue(kId, nextIDForEntity(entity));

    const QString clientId = record->value(kClientRecordId).toString();
    QStringList columns;
    QList<KxValueBinding> bindings;
    // A failed join table does not keep the row itself from being written. The flag holds the
    // failure back until the statement has run and then turns the write into an error.
    bool joinTablesWritten = true;
    // Columns and bindings grow together in the loop below, so the nth question mark belongs to
    // the nth binding. Anything left out must be left out of both.
    const QVariantMap values = record->properties();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString &key = it.key();
        const KxRelationshipPtr relationship = entity->relationshipWithName(key);
        // Members of such a relationship live in a join table and need the client id. Without that
        // id, an update passes over them, while an insert goes on and treats the property like a
        // column.
        if (relationship && relationship->requiresJoinTable()) {
            if (!clientId.isEmpty()) {
                // The call stands before "&&", so every join table is tried even after an earlier
                // one failed.
                joinTablesWritten = updateJoinTableForRelationship(relationship, clientId, it.value()) &&
                                    joinTablesWritten;
                continue;
            }
            if (!isNew)
                continue;
        }
        // The id picks the row in the where clause and must not appear among the values to change.
        if (!isNew && useGeneratedPKField() && key == kId)
            continue;
        // A property for which the entity has no data type gets no place in the statement.
        const KxValueKind kind = entity->dataTypeForFieldName(key);
        if (kind == KxValueKind::None)
            continue;
        const KxAttributePtr attribute = entity->attributeWithName(key);
        const QString field = attribute ? attribute->fieldName() : relationship->fieldName();
        columns.append(isNew ? field : field + QStringLiteral(" = ?"));
        bindings.append({it.value(), kind});
    }

    QString sql;
    // An insert reads "insert into notes (id, title) values (?, ?);" and an update "update notes
    // set title = ? where id = 7;".
    if (isNew) {
        QStringList marks;
        for (qsizetype i = 0; i < columns.size(); ++i)
            marks.append(QStringLiteral("?"));
        sql = Kx::format(QStringLiteral("insert into %@ (%@) values (%@);"), entity->tableName(),
                         columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    } else if (useGeneratedPKField()) {
        sql = Kx::format(QStringLiteral("update %@ set %@ where id = %d;"), entity->tableName(),
                         columns.join(QStringLiteral(", ")), int32Value(record->identifier()).value_or(0));
    } else {
        sql = Kx::format(QStringLiteral("update %@ set %@ where %@"), entity->tableName(),
                         columns.join(QStringLiteral(", ")), whereClauseForRecord(record));
    }

    sqlite3_stmt *raw = nullptr;
    const QByteArray text = sql.toUtf8();
    const int prepared = sqlite3_prepare_v2(mDatabase, text.constData(), -1, &raw, nullptr);
    Statement statement(raw, &sqlite3_finalize);
    if (prepared != SQLITE_OK)
        throw Failure{QString()};
    const int bound = bindValues(bindings, statement.get());
    if (bound != 0)
        throw Failure{Kx::format(QStringLiteral("sqlite %d"), bound)};
    // Neither statement returns rows, so a single step runs it to the end and SQLITE_DONE is the
    // one sign of success.
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        noteStorageFailure(mDatabase);
        throw Failure{QString()};
    }
    statement.reset();

    // A membership row that could not be written must not pass as stored.
    if (!joinTablesWritten)
        throw Failure{getLastError().message()};
    // The keys are saved anew after the write, so that the next update or delete looks for the row
    // under the key it has now.
    record->setLastSavedPrimaryKeyValues(currentPrimaryKeyValues(record));
    record->setRecordState(KxRecordState::Clean);
    return true;
}

// Counts per table name: the first call inserts a row with last_id 0, raises it to 1 and returns
// 1, and the next call returns 2. It returns 0 when the counter row cannot be created or read
// back.
QVariant KxSQLiteDataStore::nextIDForEntity(const KxEntityPtr &entity)
{
    const QString keyName = QStringLiteral("entity_name");
    KxDatabaseRecordPtr row = recordWithAttributeName(keyName, entity->tableName(), kPrimaryKeyEntity);
    if (!row) {
        try {
            // The table name is bound, never spliced into the statement.
            query(QStringLiteral("insert into _PrimaryKey ( entity_name, last_id) values ( ?, 0 );"),
                  {{entity->tableName(), KxValueKind::String}});
        } catch (const Failure &failure) {
            setLastError(-1, failure.reason);
            return 0;
        }
        // Read back through the normal path, which gives a record with the id SQLite assigned; the
        // update below needs that id.
        row = recordWithAttributeName(keyName, entity->tableName(), kPrimaryKeyEntity);
        if (!row)
            return 0;
    }
    const std::int32_t next = int32Value(row->value(QStringLiteral("last_id"))).value_or(0) + 1;
    row->setValue(QStringLiteral("last_id"), next);
    // A record that observes itself is expected to notice the new value. Otherwise the state is
    // set by hand, because runWrite passes over a clean record and the counter would stand still.
    if (!returnsAutoObservingRecords())
        row->setRecordState(KxRecordState::Dirty);
    // The row is dirty and not new, so runWrite takes the update branch and does not ask for
    // another key, which would lead back here.
    writeRecord(row);
    return next;
}

// The conditions are finished SQL and are joined with "and". At least one is needed: an empty list
// leaves "where ;", which SQLite rejects, so nothing is deleted and the result is false.
bool KxSQLiteDataStore::deleteRecordsMatching(const QStringList &conditions, const QString &entityName)
{
    const KxEntityPtr entity = databaseSchema() ? databaseSchema()->entityWithName(entityName) : KxEntityPtr();
    if (!entity) {
        setLastError(0, Kx::format(QStringLiteral("Entity name %@ not found in schema."), entityName));
        return false;
    }
    const QByteArray sql = Kx::format(QStringLiteral("delete from \"%@\" where %@;"), entity->tableName(),
                                      conditions.join(QStringLiteral(" and ")))
                               .toUtf8();
    if (!mDatabase || sqlite3_exec(mDatabase, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        setLastError(0, mDatabase ? QString::fromUtf8(sqlite3_errmsg(mDatabase)) : errorMessageForNumber(SQLITE_MISUSE));
        return false;
    }
    return true;
}

// Empties one table and leaves its counter in _PrimaryKey alone, so new records get higher ids
// than the deleted ones had.
bool KxSQLiteDataStore::deleteAllRecordsFromEntityName(const QString &entityName)
{
    const KxEntityPtr entity = databaseSchema() ? databaseSchema()->entityWithName(entityName) : KxEntityPtr();
    if (!entity) {
        setLastError(0, Kx::format(QStringLiteral("Entity name %@ not found in schema."), entityName));
        return false;
    }
    const QByteArray sql = Kx::format(QStringLiteral("delete from \"%@\";"), entity->tableName()).toUtf8();
    if (!mDatabase || sqlite3_exec(mDatabase, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        setLastError(0, mDatabase ? QString::fromUtf8(sqlite3_errmsg(mDatabase)) : errorMessageForNumber(SQLITE_MISUSE));
        return false;
    }
    return true;
}

// Returns the highest id present in the table, which can be lower than the counter in _PrimaryKey
// after deletes. -1 stands for no entity, an empty table or a failed query.
std::int32_t KxSQLiteDataStore::lastPrimaryKeyForEntity(const KxEntityPtr &entity)
{
    if (!entity)
        return -1;
    try {
        const QList<Row> rows = query(Kx::format(QStringLiteral("select max( id ) from %@"), entity->tableName()));
        // max() gives one row even for an empty table, with NULL in it, so the cell has to be
        // checked as well as the row.
        if (rows.isEmpty() || rows.first().cells.isEmpty() || !rows.first().cells.first())
            return -1;
        return integerValueOfText(*rows.first().cells.first());
    } catch (const Failure &failure) {
        setLastError(-1, failure.reason);
        return -1;
    }
}

qint64 KxSQLiteDataStore::recordCountForEntity(const KxEntityPtr &entity)
{
    // -1 means that there is no entity or the query failed; an empty table gives 0.
    if (!entity)
        return -1;
    try {
        const QList<Row> rows = query(Kx::format(QStringLiteral("select count(*) from %@"), entity->tableName()));
        if (rows.isEmpty() || rows.first().cells.isEmpty() || !rows.first().cells.first())
            return -1;
        // Read as 64 bits, since integerValueOfText would clamp a large count to 32.
        return rows.first().cells.first()->toLongLong();
    } catch (const Failure &failure) {
        setLastError(-1, failure.reason);
        return -1;
    }
}

namespace {

bool runTransactionStatement(KxSQLiteDataStore &store, sqlite3 *db, const char *sql)
{
    // Without a connection the result is treated as misuse, and the text then comes from the
    // store's own table, because there is no connection to ask.
    const int rc = db ? sqlite3_exec(db, sql, nullptr, nullptr, nullptr) : SQLITE_MISUSE;
    if (rc != SQLITE_OK) {
        store.setLastError(rc, db ? QString::fromUtf8(sqlite3_errmsg(db)) : store.errorMessageForNumber(rc));
        return false;
    }
    return true;
}

} // namespace

// runWrite opens no transaction itself, so several writes belong together only between this call
// and endTransaction. SQLite does not nest "begin", and a second one fails.
bool KxSQLiteDataStore::beginTransaction()
{
    return runTransactionStatement(*this, mDatabase, "begin;");
}

// A commit refused because the file is busy leaves the transaction open, so it can be tried again
// or rolled back.
bool KxSQLiteDataStore::endTransaction()
{
    return runTransactionStatement(*this, mDatabase, "commit;");
}

// Undoes changes in the file only. Counters in _PrimaryKey go back too, while records already
// marked clean keep that state and the ids they were given.
bool KxSQLiteDataStore::rollbackTransaction()
{
    return runTransactionStatement(*this, mDatabase, "rollback;");
}

// The kinds are matched to the columns by position, and the maps are keyed by column name. A
// column without a kind is left out, so callers need one kind per column they want to read.
QList<QVariantMap> KxSQLiteDataStore::selectResults(const QString &sql, const QList<KxValueKind> &columnTypes)
{
    QList<QVariantMap> results;
    try {
        for (const Row &row : query(sql)) {
            QVariantMap values;
            for (qsizetype i = 0; i < row.columns.size(); ++i) {
                const std::optional<QString> &cell = row.cells.at(i);
                if (!cell && allowNullValues())
                    continue;
                bool failed = false;
                const QVariant value = convertField(cell, columnTypes.value(i, KxValueKind::None), &failed);
                if (failed)
                    throw Failure{Kx::format(QStringLiteral("The value of %@ cannot be read."), row.columns.at(i))};
                if (value.isValid())
                    values.insert(row.columns.at(i), value);
            }
            results.append(values);
        }
    } catch (const Failure &failure) {
        // Rows converted before the failure are still returned, so the last error is what tells a
        // complete result from a partial one.
        setLastError(-1, failure.reason);
    }
    return results;
}

// Decides the declared column type. Number must stay INTEGER, because only that exact type makes a
// primary key SQLite's row number.
QString KxSQLiteDataStore::typeForClass(KxValueKind kind) const
{
    switch (kind) {
    case KxValueKind::Array: return QStringLiteral("TEXT");
    case KxValueKind::Number: return QStringLiteral("INTEGER");
    // SQLite gives DATE a numeric affinity, but text that does not look like a number is stored
    // unchanged, so the dates from dateText stay readable.
    case KxValueKind::CalendarDate: return QStringLiteral("DATE");
    case KxValueKind::Color:
    case KxValueKind::Data: return QStringLiteral("TEXT");
    case KxValueKind::Date: return QStringLiteral("DATE");
    case KxValueKind::Dictionary:
    case KxValueKind::String:
    case KxValueKind::Url: return QStringLiteral("TEXT");
    case KxValueKind::None: break;
    }
    return QString();
}

namespace {

// The text a value is written as in a column of `kind`; nothing for a value
// with no such form (the reason in `error`).
std::optional<QString> textForm(const QVariant &value, KxValueKind kind, QString &error)
{
    switch (kind) {
    case KxValueKind::String:
        // Numbers and bytes take the text form that QVariant gives them, so a boolean becomes
        // "true" or "false" here and not 1 or 0.
        if (value.typeId() == QMetaType::QString || isNumberType(value) || value.typeId() == QMetaType::QByteArray)
            return value.toString();
        if (value.typeId() == QMetaType::QUrl)
            return value.toUrl().toString();
        error = Kx::format(QStringLiteral("A value of type %@ cannot be written as text."),
                           QString::fromLatin1(value.typeName()));
        return std::nullopt;
    case KxValueKind::Date:
    case KxValueKind::CalendarDate: {
        if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid()) {
            error = QStringLiteral("A value that is not a date cannot be written as a date.");
            return std::nullopt;
        }
        const QDateTime date = value.toDateTime();
        // A date is kept in the local zone; a calendar date in its own.
        return dateText(kind == KxValueKind::Date ? date.toLocalTime() : date);
    }
    case KxValueKind::Data:
        // Text is refused instead of encoded, because convertField would hand it back as bytes and
        // no longer as text.
        if (value.typeId() != QMetaType::QByteArray) {
            error = QStringLiteral("A value that is not data cannot be written as data.");
            return std::nullopt;
        }
        return Base64Encoding::base64EncodingWithLineLength(value.toByteArray(), 0);
    case KxValueKind::Array:
    case KxValueKind::Dictionary:
    case KxValueKind::Color: {
        // An archive is binary and the column holds text, hence the Base64 on top. convertField
        // undoes the two steps in reverse order.
        const Kx::Result<QByteArray> archive = Kx::archivedDataWithRootObject(value);
        if (!archive) {
            error = archive.message();
            return std::nullopt;
        }
        return Base64Encoding::base64EncodingWithLineLength(*archive, 0);
    }
    case KxValueKind::Url:
        if (value.typeId() == QMetaType::QUrl)
            return value.toUrl().toString(QUrl::FullyEncoded);
        // Text is accepted as a URL too and is written percent-encoded, so a blank in a path
        // becomes %20.
        return QUrl(value.toString()).toString(QUrl::FullyEncoded);
    // bindValues and formatForValue handle numbers before they call this function, so no error
    // text is set here.
    case KxValueKind::Number:
    case KxValueKind::None:
        break;
    }
    return std::nullopt;
}

} // namespace

QString KxSQLiteDataStore::formatForValue(const QVariant &value, KxValueKind kind) const
{
    // The result is SQL text for a condition. "(null)" is a valid expression for NULL, and an
    // equals sign against it matches no row, so a value that cannot be written selects nothing.
    if (Kx::isSyncNull(value))
        return QStringLiteral("(null)");
    if (kind == KxValueKind::Number) {
        // Only number text goes into the statement unquoted.
        if (value.typeId() == QMetaType::Bool)
            return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        // Uses the fewest digits that still read back as the same double, so 0.1 is written as
        // 0.1. The fraction is kept here, while bindValues cuts numbers to 32-bit integers.
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
            return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        if (isNumberType(value))
            return value.toString();
        bool ok = false;
        // Text counts as a number only if all of it is one, apart from blanks around it: " 42 "
        // gives 42, and "12 apples" gives "(null)".
        const double number = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(number))
            return QString::number(number, 'g', QLocale::FloatingPointShortest);
        return QStringLiteral("(null)");
    }
    QString error;
    const std::optional<QString> text = textForm(value, kind, error);
    if (!text)
        return QStringLiteral("(null)");
    return quoted(*text);
}

// Returns 0 on success, or -1 with the reason in the last error. The bindings must be in the order
// of the question marks in the statement.
int KxSQLiteDataStore::bindValues(const QList<KxValueBinding> &bindings, sqlite3_stmt *statement)
{
    int index = 0;
    for (const KxValueBinding &binding : bindings) {
        // SQLite counts parameters from 1. The index also moves on for a binding that is skipped,
        // so the values after it keep their places.
        ++index;
        int rc = SQLITE_OK;
        if (Kx::isSyncNull(binding.value)) {
            rc = sqlite3_bind_null(statement, index);
        } else if (binding.type == KxValueKind::Number) {
            const std::optional<std::int32_t> number = int32Value(binding.value);
            if (!number) {
                setLastError(-1, Kx::format(QStringLiteral("A value of type %@ cannot be written as a number."),
                                            QString::fromLatin1(binding.value.typeName())));
                return -1;
            }
            rc = sqlite3_bind_int(statement, index, *number);
        } else if (binding.type == KxValueKind::None) {
            // Nothing is bound, and SQLite treats a parameter without a value as NULL.
            continue;
        } else {
            QString error;
            const std::optional<QString> text = textForm(binding.value, binding.type, error);
            if (!text) {
                setLastError(-1, error);
                return -1;
            }
            const QByteArray bytes = text->toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the text at once. That is needed because the byte
            // array ends with this block, before the statement runs.
            rc = sqlite3_bind_text(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) {
            setLastError(-1, QStringLiteral("Value binding failed."));
            return -1;
        }
    }
    return 0;
}

// Has three outcomes: a value, an invalid variant for a cell that is simply left out, or the
// failed mark for an archive that cannot be read. Callers must check the mark first, since a
// failure also returns an invalid variant.
QVariant KxSQLiteDataStore::convertField(const std::optional<QString> &text, KxValueKind kind, bool *failed) const
{
    if (failed)
        *failed = false;
    if (!text) {
        // A NULL cell where nulls are not kept: the kind's neutral value.
        switch (kind) {
        case KxValueKind::Number: return 0;
        case KxValueKind::Date:
        case KxValueKind::CalendarDate: return distantPast();
        case KxValueKind::String: return QString();
        case KxValueKind::Url: return QUrl(QString());
        case KxValueKind::Data: return QByteArray();
        case KxValueKind::Array: return QVariantList();
        case KxValueKind::Dictionary: return QVariantMap();
        case KxValueKind::Color: return QVariant::fromValue(Kx::ArchivedColor{0, 0, 0, 1});
        case KxValueKind::None: return {};
        }
        return {};
    }
    switch (kind) {
    case KxValueKind::Number:
        // Text without digits gives 0 and not an error, and "12abc" gives 12.
        return integerValueOfText(*text);
    case KxValueKind::String:
        return *text;
    case KxValueKind::Date: {
        const std::optional<QDateTime> date = parseDate(*text);
        // Text that is no date gives an invalid variant without the failed mark, so the other
        // columns of the row are still read. A readable one is moved to the local zone, as it was
        // when written.
        return date ? QVariant(date->toLocalTime()) : QVariant();
    }
    case KxValueKind::CalendarDate: {
        const std::optional<QDateTime> date = parseDate(*text);
        // Keeps the zone named in the text, which is the difference from a plain date.
        return date ? QVariant(*date) : QVariant();
    }
    case KxValueKind::Data:
        return Base64Encoding::dataWithBase64EncodedString(*text);
    case KxValueKind::Array:
    case KxValueKind::Dictionary:
    case KxValueKind::Color: {
        // An archive that does not decode is the one case reported as failed, and it makes
        // recordFromRow and selectResults stop.
        const Kx::Result<QVariant> value =
            Kx::unarchiveObjectWithData(Base64Encoding::dataWithBase64EncodedString(*text));
        if (!value) {
            if (failed)
                *failed = true;
            return {};
        }
        return *value;
    }
    case KxValueKind::Url:
        return QUrl(*text);
    case KxValueKind::None:
        break;
    }
    return {};
}

QString KxSQLiteDataStore::formattedFieldName(const QString &name) const
{
    // Makes a relationship name usable as a column: "due date-1" becomes "due_date_1". Different
    // names can end up the same, as "a b" and "a-b" do, so one entity must not have both.
    QString formatted = name;
    formatted.replace(QLatin1Char(' '), QLatin1Char('_'));
    formatted.replace(QLatin1Char('-'), QLatin1Char('_'));
    return formatted;
}

QString KxSQLiteDataStore::description() const
{
    const QString path = dataStoreLocation().value(kPath).toString();
    // The address tells apart several stores that use the same path.
    return Kx::format(QStringLiteral("KxSQLiteDataStore @%08x\nData path = %@\n"),
                      reinterpret_cast<std::uintptr_t>(this), path.isEmpty() ? QStringLiteral("No path set.") : path);
}
