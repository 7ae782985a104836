#pragma once

#include "KxAttribute.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

// What writing a record means to the store. Callers may set other values;
// the store then does nothing with the record.
enum class KxRecordState : std::uint8_t {
    Clean = 0,   // as stored
    Dirty = 1,   // changed since read or written: an update
    New = 2,     // not stored yet: an insert
    Deleted = 3, // to be removed
};

// The key values a record had when last read or written, so an update or a
// delete finds its row even after the record's keys changed.
struct KxSavedKeyValue {
    KxAttributePtr attribute;
    QVariant value;
};

class KxDatabaseRecord;
using KxDatabaseRecordPtr = std::shared_ptr<KxDatabaseRecord>;

// One row of one entity: values keyed by attribute and relationship names
// ("id" holds the identifier), the entity's name and a state. While a record
// observes keys, storing a value under one of them marks it changed.
class KxDatabaseRecord
{
public:
    KxDatabaseRecord() = default;
    virtual ~KxDatabaseRecord() = default;
    KxDatabaseRecord(const KxDatabaseRecord &) = default;
    KxDatabaseRecord &operator=(const KxDatabaseRecord &) = default;

    static KxDatabaseRecordPtr databaseRecord();
    // A new record of a record class by name; null for a class we lack.
    static KxDatabaseRecordPtr recordOfClass(const QString &className);
    // Sorted ascending by "identifier", "entityName", "properties.<key>" or a
    // property key.
    static QList<KxDatabaseRecordPtr> sortRecords(const QList<KxDatabaseRecordPtr> &records, const QString &keyPath);
    // The first record whose property under `key` equals `value`.
    static KxDatabaseRecordPtr databaseRecordWithValue(const QList<KxDatabaseRecordPtr> &records,
                                                       const QVariant &value, const QString &key);

    virtual QString className() const { return QStringLiteral("KxDatabaseRecord"); }

    const QVariantMap &properties() const { return mProperties; }
    // Replaces the values with a copy of `properties` and marks the record changed.
    void setProperties(const QVariantMap &properties);
    bool contains(const QString &key) const { return mProperties.contains(key); }
    QVariant value(const QString &key) const { return mProperties.value(key); }
    void setValue(const QString &key, const QVariant &value);
    void removeValue(const QString &key) { mProperties.remove(key); }

    virtual QString entityName() const { return mEntityName; }
    virtual void setEntityName(const QString &name) { mEntityName = name; }

    KxRecordState recordState() const { return mRecordState; }
    void setRecordState(KxRecordState state) { mRecordState = state; }
    // Clean becomes Dirty; other states stay.
    void recordChanged();
    void recordSaved() { mRecordState = KxRecordState::Clean; }
    bool needsUpdate() const { return mNeedsUpdate; }
    void setNeedsUpdate(bool flag) { mNeedsUpdate = flag; }

    QVariant identifier() const { return mProperties.value(QStringLiteral("id")); }
    void setIdentifier(const QVariant &identifier);

    // Observes the listed keys, or every key present when given none.
    void startAutoObserving(const std::optional<QStringList> &keys = std::nullopt);
    void stopAutoObserving();
    bool isAutoObserving() const { return mAutoObserving; }

    const QList<KxSavedKeyValue> &lastSavedPrimaryKeyValues() const { return mLastSavedPrimaryKeyValues; }
    void setLastSavedPrimaryKeyValues(const QList<KxSavedKeyValue> &values) { mLastSavedPrimaryKeyValues = values; }

    virtual QString description() const;

protected:
    QVariantMap mProperties;

private:
    QString mEntityName;
    KxRecordState mRecordState = KxRecordState::New;
    bool mNeedsUpdate = false;
    bool mAutoObserving = false;
    QSet<QString> mObservedKeys;
    QList<KxSavedKeyValue> mLastSavedPrimaryKeyValues;
};
