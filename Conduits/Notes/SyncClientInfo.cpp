/*
 * Keeps what a sync client must remember between sessions as named values in a generic database
 * record. The constructor fills in the values of a client that has not synced yet, the getters
 * convert them back from QVariant, and the setters store a value and then call recordChanged().
 * syncClientInfoEntity() describes the table with the same name constants, so a renamed constant
 * changes record and table together. A changed record still has to be written to the store by the
 * caller.
 */
#include "SyncClientInfo.h"

#include "KeyedArchive.h"

namespace {

const QString kEntityName = QStringLiteral("SyncClientInfo");
const QString kClientIdentifier = QStringLiteral("client_identifier");
const QString kRegistered = QStringLiteral("registered");
const QString kLastSyncStatus = QStringLiteral("last_sync_status");
const QString kLastSyncDate = QStringLiteral("last_sync_date");
const QString kDatabaseVersion = QStringLiteral("database_version");
const QString kSchemaVersion = QStringLiteral("schema_version");
const QString kLastFilterSet = QStringLiteral("last_filter_set");

// Name and field name are set alike, so the key of a value in the record is also its column name.
KxAttributePtr column(const QString &name, KxValueKind kind)
{
    auto attribute = KxAttribute::attribute();
    attribute->setName(name);
    attribute->setFieldName(name);
    attribute->setType(kind);
    return attribute;
}

} // namespace

SyncClientInfo::SyncClientInfo()
{
    setEntityName(kEntityName);
    mProperties.insert(QStringLiteral("id"), QVariant());
    mProperties.insert(kClientIdentifier, QString(""));
    mProperties.insert(kRegistered, false);
    // A fresh record must not look like a finished session: unless the sync option decides
    // otherwise, runSyncSession() takes StatusNew as a first run and picks reset mode.
    mProperties.insert(kLastSyncStatus, int(StatusNew));
    mProperties.insert(kLastSyncDate, QVariant());
    mProperties.insert(kDatabaseVersion, 0);
    // Invalid rather than 0, so that openDataStore() can tell a version that was not set from a
    // stored number; it checks isValid() before it compares.
    mProperties.insert(kSchemaVersion, QVariant());
}

std::shared_ptr<SyncClientInfo> SyncClientInfo::syncClientInfo()
{
    return std::make_shared<SyncClientInfo>();
}

KxEntityPtr SyncClientInfo::syncClientInfoEntity()
{
    auto entity = KxEntity::entity();
    entity->setName(kEntityName);
    entity->setTableName(kEntityName);
    entity->setType(QStringLiteral("SyncClientInfo"));
    entity->setIsSystemEntity(true);
    entity->setIsSyncServicesEntity(false);
    auto id = column(QStringLiteral("id"), KxValueKind::Number);
    id->setIsPrimaryKey(true);
    entity->addAttribute(id);
    entity->addAttribute(column(kClientIdentifier, KxValueKind::String));
    entity->addAttribute(column(kRegistered, KxValueKind::Number));
    entity->addAttribute(column(kLastSyncStatus, KxValueKind::Number));
    entity->addAttribute(column(kDatabaseVersion, KxValueKind::Number));
    entity->addAttribute(column(kSchemaVersion, KxValueKind::Number));
    return entity;
}

QString SyncClientInfo::clientIdentifier() const
{
    return value(kClientIdentifier).toString();
}

void SyncClientInfo::setClientIdentifier(const QString &identifier)
{
    setValue(kClientIdentifier, identifier);
    recordChanged();
}

bool SyncClientInfo::registered() const
{
    return value(kRegistered).toBool();
}

void SyncClientInfo::setRegistered(bool flag)
{
    setValue(kRegistered, flag);
    recordChanged();
}

int SyncClientInfo::lastSyncStatus() const
{
    return value(kLastSyncStatus).toInt();
}

void SyncClientInfo::setLastSyncStatus(int status)
{
    setValue(kLastSyncStatus, status);
    recordChanged();
}

QDateTime SyncClientInfo::lastSyncDate() const
{
    return value(kLastSyncDate).toDateTime();
}

void SyncClientInfo::setLastSyncDate(const QDateTime &date)
{
    setValue(kLastSyncDate, date);
    recordChanged();
}

int SyncClientInfo::databaseVersion() const
{
    return value(kDatabaseVersion).toInt();
}

void SyncClientInfo::setDatabaseVersion(int version)
{
    setValue(kDatabaseVersion, version);
    recordChanged();
}

QVariant SyncClientInfo::schemaVersion() const
{
    return value(kSchemaVersion);
}

void SyncClientInfo::setSchemaVersion(const QVariant &version)
{
    setValue(kSchemaVersion, version);
    recordChanged();
}

QVariant SyncClientInfo::lastFilterSet() const
{
    // The constructor puts nothing under this key, so there may be no archive yet. That gives an
    // invalid value, the same answer as for an archive that cannot be unpacked.
    const QByteArray archive = value(kLastFilterSet).toByteArray();
    if (archive.isEmpty())
        return {};
    const auto object = Kx::unarchiveObjectWithData(archive);
    return object ? *object : QVariant();
}

void SyncClientInfo::setLastFilterSet(const QVariant &filters)
{
    // Stays invalid when the filters are invalid or cannot be archived. In both cases the earlier
    // set is replaced, not kept.
    QVariant stored;
    if (filters.isValid()) {
        if (const auto archive = Kx::archivedDataWithRootObject(filters))
            stored = *archive;
    }
    setValue(kLastFilterSet, stored);
    recordChanged();
}
