#pragma once

#include "KxDatabaseError.h"
#include "KxDatabaseRecord.h"
#include "KxDatabaseSchema.h"
#include "KxValueKind.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

struct ISyncChange;

// One value to bind to a statement parameter, with the kind of its column.
struct KxValueBinding {
    QVariant value;
    KxValueKind type = KxValueKind::None;
};

using KxRecordList = QList<KxDatabaseRecordPtr>;

// The abstract record store: where the database lives, the schema it
// follows, the last error and its options. The operations that touch the
// database belong to a subclass; here they answer NO, nothing or 0. Failures
// are recorded as the last error and reported by the results; nothing throws.
// A store is used by one thread at a time.
class KxDataStore
{
public:
    KxDataStore() = default;
    virtual ~KxDataStore() = default;
    KxDataStore(const KxDataStore &) = delete;
    KxDataStore &operator=(const KxDataStore &) = delete;

    const QVariantMap &dataStoreLocation() const { return mDataStoreLocation; }
    // Closes an open database first.
    void setDataStoreLocation(const QVariantMap &location);
    bool isDatabaseOpen() const { return mIsDatabaseOpen; }
    const KxDatabaseSchemaPtr &databaseSchema() const { return mDatabaseSchema; }
    virtual void setDatabaseSchema(const KxDatabaseSchemaPtr &schema) { mDatabaseSchema = schema; }

    const KxDatabaseError &getLastError() const { return mLastError; }
    void setLastError(std::int32_t number, const QString &message) { mLastError = {number, message}; }
    void setLastError(const KxDatabaseError &error) { mLastError = error; }

    // Options.
    bool allowNullValues() const { return mAllowNullValues; }
    void setAllowNullValues(bool flag) { mAllowNullValues = flag; }
    bool useGeneratedPKField() const { return mUseGeneratedPKField; }
    void setUseGeneratedPKField(bool flag) { mUseGeneratedPKField = flag; }
    KxValueKind pkClass() const { return mPkClass; }
    void setPkClass(KxValueKind kind) { mPkClass = kind; }
    bool maintainManyToManyRelationships() const { return mMaintainManyToManyRelationships; }
    void setMaintainManyToManyRelationships(bool flag) { mMaintainManyToManyRelationships = flag; }
    bool displayErrorMessages() const { return mDisplayErrorMessages; }
    void setDisplayErrorMessages(bool flag) { mDisplayErrorMessages = flag; }
    bool readOnly() const { return mReadOnly; }
    void setReadOnly(bool flag) { mReadOnly = flag; }
    bool returnsAutoObservingRecords() const { return mReturnsAutoObservingRecords; }
    void setReturnsAutoObservingRecords(bool flag) { mReturnsAutoObservingRecords = flag; }

    // Supplied by the subclass.
    virtual bool databaseExists() { return false; }
    virtual bool openDatabase() { return false; }
    // A null schema keeps the current one.
    virtual bool createDatabaseWithSchema(const KxDatabaseSchemaPtr &) { return false; }
    virtual bool closeDatabase() { return false; }
    // `matching` and `orderedBy` are SQL texts of the caller's own making.
    virtual std::optional<KxRecordList> recordsForEntity(const KxEntityPtr &, const std::optional<QStringList> &,
                                                         const QString &)
    {
        return std::nullopt;
    }
    virtual KxDatabaseRecordPtr recordWithAttributeName(const QString &, const QVariant &, const QString &)
    {
        return {};
    }
    virtual std::optional<KxRecordList> recordsWithAttributeName(const QString &, const QVariant &, const QString &)
    {
        return std::nullopt;
    }
    virtual std::optional<KxRecordList> recordsWithAttributeNames(const QStringList &, const QVariantList &,
                                                                  const QString &)
    {
        return std::nullopt;
    }
    virtual std::optional<KxRecordList> recordsWithRelationshipName(const QString &, const QVariant &, const QString &,
                                                                    const QString &)
    {
        return std::nullopt;
    }
    virtual bool writeRecord(const KxDatabaseRecordPtr &) { return false; }
    virtual bool deleteRecordsMatching(const QStringList &, const QString &) { return false; }
    virtual bool deleteAllRecordsFromEntityName(const QString &) { return false; }
    virtual std::int32_t lastPrimaryKeyForEntity(const KxEntityPtr &) { return 0; }
    virtual qint64 recordCountForEntity(const KxEntityPtr &) { return 0; }
    virtual bool beginTransaction() { return false; }
    virtual bool endTransaction() { return false; }
    virtual bool rollbackTransaction() { return false; }
    virtual QList<QVariantMap> selectResults(const QString &, const QList<KxValueKind> &) { return {QVariantMap()}; }
    virtual QString formattedFieldName(const QString &name) const { return name; }
    virtual QString formatForValue(const QVariant &, KxValueKind) const { return QString(); }
    virtual QString typeForClass(KxValueKind) const { return QString(); }
    virtual QString errorMessageForNumber(int) const { return QStringLiteral("Unknown error."); }

    // Built on the above.
    bool createDatabase();
    std::optional<KxRecordList> recordsForEntity(const KxEntityPtr &entity,
                                                 const std::optional<QStringList> &matching = std::nullopt);
    std::optional<KxRecordList> recordsForEntityName(const QString &name,
                                                     const std::optional<QStringList> &matching = std::nullopt,
                                                     const QString &orderedBy = QString());
    KxDatabaseRecordPtr recordWithIdentifier(const QVariant &identifier, const QString &entityName);
    KxDatabaseRecordPtr recordWithAttributeNames(const QStringList &names, const QVariantList &values,
                                                 const QString &entityName);
    std::optional<KxRecordList> recordsWithRelationshipName(const QString &name, const QVariant &value,
                                                            const QString &entityName);
    // Records whose properties hold every criterion, in list order.
    static KxRecordList recordsMatching(const QVariantMap &criteria, const KxRecordList &records);
    static KxDatabaseRecordPtr recordMatching(const QVariantMap &criteria, const KxRecordList &records);

    // A new record, written at once (an insert); answered also when the write
    // failed, New then, with the failure in the last error.
    KxDatabaseRecordPtr newRecordInEntity(const KxEntityPtr &entity);
    KxDatabaseRecordPtr newRecordInEntityNamed(const QString &name);
    // Each writes every record, also after a failure; YES when all succeeded.
    bool writeRecords(const KxRecordList &records);
    bool deleteRecord(const KxDatabaseRecordPtr &record);
    bool deleteRecords(const KxRecordList &records);
    // Empties every table but the store's own, stopping at the first failure.
    bool deleteAllRecords();

    // Makes the join rows of one source match the wanted targets (a list, or
    // the null value for none). Tries every change; NO when one failed.
    bool updateJoinTableForRelationship(const KxRelationshipPtr &relationship, const QVariant &sourceIentifier,
                                        const QVariant &targetIDentifiers);
    QVariantList targetIdentifiersForRelationship(const KxRelationshipPtr &relationship,
                                                  const QVariant &sourceIentifier);
    QVariantMap defaultValuesForEntity(const KxEntityPtr &entity) const;
    QStringList recordKeysForEntity(const KxEntityPtr &entity) const;

    virtual QString description() const;

    // Sync Services extensions: changes and record dictionaries in and out.
    KxDatabaseRecordPtr insertRecordFromSyncServicesChange(const ISyncChange &change);
    KxDatabaseRecordPtr updateRecordFromSyncServicesChange(const ISyncChange &change);
    bool deleteRecordFromSyncServicesChange(const ISyncChange &change, const QString &entityName);
    KxDatabaseRecordPtr newRecordFromSyncServicesRecord(const QVariantMap &record, const QString &identifier);
    bool updateRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &stored, const QVariantMap &record);
    // {"id": the record's "client_record_id", "record": its Sync Services form}.
    QVariantMap syncServicesRecordAndClientIdentifierFromRecord(const KxDatabaseRecordPtr &stored) const;
    void setMissingKeysKeysToNullInRecord(const KxDatabaseRecordPtr &record, const QStringList &keySet) const;
    void setNullKeysInRecord(const KxDatabaseRecordPtr &record) const;
    void clearNullKeysInRecord(const KxDatabaseRecordPtr &record) const;

protected:
    void setDatabaseOpen(bool open) { mIsDatabaseOpen = open; }
    // A to-one relationship, or a to-many one the store keeps.
    bool isMaintainedRelationship(const KxRelationshipPtr &relationship) const;

private:
    QVariantMap mDataStoreLocation;
    bool mIsDatabaseOpen = false;
    KxDatabaseSchemaPtr mDatabaseSchema;
    KxDatabaseError mLastError;
    bool mAllowNullValues = false;
    bool mUseGeneratedPKField = false;
    KxValueKind mPkClass = KxValueKind::Number;
    bool mMaintainManyToManyRelationships = false;
    bool mDisplayErrorMessages = false;
    bool mReadOnly = false;
    bool mReturnsAutoObservingRecords = false;
};
