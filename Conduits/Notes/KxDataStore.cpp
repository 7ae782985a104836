/*
 * Supplies the parts of a record store that need no knowledge of the database itself. Lookups turn
 * names into schema entities and end in the query methods of a subclass; changes set a record's
 * state and end in its writeRecord. The schema must be set before entities can be found by name.
 * The options for nulls, key kind and relationships shape the literals, default values and
 * observed keys made here.
 */
#include "KxDataStore.h"

#include "Format.h"
#include "KeyedArchive.h"
#include "SyncValues.h"

#include <QDateTime>
#include <QUrl>

#include <cstdint>

namespace {
const QString kId = QStringLiteral("id");
const QString kRecordClass = QStringLiteral("KxDatabaseRecord");
// The default of URL attributes: a harmless address that reads as a URL.
const QString kPlaceholderUrl = QStringLiteral("http://localhost/");
} // namespace

void KxDataStore::setDataStoreLocation(const QVariantMap &location)
{
    // Closing comes first so that the subclass still sees the old location while it closes.
    if (mIsDatabaseOpen)
        closeDatabase();
    mDataStoreLocation = location;
}

bool KxDataStore::createDatabase()
{
    if (!mDatabaseSchema)
        return false;
    // Null stands for the current schema, which is why one must be set by now.
    return createDatabaseWithSchema(nullptr);
}

std::optional<KxRecordList> KxDataStore::recordsForEntity(const KxEntityPtr &entity,
                                                          const std::optional<QStringList> &matching)
{
    // A subclass that overrides the three-argument form hides this one by C++ name lookup, unless
    // it adds a using declaration.
    return recordsForEntity(entity, matching, QString());
}

std::optional<KxRecordList> KxDataStore::recordsForEntityName(const QString &name,
                                                              const std::optional<QStringList> &matching,
                                                              const QString &orderedBy)
{
    // With no schema or an unknown name a null entity is passed on, so an overriding query method
    // must accept null.
    return recordsForEntity(mDatabaseSchema ? mDatabaseSchema->entityWithName(name) : KxEntityPtr(), matching,
                            orderedBy);
}

KxDatabaseRecordPtr KxDataStore::recordWithIdentifier(const QVariant &identifier, const QString &entityName)
{
    const KxEntityPtr entity = mDatabaseSchema ? mDatabaseSchema->entityWithName(entityName) : KxEntityPtr();
    // Any key kind but String is formatted as a number. With a formatter that writes 7 as "7",
    // identifier 7 gives the condition "id = 7".
    const QString literal = formatForValue(identifier, mPkClass == KxValueKind::String ? KxValueKind::String
                                                                                       : KxValueKind::Number);
    const std::optional<KxRecordList> records =
        recordsForEntity(entity, QStringList{QStringLiteral("id = ") + literal});
    // A failed query and an empty result look the same to the caller.
    if (!records || records->isEmpty())
        return {};
    return records->first();
}

KxDatabaseRecordPtr KxDataStore::recordWithAttributeNames(const QStringList &names, const QVariantList &values,
                                                          const QString &entityName)
{
    const std::optional<KxRecordList> records = recordsWithAttributeNames(names, values, entityName);
    if (!records || records->isEmpty())
        return {};
    return records->first();
}

std::optional<KxRecordList> KxDataStore::recordsWithRelationshipName(const QString &name, const QVariant &value,
                                                                     const QString &entityName)
{
    return recordsWithRelationshipName(name, value, entityName, QString());
}

// Empty criteria match every record that is not null. With {"type": "add"}, a list of an "add"
// record, a null and a "modify" record gives just the first.
KxRecordList KxDataStore::recordsMatching(const QVariantMap &criteria, const KxRecordList &records)
{
    KxRecordList matches;
    for (const KxDatabaseRecordPtr &record : records) {
        bool taken = record != nullptr;
        for (auto it = criteria.cbegin(); taken && it != criteria.cend(); ++it)
            taken = record->contains(it.key()) && record->value(it.key()) == it.value();
        if (taken)
            matches.append(record);
    }
    return matches;
}

KxDatabaseRecordPtr KxDataStore::recordMatching(const QVariantMap &criteria, const KxRecordList &records)
{
    const KxRecordList matches = recordsMatching(criteria, records);
    return matches.isEmpty() ? KxDatabaseRecordPtr() : matches.first();
}

// The entity's type names the record class, with the plain class as fallback for an empty or
// unknown name. Only a plain record gets its entity name and starting values here; a record of
// another class keeps what its constructor gave it.
KxDatabaseRecordPtr KxDataStore::newRecordInEntity(const KxEntityPtr &entity)
{
    if (!entity)
        return {};
    const QString recordClass = entity->type().isEmpty() ? kRecordClass : entity->type();
    KxDatabaseRecordPtr record = KxDatabaseRecord::recordOfClass(recordClass);
    if (!record)
        record = KxDatabaseRecord::databaseRecord();
    if (record->className() == kRecordClass) {
        record->setEntityName(entity->name());
        if (!mAllowNullValues) {
            record->setProperties(defaultValuesForEntity(entity));
        } else {
            // With nulls allowed only the id is entered, as the null value; the other attributes
            // stay absent from the properties.
            QVariantMap values;
            if (entity->attributeWithName(kId))
                values.insert(kId, Kx::syncNull());
            record->setProperties(values);
        }
    }
    // This follows the filling of the properties, which can turn a Clean record Dirty.
    record->setRecordState(KxRecordState::New);
    if (mReturnsAutoObservingRecords)
        record->startAutoObserving(recordKeysForEntity(entity));
    writeRecord(record);
    return record;
}

KxDatabaseRecordPtr KxDataStore::newRecordInEntityNamed(const QString &name)
{
    return newRecordInEntity(mDatabaseSchema ? mDatabaseSchema->entityWithName(name) : KxEntityPtr());
}

bool KxDataStore::writeRecords(const KxRecordList &records)
{
    bool all = true;
    for (const KxDatabaseRecordPtr &record : records)
        all = writeRecord(record) && all;
    return all;
}

bool KxDataStore::deleteRecord(const KxDatabaseRecordPtr &record)
{
    if (!record)
        return false;
    // The state tells writeRecord what to do, so it must be set first. It stays Deleted when the
    // write fails.
    record->setRecordState(KxRecordState::Deleted);
    return writeRecord(record);
}

bool KxDataStore::deleteRecords(const KxRecordList &records)
{
    bool all = true;
    for (const KxDatabaseRecordPtr &record : records)
        all = deleteRecord(record) && all;
    return all;
}

bool KxDataStore::deleteAllRecords()
{
    // Without a schema there are no tables to empty, which counts as success.
    if (!mDatabaseSchema)
        return true;
    for (const KxEntityPtr &entity : mDatabaseSchema->entities()) {
        if (entity->isSystemEntity())
            continue;
        if (!deleteAllRecordsFromEntityName(entity->name()))
            return false;
    }
    return true;
}

// Reads the target column of the source's rows in the join table. An incomplete relationship, a
// failed lookup and a source without targets all give an empty list.
QVariantList KxDataStore::targetIdentifiersForRelationship(const KxRelationshipPtr &relationship,
                                                           const QVariant &sourceIentifier)
{
    QVariantList targets;
    if (!relationship || !relationship->joinTableEntity() || !relationship->sourceAttribute() ||
        !relationship->targetAttribute())
        return targets;
    const std::optional<KxRecordList> rows = recordsWithAttributeName(
        relationship->sourceAttribute()->name(), sourceIentifier, relationship->joinTableEntity()->name());
    if (!rows)
        return targets;
    for (const KxDatabaseRecordPtr &row : *rows)
        targets.append(row->value(relationship->targetAttribute()->name()));
    return targets;
}

// Compares the stored rows with the wanted targets and writes only the differences. Stored 1, 2, 3
// and wanted 2, 3, 4: the row of 1 is deleted, 2 and 3 are struck from the additions, and 4 is
// inserted. An empty list deletes every row of the source.
bool KxDataStore::updateJoinTableForRelationship(const KxRelationshipPtr &relationship,
                                                 const QVariant &sourceIentifier, const QVariant &targetIDentifiers)
{
    if (!relationship || !relationship->joinTableEntity() || !relationship->sourceAttribute() ||
        !relationship->targetAttribute())
        return false;
    const KxEntityPtr join = relationship->joinTableEntity();
    const QString sourceKey = relationship->sourceAttribute()->name();
    const QString targetKey = relationship->targetAttribute()->name();
    QVariantList toAdd = Kx::isSyncNull(targetIDentifiers) ? QVariantList() : targetIDentifiers.toList();
    // A separate copy is needed because toAdd shrinks in the loop. If two rows hold target 2, the
    // second must still find it among the wanted targets, or it would be deleted.
    const QVariantList wanted = toAdd;

    const std::optional<KxRecordList> rows = recordsWithAttributeName(sourceKey, sourceIentifier, join->name());
    // Nothing has been written yet, and without the present rows the differences are unknown.
    if (!rows)
        return false;
    // Every change is tried, so one failure does not leave the rest undone,
    // but a failure must not pass as a kept membership.
    bool allWritten = true;
    for (const KxDatabaseRecordPtr &row : *rows) {
        const QVariant target = row->value(targetKey);
        if (wanted.contains(target))
            toAdd.removeOne(target);
        else
            allWritten = deleteRecord(row) && allWritten;
    }
    for (const QVariant &target : std::as_const(toAdd)) {
        // Built by hand because newRecordInEntity would write the row before its two keys were
        // set.
        auto row = KxDatabaseRecord::databaseRecord();
        row->setEntityName(join->name());
        row->setProperties({{sourceKey, sourceIentifier}, {targetKey, target}});
        row->setRecordState(KxRecordState::New);
        allWritten = writeRecord(row) && allWritten;
    }
    return allWritten;
}

// For a numeric primary key id, a string title and a number count this gives id -1, title empty
// and count 0. An attribute of kind None gets no entry.
QVariantMap KxDataStore::defaultValuesForEntity(const KxEntityPtr &entity) const
{
    QVariantMap values;
    if (!entity)
        return values;
    for (const KxAttributePtr &attribute : entity->attributes()) {
        const QString &name = attribute->name();
        // Only a numeric key is treated apart; a string key goes on to the switch and gets an
        // empty string.
        if (attribute->isPrimaryKey() && attribute->type() == KxValueKind::Number) {
            values.insert(name, -1);
            continue;
        }
        switch (attribute->type()) {
        case KxValueKind::Array: values.insert(name, QVariantList()); break;
        case KxValueKind::Number: values.insert(name, 0); break;
        // Local time here, while the Date kind below takes UTC.
        case KxValueKind::CalendarDate: values.insert(name, QDateTime::currentDateTime()); break;
        case KxValueKind::Color: values.insert(name, QVariant::fromValue(Kx::ArchivedColor{0, 0, 0, 1})); break;
        case KxValueKind::Data: values.insert(name, QByteArray()); break;
        case KxValueKind::Date: values.insert(name, QDateTime::currentDateTimeUtc()); break;
        case KxValueKind::Dictionary: values.insert(name, QVariantMap()); break;
        case KxValueKind::String: values.insert(name, QString()); break;
        case KxValueKind::Url: values.insert(name, QUrl(kPlaceholderUrl)); break;
        case KxValueKind::None: break;
        }
    }
    return values;
}

// Lists the attributes first, then the to-one relationships, then the to-many ones if that option
// is on. New records observe these keys, so a later setValue on one of them marks a Clean record
// Dirty.
QStringList KxDataStore::recordKeysForEntity(const KxEntityPtr &entity) const
{
    QStringList keys;
    if (!entity)
        return keys;
    keys = entity->attributeNames();
    for (const KxRelationshipPtr &r : entity->relationships())
        if (r->ordinality() == 0)
            keys.append(r->name());
    if (mMaintainManyToManyRelationships)
        for (const KxRelationshipPtr &r : entity->relationships())
            if (r->ordinality() == 1)
                keys.append(r->name());
    return keys;
}

bool KxDataStore::isMaintainedRelationship(const KxRelationshipPtr &relationship) const
{
    if (!relationship)
        return false;
    if (relationship->ordinality() == 0)
        return true;
    // A to-many relationship that needs a join table counts even with the option off. An
    // ordinality other than 0 or 1 never counts.
    return relationship->ordinality() == 1 &&
           (mMaintainManyToManyRelationships || relationship->requiresJoinTable());
}

QString KxDataStore::description() const
{
    return Kx::format(QStringLiteral("KxDataStore @%08x"), reinterpret_cast<std::uintptr_t>(this));
}
