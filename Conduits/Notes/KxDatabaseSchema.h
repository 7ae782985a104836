#pragma once

#include "KxEntity.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>

// A failure of reading a schema, with its name ("SchemaReader error.") and
// reason; only the Sync Services schema reader lets one reach its caller.
class KxSchemaException : public std::exception
{
public:
    KxSchemaException(QString name, QString reason);
    const QString &name() const { return mName; }
    const QString &reason() const { return mReason; }
    const char *what() const noexcept override { return mWhat.constData(); }

private:
    QString mName;
    QString mReason;
    QByteArray mWhat;
};

// The tables a record store keeps: entities with their attributes and
// relationships, read from SQL create statements, an entity-model folder or
// a Sync Services schema.
class KxDatabaseSchema
{
public:
    static std::shared_ptr<KxDatabaseSchema> databaseSchema();
    // A schema read from create-table statements; unreadable statements end
    // the reading, keeping the entities made before them.
    static std::shared_ptr<KxDatabaseSchema> databaseSchemaWithSQL(const QStringList &statements);
    // A schema read from an entity-model folder; failures end the reading,
    // keeping the entities made before them.
    static std::shared_ptr<KxDatabaseSchema> databaseSchemaWithEOModel(const QString &path);
    // Throws KxSchemaException (see readSyncServicesSchema).
    static std::shared_ptr<KxDatabaseSchema> databaseSchemaWithSyncServicesSchema(const QString &path);

    const QString &name() const { return mName; }
    void setName(const QString &name) { mName = name; }
    const QString &tableNamePrefix() const { return mTableNamePrefix; }
    void setTableNamePrefix(const QString &prefix) { mTableNamePrefix = prefix; }
    bool alwaysUseCalendarDates() const { return mAlwaysUseCalendarDates; }
    void setAlwaysUseCalendarDates(bool flag) { mAlwaysUseCalendarDates = flag; }

    QList<KxEntityPtr> entities() const { return mEntities; }
    void addEntity(const KxEntityPtr &entity) { mEntities.append(entity); }
    void removeEntity(const KxEntityPtr &entity) { mEntities.removeAll(entity); }
    KxEntityPtr entityWithName(const QString &name) const;
    QStringList entityNames() const;

    KxValueKind classForDataType(const QString &typeName) const;
    // A new join-table entity for a to-many relationship of `entity`; marks
    // the relationship. The caller adds the entity to the schema.
    KxEntityPtr joinTableEntityForEntity(const KxEntityPtr &entity, const KxRelationshipPtr &relationship) const;

    void parseSQLCreateStatements(const QStringList &statements);
    void readEOModel(const QString &path);

    // Sync Services extensions. readSyncServicesSchema throws
    // KxSchemaException for a missing or unreadable file (and passes on any
    // other failure); the filter never throws and leaves the schema whole
    // when the description cannot be read.
    void readSyncServicesSchema(const QString &path);
    void filterWithSyncServicesClientDescription(const QString &path);

    QString shortName() const;
    // The name with every space replaced by "_".
    static QString formattedFieldName(const QString &name);

    QString description() const;

private:
    QString mName;
    QString mTableNamePrefix = QStringLiteral("_");
    QList<KxEntityPtr> mEntities;
    bool mAlwaysUseCalendarDates = false;
};

using KxDatabaseSchemaPtr = std::shared_ptr<KxDatabaseSchema>;
