/*
 * Runs one session between the handheld and the desktop's sync engine and commits or cancels it as
 * a whole. The steps go in a fixed order: register the client, begin the session, push the
 * handheld's records, mingle, pull the engine's changes back. Long steps run on a worker thread
 * while the waiting thread keeps yielding cycles to the handheld link. A failure travels as an
 * exception through the worker's join up to sync(), which cancels the session. Pulled additions
 * and deletions are written in batches, and changed children lead to an update of their parent
 * record. _syncOK, set at the end of the pull, decides whether to commit.
 */
#include "CvPalmSync.h"

#include "Clock.h"
#include "CvSyncConstants.h"
#include "ISyncClient.h"
#include "ISyncConstants.h"
#include "ISyncException.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "KxMonitorConnectionError.h"
#include "PIMConduit.h"
#include "SyncManager.h"

#include <chrono>
#include <exception>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The pause between two yields in runOnWorker, so the end of a worker may be noticed about 100 ms
// late.
constexpr auto kWaitStep = 100ms;
constexpr uint16_t kYieldCycles = 5;
// How long ISyncSession::begin may take to give a session; without one, _initializeSession
// unregisters the client.
constexpr auto kSessionBeginLimit = std::chrono::seconds(300);

const char *const kTooManyCategories =
    "There are too many categories selected for syncing. The handheld can sync at most %d user-defined "
    "categories, plus Unfiled. Correct this in the conduit settings and sync again.";
const char *const kEngineNotEnabled =
    "The synchronization engine is not enabled. Launch iSync and choose Preferences from the iSync menu. Make "
    "sure \"Enable syncing on this computer\" is turned on.";
const char *const kSessionError =
    "There was an error starting a synchronization session. This conduit has been unregistered, and the next "
    "time you synchronize you will be prompted to synchronize. If that does not happen, try restarting and "
    "synchronize again.";
const char *const kSyncingDisabled = "Synchronization is currently disabled.";

QString text(const char *literal)
{
    return QString::fromUtf8(literal);
}

// No manager at all counts as disabled.
bool syncServicesEnabled()
{
    ISyncManager *manager = ISyncManager::sharedManager();
    return manager && manager->isEnabled();
}

} // namespace

CvPalmSync::CvPalmSync(PIMConduit *conduit) : _conduit(conduit) {}

CvPalmSync::~CvPalmSync() = default;

void CvPalmSync::updateStatusText(const QString &) {}

// Answers true only when all steps ran and the commit went through. Exceptions from the steps or
// the commit are logged and turned into false. The conduit must not be null: it is used here
// without a check.
bool CvPalmSync::sync()
{
    trace(QStringLiteral("sync: Begin"));
    // Nothing of an earlier run may leak into this one. The two optionals matter most: while they
    // hold a value, _pushDataForEntityName uses it instead of reading the handheld again.
    _changedPIMRecords.reset();
    _deletedPIMRecords.clear();
    _allPIMRecords.reset();
    _deletedParentRecords.clear();
    _addedParentRecords.clear();
    _addedParentRecordIDs.clear();
    _changedParentRecords.clear();
    _changedParentRecordSet.clear();
    _ignoredParentRecords.clear();
    _entitiesReachingRecordLimit.clear();
    _deviceIDsToChangeCategory.clear();
    _placeholderRecordIDs.clear();
    progressValue = 0.0f;
    // Only a session whose every step ran commits.
    _syncOK = false;

    try {
        runSessionSteps();
    } catch (const ISyncException &exception) {
        logException(exception);
        _conduit->setThreadRunning(false);
        // Needed even though _syncOK starts as false: _pullData sets it to true, and a later step
        // such as the purge can still throw.
        _syncOK = false;
    } catch (const std::exception &exception) {
        logException(QStringLiteral("Exception"), QString::fromUtf8(exception.what()), {});
        _conduit->setThreadRunning(false);
        _syncOK = false;
    } catch (...) {
        // The last resort for exceptions of other types. Without it they would leave sync() before
        // the session is cancelled and the placeholders are removed.
        logException(QStringLiteral("Exception"), QStringLiteral("unknown"), {});
        _conduit->setThreadRunning(false);
        _syncOK = false;
    }

    if (_syncOK) {
        trace(QStringLiteral("sync: clientCommittedAcceptedChanges"));
        // The commit has its own handlers because it lies outside the try block above. A commit
        // that throws is cancelled and makes the whole sync fail.
        try {
            _syncSession->clientCommittedAcceptedChanges();
            _syncSession->finishSyncing();
        } catch (const ISyncException &exception) {
            logException(exception);
            _syncSession->cancelSyncing();
            _conduit->setThreadRunning(false);
            _syncOK = false;
        } catch (const std::exception &exception) {
            logException(QStringLiteral("Exception"), QString::fromUtf8(exception.what()), {});
            _syncSession->cancelSyncing();
            _conduit->setThreadRunning(false);
            _syncOK = false;
        }
    } else {
        // There is no session to cancel when ISyncSession::begin gave none.
        if (_syncSession)
            _syncSession->cancelSyncing();
        _conduit->setThreadRunning(false);
    }
    // Whatever ended the session, no placeholder stays on the handheld.
    _removePlaceholders();
    trace(QStringLiteral("sync: End"));
    return _syncOK;
}

// Runs the steps in their required order. It fails in two ways: by throwing, or by returning early
// with _syncOK false. Both take sync() to the cancel path.
void CvPalmSync::runSessionSteps()
{
    // The client handle is kept from one sync to the next, so registration is repeated only after
    // unregisterClient has cleared it or when it never succeeded.
    if (!_syncClient) {
        setStatus(QStringLiteral("Registering client"));
        registerClient();
        if (!_syncClient)
            throw ISyncException(kCvSyncClientErrorName, QStringLiteral("Can't register sync client."));
    }
    setStatus(QStringLiteral("Initializing session"));
    // Beginning a session can take minutes, so it runs on a worker while this thread keeps the
    // handheld link alive.
    runOnWorker(_conduit->threadRunningFlag(), [this] { _initializeSession(); });
    if (!_syncSession)
        throw ISyncException(kCvSyncClientErrorName, QStringLiteral("Can't initialize sync session."));

    _validateAndUpdatePreferences();
    // Too many categories is a matter for the user's settings, not an exception: the log tells the
    // user, and the false _syncOK makes sync() cancel before anything is pushed.
    if (!_canCategoriesBeSynchronized()) {
        syncLog(localized(text(kTooManyCategories), {QString::number(kMaxUserCategories)}));
        _syncOK = false;
        return;
    }

    // These are also cleared after the last step, but a run that threw never got there, so
    // leftovers must go before the new push.
    _clientDataDictionary.clear();
    _readOnlyCalendarRecordsAlreadyAddedAndRefused.clear();
    _readOnlyRecordsFromResync.clear();
    _deviceToSyncRecordIdentifierMappingsDictionary.clear();
    _didPushAllContainerRecords = false;

    bool someWantAll = false;
    bool someWantChanges = false;
    for (const QString &entity : std::as_const(_entityNames)) {
        if (_syncSession->shouldPushAllRecords(entity)) {
            // One entity that wants everything turns the run into a full push:
            // _pushDataForEntityName tests this flag for every entity, whatever the engine asked
            // for that one.
            setForcePushAllRecords(true);
            someWantAll = true;
        } else {
            someWantChanges = true;
        }
    }
    // Pushing all of one entity and changes of another would leave the
    // engine with half a picture of the records: reset every entity.
    if (someWantAll && someWantChanges)
        _syncSession->clientDidResetEntityNames(_entityNames);

    _updateSyncVariables();

    // The push is skipped in two cases. A handheld without records has nothing to offer, so the
    // entities are reset, unless mismatched data is to be resynchronised. And when the engine will
    // replace the records of the first parent entity, a push would be wasted.
    bool skipPush = false;
    if (_countOfRecords() == 0 && !resyncMismatchedData()) {
        skipPush = true;
        _syncSession->clientDidResetEntityNames(_entityNames);
    } else if (!_parentEntityNameArray.isEmpty() &&
               _syncSession->shouldReplaceAllRecordsOnClient(_parentEntityNameArray.first())) {
        skipPush = true;
    }

    _performClientSpecificInitializations();
    yieldToHandheld(kYieldCycles);
    _snapshot = _syncSession->snapshotOfRecordsInTruth();
    // A placeholder an earlier version let into the truth goes before
    // anything could pull it back to the handheld or the desktop.
    for (const QString &entity : std::as_const(_parentEntityNameArray))
        _removePlaceholdersFromTruth(entity);
    yieldToHandheld(kYieldCycles);
    yieldToHandheld(kYieldCycles);

    if (!skipPush) {
        _resyncMismatched();
        setStatus(QStringLiteral("Pushing changes from device"));
        // The push owns the first half of the progress bar. With four entities the step is 50 / 4
        // / 100 = 0.125, so the bar shows 0, 0.125, 0.25 and 0.375. Without entities the division
        // is avoided.
        const float step = _entityNames.isEmpty() ? 0.0f : (50.0f / float(_entityNames.size())) / 100.0f;
        for (const QString &entity : std::as_const(_entityNames)) {
            setPercentDone(progressValue);
            _pushDataForEntityName(entity);
            progressValue = progressValue + step;
        }
    }

    // Sets the middle of the bar exactly, also when the push was skipped or the steps added up
    // with rounding.
    progressValue = 0.5f;
    setPercentDone(0.5f);
    runOnWorker(_pullThreadRunning, [this] { _pullData(); });

    // A pull that failed has already thrown out of runOnWorker. Deleted records are purged from
    // the handheld only once the pull has run to its end.
    if (_syncOK) {
        _setHandheldOverwrites(false);
        _conduit->purgeAllDeletedRecs();
    }
    setStatus(QStringLiteral("Finishing sync"));
    _performClientSpecificUninitializations();
    _clientDataDictionary.clear();
    _readOnlyCalendarRecordsAlreadyAddedAndRefused.clear();
    _readOnlyRecordsFromResync.clear();
    _deviceToSyncRecordIdentifierMappingsDictionary.clear();
}

// Leaves _syncClient null when there is no manager or the registration fails; the caller has to
// test it, as runSessionSteps does.
void CvPalmSync::registerClient()
{
    trace(QStringLiteral("registerClient: Begin"));
    ISyncManager *manager = ISyncManager::sharedManager();
    // A disabled engine is only reported here. The registration is still tried as long as there is
    // a manager.
    if (!manager || !manager->isEnabled())
        syncLog(localized(text(kEngineNotEnabled)));
    if (manager) {
        // A client already known under this identifier is taken over; registering comes second,
        // for a first sync or after unregisterClient.
        _syncClient = manager->clientWithIdentifier(_clientIdentifier);
        if (!_syncClient)
            _syncClient = manager->registerClient(_clientIdentifier, _descriptionFilePath);
    }
    if (_syncClient)
        _registered = true;
    trace(QStringLiteral("registerClient: End"));
}

void CvPalmSync::unregisterClient()
{
    trace(QStringLiteral("unregisterClient: Begin"));
    // Looks the client up by identifier instead of using _syncClient, so a registration from an
    // earlier run is removed even if this object never held its handle.
    if (ISyncManager *manager = ISyncManager::sharedManager()) {
        if (ISyncClient *client = manager->clientWithIdentifier(_clientIdentifier))
            manager->unregisterClient(client);
    }
    // The handle answers nothing once unregistered; the next sync registers
    // the client afresh.
    _syncClient = nullptr;
    _registered = false;
    trace(QStringLiteral("unregisterClient: End"));
}

int CvPalmSync::lastSyncStatusForEntityName(const QString &entityName) const
{
    return _syncClient ? _syncClient->lastSyncStatus(entityName) : ISyncStatusNever;
}

// No value means that there is no client to ask, which callers can tell from a client with an
// empty list.
std::optional<QStringList> CvPalmSync::enabledEntityNames() const
{
    if (!_syncClient)
        return std::nullopt;
    return _syncClient->enabledEntityNames();
}

// --- the steps

void CvPalmSync::runOnWorker(std::atomic<bool> &running, const std::function<void()> &work)
{
    // Set before the thread starts. If the worker set it, the loop below could see false first and
    // go straight to the join, leaving the handheld without yields for the whole step.
    running = true;
    std::exception_ptr failure;
    std::thread worker([&running, &work, &failure] {
        try {
            work();
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is carried
            // over to the waiting thread.
            failure = std::current_exception();
        }
        // Must come after the failure is stored and on both outcomes; otherwise the waiting loop
        // would not end after a failed step.
        running = false;
    });
    while (running) {
        yieldToHandheld(kYieldCycles);
        Kx::clock().sleepFor(kWaitStep);
    }
    // The worker uses references to this function's locals, so it must have ended before they go.
    // The join also makes its write to `failure` visible here.
    worker.join();
    running = false;
    // A push or pull that failed halfway must not look able to commit: the
    // session ends on the cancel path, which logs the failure.
    if (failure)
        std::rethrow_exception(failure);
}

// Does nothing without a conduit or a sync manager, so the waiting loop also works when no
// handheld is attached.
void CvPalmSync::yieldToHandheld(uint16_t cycles)
{
    SyncManager *manager = _conduit ? _conduit->syncManager() : nullptr;
    if (!manager)
        return;
    try {
        manager->yieldCycles(cycles);
    } catch (const KxMonitorConnectionError &) {
        // A lost link shows in the worker's next handheld call; the wait
        // must go on until the worker is done.
    }
}

void CvPalmSync::_initializeSession()
{
    trace(QStringLiteral("_initializeSession: Begin"));
    _syncSession = ISyncSession::begin(*_syncClient, _entityNames, deadlineAfter(kSessionBeginLimit));
    if (!_syncSession) {
        // Dropping the client makes the next sync register it afresh. The session stays null, on
        // which runSessionSteps throws.
        unregisterClient();
        syncLog(localized(text(kSessionError)));
        if (!syncServicesEnabled())
            syncLog(localized(text(kSyncingDisabled)));
    } else if (_refresh) {
        trace(QStringLiteral("_initializeSession: _refresh true"));
        // A refresh and a forced full push have the same effect on the session; the two branches
        // differ in what they trace.
        _syncSession->clientDidResetEntityNames(_entityNames);
    } else if (forcePushAllRecords()) {
        trace(QStringLiteral("_initializeSession: _forceSlowSync true"));
        _syncSession->clientDidResetEntityNames(_entityNames);
    }
    trace(QStringLiteral("_initializeSession: End"));
}

// Picks the records to push, sends the deletions, then hands the records to a worker. Reading the
// handheld and deleting happen on the calling thread.
void CvPalmSync::_pushDataForEntityName(const QString &entityName)
{
    trace(QStringLiteral("_pushDataForEntityName: Begin"));
    trace(QStringLiteral("_pushDataForEntityName: entityName is ") + entityName);
    yieldToHandheld(kYieldCycles);

    std::optional<DeviceRecords> records;
    // The order of the tests is a priority: a full push wins over a resync, and a resync over an
    // ordinary push of changes. If none applies, `records` stays empty and _processRecordSet
    // returns at once.
    if (_syncSession->shouldPushAllRecords(entityName) || forcePushAllRecords()) {
        trace(QStringLiteral("_pushDataForEntityName: shouldPushAllRecordsForEntityName == YES"));
        setForcePushAllRecords(true);
        // The handheld is read once per sync: the first entity that needs the full set reads it,
        // and later ones share it.
        if (!_allPIMRecords)
            _allPIMRecords = _readAllRecords();
        records = _allPIMRecords;
    } else if (_readNewRecordsAfterResync) {
        // The flag works once. Later entities that push changes find _changedPIMRecords already
        // filled with the resync's records and use those instead of reading the modified ones.
        _readNewRecordsAfterResync = false;
        if (!_changedPIMRecords)
            _changedPIMRecords = _readRecordsAfterResync(_newRecordsAfterResync);
        records = _changedPIMRecords;
    } else if (_syncSession->shouldPushChanges(entityName)) {
        trace(QStringLiteral("_pushDataForEntityName: shouldPushChangesForEntityName == YES"));
        if (!_changedPIMRecords)
            _changedPIMRecords = _readModifiedRecords();
        records = _changedPIMRecords;
    }
    yieldToHandheld(kYieldCycles);

    const bool parent = _isParentEntityName(entityName);
    // Deletions are sent with a parent entity and before its changed records; what depends on the
    // deleted record is handled by _updateDependentRecordsOnDelete.
    if (!_deletedPIMRecords.isEmpty() && parent) {
        trace(QStringLiteral("_pushDataForEntityName: [_deletedPIMRecords count] is %1").arg(_deletedPIMRecords.size()));
        for (const QString &identifier : std::as_const(_deletedPIMRecords)) {
            trace(QStringLiteral("_pushDataForEntityName: deletingRecordWithIdentifier ") + identifier);
            _updateDependentRecordsOnDelete(identifier);
            // The handheld may give the record ID to a new record: its slots
            // must not name this one's related records.
            _deviceToSyncRecordIdentifierMappingsDictionary.remove(identifier);
            _syncSession->deleteRecord(identifier);
            // The key is the record's number in decimal digits, not the full device identifier.
            _readOnlyRecordsFromResync.remove(QString::number(_objIDFromDeviceID(identifier)));
        }
    }

    runOnWorker(_conduit->threadRunningFlag(), [this, &records, &entityName] { _processRecordSet(records, entityName); });

    if (parent)
        _changeRecordCategory(_deviceIDsToChangeCategory);
    trace(QStringLiteral("_pushDataForEntityName: End"));
}

// Turns handheld records into sync records and pushes them. Records that are skipped here do not
// stop the rest. Runs on the worker thread.
void CvPalmSync::_processRecordSet(const std::optional<DeviceRecords> &records, const QString &entityName)
{
    if (!records)
        return;
    const bool parent = _isParentEntityName(entityName);
    for (const QVariantMap &deviceRecord : *records) {
        const QString identifier = deviceRecord.value(kCvPalmRecordIDKey).toString();
        // Without an identifier the engine could not match the record to its own, so it is passed
        // over.
        if (identifier.isEmpty())
            continue;
        trace(QStringLiteral("_pushDataForEntityName: processing changes from record id ") + identifier);
        if (_useDebugLog)
            trace(QStringLiteral("_pushDataForEntityName: record is ") + describe(deviceRecord));
        if (_deviceRecordFailsFiltering(deviceRecord, entityName)) {
            if (!forcePushAllRecords())
                trace(QStringLiteral("_pushDataForEntityName: _deviceRecordFailsFiltering for record ") + identifier);
            continue;
        }
        // Events and tasks are drawn from the same set of device records, so each of the two
        // entities takes its own kind and leaves the other.
        if (entityName == CvCalendarSyncEntity_Event && !_isEvent(identifier))
            continue;
        if (entityName == CvCalendarSyncEntity_Task && !_isTask(identifier))
            continue;
        if (_ignorePushedRecord(deviceRecord)) {
            // The record is reported under its own identifier, which is a parent's, so child
            // entities skip the report.
            if (parent)
                _syncSession->clientLostRecord(identifier, false);
            continue;
        }
        // One device record may give several sync records, for example one for each child, and
        // each is pushed under its own device ID.
        const QVariantList items = _recordForEntityName(entityName, deviceRecord, identifier);
        for (const QVariant &item : items) {
            const QVariantMap push = item.toMap();
            const QVariantMap syncRecord = push.value(kCvPushItemSyncRecordKey).toMap();
            const QString deviceID = push.value(kCvPushItemDeviceIDKey).toString();
            if (_useDebugLog)
                trace(QStringLiteral("_pushDataForEntityName: pushChangesFromRecord syncRecord: ") + describe(syncRecord));
            trace(QStringLiteral("_pushDataForEntityName: pushChangesFromRecord withIdentifier: ") + deviceID);
            try {
                _syncSession->pushChangesFromRecord(syncRecord, deviceID);
            } catch (const ISyncException &exception) {
                // A value the truth has no stored form for fails this record
                // alone: it is logged with its ID and the truth's copy is
                // not sent back over it; the sync and its clean-up go on.
                if (!exception.userInfo().value(ISyncInvalidRecordUnstorableKey).toBool())
                    throw;
                // Other exceptions were rethrown above: they pass through runOnWorker and cancel
                // the whole session.
                logException(exception);
                _syncSession->clientLostRecord(deviceID, false);
            }
        }
    }
}

void CvPalmSync::_mingleData(const QStringList &entityNames)
{
    progressValue = 0.5f;
    setStatus(QStringLiteral("Mingling data"));
    // Unlike the beginning of the session, this wait has no practical limit. _pullData reads the
    // answer from _readyToPull after the worker has ended.
    _readyToPull = _syncSession->prepareToPullChanges(entityNames, distantFuture());
}

// Runs on a worker of its own. Additions and deletions are applied as they fill batches, changed
// parents at the very end.
void CvPalmSync::_pullData()
{
    trace(QStringLiteral("_pullData: Begin"));
    _shouldReprocessRelationshipRecords = false;
    QStringList pullList;
    for (const QString &entity : std::as_const(_entityNames)) {
        if (_syncSession->shouldPullChanges(entity))
            pullList << entity;
    }
    if (!pullList.isEmpty()) {
        // Cleared first, so that a true left by an earlier sync cannot pass for a successful
        // mingle.
        _readyToPull = false;
        // This worker is started from within the pull worker, so it needs a separate flag: sharing
        // _pullThreadRunning would end the outer wait as soon as mingling is done.
        runOnWorker(_mingleThreadRunning, [this, &pullList] { _mingleData(pullList); });
        progressValue = 0.5f;
        setStatus(QStringLiteral("Pulling changes from desktop"));
        if (!_readyToPull)
            throw ISyncException(kCvSyncClientErrorName, QStringLiteral("Mingling failed."));
        trace(QStringLiteral("_pullData: Pulling changes for entities ") + describe(pullList));

        // Mingling has changed the truth, so the snapshot taken before the push is out of date.
        _snapshot = _syncSession->snapshotOfRecordsInTruth();
        _updateSyncVariables();
        progressValue = 0.5f;
        // The pull owns the second half of the bar, divided by all entities and not just the
        // pulled ones: with four entities each step is 0.125. A non-empty pull list means that
        // there is at least one entity.
        const float step = (50.0f / float(_entityNames.size())) / 100.0f;
        for (const QString &entity : std::as_const(pullList)) {
            setPercentDone(progressValue);
            progressValue = progressValue + step;
            trace(QStringLiteral("_pullData: currentPullEntityName is ") + entity);
            const bool parent = _isParentEntityName(entity);
            // The handheld is emptied before the replacing records arrive, and the read-only
            // bookkeeping about the old records goes with them. Child entities must not do this:
            // it would wipe parents that were just added.
            if (_syncSession->shouldReplaceAllRecordsOnClient(entity) && parent) {
                _deleteAllDeviceRecords();
                _deleteAllCategories();
                _readOnlyRecordsFromResync.clear();
                _readOnlyCalendarRecordsAlreadyAddedAndRefused.clear();
            }
            ISyncChangeEnumerator changes = _syncSession->changeEnumerator({entity});
            while (const std::optional<ISyncChange> change = changes.next())
                processPulledChange(entity, *change);
            // processPulledChange writes full batches itself; this writes the remainder, which is
            // smaller than kParentBatchSize.
            if (parent) {
                if (!_deletedParentRecords.isEmpty()) {
                    trace(QStringLiteral("_pullData: Deleting records"));
                    _deleteParentRecords(_deletedParentRecords);
                    _deletedParentRecords.clear();
                }
                if (!_addedParentRecords.isEmpty()) {
                    trace(QStringLiteral("_pullData: Adding records"));
                    _addParentRecords(_addedParentRecords);
                    _addedParentRecords.clear();
                }
            }
        }
        if (_shouldReprocessRelationshipRecords) {
            trace(QStringLiteral("_pullData: Reprocessing relationship records"));
            _reprocessRelationshipRecords();
        }
    }
    // Left until all entities are through, so a parent with changes in several children is updated
    // once, with all of them in place.
    if (!_changedParentRecords.isEmpty()) {
        trace(QStringLiteral("_pullData: Updating records"));
        _updateParentRecords(_changedParentRecords);
        _changedParentRecords.clear();
        _changedParentRecordSet.clear();
    }
    trace(QStringLiteral("_pullData: End"));
    // The last statement on purpose: an exception anywhere above leaves _syncOK false and the
    // session uncommitted.
    _syncOK = true;
}

// Used for added and deleted children. Parents listed in _addedParentRecordIDs are left out, as is
// an empty identifier.
void CvPalmSync::addChangedParent(const QString &identifier)
{
    if (!identifier.isEmpty() && !_addedParentRecordIDs.contains(identifier))
        noteChangedParent(identifier);
}

// The list keeps the order of arrival and the set finds duplicates: P1, P2, P1 gives P1, P2. Both
// must be cleared together, or a parent left in the set would never be queued again.
void CvPalmSync::noteChangedParent(const QString &identifier)
{
    if (!_changedParentRecordSet.contains(identifier)) {
        _changedParentRecordSet.insert(identifier);
        _changedParentRecords << identifier;
    }
}

// Sorts one change into the additions, deletions or changed parents. Additions and modifications
// are not answered to the engine here, deletions are.
void CvPalmSync::processPulledChange(const QString &entityName, const ISyncChange &change)
{
    if (_useDebugLog)
        trace(QStringLiteral("_pullData: Process change ") + describe(change));
    const bool parent = _isParentEntityName(entityName);
    const QString &identifier = change.recordIdentifier;
    // A change may come without a record, which then counts as naming no parent.
    const QStringList parentReferences =
        change.record ? change.record->value(_parentIdentifierKey).toStringList() : QStringList();
    const QString namedParent = parentReferences.isEmpty() ? QString() : parentReferences.first();

    // The parent is found in this order: a parent or container entity stands for itself, then the
    // record's own reference is used, then the parent is worked out from a child identifier of the
    // suite's own form. Otherwise it stays empty, and no filter applies.
    QString parentIdentifier;
    if (parent || _containerEntityNames.contains(entityName))
        parentIdentifier = identifier;
    else if (!namedParent.isEmpty())
        parentIdentifier = namedParent;
    else if (_isKestrixIdentifier(identifier))
        parentIdentifier = _parentIdentifierFromChildIdentifier(identifier);

    if (!parentIdentifier.isEmpty() && change.type != ISyncChangeTypeDelete &&
        _syncRecordFailsFiltering(parentIdentifier, change.record.value_or(QVariantMap()), entityName)) {
        // Left unanswered: the engine offers it again at the next session.
        if (!_ignoredParentRecords.contains(parentIdentifier)) {
            _ignoredParentRecords << parentIdentifier;
            trace(QStringLiteral("_pullData: Ignoring change ") + describe(change));
        }
        return;
    }

    trace(QStringLiteral("_pullData: Processing change for parent identifier ") + parentIdentifier);
    switch (change.type) {
    case ISyncChangeTypeAdd:
        if (parent) {
            trace(QStringLiteral("_pullData: Processing ISyncChangeTypeAdd for parent entity %1 record identifier %2")
                      .arg(entityName, identifier));
            // Once the entity is full, further additions are neither queued nor answered here.
            if (_entitiesReachingRecordLimit.contains(entityName))
                break;
            _addedParentRecords << ParentAddition{entityName, change};
            // Writing at kParentBatchSize keeps the queue short in a large pull.
            if (_addedParentRecords.size() >= kParentBatchSize) {
                _addParentRecords(_addedParentRecords);
                _addedParentRecords.clear();
            }
        } else {
            addChangedParent(namedParent);
        }
        break;
    case ISyncChangeTypeModify:
        if (parent) {
            trace(QStringLiteral("_pullData: Processing ISyncChangeTypeModify for parent entity %1 record identifier %2")
                      .arg(entityName, identifier));
            noteChangedParent(identifier);
        } else {
            trace(QStringLiteral("_pullData: Processing ISyncChangeTypeModify for child entity %1 record identifier %2")
                      .arg(entityName, identifier));
            // Calls noteChangedParent directly, so unlike an added or deleted child, a modified
            // one queues its parent even if that was added in this sync.
            if (!namedParent.isEmpty())
                noteChangedParent(namedParent);
        }
        break;
    case ISyncChangeTypeDelete:
        if (parent) {
            trace(QStringLiteral("_pullData: Processing ISyncChangeTypeDelete for parent entity %1 record identifier %2")
                      .arg(entityName, identifier));
            _deletedParentRecords << ParentDeletion{entityName, identifier};
            // The record ID may go to a desktop addition of this very sync.
            _deviceToSyncRecordIdentifierMappingsDictionary.remove(identifier);
            const uint32_t recordID = _objIDFromDeviceID(identifier);
            // The record is looked for among the values, not the keys. Erasing invalidates the
            // iterator, so the loop must stop there, and one entry at most is removed.
            for (auto it = _readOnlyRecordsFromResync.begin(); it != _readOnlyRecordsFromResync.end(); ++it) {
                if (it.value().toUInt() == recordID) {
                    _readOnlyRecordsFromResync.erase(it);
                    break;
                }
            }
            _readOnlyCalendarRecordsAlreadyAddedAndRefused.removeAll(identifier);
            if (_deletedParentRecords.size() >= kParentBatchSize) {
                _deleteParentRecords(_deletedParentRecords);
                _deletedParentRecords.clear();
            }
        } else {
            trace(QStringLiteral("_pullData: Processing ISyncChangeTypeDelete for child entity %1 record identifier %2")
                      .arg(entityName, identifier));
            // Uses the worked-out parent, because a deletion may carry no record that names it.
            addChangedParent(parentIdentifier);
        }
        // A deletion is answered at once: the handheld's side of it follows
        // in the batches, and nothing about it can be refused.
        _syncSession->clientAcceptedChanges(identifier, std::nullopt, identifier + QStringLiteral("_deleted"));
        break;
    default:
        break;
    }
}
