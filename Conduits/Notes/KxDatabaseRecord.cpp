/*
 * Keeps a record as a map of properties plus a state that tells a store what to write. Changes to
 * the map pass through recordChanged, which moves the state only from Clean to Dirty; setValue
 * does so just for observed keys. The rest creates records by class name and sorts or searches
 * lists of them.
 */
#include "KxDatabaseRecord.h"

#include "Format.h"
#include "KxChangeRecord.h"
#include "SyncClientInfo.h"

#include <algorithm>

KxDatabaseRecordPtr KxDatabaseRecord::databaseRecord()
{
    return std::make_shared<KxDatabaseRecord>();
}

// A new record class must be added here; until then KxDataStore::newRecordInEntity falls back to a
// plain record for it.
KxDatabaseRecordPtr KxDatabaseRecord::recordOfClass(const QString &className)
{
    if (className == QLatin1String("KxDatabaseRecord"))
        return databaseRecord();
    if (className == QLatin1String("KxChangeRecord"))
        return std::make_shared<KxChangeRecord>();
    if (className == QLatin1String("SyncClientInfo"))
        return std::make_shared<SyncClientInfo>();
    return {};
}

namespace {

QVariant valueForKeyPath(const KxDatabaseRecord &record, const QString &keyPath)
{
    if (keyPath == QLatin1String("identifier"))
        return record.identifier();
    if (keyPath == QLatin1String("entityName"))
        return record.entityName();
    if (keyPath.startsWith(QLatin1String("properties.")))
        return record.value(keyPath.mid(int(sizeof("properties.") - 1)));
    return record.value(keyPath);
}

} // namespace

// Sorts a copy and keeps the order of equal records. The list must hold no null, since each record
// is dereferenced.
QList<KxDatabaseRecordPtr> KxDatabaseRecord::sortRecords(const QList<KxDatabaseRecordPtr> &records,
                                                          const QString &keyPath)
{
    QList<KxDatabaseRecordPtr> sorted = records;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const KxDatabaseRecordPtr &a, const KxDatabaseRecordPtr &b) {
        // Values that cannot be ordered count as not less.
        return QVariant::compare(valueForKeyPath(*a, keyPath), valueForKeyPath(*b, keyPath)) ==
               QPartialOrdering::Less;
    });
    return sorted;
}

KxDatabaseRecordPtr KxDatabaseRecord::databaseRecordWithValue(const QList<KxDatabaseRecordPtr> &records,
                                                              const QVariant &value, const QString &key)
{
    for (const KxDatabaseRecordPtr &record : records)
        if (record && record->contains(key) && record->value(key) == value)
            return record;
    return {};
}

void KxDatabaseRecord::setProperties(const QVariantMap &properties)
{
    // The whole map is replaced, so keys missing from the new one are gone.
    mProperties = properties;
    recordChanged();
}

// Without observation the value changes but a Clean record stays Clean.
void KxDatabaseRecord::setValue(const QString &key, const QVariant &value)
{
    mProperties.insert(key, value);
    if (mAutoObserving && mObservedKeys.contains(key))
        recordChanged();
}

void KxDatabaseRecord::recordChanged()
{
    // New and Deleted must survive an edit, or a record not yet inserted would pass for a changed
    // one.
    if (mRecordState == KxRecordState::Clean)
        mRecordState = KxRecordState::Dirty;
}

void KxDatabaseRecord::setIdentifier(const QVariant &identifier)
{
    mProperties.insert(QStringLiteral("id"), identifier);
    recordChanged();
}

// Without a list only the keys present now are observed, not ones added later. Repeated calls add
// to the observed set.
void KxDatabaseRecord::startAutoObserving(const std::optional<QStringList> &keys)
{
    const QStringList list = keys ? *keys : mProperties.keys();
    for (const QString &key : list)
        mObservedKeys.insert(key);
    mAutoObserving = true;
}

void KxDatabaseRecord::stopAutoObserving()
{
    // The keys are forgotten too, so a restart must name them again.
    mObservedKeys.clear();
    mAutoObserving = false;
}

QString KxDatabaseRecord::description() const
{
    QString state;
    switch (mRecordState) {
    case KxRecordState::Clean: state = QStringLiteral("Clean"); break;
    case KxRecordState::Dirty: state = QStringLiteral("Dirty"); break;
    case KxRecordState::New: state = QStringLiteral("New"); break;
    case KxRecordState::Deleted: state = QStringLiteral("Deleted"); break;
    default: state = QStringLiteral("Undefined"); break;
    }
    return Kx::format(QStringLiteral("%@\nEntity = %@\n%@\nRecord state = %@\n"), className(), entityName(),
                      Kx::describe(mProperties), state);
}
