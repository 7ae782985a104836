// Sync Services changes and record dictionaries into stored records, and
// stored records back into Sync Services records.

#include "KxDataStore.h"

#include "ISyncChange.h"
#include "ISyncConstants.h"
#include "SyncValues.h"

namespace {

// Sync Services record dictionaries name their entity under this key. It is read to find the
// schema entity for an incoming record and written back when a stored record is exported.
const QString kEntityNameKey = ISyncRecordEntityNameKey;
// Holds the identifier by which changes find their stored record; the export returns the same
// value as "id", so the two directions must agree on it.
const QString kClientRecordId = QStringLiteral("client_record_id");

// Strips one leading prefix and returns an identifier without it unchanged. A prefix further
// inside the string stays.
QString withoutGlobalPrefix(const QString &identifier)
{
    const QString prefix = ISyncGlobalIdentifierPrefix;
    return identifier.startsWith(prefix) ? identifier.mid(prefix.size()) : identifier;
}

// Unwraps a to-one relationship, which arrives as a list of identifiers: ["p7"] gives "p7". An
// empty list, or a value that is not a list, gives an invalid QVariant.
QVariant firstElement(const QVariant &value)
{
    const QVariantList list = value.toList();
    return list.isEmpty() ? QVariant() : list.first();
}

// Judges strings and lists alone. Numbers and booleans count as values, so 0 and false are not
// empty and still get exported.
bool isEmptyValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString().isEmpty();
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        return value.toList().isEmpty();
    return false;
}

} // namespace

// Builds the record through newRecordInEntity(), lays the change's properties over it and writes
// it. Returns null when the schema, the change's record, the entity or the new record is missing,
// or when the write fails.
KxDatabaseRecordPtr KxDataStore::insertRecordFromSyncServicesChange(const ISyncChange &change)
{
    if (!databaseSchema() || !change.record)
        return {};
    const KxEntityPtr entity = databaseSchema()->entityWithName(change.record->value(kEntityNameKey).toString());
    if (!entity)
        return {};
    KxDatabaseRecordPtr record = newRecordInEntity(entity);
    if (!record)
        return {};
    record->setValue(QStringLiteral("sync_services_record_id"), withoutGlobalPrefix(change.recordIdentifier));
    for (const QVariant &item : change.changes) {
        const QVariantMap property = item.toMap();
        const QString name = property.value(ISyncChangePropertyNameKey).toString();
        const QVariant value = property.value(ISyncChangePropertyValueKey);
        const KxRelationshipPtr relationship = entity->relationshipWithName(name);
        // Ordinality 0 marks a to-one relationship, stored as a bare identifier. A to-many list is
        // stored only if this store maintains the relationship; otherwise it matches no branch and
        // is dropped. An attribute needs a value key in the property, so a property without one
        // leaves what the new record already holds.
        if (relationship && relationship->ordinality() == 0)
            record->setValue(name, firstElement(value));
        else if (relationship && isMaintainedRelationship(relationship))
            record->setValue(name, value);
        else if (!relationship && !name.isEmpty() && property.contains(ISyncChangePropertyValueKey))
            record->setValue(name, value);
    }
    // Set after the loop, so a property of the same name in the change cannot override these
    // flags.
    record->setValue(QStringLiteral("send_to_sync_services"), true);
    record->setValue(QStringLiteral("send_to_device"), false);
    // Only a clean record is moved to dirty; any other state newRecordInEntity() gave it is kept.
    if (record->recordState() == KxRecordState::Clean)
        record->setRecordState(KxRecordState::Dirty);
    if (!writeRecord(record))
        return {};
    return record;
}

// Finds the stored record by the change's identifier, unstripped, and applies just the properties
// listed in the change; other values stay as stored. Nothing is created when no record matches.
KxDatabaseRecordPtr KxDataStore::updateRecordFromSyncServicesChange(const ISyncChange &change)
{
    if (!databaseSchema() || !change.record)
        return {};
    const KxEntityPtr entity = databaseSchema()->entityWithName(change.record->value(kEntityNameKey).toString());
    if (!entity)
        return {};
    KxDatabaseRecordPtr record = recordWithAttributeName(kClientRecordId, change.recordIdentifier, entity->name());
    if (!record)
        return {};
    for (const QVariant &item : change.changes) {
        const QVariantMap property = item.toMap();
        const QString name = property.value(ISyncChangePropertyNameKey).toString();
        const QVariant value = property.value(ISyncChangePropertyValueKey);
        // A cleared property needs no value. What is stored instead depends on its kind: the sync
        // null for an attribute or a to-one relationship, an empty list for a maintained to-many.
        const bool clear = property.value(ISyncChangePropertyActionKey).toString() == ISyncChangePropertyClear;
        const KxRelationshipPtr relationship = entity->relationshipWithName(name);
        if (!relationship) {
            if (clear)
                record->setValue(name, Kx::syncNull());
            else if (!name.isEmpty() && property.contains(ISyncChangePropertyValueKey))
                record->setValue(name, value);
        } else if (relationship->ordinality() == 0) {
            record->setValue(name, clear ? Kx::syncNull() : firstElement(value));
        } else if (isMaintainedRelationship(relationship)) {
            record->setValue(name, clear ? QVariant(QVariantList()) : value);
        }
    }
    // Called once the values are in and before the write, so that whatever it alters on the record
    // is written too.
    record->recordChanged();
    if (!writeRecord(record))
        return {};
    return record;
}

// The entity name comes from the caller, so a change that carries no record dictionary can still
// be applied. False means no matching record or a failed delete.
bool KxDataStore::deleteRecordFromSyncServicesChange(const ISyncChange &change, const QString &entityName)
{
    const KxDatabaseRecordPtr record = recordWithAttributeName(kClientRecordId, change.recordIdentifier, entityName);
    if (!record)
        return false;
    return deleteRecord(record);
}

// Takes a whole record dictionary rather than a list of property changes, and starts from a blank
// record instead of newRecordInEntity(). The identifier is stored as given, with no prefix
// removed.
KxDatabaseRecordPtr KxDataStore::newRecordFromSyncServicesRecord(const QVariantMap &syncRecord,
                                                                 const QString &identifier)
{
    if (!databaseSchema())
        return {};
    const KxEntityPtr entity = databaseSchema()->entityWithName(syncRecord.value(kEntityNameKey).toString());
    if (!entity)
        return {};
    auto record = KxDatabaseRecord::databaseRecord();
    record->setEntityName(entity->name());
    QVariantMap values;
    values.insert(QStringLiteral("sync_services_record_id"), identifier);
    // Keys that are not relationships are copied as they are, the entity name key among them.
    for (auto it = syncRecord.cbegin(); it != syncRecord.cend(); ++it) {
        const KxRelationshipPtr relationship = entity->relationshipWithName(it.key());
        if (relationship && relationship->ordinality() == 0)
            values.insert(it.key(), firstElement(it.value()));
        else if (relationship && isMaintainedRelationship(relationship))
            values.insert(it.key(), it.value());
        else if (!relationship)
            values.insert(it.key(), it.value());
    }
    // The values go in as one set, followed by the state, and observing starts last, so this
    // initial filling happens before the record is observed.
    record->setProperties(values);
    record->setRecordState(KxRecordState::New);
    if (returnsAutoObservingRecords())
        record->startAutoObserving(recordKeysForEntity(entity));
    if (!writeRecord(record))
        return {};
    return record;
}

// Merges a record dictionary into a stored record. With null values allowed, the dictionary counts
// as complete: sync attributes and relationships it lacks are written as null. Otherwise missing
// keys keep their stored values.
bool KxDataStore::updateRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &stored, const QVariantMap &syncRecord)
{
    if (!stored || !databaseSchema())
        return false;
    const KxEntityPtr entity = databaseSchema()->entityWithName(stored->entityName());
    if (!entity)
        return false;
    for (auto it = syncRecord.cbegin(); it != syncRecord.cend(); ++it) {
        const KxRelationshipPtr relationship = entity->relationshipWithName(it.key());
        if (relationship && relationship->ordinality() == 0) {
            // A to-one value may come as a list or bare here: ["p7"] and "p7" both store "p7".
            // Without the check, firstElement() would turn the bare form into an invalid QVariant.
            const bool isList = it.value().typeId() == QMetaType::QVariantList ||
                                it.value().typeId() == QMetaType::QStringList;
            stored->setValue(it.key(), isList ? firstElement(it.value()) : it.value());
        } else if (!relationship || isMaintainedRelationship(relationship)) {
            stored->setValue(it.key(), it.value());
        }
    }
    stored->recordChanged();
    if (!allowNullValues())
        return writeRecord(stored);
    QStringList present = syncRecord.keys();
    // The nulls exist on the record just for the write below. The keys are taken from the
    // dictionary, not the record, so older stored values are overwritten as well.
    setMissingKeysKeysToNullInRecord(stored, present);
    const bool written = writeRecord(stored);
    // Runs even after a failed write, hence the saved result. It also removes nulls that came in
    // with the dictionary itself.
    clearNullKeysInRecord(stored);
    return written;
}

// Gives a map with the client identifier under "id" and the dictionary under "record", or an empty
// map for a null record. If the entity is not in the schema, the dictionary holds just the entity
// name.
QVariantMap KxDataStore::syncServicesRecordAndClientIdentifierFromRecord(const KxDatabaseRecordPtr &stored) const
{
    QVariantMap syncRecord;
    if (!stored)
        return {};
    syncRecord.insert(kEntityNameKey, stored->entityName());
    const KxEntityPtr entity = databaseSchema() ? databaseSchema()->entityWithName(stored->entityName()) : KxEntityPtr();
    if (entity) {
        for (const KxAttributePtr &attribute : entity->attributes()) {
            if (!attribute->isSyncServicesAttribute() || !stored->contains(attribute->name()))
                continue;
            // A null is sent: it tells Sync Services the value was cleared.
            const QVariant value = stored->value(attribute->name());
            if (isEmptyValue(value))
                continue;
            syncRecord.insert(attribute->name(), value);
        }
        for (const KxRelationshipPtr &relationship : entity->relationships()) {
            if (!stored->contains(relationship->name()))
                continue;
            const QVariant value = stored->value(relationship->name());
            if (relationship->ordinality() == 0) {
                // A to-one without a target has no identifier to send.
                if (Kx::isSyncNull(value) || (value.typeId() == QMetaType::QString && value.toString().isEmpty()))
                    continue;
                // Reverses firstElement(): a stored "p7" goes out as ["p7"].
                syncRecord.insert(relationship->name(), QVariantList{value});
            } else if (isMaintainedRelationship(relationship)) {
                // A to-many list goes out even when empty, unlike an empty attribute.
                syncRecord.insert(relationship->name(), value);
            }
        }
    }
    // Read from the stored record directly, so "id" is an invalid QVariant if the record has no
    // client identifier.
    return {{QStringLiteral("id"), stored->value(kClientRecordId)}, {QStringLiteral("record"), syncRecord}};
}

// Puts the sync null on sync attributes and relationships whose names are not in keySet, replacing
// any value they hold. Attributes that are not sync attributes are left alone.
void KxDataStore::setMissingKeysKeysToNullInRecord(const KxDatabaseRecordPtr &record, const QStringList &keySet) const
{
    const KxEntityPtr entity =
        record && databaseSchema() ? databaseSchema()->entityWithName(record->entityName()) : KxEntityPtr();
    if (!entity)
        return;
    for (const KxAttributePtr &attribute : entity->attributes())
        if (attribute->isSyncServicesAttribute() && !keySet.contains(attribute->name()))
            record->setValue(attribute->name(), Kx::syncNull());
    for (const KxRelationshipPtr &relationship : entity->relationships())
        if (!keySet.contains(relationship->name()))
            record->setValue(relationship->name(), Kx::syncNull());
}

// Passing the record's own keys means that existing values are kept and just the gaps become null.
void KxDataStore::setNullKeysInRecord(const KxDatabaseRecordPtr &record) const
{
    if (record)
        setMissingKeysKeysToNullInRecord(record, record->properties().keys());
}

// Removes the keys whose value is the sync null, whoever put it there, so they read as absent
// again. It covers the same sync attributes and relationships that
// setMissingKeysKeysToNullInRecord() fills.
void KxDataStore::clearNullKeysInRecord(const KxDatabaseRecordPtr &record) const
{
    const KxEntityPtr entity =
        record && databaseSchema() ? databaseSchema()->entityWithName(record->entityName()) : KxEntityPtr();
    if (!entity)
        return;
    for (const KxAttributePtr &attribute : entity->attributes())
        if (attribute->isSyncServicesAttribute() && record->contains(attribute->name()) &&
            Kx::isSyncNull(record->value(attribute->name())))
            record->removeValue(attribute->name());
    for (const KxRelationshipPtr &relationship : entity->relationships())
        if (record->contains(relationship->name()) && Kx::isSyncNull(record->value(relationship->name())))
            record->removeValue(relationship->name());
}
