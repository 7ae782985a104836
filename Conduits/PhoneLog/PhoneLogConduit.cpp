/*
 * Runs one sync of a handheld phone log with the sync engine. openConduitWithProgress checks the
 * sync type and host version, registers with the handheld and calls doSync, which opens the
 * database, starts a session, pushes the records, mingles and pulls deletions back. Handheld reads
 * stay on the calling thread, while the engine's long phases go through runOnWorkerThread one at a
 * time. The phases share _syncSession, _syncOK and _readyToPull: a failed push, mingle or pull
 * ends in a cancelled session, and only a committed one lets the handheld purge deleted records
 * and reset its flags.
 */
#include "PhoneLogConduit.h"

#include "Clock.h"
#include "ISyncClient.h"
#include "ISyncException.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "KxEncodingUtilities.h"
#include "KxProgress.h"
#include "KxWorkspace.h"
#include "LogManager.h"
#include "PropertyList.h"
#include "SyncManager.h"
#include "Timing.h"
#include "UserManager.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFileInfo>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSyncErrNone = 0;

// The presence of this key marks a deleted record; its value is not looked at.
constexpr QLatin1String kDeletedKey("deleted");
constexpr QLatin1String kRecordIDKey("recordID");

// The integer a version string starts with, as a scanner reads it: leading
// white space skipped, an optional sign, then digits.
std::optional<int> leadingInteger(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed.at(end) == QLatin1Char('+') || trimmed.at(end) == QLatin1Char('-')))
        ++end;
    const qsizetype digits = end;
    // Stopping after nine digits keeps the number within an int, since 999999999 still fits. The
    // text "10.4.11" gives 10, while "v6" or a lone sign gives no value.
    while (end < trimmed.size() && trimmed.at(end).isDigit() && end - digits < 9)
        ++end;
    if (end == digits)
        return std::nullopt;
    return trimmed.left(end).toInt();
}

} // namespace

PhoneLogConduit::PhoneLogConduit(PhoneLogConduitTraits traits)
    : mSyncMgr(SyncManager::manager())
    , mLogMgr(LogManager::manager())
    , mUserMgr(UserManager::defaultManager())
    , mTraits(std::move(traits))
{
    setFlags(kWantsProgressObject);
}

PhoneLogConduit::~PhoneLogConduit()
{
    // The QPointer turns null when the dialog has already been destroyed elsewhere, for example by
    // its parent, and deleting null does nothing.
    delete configureWindow;
}

void PhoneLogConduit::setConduitBundle(const Kx::Bundle &bundle)
{
    mConduitBundle = bundle;
}

QString PhoneLogConduit::localized(const char *text) const
{
    const QString key = QString::fromUtf8(text);
    const auto bundle = mConduitBundle ? mConduitBundle : classBundle();
    return bundle ? bundle->localizedString(key, key) : key;
}

void PhoneLogConduit::logWarning(const QString &text) const
{
    mLogMgr->addEntryToCurrentUser(text, kActivityWarning, false);
}

QVariantMap PhoneLogConduit::getConduitInformation()
{
    const auto bundle = mConduitBundle ? mConduitBundle : classBundle();
    if (!bundle)
        return {};
    const auto info =
        Kx::readPropertyListFile(bundle->pathForResource(QStringLiteral("ConduitInfo"), QStringLiteral("plist")));
    return info ? info->toMap() : QVariantMap();
}

QString PhoneLogConduit::getConduitName()
{
    return getConduitInformation().value(QStringLiteral("Conduit Name")).toString();
}

std::optional<uint16_t> PhoneLogConduit::storedAction() const
{
    uint16_t action = 0;
    if (mUserMgr->getUserTempSyncPreferences(0, mTraits.creator, &action) != 0)
        return std::nullopt;
    return action;
}

QString PhoneLogConduit::getActionString(CSyncPreference *, const QString &)
{
    const std::optional<uint16_t> action = storedAction();
    // A preference that can't be read counts as Synchronize, just like a stored 0. A stored 3
    // (kActionDoNothing) gives the empty string.
    return action && *action != 0 ? QString() : localized("Synchronize");
}

void PhoneLogConduit::reportProgress(float fraction) const
{
    if (mProgress)
        mProgress->setPercentDone(fraction);
}

void PhoneLogConduit::reportProgress(float fraction, const char *text) const
{
    if (mProgress)
        mProgress->setPercentDone(fraction, localized(text));
}

int32_t PhoneLogConduit::openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties)
{
    mProgress = progress;
    // Without properties the type is 0, which is neither slow nor do-nothing, so a normal sync
    // follows.
    const uint8_t syncType = syncProperties ? syncProperties->m_SyncType : 0;
    mDeviceNeedsSlowSync = syncType == kSyncTypeSlow;
    if (syncType == kSyncTypeDoNothing)
        return 0;

    const QString hostVersion =
        Kx::Bundle::mainBundle().infoValue(QStringLiteral("CFBundleShortVersionString")).toString();
    const std::optional<int> major = leadingInteger(hostVersion);
    // The host must have major version 6 or higher: "5.9" reads as 5 and stops here, "6.0" goes
    // on. A version without a leading number stops too. The user gets a warning, but the host sees
    // 0, not an error.
    if (!major || *major <= 5) {
        logWarning(localized(mTraits.versionMessage.toUtf8().constData()));
        return 0;
    }

    uint32_t conduitID = 0;
    if (const uint32_t error = mSyncMgr->registerConduit(&conduitID))
        return int32_t(error);
    KxEncodingUtilities::sharedUtilities()->setupEncoding();
    const int32_t result = doSync();
    (void)mSyncMgr->unRegisterConduit(conduitID);
    mProgress = nullptr;
    return result;
}

// A failed count also gives 0, so callers see the same as for an empty database.
uint16_t PhoneLogConduit::handheldRecordCount() const
{
    uint16_t count = 0;
    if (!mSyncMgr || mSyncMgr->getDBRecordCount(mDbHandle, &count) != kSyncErrNone)
        return 0;
    return count;
}

// Each handheld user gets a client of their own in the engine: with ID 7 the base is followed by
// _7. If the name or the ID can't be found, the suffix is _0.
QString PhoneLogConduit::makeClientIdentifier(const QString &base) const
{
    QString name;
    uint32_t userID = 0;
    if (mUserMgr->getUserNameByID(0, &name) != 0 || mUserMgr->getIDFromName(name, &userID) != 0)
        userID = 0;
    return base + QLatin1Char('_') + QString::number(userID);
}

// The entity name plays no part in the result, so a push and a later deletion of one handheld
// record name the same identifier. A null ID becomes an empty string that is not null.
QString PhoneLogConduit::makeIdentifierForEntity(const QString &, const QString &deviceID)
{
    return deviceID.isNull() ? QString(QLatin1String("")) : deviceID;
}

QString PhoneLogConduit::schemaBundlePath() const
{
    const QString type = QStringLiteral("syncschema");
    const QString viewer = KxWorkspace::pathForApplicationWithIdentifier(mTraits.viewerIdentifier);
    if (!viewer.isEmpty()) {
        if (const auto bundle = Kx::Bundle::open(viewer)) {
            const QString path = bundle->pathForResource(mTraits.schemaName, type);
            if (!path.isEmpty())
                return path;
        }
    }
    const auto own = mConduitBundle ? mConduitBundle : classBundle();
    return own ? own->pathForResource(mTraits.schemaName, type) : QString();
}

// Needs _clientIdentifier and _descriptionFilePath, which doSync fills in beforehand. When the
// engine is off or no schema is found it returns with _syncClient still null, and doSync turns
// that into an exception. A client the engine already knows is reused; only an unknown one is
// registered.
void PhoneLogConduit::registerClient()
{
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager || !manager->isEnabled()) {
        logWarning(localized("The synchronization engine is not enabled. Launch iSync and choose Preferences from the "
                             "iSync menu. Make sure \"Enable syncing on this computer\" is turned on."));
        return;
    }
    const QString schema = schemaBundlePath();
    if (schema.isEmpty())
        return;
    try {
        manager->registerSchema(schema);
    } catch (const ISyncException &exception) {
        // A schema the engine already holds in another form is still usable.
        LogManager::logMessage(QStringLiteral("%1: schema %2 not registered: %3")
                                   .arg(mTraits.bundleIdentifier, schema, exception.reason()));
    }
    _syncClient = manager->clientWithIdentifier(_clientIdentifier);
    if (!_syncClient)
        _syncClient = manager->registerClient(_clientIdentifier, _descriptionFilePath);
}

void PhoneLogConduit::unregisterClient()
{
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return;
    if (ISyncClient *client = manager->clientWithIdentifier(_clientIdentifier))
        manager->unregisterClient(client);
}

void PhoneLogConduit::handleException(const ISyncException &exception) const
{
    mLogMgr->addLogEntryToCurrentUser(kActivityWarning, false, QStringLiteral("%@ %@"), exception.name(),
                                      exception.reason());
    const QVariantMap &info = exception.userInfo();
    for (const QLatin1String key :
         {ISyncInvalidRecordIdentifiersKey, ISyncInvalidRecordReasonsKey, ISyncInvalidRecordsKey}) {
        if (info.contains(key))
            mLogMgr->addLogEntryToCurrentUser(kActivityWarning, false, QString(key) + QStringLiteral(": %@"),
                                              info.value(key));
    }
}

void PhoneLogConduit::handleException(const std::exception &exception) const
{
    mLogMgr->addLogEntryToCurrentUser(kActivityWarning, false, QStringLiteral("%@ %@"),
                                      QStringLiteral("std::exception"), QString::fromLocal8Bit(exception.what()));
}

void PhoneLogConduit::runOnWorkerThread(const std::function<void()> &body)
{
    // Set before the thread starts: if the worker set it, the loop below could still read false,
    // end at once and leave the link without its keep-alive.
    setThreadRunning(true);
    // The body can be captured by reference because this function joins the worker before it
    // returns. No exception may leave the thread function, since that would end the whole process,
    // so each one is caught here and reaches doSync as a cleared _syncOK.
    std::thread worker([this, &body] {
        try {
            body();
        } catch (const ISyncException &exception) {
            handleException(exception);
            _syncOK = false;
        } catch (const std::exception &exception) {
            handleException(exception);
            _syncOK = false;
        } catch (...) {
            _syncOK = false;
        }
        setThreadRunning(false);
    });
    // The worker uses this object and the session: it is joined whatever
    // the keep-alive does, and a failed link is reported only afterwards.
    std::exception_ptr linkFailure;
    while (threadRunning()) {
        if (!linkFailure) {
            try {
                (void)mSyncMgr->yieldCycles(kYieldCycles);
            } catch (...) {
                linkFailure = std::current_exception();
            }
        }
        // The flag is read once per interval, so a phase can return up to about 100 ms after its
        // worker is done. After a link failure the loop only waits.
        Kx::Timing::sleep(kPollInterval);
    }
    worker.join();
    setThreadRunning(false);
    if (linkFailure)
        std::rethrow_exception(linkFailure);
}

// Runs on a worker thread and reports failure by leaving _syncSession null, which doSync checks
// after the join. The engine gets 300 seconds, passed as 300000 milliseconds, to begin the
// session. If none begins, the client is unregistered so that the next sync starts with a new
// registration prompt, as the warning says.
void PhoneLogConduit::initializeSession()
{
    ISyncManager *manager = ISyncManager::sharedManager();
    _syncSession = _syncClient ? ISyncSession::begin(*_syncClient, _entityNames,
                                                     deadlineAfter(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         kSessionDeadline)))
                               : nullptr;
    if (_syncSession)
        return;
    unregisterClient();
    logWarning(localized("There was an error starting a synchronization session. This conduit has been "
                         "unregistered, and the next time you synchronize you will be prompted to synchronize. If "
                         "that does not happen, try restarting and synchronize again."));
    if (!manager || !manager->isEnabled())
        logWarning(localized("Synchronization is currently disabled."));
}

// Reads either every record by index or just the modified ones, until the first result that isn't
// 0. That ends the loop both at the end of the database and on a read error, and the records read
// so far are returned.
QList<QVariantMap> PhoneLogConduit::copyAllRecordsFromDevice(bool all)
{
    QList<QVariantMap> records;
    const uint16_t count = handheldRecordCount();
    std::vector<uint8_t> buffer(mTraits.recordBufferSize);
    // The counter is wider than the 16-bit record index: a 16-bit counter would wrap from 0xFFFF
    // to 0 and never fail the loop test.
    for (uint32_t index = 0; index <= 0xFFFF; ++index) {
        CRawRecordInfo info{};
        info.m_FileHandle = mDbHandle;
        info.m_RecIndex = uint16_t(index);
        info.m_pBytes = buffer.data();
        info.m_TotalBytes = mTraits.recordBufferSize;
        const uint32_t result = all ? mSyncMgr->readRecordByIndex(&info) : mSyncMgr->readNextModifiedRec(&info);
        if (result != kSyncErrNone)
            break;
        if (all && count > 0) {
            // Reading takes the first half of the progress bar: record 50 of 200 gives 0.125. A
            // modified-only read reports nothing, because the total counts all records and not the
            // modified ones.
            progressValue = std::min(0.5f, 0.5f * float(index + 1) / float(count));
            reportProgress(progressValue);
        }
        // The record can be larger than the buffer, so the view ends at whichever is smaller. It
        // points into a buffer that the next read overwrites: dictionariesFromRecord has to copy
        // what it keeps.
        const uint32_t size = std::min<uint32_t>(mTraits.recordBufferSize, info.m_RecSize);
        const QByteArrayView bytes(reinterpret_cast<const char *>(buffer.data()), qsizetype(size));
        records += dictionariesFromRecord(bytes, info.m_CatId, info.m_RecId, (info.m_Attribs & kRecordDeleted) != 0);
    }
    return records;
}

void PhoneLogConduit::pushDataForEntityName(const QString &entityName, const QList<QVariantMap> &recordArray)
{
    (void)mSyncMgr->yieldCycles(kYieldCycles);
    runOnWorkerThread([&] { processRecordArray(entityName, recordArray); });
}

void PhoneLogConduit::processRecordArray(const QString &entityName, const QList<QVariantMap> &recordArray)
{
    const qsizetype total = recordArray.size();
    qsizetype position = 0;
    for (const QVariantMap &dictionary : recordArray) {
        ++position;
        // Pushing takes the second half of the bar: the first of four records gives 0.625. Deleted
        // records count as well, and an empty list never gets to the division.
        progressValue = std::min(1.0f, 0.5f + 0.5f * float(position) / float(total));
        reportProgress(progressValue);
        // A deleted record's dictionary holds no call or message; pushed as
        // a change it would empty the record of that identifier.
        if (dictionary.contains(kDeletedKey))
            continue;
        const QString identifier = makeIdentifierForEntity(entityName, dictionary.value(kRecordIDKey).toString());
        QVariantMap record;
        // A key the dictionary lacks is left out of the pushed record instead of being sent with
        // an empty value.
        for (const QString &key : mTraits.pushedKeys) {
            const auto value = dictionary.constFind(key);
            if (value != dictionary.constEnd())
                record.insert(key, *value);
        }
        record.insert(ISyncRecordEntityNameKey, entityName);
        _syncSession->pushChangesFromRecord(record, identifier);
    }
    pushDeletedRecords(entityName, recordArray);
}

// Runs after all changes have been pushed. An entry marked as deleted but without a record ID is
// skipped, since the engine could not tell which record is meant.
void PhoneLogConduit::pushDeletedRecords(const QString &entityName, const QList<QVariantMap> &recordArray)
{
    for (const QVariantMap &dictionary : recordArray) {
        if (dictionary.contains(kDeletedKey) && dictionary.contains(kRecordIDKey))
            _syncSession->deleteRecord(
                makeIdentifierForEntity(entityName, dictionary.value(kRecordIDKey).toString()));
    }
}

void PhoneLogConduit::mingleData(const QStringList &entityNames)
{
    progressValue = 1.0f;
    _readyToPull = false;
    reportProgress(progressValue, "Mingling data");
    // The flag was cleared above, so it stays false if this call throws. doSync then stops with
    // "Mingling failed." and never starts the pull.
    _readyToPull = _syncSession->prepareToPullChanges(entityNames, distantFuture());
}

// The handheld accepts nothing but deletions: additions and modifications are refused one by one,
// so that the engine doesn't take them as applied. Runs on a worker thread, and so do the two
// hooks it calls. didPullDeletions is called even when the number is 0, but not after an
// exception.
void PhoneLogConduit::pullData(const QStringList &entityNames)
{
    int deletions = 0;
    for (const QString &entity : entityNames) {
        ISyncChangeEnumerator changes = _syncSession->changeEnumerator({entity});
        while (const std::optional<ISyncChange> change = changes.next()) {
            if (change->type == ISyncChangeTypeDelete) {
                ++deletions;
                handlePulledDeletion(*change);
            } else {
                _syncSession->clientRefusedChanges(change->recordIdentifier);
            }
        }
    }
    didPullDeletions(deletions);
}

void PhoneLogConduit::didPullDeletions(int)
{
}

int32_t PhoneLogConduit::doSync()
{
    mDbHandle = 0;
    const uint32_t opened = mSyncMgr->openDB(mTraits.databaseName.constData(), &mDbHandle, kOpenModeReadWriteSecret);
    if (opened == kDatabaseNotFound) {
        // The call history makes its database; a handheld without the
        // messages database has nothing to sync: a message, no failure.
        databaseNotFound();
        if (mDbHandle == 0)
            return 0;
    }
    // Handle 0 means no open database. If opening reported success but gave no handle, the caller
    // gets 0x4003 instead of a misleading 0.
    if (mDbHandle == 0)
        return opened != kSyncErrNone ? int32_t(opened) : int32_t(kDatabaseNotFound);

    progressValue = 0;
    _syncOK = false;
    _readyToPull = false;
    _clientIdentifier = makeClientIdentifier(mTraits.clientIdentifierBase);
    const auto bundle = mConduitBundle ? mConduitBundle : classBundle();
    _descriptionFilePath =
        bundle ? bundle->pathForResource(QStringLiteral("SyncClientDescription"), QStringLiteral("plist")) : QString();
    _entityNames = QStringList{mTraits.entityName};

    QString deviceName;
    if (mUserMgr->getUserNameByID(0, &deviceName) == 0)
        mRecordContext.deviceName = deviceName;
    else
        mRecordContext.deviceName.reset();
    KxEncodingUtilities *encoding = KxEncodingUtilities::sharedUtilities();
    mRecordContext.fromDeviceEncoding = [encoding](QByteArrayView bytes) {
        return encoding->convertFromDeviceEncoding(bytes.toByteArray());
    };
    mRecordContext.timeZone = Kx::localTimeZone();

    try {
        // The client is kept between syncs of this object, so registration is needed only while
        // there is none.
        if (!_syncClient) {
            reportProgress(progressValue, "Registering client");
            registerClient();
            if (!_syncClient)
                throw ISyncException(QStringLiteral("SyncClient error."), QStringLiteral("Can't register sync client."));
        }
        reportProgress(progressValue, "Initializing session");
        runOnWorkerThread([this] { initializeSession(); });
        if (!_syncSession)
            throw ISyncException(QStringLiteral("SyncClient error."), QStringLiteral("Can't initialize sync session."));
        // The session has begun; from here any failure clears this for good.
        _syncOK = true;

        reportProgress(progressValue, "Pushing changes from device");
        for (const QString &entity : _entityNames) {
            QList<QVariantMap> records;
            if (handheldRecordCount() > 0) {
                // All records go when the engine asks for them or the handheld needs a slow sync.
                // The reset is announced before the push, so that the engine takes what follows as
                // the full set. An empty database announces the reset too, but has nothing to
                // push.
                const bool all = _syncSession->shouldPushAllRecords(entity) || mDeviceNeedsSlowSync;
                if (all)
                    _syncSession->clientDidResetEntityNames(_entityNames);
                records = copyAllRecordsFromDevice(all);
                // An exception during the push is caught on the worker, so the code goes on to
                // mingle. The cleared _syncOK is what makes the session end cancelled below.
                pushDataForEntityName(entity, records);
            } else {
                _syncSession->clientDidResetEntityNames(_entityNames);
            }
        }

        const QStringList entities = _entityNames;
        runOnWorkerThread([this, entities] { mingleData(entities); });
        if (!_readyToPull)
            throw ISyncException(QStringLiteral("SyncClient error."), QStringLiteral("Mingling failed."));
        runOnWorkerThread([this, entities] { pullData(entities); });
        reportProgress(1.0f);
    } catch (const ISyncException &exception) {
        handleException(exception);
        _syncOK = false;
    } catch (const std::exception &exception) {
        handleException(exception);
        _syncOK = false;
    }

    // The handheld forgets its changes only once the engine has taken them:
    // after a failed or cancelled session they must be pushed again.
    bool committed = false;
    // The session is ended on both paths, by finishing or by cancelling. The committed flag is set
    // last, so an exception from either call before it leaves it false, and the session is
    // cancelled instead.
    if (_syncSession) {
        try {
            if (_syncOK) {
                _syncSession->clientCommittedAcceptedChanges();
                _syncSession->finishSyncing();
                committed = true;
            } else {
                _syncSession->cancelSyncing();
            }
        } catch (const ISyncException &exception) {
            handleException(exception);
            _syncSession->cancelSyncing();
        }
        _syncSession.reset();
    }

    // Filled anew by the next doSync, which may run for another handheld user.
    _entityNames.clear();
    _descriptionFilePath.clear();
    _clientIdentifier.clear();

    if (committed) {
        (void)mSyncMgr->purgeDeletedRecs(mDbHandle);
        (void)mSyncMgr->resetSyncFlags(mDbHandle);
    }
    // Closed after failed sessions too. The result counts only after a commit: then an error from
    // closing is passed on, otherwise the answer is -1 whatever closing gave.
    const uint32_t closed = mSyncMgr->closeDB(mDbHandle);
    mDbHandle = 0;
    // A session that did not commit is the conduit's failure, not an "OK".
    return committed ? int32_t(closed) : -1;
}
