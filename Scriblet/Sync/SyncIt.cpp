/*
 * Carries one session from client lookup to commit or revert, with syncItWithTimeout() as the
 * spine: it obtains the client, starts the session on a worker thread, negotiates and pushes the
 * source's changes, then pulls the engine's changes back into the source. The session and client
 * pointers are shared by these steps and dropped when a run ends, so the steps depend on being
 * called in that order. The preferred mode outlives a run and tells the next one whether the last
 * ended well. Engine errors during push and pull arrive as exceptions and are turned into a failed
 * result.
 */
#include "SyncIt.h"

#include "SyncingSource.h"

#include <ISyncException.h>
#include <ISyncManager.h>
#include <ISyncSession.h>
#include <Timing.h>

#include <QFileInfo>

#include <cstdio>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto kBeginPollInterval = 500ms;
constexpr auto kDefaultBeginLimit = 300s;
constexpr auto kPullPreparationLimit = 3600s;

void console(const QString &text)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

// Null stands for both an absent and a disabled engine. Registration and lookup ask
// sharedManager() directly, so they still work while syncing is disabled.
ISyncManager *enabledManager()
{
    ISyncManager *manager = ISyncManager::sharedManager();
    return manager && manager->isEnabled() ? manager : nullptr;
}

} // namespace

// The bundle is copied into the new object, so the caller's pointer need not outlive this call.
std::unique_ptr<SyncIt> SyncIt::initWithBundle(const Kx::Bundle *bundle)
{
    if (!bundle)
        return nullptr;
    return std::make_unique<SyncIt>(*bundle);
}

SyncIt::SyncIt(Kx::Bundle bundle) : mMyBundle(std::move(bundle)) {}

SyncIt::~SyncIt() = default;

QString SyncIt::localized(const char *key) const
{
    return mMyBundle.localizedString(QString::fromUtf8(key));
}

// Needs an installed source, which it calls without a check.
void SyncIt::progress(const char *key, bool force)
{
    mSyncSource->updateProgress(localized(key), -1.0, force);
}

void SyncIt::setSyncSource(SyncingSource *source)
{
    // Reinstalling the same source keeps the cached client and the preferred mode, including a
    // refresh left pending by a failed run.
    if (source == mSyncSource)
        return;
    mSyncSource = source;
    mSyncClient = nullptr;
    mPreferredSyncMode = FastSync;
    mSyncMode = FastSync;
    if (mSyncSource)
        registerSchemas();
}

// One try spans the whole loop, so the first refused schema also ends the registration of the
// paths after it.
void SyncIt::registerSchemas()
{
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager || !mSyncSource)
        return;
    try {
        for (const QString &path : mSyncSource->schemaBundlePaths())
            manager->registerSchema(path);
    } catch (const std::exception &) {
        // A schema the engine refuses leaves the sync to fail at its begin.
    }
}

// Null means only that no source is installed; other failures throw. A cached client is returned
// as it is and leaves mNewlyRegistered untouched, so that flag describes the latest real lookup.
ISyncClient *SyncIt::_syncClient()
{
    if (mSyncClient)
        return mSyncClient;
    if (!mSyncSource)
        return nullptr;
    ISyncManager *manager = ISyncManager::sharedManager();
    // Without Sync Services there is no client to answer: the caller
    // learns why, rather than syncing into nothing.
    if (!manager)
        throw ISyncException(mSyncSource->clientIdentifier(), localized("Sync Services is not available."));
    mNewlyRegistered = false;
    const QString identifier = mSyncSource->clientIdentifier();
    ISyncClient *client = manager->clientWithIdentifier(identifier);
    if (!client || !client->isRegistered()) {
        mNewlyRegistered = true;
        mSyncSource->registeringForFirstTime();
        client = manager->registerClient(identifier, mSyncSource->clientDescriptionPath());
        if (client) {
            // The description names its image relative to itself; the
            // bundle's resource of that name is the one shipped.
            const QFileInfo image(client->imagePath());
            // The name is split at its last dot: "a.b.png" asks the bundle for resource "a.b" of
            // type "png".
            if (!image.fileName().isEmpty())
                client->setImagePath(
                    mMyBundle.pathForResource(image.completeBaseName(), image.suffix()));
            const QString name = mSyncSource->displayName();
            if (!name.isNull())
                client->setDisplayName(name);
            // Applied after the bundle's image, so an image named by the source wins.
            const QString imagePath = mSyncSource->imagePath();
            if (!imagePath.isNull())
                client->setImagePath(imagePath);
        }
    }
    // Checked before caching, so a client that failed to register never reaches mSyncClient.
    if (!client || !client->isRegistered())
        throw ISyncException(identifier, localized("can't register client."));
    mSyncClient = client;
    return mSyncClient;
}

// Asks without side effects, whereas _syncClient() would register a client that is not there yet.
bool SyncIt::isRegistered()
{
    if (mSyncClient)
        return true;
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager || !mSyncSource)
        return false;
    ISyncClient *client = manager->clientWithIdentifier(mSyncSource->clientIdentifier());
    return client && client->isRegistered();
}

void SyncIt::unregisterClient()
{
    ISyncManager *manager = ISyncManager::sharedManager();
    if (manager) {
        // Looks the client up by hand, because _syncClient() would register an unknown client just
        // to have it removed.
        ISyncClient *client = mSyncClient;
        if (!client && mSyncSource)
            client = manager->clientWithIdentifier(mSyncSource->clientIdentifier());
        if (client && client->isRegistered())
            manager->unregisterClient(client);
    }
    mSyncClient = nullptr;
    mNewlyRegistered = false;
}

void SyncIt::setSyncAlertHandler(ISyncClient::SyncAlertHandler handler)
{
    // A client that cannot be had raises: the launch reports it.
    ISyncClient *client = _syncClient();
    if (!client)
        return;
    for (ISyncClientType type : {ISyncClientType::App, ISyncClientType::Server, ISyncClientType::Device,
                                 ISyncClientType::Peer})
        client->setShouldSynchronize(true, type);
    client->setSyncAlertHandler(std::move(handler));
}

void SyncIt::_setFilters(const QList<ISyncFilter> &filters)
{
    if (ISyncClient *client = _syncClient())
        client->setFilters(filters);
}

// Runs on the worker thread and needs mSyncClient already set. Everything is caught, since an
// exception leaving a thread's function would terminate the program; a null session is how the
// failure reaches the poller.
void SyncIt::_beginSessionOnThreadWithTimeout(ISyncDeadline beforeDate)
{
    try {
        mSyncSession = ISyncSession::begin(*mSyncClient, mSyncSource->entityNames(), beforeDate);
    } catch (...) {
        console(QStringLiteral("_beginSessionOnThreadWithTimeout encountered an exception."));
        mSyncSession.reset();
    }
    // Must stay the last step, on success and failure alike: the atomic store publishes
    // mSyncSession to the polling thread, and without it that thread would wait for ever.
    mBeginningSession.store(false);
}

bool SyncIt::beginSessionWithTimeout(ISyncDeadline beforeDate)
{
    // Raised before the thread starts. Raised afterwards, it could overwrite the worker's clearing
    // of it, and the loop below would never end.
    mBeginningSession.store(true);
    // The engine may wait for other clients' locks up to the date; the
    // caller's thread only polls, so it stays free of the engine's waits.
    std::thread([this, beforeDate] { _beginSessionOnThreadWithTimeout(beforeDate); }).detach();
    progress("Beginning session with Sync Services.", false);
    while (mBeginningSession.load())
        Kx::Timing::sleep(kBeginPollInterval);
    return mSyncSession != nullptr;
}

bool SyncIt::syncIt()
{
    return syncItWithTimeout(deadlineAfter(kDefaultBeginLimit));
}

// An exception from the client lookup passes to the caller before the source has heard of any
// session; later failures come back as false.
bool SyncIt::syncItWithTimeout(ISyncDeadline beforeDate)
{
    if (!enabledManager() || !mSyncSource)
        return false;
    ISyncClient *client = _syncClient();
    if (!client)
        return false;

    mSyncMode = mPreferredSyncMode;
    // Set in advance, so that a run which fails leaves a refresh for the next one. A fast run that
    // breaks during the push has mode 1 and leaves 3 as preferred; a committed run puts 1 back.
    mPreferredSyncMode = RefreshSync;
    bool result = false;

    if (!beginSessionWithTimeout(beforeDate)) {
        mSyncSource->beginSessionWithClientFailed();
        // A registration made by this run is withdrawn when no session follows, so the next run
        // registers afresh.
        if (mNewlyRegistered)
            unregisterClient();
    } else {
        try {
            const QStringList entities = mSyncSource->entityNames();
            // The mode is declared before the first negotiation. SlowSync needs nothing here, as
            // it is applied per entity in _negotiateChangesToPush().
            if (mSyncMode == RefreshSync)
                mSyncSession->clientDidResetEntityNames(entities);
            else if (mSyncMode == PullTheTruth)
                client->setShouldReplaceClientRecords(true, entities);

            bool good = false;
            // This inner try turns a failed push or pull into good == false, so control still
            // reaches the revert and the finish below. The outer one catches what those closing
            // steps throw.
            try {
                if (_pushChanges(_negotiateChangesToPush())) {
                    const QStringList names = _negotiateEntityNamesToPull();
                    mSyncSource->updateProgress();
                    if (mSyncSession->prepareToPullChanges(names, deadlineAfter(kPullPreparationLimit)))
                        good = _pullChangesForEntityNames(names);
                }
            } catch (const std::exception &error) {
                QString name = QStringLiteral("Exception");
                QString reason = QString::fromUtf8(error.what());
                if (const auto *sync = dynamic_cast<const ISyncException *>(&error)) {
                    name = sync->name();
                    reason = sync->reason();
                }
                // The lookup key keeps its %@ marks because the bundle's strings are keyed by it;
                // the marks become Qt's only afterwards. Passing both values to one arg() call
                // keeps a "%2" inside the name from being replaced.
                const QString text = localized("An exception occurred while syncing: %@, reason %@")
                                         .replace(QStringLiteral("%@, reason %@"),
                                                  QStringLiteral("%1, reason %2"))
                                         .arg(name, reason);
                console(text);
                mSyncSource->logMessage(text);
                good = false;
            }

            // A session cancelled along the way counts as failed even if the pull ran through.
            if (good && !mSyncSession->isCancelled()) {
                // Saving comes before the commit: once the engine has been told that the changes
                // are committed, it does not offer them again, so they must be stored by then.
                if (mSyncSource->hasChanges() && !mSyncSource->saveSource()) {
                    // Nothing pulled is lost: the store keeps it unsaved.
                    mPreferredSyncMode = FastSync;
                    mSyncSession->finishSyncing();
                    result = false;
                } else {
                    progress("Confirming changes with Sync Services.", true);
                    mSyncSession->clientCommittedAcceptedChanges();
                    // Placed after the commit, so a commit that throws leaves the refresh pending.
                    mPreferredSyncMode = FastSync;
                    mSyncSession->finishSyncing();
                    result = true;
                }
            } else {
                mSyncSource->revertSource();
                // A cancelled session is already over and is not finished again.
                if (!mSyncSession->isCancelled())
                    mSyncSession->finishSyncing();
                result = false;
            }
        } catch (const std::exception &error) {
            console(QStringLiteral("An exception occurred while syncing: %1").arg(QString::fromUtf8(error.what())));
            result = false;
        }
    }

    // Reached after a failed begin too. The source is told before the session is released, so
    // session() still answers inside this callback if one began.
    mSyncSource->clientDidFinishSyncing(*client, result, QString());
    mSyncSession.reset();
    mSyncClient = nullptr;
    return result;
}

// A key in the answer means that the entity takes part in the push, even with no records. With
// nothing changed but record "A" deleted, the entity gets an empty map, and _pushChanges() then
// finds it and deletes "A".
QMap<QString, QVariantMap> SyncIt::_negotiateChangesToPush()
{
    QMap<QString, QVariantMap> answer;
    for (const QString &entity : mSyncSource->entityNames()) {
        progress("Sending changes to Sync Services.", true);
        const bool all = mSyncSession->shouldPushAllRecords(entity);
        if (!mSyncSession->shouldPushChanges(entity))
            continue;
        if (all || mSyncMode == SlowSync) {
            progress("Slow syncing.", true);
            // The engine is told only when the full push is the client's own wish, not when it
            // asked for one itself.
            if (!all)
                mSyncSession->clientWantsToPushAllRecords({entity});
            answer.insert(entity, mSyncSource->recordsForEntityName(entity));
        } else {
            progress("Fast syncing.", true);
            std::optional<QVariantMap> records = mSyncSource->changedRecordsForEntityName(entity);
            if (!records) {
                // Only tests for an answer; the list is fetched again in _pushChanges(), so the
                // source must give the same reply to both calls.
                if (!mSyncSource->deletedRecordsForEntityName(entity))
                    continue;
                records.emplace();
            }
            answer.insert(entity, *records);
        }
    }
    return answer;
}

// Sends the records of every entity before the first deletion. Failure shows only as an exception,
// never as false.
bool SyncIt::_pushChanges(const QMap<QString, QVariantMap> &changes)
{
    for (auto entity = changes.cbegin(); entity != changes.cend(); ++entity) {
        progress("Sending changes to Sync Services.", true);
        for (auto record = entity->cbegin(); record != entity->cend(); ++record) {
            mSyncSource->updateProgress();
            mSyncSession->pushChangesFromRecord(record->toMap(), record.key());
        }
    }
    for (auto entity = changes.cbegin(); entity != changes.cend(); ++entity) {
        // After a full push the engine sees deletions from the records that are absent, so they
        // are not sent one by one.
        if (mSyncSession->shouldPushAllRecords(entity.key()))
            continue;
        const std::optional<QStringList> deleted = mSyncSource->deletedRecordsForEntityName(entity.key());
        if (!deleted)
            continue;
        progress("Sending changes to Sync Services.", true);
        for (const QString &identifier : *deleted) {
            mSyncSource->updateProgress();
            mSyncSession->deleteRecord(identifier);
        }
    }
    mSyncSource->clientDidFinishPushing(*mSyncClient);
    return true;
}

QStringList SyncIt::_negotiateEntityNamesToPull()
{
    QStringList names;
    for (const QString &entity : mSyncSource->entityNames()) {
        progress("Receiving changes from Sync Services.", true);
        if (mSyncSession->shouldPullChanges(entity))
            names.append(entity);
    }
    return names;
}

// Each change enumerated is answered once, by acceptance or refusal.
bool SyncIt::_pullChangesForEntityNames(const QStringList &entityNames)
{
    progress("Receiving changes from Sync Services.", true);
    for (const QString &entity : entityNames) {
        // The source is emptied before the first change is read; later, this would wipe out
        // records just added.
        if (mSyncSession->shouldReplaceAllRecordsOnClient(entity))
            mSyncSource->deleteAllObjectsForEntityName(entity);
        ISyncChangeEnumerator changes = mSyncSession->changeEnumerator({entity});
        while (std::optional<ISyncChange> change = changes.next()) {
            // Declared inside the loop, so one change's formatted record or new identifier cannot
            // carry over to the next.
            std::optional<QVariantMap> formatted;
            QString newIdentifier;
            bool accepted = false;
            switch (change->type) {
            case ISyncChangeTypeAdd:
                accepted = mSyncSource->addObjectFromChange(*change, entity, *mSyncSession, formatted, newIdentifier);
                break;
            case ISyncChangeTypeModify:
                accepted =
                    mSyncSource->modifyObjectFromChange(*change, entity, *mSyncSession, formatted, newIdentifier);
                break;
            case ISyncChangeTypeDelete:
                accepted = mSyncSource->deleteObjectForRecordIdentifier(change->recordIdentifier);
                break;
            // An unknown change type leaves accepted false and is refused.
            default:
                break;
            }
            if (accepted)
                mSyncSession->clientAcceptedChanges(change->recordIdentifier, formatted, newIdentifier);
            else
                mSyncSession->clientRefusedChanges(change->recordIdentifier);
        }
    }
    mSyncSource->clientDidFinishPulling(*mSyncClient);
    return true;
}

// Nothing comes back for a disabled engine, a missing source or any exception. The client lookup
// may register the client and leaves it cached.
std::optional<ISyncRecordSnapshot> SyncIt::snapshotOfRecordsInTruthWithEntityNames(const QStringList &entityNames)
{
    ISyncManager *manager = enabledManager();
    if (!manager)
        return std::nullopt;
    try {
        ISyncClient *client = _syncClient();
        if (!client)
            return std::nullopt;
        return manager->snapshotOfRecordsInTruth(entityNames, client);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<ISyncRecordSnapshot> SyncIt::snapshotOfRecordsInTruth()
{
    if (!mSyncSource)
        return std::nullopt;
    return snapshotOfRecordsInTruthWithEntityNames(mSyncSource->entityNames());
}

bool SyncIt::changeRecordIdentifiers(const QMap<QString, QString> &oldToNew)
{
    // Beginning a session here would hold the entities' locks with nobody
    // to finish it, and the next sync would wait on them for ever.
    if (!mSyncSession)
        return false;
    mSyncSession->clientChangedRecordIdentifiers(oldToNew);
    return true;
}

// Outside a session the report is dropped without a sign, unlike changeRecordIdentifiers(), which
// answers false.
void SyncIt::clientLostRecordWithIdentifier(const QString &identifier, bool shouldReplaceOnNextSync)
{
    if (mSyncSession)
        mSyncSession->clientLostRecord(identifier, shouldReplaceOnNextSync);
}
