/*
 * Builds change records and keeps their parts as ordinary properties, so
 * KxDataStore::recordsMatching can find them by value. The setters write to the property map
 * directly and then call recordChanged, so a Clean record turns Dirty whether or not it is auto
 * observing.
 */
#include "KxChangeRecord.h"

#include "Format.h"

std::shared_ptr<KxChangeRecord> KxChangeRecord::changeRecordOfTypeForClientRecordIdentifer(
    const QString &type, const QString &clientRecordIdentifer, const QString &entityName, qint64 processOrder)
{
    auto record = std::make_shared<KxChangeRecord>();
    record->setClientRecordIdentifier(clientRecordIdentifer);
    record->setType(type);
    // Without a name the key stays absent, so a search that has entityName among its criteria
    // passes this record over.
    if (!entityName.isEmpty())
        record->setEntityName(entityName);
    record->setProcessOrder(processOrder);
    return record;
}

void KxChangeRecord::setClientRecordIdentifier(const QString &identifier)
{
    mProperties.insert(QStringLiteral("clientRecordIdentifier"), identifier);
    recordChanged();
}

void KxChangeRecord::setType(const QString &type)
{
    mProperties.insert(QStringLiteral("type"), type);
    recordChanged();
}

void KxChangeRecord::setEntityName(const QString &name)
{
    mProperties.insert(QStringLiteral("entityName"), name);
    recordChanged();
}

void KxChangeRecord::setProcessOrder(qint64 order)
{
    mProperties.insert(QStringLiteral("processOrder"), order);
    recordChanged();
}

QString KxChangeRecord::description() const
{
    // Only a missing key gives this text; a name that was set to an empty string prints as empty.
    const QString entity = contains(QStringLiteral("entityName")) ? entityName() : QStringLiteral("Name not set");
    return Kx::format(QStringLiteral("ID = %@ Type = %@ Entity = %@ Process order = %@"), clientRecordIdentifier(),
                      type(), entity, processOrder());
}
