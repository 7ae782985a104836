#pragma once

#include "KxDataStore.h"

#include <QHash>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// The record store in one SQLite file: one table per entity, the schema read
// back from the file's own create statements, generated identifiers in a
// table of its own ("_PrimaryKey") and values in the text forms below, which
// are the file format. The location's "Path" is the folder, "Name" the file
// name ("db" is added as the extension). Names that reach SQL text (tables,
// columns) must be plain SQL names, [A-Za-z_][A-Za-z0-9_]*; open and create
// refuse a schema with any other. Values are always bound, never spliced.
class KxSQLiteDataStore : public KxDataStore
{
public:
    KxSQLiteDataStore();
    ~KxSQLiteDataStore() override;

    using KxDataStore::recordsForEntity;
    using KxDataStore::recordsWithRelationshipName;

    bool databaseExists() override;
    bool openDatabase() override;
    bool createDatabaseWithSchema(const KxDatabaseSchemaPtr &schema) override;
    // Adds the "_PrimaryKey" entity when identifiers are generated.
    void setDatabaseSchema(const KxDatabaseSchemaPtr &schema) override;
    bool closeDatabase() override;

    std::optional<KxRecordList> recordsForEntity(const KxEntityPtr &entity, const std::optional<QStringList> &matching,
                                                 const QString &orderedBy) override;
    KxDatabaseRecordPtr recordWithAttributeName(const QString &name, const QVariant &value,
                                                const QString &entityName) override;
    std::optional<KxRecordList> recordsWithAttributeName(const QString &name, const QVariant &value,
                                                         const QString &entityName) override;
    // The null value matches NULL columns.
    std::optional<KxRecordList> recordsWithAttributeNames(const QStringList &names, const QVariantList &values,
                                                          const QString &entityName) override;
    std::optional<KxRecordList> recordsWithRelationshipName(const QString &name, const QVariant &value,
                                                            const QString &entityName,
                                                            const QString &orderedBy) override;
    bool writeRecord(const KxDatabaseRecordPtr &record) override;
    bool deleteRecordsMatching(const QStringList &conditions, const QString &entityName) override;
    bool deleteAllRecordsFromEntityName(const QString &entityName) override;
    // The highest "id", or -1 for an empty table or a failed query.
    std::int32_t lastPrimaryKeyForEntity(const KxEntityPtr &entity) override;
    // -1 when the query fails.
    qint64 recordCountForEntity(const KxEntityPtr &entity) override;
    bool beginTransaction() override;
    bool endTransaction() override;
    bool rollbackTransaction() override;
    QList<QVariantMap> selectResults(const QString &sql, const QList<KxValueKind> &columnTypes) override;

    // The next generated identifier of the entity's table; 0 when its key row
    // cannot be made.
    QVariant nextIDForEntity(const KxEntityPtr &entity);
    QList<KxSavedKeyValue> currentPrimaryKeyValues(const KxDatabaseRecordPtr &record) const;
    QString whereClauseForRecord(const KxDatabaseRecordPtr &record) const;

    // Value forms.
    QString typeForClass(KxValueKind kind) const override;
    QString formatForValue(const QVariant &value, KxValueKind kind) const override;
    // 0 when every binding was bound, else -1 with the last error set.
    int bindValues(const QList<KxValueBinding> &bindings, sqlite3_stmt *statement);
    // The value of one cell of a column of `kind`; nullopt is SQL NULL, which
    // gives the kind's neutral value. An invalid QVariant where the text
    // gives no value; an archive that does not decode also sets `failed`.
    QVariant convertField(const std::optional<QString> &text, KxValueKind kind, bool *failed = nullptr) const;
    // The name with every space and "-" replaced by "_".
    QString formattedFieldName(const QString &name) const override;
    QString errorMessageForNumber(int number) const override;

    // The reason a schema cannot be used in SQL, or nothing when it can.
    std::optional<QString> invalidSqlNameInSchema(const KxDatabaseSchemaPtr &schema) const;
    static bool isPlainSqlName(const QString &name);

    QString description() const override;

private:
    struct Failure {
        QString reason;
    };
    struct Row {
        QStringList columns;
        QList<std::optional<QString>> cells;
    };

    QString filePath(bool alwaysAddExtension) const;
    QList<Row> query(const QString &sql, const QList<KxValueBinding> &bindings = {});
    void execute(const QString &sql);
    QString columnList(const KxEntityPtr &entity) const;
    KxDatabaseRecordPtr recordFromRow(const KxEntityPtr &entity, const Row &row);
    bool runWrite(const KxDatabaseRecordPtr &record);

    sqlite3 *mDatabase = nullptr;
    QHash<int, QString> mErrorMessages;
};
