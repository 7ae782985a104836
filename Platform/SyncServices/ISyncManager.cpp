/*
 * Opens the truth store, keeps the schema set in step with it and hands out one lasting handle per
 * client identifier. Opening loads the stored schemas, then registers changed built-in ones, then
 * subscribes to sync alerts. Sessions attach themselves so that snapshots can read their working
 * state and unregistering can cancel them. After a commit, postCommitNotifications works out which
 * clients are concerned and posts an alert; runAlertHandlers receives it and calls the handlers of
 * the clients held here. mMutex guards the client and session lists and is taken again in nested
 * calls, so it must allow re-entry by its own thread.
 */
#include "ISyncManager.h"

#include "ISyncConstants.h"
#include "ISyncException.h"
#include "ISyncSession.h"
#include "PropertyList.h"
#include "Clock.h"
#include "DistributedNotificationCenter.h"
#include "Folders.h"
#include "ProcessShutdown.h"
#include "SyncSchema.h"
#include "SyncTruthStore.h"
#include "SyncValues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QObject>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSync, "kx.syncservices")

namespace {

// Closed by the process's shutdown, never while statics are destroyed.
std::unique_ptr<ISyncManager> &sharedInstance()
{
    // The holder is allocated and never deleted, so no static destructor reaches the manager.
    static auto *instance = new std::unique_ptr<ISyncManager>;
    return *instance;
}

std::mutex &sharedMutex()
{
    static std::mutex m;
    return m;
}

QString dataHome()
{
    return Kx::folderPath(Kx::Folder::ApplicationSupport);
}

QString localDataFolder()
{
    return Kx::folderPath(Kx::Folder::ApplicationSupport, Kx::FolderDomain::Local);
}

// runAlertHandlers finds the type again by trying each one through this function, so a new type
// needs a case here and an entry in that loop.
QString typeText(ISyncClientType type)
{
    switch (type) {
    case ISyncClientType::Device:
        return QStringLiteral("device");
    case ISyncClientType::Server:
        return QStringLiteral("server");
    case ISyncClientType::Peer:
        return QStringLiteral("peer");
    case ISyncClientType::App:
        break;
    }
    return QStringLiteral("app");
}

const QString kCalendarEntity = QStringLiteral("com.apple.calendars.Calendar");
const QString kCalendarOrderEntity = QStringLiteral("com.apple.calendars.CalendarOrder");

} // namespace

ISyncManager *ISyncManager::sharedManager()
{
    std::lock_guard lock(sharedMutex());
    auto &instance = sharedInstance();
    if (!instance) {
        std::unique_ptr<ISyncManager> manager(new ISyncManager);
        // The manager is published only once it has opened. After a failure the holder stays
        // empty, so the next call tries again.
        if (!manager->open(dataHome() + QStringLiteral("/SyncServices")))
            return nullptr;
        instance = std::move(manager);
        // Added only when a manager was really created, so repeated calls don't pile up shutdown
        // steps.
        Kx::addShutdownStep(Kx::ShutdownStage::Services, QStringLiteral("ISyncManager"),
                            &ISyncManager::releaseSharedManager);
    }
    return instance.get();
}

void ISyncManager::releaseSharedManager()
{
    std::lock_guard lock(sharedMutex());
    // Destroys the client handles along with the manager, so pointers obtained earlier must not be
    // used after this.
    sharedInstance().reset();
}

// Only creates the parts; open() has to succeed before the manager is used. mContext starts on the
// calling thread, and open() moves it.
ISyncManager::ISyncManager()
    : mStore(std::make_unique<Kx::SyncTruthStore>()), mSchemas(std::make_unique<Kx::SyncSchemaSet>()),
      mContext(std::make_unique<QObject>())
{
}

ISyncManager::~ISyncManager()
{
    // Walks a copy, because a session that detaches itself while being cancelled changes
    // mSessions.
    std::vector<ISyncSession *> open = mSessions;
    for (ISyncSession *s : open)
        s->cancelByEngine();
}

bool ISyncManager::open(const QString &folder)
{
    mFolder = folder;
    QString error;
    if (!mStore->open(folder + QStringLiteral("/Truth.sqlite"), &error)) {
        qCWarning(lcSync) << "cannot open the truth in" << folder << ":" << error;
        return false;
    }
    try {
        // The stored schemas come first, since registering a built-in one compares it with what is
        // already in the set.
        loadSchemas();
        registerBuiltInSchemas();
    } catch (const ISyncException &e) {
        qCWarning(lcSync) << "cannot prepare the truth:" << e.what();
        return false;
    }
    // Without an application object there is no subscription, so alert handlers don't run; the
    // rest of the manager still works.
    if (QCoreApplication::instance()) {
        mContext->moveToThread(QCoreApplication::instance()->thread());
        // Observers belong to the centre's thread, the main one; a manager
        // first opened on a worker thread subscribes from there a moment later.
        auto *center = Kx::DistributedNotificationCenter::defaultCenter();
        // The observer is tied to mContext, not to the manager, which is no QObject. A queued
        // subscription is dropped when mContext is destroyed.
        QObject *context = mContext.get();
        auto subscribe = [this, center, context] {
            center->addObserver(context, ISyncAlertNotification, QString(),
                                [this](const Kx::DistributedNotification &n) { runAlertHandlers(n.object, n.userInfo); });
        };
        if (QThread::currentThread() == center->thread())
            subscribe();
        else
            QMetaObject::invokeMethod(context, subscribe, Qt::QueuedConnection);
    }
    return true;
}

void ISyncManager::loadSchemas()
{
    const auto stored = mStore->schemas();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        mSchemas->add(it.value());
}

void ISyncManager::registerBuiltInSchemas()
{
    const QDir folder(localDataFolder() + QStringLiteral("/SyncServices/Schemas"));
    const QStringList bundles = folder.entryList({QStringLiteral("*.syncschema")}, QDir::Dirs, QDir::Name);
    for (const QString &bundle : bundles) {
        const QString path = folder.filePath(bundle) + QStringLiteral("/Contents/Resources/Schema.plist");
        const auto schema = Kx::readPropertyListFile(path);
        if (!schema) {
            qCWarning(lcSync) << "built-in schema unreadable:" << path << schema.message();
            // An unreadable bundle is skipped without being noted, so the next open tries it again
            // and the other bundles still register.
            continue;
        }
        // The whole property list last registered is kept under this key, "builtin:A.syncschema"
        // for a bundle A.syncschema. An equal one is skipped, an edited one registered again.
        const QString key = QStringLiteral("builtin:") + bundle;
        if (Kx::syncValuesEqual(mStore->meta(key), *schema, false))
            continue;
        try {
            registerSchemaPropertyList(schema->toMap());
            // Noted only after registration succeeded; a refused schema throws past this line and
            // is tried again at the next open.
            mStore->setMeta(key, *schema);
        } catch (const ISyncException &e) {
            qCWarning(lcSync) << "built-in schema refused:" << path << e.what();
        }
    }
    // Needed even if no bundle changed: registration checks for the calendar only when a schema
    // was altered, while these schemas may have come from the store.
    ensureFirstCalendar();
}

// Nothing on this platform creates calendars, and the calendar conduits stop
// without one, so a truth that gets the calendar schema starts with one.
void ISyncManager::ensureFirstCalendar()
{
    // Both entities must be declared, since the calendar also has to be listed in the order
    // record.
    if (!mSchemas->entity(kCalendarEntity) || !mSchemas->entity(kCalendarOrderEntity))
        return;
    // The marker makes this a one-time step: a truth whose calendars are all deleted later doesn't
    // get a new one.
    if (mStore->meta(QStringLiteral("firstCalendar")).isValid())
        return;
    // Calendar, order record, sequence and marker go into one transaction, so that no half of them
    // is kept without the rest.
    Kx::SyncTruthStore::Transaction t(*mStore);
    if (mStore->records({kCalendarEntity}, false).empty()) {
        // Everything written here shares one new sequence number: if the truth stands at 41, both
        // records and their changed properties get 42, and 42 is stored as the sequence below.
        const qint64 seq = mStore->sequence() + 1;
        Kx::TruthRecord calendar;
        calendar.gid = ISyncGlobalIdentifierPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        calendar.entity = kCalendarEntity;
        calendar.seq = seq;
        calendar.created = mStore->nextCreated();
        calendar.data = {{QStringLiteral("title"), QStringLiteral("Calendar")}, {QStringLiteral("read only"), false}};
        for (auto it = calendar.data.begin(); it != calendar.data.end(); ++it)
            calendar.propertySeq.insert(it.key(), seq);
        mStore->putRecord(calendar);
        auto orders = mStore->records({kCalendarOrderEntity}, false);
        Kx::TruthRecord order;
        // An existing order record is extended, not replaced, so its identifier, creation value
        // and listed calendars stay, and the new calendar goes to the end.
        if (orders.empty()) {
            order.gid = ISyncGlobalIdentifierPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            order.entity = kCalendarOrderEntity;
            order.created = mStore->nextCreated();
            order.data.insert(QStringLiteral("identity"), kCalendarOrderEntity);
            order.propertySeq.insert(QStringLiteral("identity"), seq);
        } else {
            order = orders.front();
        }
        QStringList calendars = order.data.value(QStringLiteral("calendars")).toStringList();
        calendars << calendar.gid;
        order.data.insert(QStringLiteral("calendars"), calendars);
        // Only the property changed here gets the new number; the others of an existing order
        // record keep theirs.
        order.propertySeq.insert(QStringLiteral("calendars"), seq);
        order.seq = seq;
        mStore->putRecord(order);
        mStore->setMeta(QStringLiteral("sequence"), seq);
    }
    // Set as well when calendars were already there, so such a truth isn't examined again.
    mStore->setMeta(QStringLiteral("firstCalendar"), true);
    t.commit();
}

bool ISyncManager::isEnabled() const
{
    const QVariant v = mStore->meta(QStringLiteral("enabled"));
    // A truth that has never stored the setting counts as enabled.
    return !v.isValid() || v.toBool();
}

void ISyncManager::setEnabled(bool enabled)
{
    // Setting the same value again writes nothing and posts nothing.
    if (isEnabled() == enabled)
        return;
    mStore->setMeta(QStringLiteral("enabled"), enabled);
    Kx::DistributedNotificationCenter::defaultCenter()->postNotification(
        ISyncAvailabilityChangedNotification, enabled ? QStringLiteral("YES") : QStringLiteral("NO"));
}

ISyncClient *ISyncManager::clientWithIdentifier(const QString &identifier)
{
    std::lock_guard lock(mMutex);
    // The store decides whether a client exists, so a handle left over from an unregistered client
    // isn't returned.
    if (!mStore->client(identifier))
        return nullptr;
    // The handle is created once and then reused, so a pointer held from before an unregistration
    // works again after the client is registered anew.
    auto &slot = mClients[identifier];
    if (!slot)
        slot = std::make_unique<ISyncClient>(*this, identifier);
    // Done only on the change to registered, because setRegistered reloads the identifier map and
    // would otherwise overwrite the live one at each lookup.
    if (!slot->isRegistered())
        slot->setRegistered(true);
    return slot.get();
}

ISyncClient *ISyncManager::registerClient(const QString &identifier, const QString &descriptionFilePath)
{
    const auto description = Kx::readPropertyListFile(descriptionFilePath);
    if (!description || description->userType() != QMetaType::QVariantMap) {
        qCWarning(lcSync) << "client" << identifier << "description unreadable:" << descriptionFilePath;
        return nullptr;
    }
    QVariantMap map = description->toMap();
    // The path travels inside the map to the other overload, which moves it to a field of the row;
    // imagePath() resolves relative images against it.
    map.insert(QStringLiteral("DescriptionPath"), QFileInfo(descriptionFilePath).absoluteFilePath());
    return registerClient(identifier, map);
}

ISyncClient *ISyncManager::registerClient(const QString &identifier, const QVariantMap &description)
{
    std::lock_guard lock(mMutex);
    if (identifier.isEmpty())
        return nullptr;
    // Checked before anything is written: a single undeclared entity refuses the whole
    // registration and leaves an earlier row as it was. Schemas therefore have to be registered
    // before their clients.
    const QVariantMap entities = description.value(QStringLiteral("Entities")).toMap();
    for (auto it = entities.begin(); it != entities.end(); ++it) {
        if (!mSchemas->entity(it.key())) {
            qCWarning(lcSync) << "client" << identifier << "names an entity no schema declares:" << it.key();
            return nullptr;
        }
    }
    try {
        // Registering again starts from the existing row, so filters and alert types are kept. The
        // description is replaced whole, and with it a display name or image set through the
        // handle.
        auto row = mStore->client(identifier).value_or(Kx::ClientRow{});
        row.id = identifier;
        row.description = description;
        row.descriptionPath = description.value(QStringLiteral("DescriptionPath")).toString();
        row.description.remove(QStringLiteral("DescriptionPath"));
        mStore->putClient(row);
    } catch (const ISyncException &e) {
        qCWarning(lcSync) << "client" << identifier << "not registered:" << e.what();
        return nullptr;
    }
    // Takes mMutex a second time while this method still holds it.
    return clientWithIdentifier(identifier);
}

void ISyncManager::unregisterClient(ISyncClient *client)
{
    if (!client)
        return;
    // The sessions are collected under the lock but cancelled after its release, so another thread
    // that needs mMutex meanwhile isn't held up by the cancelling.
    std::vector<ISyncSession *> open;
    {
        std::lock_guard lock(mMutex);
        for (ISyncSession *s : mSessions)
            if (&s->client() == client)
                open.push_back(s);
    }
    for (ISyncSession *s : open)
        s->cancelByEngine();
    std::lock_guard lock(mMutex);
    Kx::SyncTruthStore::Transaction t(*mStore);
    mStore->deleteClient(client->identifier());
    // Purging comes after the delete, so that it judges the tombstones without this client.
    mStore->purgeTombstones();
    t.commit();
    // The handle changes only after the commit: if the store throws, it stays registered and keeps
    // its map and handler. Otherwise the map is emptied and the handler dropped, so a client
    // registered again has to set its handler anew.
    client->setRegistered(false);
    client->setSyncAlertHandler({});
}

QStringList ISyncManager::clientIdentifiers() const
{
    return mStore->clientIds();
}

void ISyncManager::registerSchema(const QString &bundlePath)
{
    const QString path = bundlePath + QStringLiteral("/Contents/Resources/Schema.plist");
    const auto schema = Kx::readPropertyListFile(path);
    // Unlike registerClient, which logs and answers nullptr, this reports failure by throwing.
    if (!schema || schema->userType() != QMetaType::QVariantMap)
        throw ISyncException(SchemaError, QStringLiteral("schema unreadable: ") + path);
    registerSchemaPropertyList(schema->toMap());
}

void ISyncManager::registerSchemaPropertyList(const QVariantMap &schema)
{
    std::lock_guard lock(mMutex);
    // Works on a copy, so a schema that add() refuses by throwing leaves the set in use untouched.
    Kx::SyncSchemaSet candidate = *mSchemas;
    candidate.add(schema);
    const QString name = schema.value(QStringLiteral("Name")).toString();
    const QVariantMap merged = candidate.schemas().value(name);
    // Compares what the set would hold under this name, not the map passed in; if nothing would
    // change, the store isn't written.
    if (Kx::syncValuesEqual(mSchemas->schemas().value(name), merged, false))
        return;
    // The store is written before the set in memory is replaced, so a failed write leaves both at
    // the old state.
    mStore->putSchema(name, merged);
    *mSchemas = std::move(candidate);
    ensureFirstCalendar();
}

std::optional<ISyncRecordSnapshot> ISyncManager::snapshotOfRecordsInTruth(const QStringList &entities,
                                                                           ISyncClient *client)
{
    try {
        std::shared_ptr<const Kx::IdentifierMap> map;
        // Without a registered client the snapshot has no identifier map.
        if (client && client->isRegistered())
            map = client->liveMap();
        QStringList fromStore;
        std::vector<std::pair<QString, QVariantMap>> records;
        QHash<QString, QSet<QString>> relationships;
        for (const QString &entity : entities) {
            if (const Kx::SyncEntity *e = mSchemas->entity(entity))
                for (auto it = e->relationships.begin(); it != e->relationships.end(); ++it)
                    relationships[entity].insert(it.key());
            // An entity held by a session that has mingled is read from that session's working
            // state, other entities from the store, so one snapshot can draw on both.
            ISyncSession *session = sessionHolding(entity);
            if (session && session->hasMingled()) {
                ISyncRecordSnapshot working = session->workingSnapshot({entity}, nullptr);
                const QVariantMap all = working.records();
                // Goes by identifiers() for the order, since the map from records() is sorted by
                // key.
                for (const QString &gid : working.identifiers())
                    records.emplace_back(gid, all.value(gid).toMap());
            } else {
                for (const Kx::TruthRecord &r : mStore->records({entity}, false)) {
                    QVariantMap record = r.data;
                    // Stored data lacks the entity's name, so it is added under the key that
                    // snapshot records carry it in.
                    record.insert(ISyncRecordEntityNameKey, r.entity);
                    records.emplace_back(r.gid, record);
                }
            }
        }
        auto data = std::make_shared<ISyncRecordSnapshot::Data>();
        data->records = std::move(records);
        // Maps each identifier to its position in the list, so the index must be built after the
        // list is complete.
        for (qsizetype i = 0; i < qsizetype(data->records.size()); ++i)
            data->index.insert(data->records[size_t(i)].first, i);
        data->relationships = relationships;
        data->map = map;
        return ISyncRecordSnapshot(data);
    } catch (const ISyncException &e) {
        qCWarning(lcSync) << "snapshot failed:" << e.what();
        // No value means the read failed, which callers can tell apart from a snapshot without
        // records.
        return std::nullopt;
    }
}

ISyncDeadline deadlineAfter(std::chrono::milliseconds delay)
{
    // The delay is converted to nanoseconds: 1500 ms adds 1,500,000,000. For no limit use
    // distantFuture(); a delay near the maximum would overflow here.
    return Kx::clock().monotonicTime() + delay;
}

void ISyncManager::attachSession(ISyncSession *session)
{
    std::lock_guard lock(mMutex);
    // The pointer isn't owned, so a session has to detach before it is destroyed.
    mSessions.push_back(session);
}

void ISyncManager::detachSession(ISyncSession *session)
{
    std::lock_guard lock(mMutex);
    mSessions.erase(std::remove(mSessions.begin(), mSessions.end(), session), mSessions.end());
}

ISyncSession *ISyncManager::sessionHolding(const QString &entity) const
{
    std::lock_guard lock(mMutex);
    // Answers the first attached session that names the entity. The lock ends with the call, so
    // the result holds only while that session stays attached.
    for (ISyncSession *s : mSessions)
        if (s->entityNames().contains(entity))
            return s;
    return nullptr;
}

QStringList ISyncManager::maintainedEntitiesFor(const QStringList &entities) const
{
    QStringList out;
    // With an entity L whose maintainedListOf is E, {E} answers {L}, while {E, L} answers nothing
    // because L is already there.
    for (const Kx::SyncEntity &e : mSchemas->entities())
        if (!e.maintainedListOf.isEmpty() && entities.contains(e.maintainedListOf) && !entities.contains(e.name))
            out << e.name;
    return out;
}

void ISyncManager::postCommitNotifications(const ISyncClient &client, const QStringList &entities, qint64 sequence)
{
    QStringList targets;
    // Goes through the store's clients, not the handles in mClients, so a registered client that
    // nobody has looked up here is a target too.
    for (const QString &id : mStore->clientIds()) {
        if (id == client.identifier())
            continue;
        const auto row = mStore->client(id);
        const QStringList theirs = row ? row->description.value(QStringLiteral("Entities")).toMap().keys() : QStringList();
        if (std::any_of(entities.begin(), entities.end(), [&](const QString &e) { return theirs.contains(e); }))
            targets << id;
    }
    QVariantMap info{{QStringLiteral("entityNames"), entities}, {QStringLiteral("sequence"), sequence}};
    auto *center = Kx::DistributedNotificationCenter::defaultCenter();
    // The truth notification goes out first, with names and sequence only; the type and targets
    // are added afterwards for the alert alone. Both are posted even if no client is concerned.
    center->postNotification(ISyncTruthChangedNotification, client.identifier(), info);
    info.insert(QStringLiteral("clientType"), typeText(client.type()));
    info.insert(QStringLiteral("targets"), targets);
    center->postNotification(ISyncAlertNotification, client.identifier(), info);
}

void ISyncManager::runAlertHandlers(const QString &committer, const QVariantMap &info)
{
    const QStringList entities = info.value(QStringLiteral("entityNames")).toStringList();
    const QStringList targets = info.value(QStringLiteral("targets")).toStringList();
    const QString typeName = info.value(QStringLiteral("clientType")).toString();
    // Text that matches no type leaves App in place.
    ISyncClientType type = ISyncClientType::App;
    for (ISyncClientType t : {ISyncClientType::App, ISyncClientType::Device, ISyncClientType::Server, ISyncClientType::Peer})
        if (typeText(t) == typeName)
            type = t;
    // Clients are picked under the lock and their handlers run after its release, so a slow
    // handler doesn't block other threads that need mMutex.
    std::vector<ISyncClient *> due;
    {
        std::lock_guard lock(mMutex);
        for (auto &[id, client] : mClients)
            if (client->isRegistered() && client->syncAlertHandler() && id != committer && targets.contains(id))
                due.push_back(client.get());
    }
    for (ISyncClient *client : due) {
        // Asks whether this client wants alerts from the committer's type, not from its own: a
        // commit by a device is tested against the Device bit.
        if (!client->shouldSynchronizeWithClientsOfType(type))
            continue;
        // The handler gets only the entities it shares with the commit, in the commit's order: {A,
        // B} committed and {B, C} enabled gives {B}.
        QStringList mine;
        const QStringList enabled = client->enabledEntityNames();
        for (const QString &e : entities)
            if (enabled.contains(e))
                mine << e;
        // Caught for each client, so one failing handler doesn't keep the remaining ones from
        // running.
        try {
            client->syncAlertHandler()(*client, mine);
        } catch (const std::exception &e) {
            qCWarning(lcSync) << "sync alert handler of" << client->identifier() << "failed:" << e.what();
        }
    }
}
