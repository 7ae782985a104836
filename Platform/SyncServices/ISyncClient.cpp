/*
 * Serves one client's settings straight from its row in the truth store: getters read the row on
 * each call, setters fetch it, change one part and put the whole row back. The handle itself holds
 * the registered flag, the alert handler, the shared identifier map and the replace counter. Calls
 * that touch the store check the flag first, so an unregistered handle answers empty or default
 * values and ignores writes. The manager turns the flag through setRegistered, which also
 * refreshes the map.
 */
#include "ISyncClient.h"

#include "ISyncManager.h"
#include "SyncTruthStore.h"

#include <QDir>
#include <QFileInfo>

namespace {

ISyncClientType typeFromText(const QString &text)
{
    if (text == QLatin1String("device"))
        return ISyncClientType::Device;
    if (text == QLatin1String("server"))
        return ISyncClientType::Server;
    if (text == QLatin1String("peer"))
        return ISyncClientType::Peer;
    // A missing or unknown Type counts as App. The comparison is exact, so "Device" with a capital
    // ends here too.
    return ISyncClientType::App;
}

int typeBit(ISyncClientType type)
{
    // App gives 1, Device 2, Server 4 and Peer 8. The bits are kept in the client's row, so
    // reordering the enum would change what stored rows mean.
    return 1 << int(type);
}

} // namespace

ISyncClient::ISyncClient(ISyncManager &manager, QString identifier)
    : mManager(manager), mIdentifier(std::move(identifier)), mMap(std::make_shared<Kx::IdentifierMap>())
{
}

QVariantMap ISyncClient::description() const
{
    if (!mRegistered)
        return {};
    const auto row = mManager.store().client(mIdentifier);
    return row ? row->description : QVariantMap();
}

ISyncClientType ISyncClient::type() const
{
    return typeFromText(description().value(QStringLiteral("Type")).toString());
}

QString ISyncClient::displayName() const
{
    return description().value(QStringLiteral("DisplayName")).toString();
}

void ISyncClient::setDisplayName(const QString &name)
{
    auto row = mRegistered ? mManager.store().client(mIdentifier) : std::nullopt;
    if (!row)
        return;
    row->description.insert(QStringLiteral("DisplayName"), name);
    mManager.store().putClient(*row);
}

QString ISyncClient::imagePath() const
{
    const auto row = mRegistered ? mManager.store().client(mIdentifier) : std::nullopt;
    if (!row)
        return {};
    const QString path = row->description.value(QStringLiteral("ImagePath")).toString();
    if (path.isEmpty() || QFileInfo(path).isAbsolute() || row->descriptionPath.isEmpty())
        return path;
    // A relative path counts from the description file's folder: "icon.png" with
    // "/a/b/Client.plist" becomes "/a/b/icon.png".
    return QFileInfo(row->descriptionPath).absoluteDir().filePath(path);
}

void ISyncClient::setImagePath(const QString &path)
{
    auto row = mRegistered ? mManager.store().client(mIdentifier) : std::nullopt;
    if (!row)
        return;
    // Stored absolute, so that imagePath() returns it unchanged instead of resolving it against
    // the description's folder.
    row->description.insert(QStringLiteral("ImagePath"), QFileInfo(path).absoluteFilePath());
    mManager.store().putClient(*row);
}

QStringList ISyncClient::enabledEntityNames() const
{
    return description().value(QStringLiteral("Entities")).toMap().keys();
}

QStringList ISyncClient::propertiesForEntityName(const QString &entity) const
{
    return description().value(QStringLiteral("Entities")).toMap().value(entity).toStringList();
}

int ISyncClient::lastSyncStatus(const QString &entity) const
{
    if (!mRegistered)
        return ISyncStatusNever;
    const auto states = mManager.store().entityStates(mIdentifier);
    auto it = states.find(entity);
    return it == states.end() ? int(ISyncStatusNever) : it->status;
}

void ISyncClient::setShouldReplaceClientRecords(bool replace, const QStringList &entities)
{
    if (!mRegistered)
        return;
    auto &store = mManager.store();
    Kx::SyncTruthStore::Transaction t(store);
    const auto states = store.entityStates(mIdentifier);
    for (const QString &entity : entities) {
        // Starts from the stored state, so the entity's other fields, such as its status, survive
        // the write.
        Kx::EntityState state = states.value(entity);
        state.replace = replace;
        store.putEntityState(mIdentifier, entity, state);
    }
    t.commit();
    // Raised only after the commit, so a session that sees the new number reads the new flags.
    ++mReplaceGeneration;
}

bool ISyncClient::shouldReplaceClientRecords(const QString &entity) const
{
    if (!mRegistered)
        return false;
    return mManager.store().entityStates(mIdentifier).value(entity).replace;
}

void ISyncClient::setShouldSynchronize(bool synchronize, ISyncClientType type)
{
    auto row = mRegistered ? mManager.store().client(mIdentifier) : std::nullopt;
    if (!row)
        return;
    // With all four bits set (15), turning Device off gives 15 & ~2 = 13.
    if (synchronize)
        row->alertTypes |= typeBit(type);
    else
        row->alertTypes &= ~typeBit(type);
    mManager.store().putClient(*row);
}

bool ISyncClient::shouldSynchronizeWithClientsOfType(ISyncClientType type) const
{
    const auto row = mRegistered ? mManager.store().client(mIdentifier) : std::nullopt;
    return row && (row->alertTypes & typeBit(type));
}

void ISyncClient::setSyncAlertHandler(SyncAlertHandler handler)
{
    // Held in memory alone, not in the row, so it has to be set again in each process.
    mAlertHandler = std::move(handler);
}

void ISyncClient::setFilters(const QList<ISyncFilter> &filters)
{
    auto row = mRegistered ? mManager.store().client(mIdentifier) : std::nullopt;
    if (!row)
        return;
    row->filters.clear();
    for (const ISyncFilter &f : filters)
        row->filters << f.toPropertyList();
    mManager.store().putClient(*row);
}

QList<ISyncFilter> ISyncClient::filters() const
{
    const auto row = mRegistered ? mManager.store().client(mIdentifier) : std::nullopt;
    QList<ISyncFilter> out;
    if (row)
        for (const QVariant &f : row->filters)
            out << ISyncFilter::fromPropertyList(f.toMap());
    return out;
}

QVariant ISyncClient::objectForKey(const QString &key) const
{
    return mRegistered ? mManager.store().storage(mIdentifier, key) : QVariant();
}

void ISyncClient::setObject(const QVariant &value, const QString &key)
{
    if (mRegistered)
        mManager.store().setStorage(mIdentifier, key, value);
}

std::shared_ptr<Kx::IdentifierMap> ISyncClient::liveMap()
{
    return mMap;
}

// Assigns into the existing map instead of swapping the pointer, so holders of liveMap() see the
// new content.
void ISyncClient::reloadMap()
{
    *mMap = mRegistered ? mManager.store().map(mIdentifier) : Kx::IdentifierMap();
}

void ISyncClient::setRegistered(bool registered)
{
    // The flag goes first because reloadMap() reads it: true loads the stored map, false empties
    // it.
    mRegistered = registered;
    reloadMap();
}
