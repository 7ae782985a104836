/*
 * Runs a sync session between a device, a local store and Sync Services, with the settings,
 * logging and status helpers around it. runSyncSession() drives the rest: it settles client and
 * store, picks a sync mode, reads the device into the store, pushes from the store, pulls desktop
 * changes and updates the device. The mode in mSyncMode comes from openDataStore() and the stored
 * SyncClientInfo status, and startSyncSession() reports it to the session. Steps mostly signal
 * failure by returning false, which runSyncSession() turns into an exception, so success and
 * failure share one cleanup. setDataStore() has to come first.
 */
#include "SyncServicesConduit.h"

#include "AtomicFile.h"
#include "Clock.h"
#include "Format.h"
#include "ISyncClient.h"
#include "ISyncException.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "KxDataStoreTransaction.h"
#include "KxProgress.h"
#include "LogManager.h"
#include "PropertyList.h"
#include "SyncFunctions.h"
#include "SyncManager.h"
#include "Timing.h"
#include "UserManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace {

constexpr int32_t kActivityWarning = 22;

const QString kConduitSettingsFolder = QStringLiteral("Conduit Settings");
const QString kClientRecordId = QStringLiteral("client_record_id");

// The last status update of any conduit object of the process; kNoUpdate
// until the first.
constexpr quint64 kNoUpdate = ~quint64(0);
// Ticks are 32 bits wide and this value is 64, so no real tick count can equal kNoUpdate.
std::atomic<quint64> gLastStatusTick{kNoUpdate};

// Gives the part after the last dot, for use in messages: "a.b.Note" becomes "Note". A name
// without a dot comes back whole.
QString lastComponent(const QString &entityName)
{
    return entityName.section(QLatin1Char('.'), -1);
}

// The session ended without a message of its own (a failed session start).
struct SilentFailure {
};

} // namespace

// mWhat is built from the members because the parameters have already been moved from. Members are
// initialised in the order of their declaration, so mName and mReason must stay declared before
// mWhat.
SyncServicesConduitException::SyncServicesConduitException(QString name, QString reason)
    : mName(std::move(name)), mReason(std::move(reason)), mWhat((mName + QStringLiteral(": ") + mReason).toUtf8())
{
}

SyncServicesConduit::SyncServicesConduit()
    : mSyncMgr(SyncManager::manager()), mLogMgr(LogManager::manager()), mUserMgr(UserManager::defaultManager())
{
    setFlags(kWantsProgressObject);
}

SyncServicesConduit::~SyncServicesConduit() = default;

// Picks the bundle that serves translations and the ConduitInfo list. The class's own bundle wins
// if no domain is set or its identifier matches; next comes conduitBundle() if that one matches.
// Otherwise the own bundle is used despite the mismatch, and mConduitBundle is empty if there is
// none.
void SyncServicesConduit::findConduitBundle()
{
    const QString domain = conduitDomain();
    const std::optional<Kx::Bundle> own = classBundle();
    if (own && (domain.isEmpty() || own->identifier() == domain))
        mConduitBundle = own;
    else if (const std::optional<Kx::Bundle> any = conduitBundle(); any && any->identifier() == domain)
        mConduitBundle = any;
    else
        mConduitBundle = own;
}

// The English text is both the lookup key and the fallback, so changing a message here also
// detaches it from its translations.
QString SyncServicesConduit::localized(const QString &text) const
{
    return mConduitBundle ? mConduitBundle->localizedString(text, text) : text;
}

void SyncServicesConduit::logWarning(const QString &text) const
{
    if (mLogMgr)
        mLogMgr->addEntryToCurrentUser(text, kActivityWarning, false);
}

// Does not return. runSyncSession() relies on this when it uses a pointer right after the null
// check that calls raise(). The const_cast is there because getConduitName() is not const.
void SyncServicesConduit::raise(const QString &reason) const
{
    throw SyncServicesConduitException(const_cast<SyncServicesConduit *>(this)->getConduitName(), reason);
}

// The list is read from disk on each call and not cached. Without a bundle or a readable file the
// map is empty, and getConduitName() then gives an empty name.
QVariantMap SyncServicesConduit::getConduitInformation()
{
    if (!mConduitBundle)
        return {};
    const auto info = Kx::readPropertyListFile(
        mConduitBundle->pathForResource(QStringLiteral("ConduitInfo"), QStringLiteral("plist")));
    return info ? info->toMap() : QVariantMap();
}

QString SyncServicesConduit::getConduitName()
{
    return getConduitInformation().value(QStringLiteral("Conduit Name")).toString();
}

// An empty result means that no user folder could be found; both settings methods test for it
// before they build a path. The settings folder is created on demand, for reading too.
QString SyncServicesConduit::conduitSettingsFolder() const
{
    QString userFolder;
    if (!mUserMgr || mUserMgr->copyUserDirectoryString(0, &userFolder) != 0 || userFolder.isEmpty())
        return {};
    const QString folder = QDir(userFolder).filePath(kConduitSettingsFolder);
    QDir().mkpath(folder);
    return folder;
}

// An empty map stands for no user, no file name, a missing file and an unreadable one alike, so
// the caller cannot tell these from settings that are really empty.
QVariantMap SyncServicesConduit::readSettingsForConduit()
{
    const QString folder = conduitSettingsFolder();
    if (folder.isEmpty() || settingsFilename().isEmpty())
        return {};
    const auto plist = Kx::readPropertyListFile(QDir(folder).filePath(settingsFilename()));
    return plist ? plist->toMap() : QVariantMap();
}

bool SyncServicesConduit::storeSettingsForConduit(const QVariantMap &settings)
{
    const QString folder = conduitSettingsFolder();
    if (folder.isEmpty() || settingsFilename().isEmpty())
        return false;
    const auto bytes = Kx::writePropertyList(settings, Kx::PropertyListFormat::Xml);
    if (!bytes)
        return false;
    // Mode 0600 lets only the owner of the file read and write it.
    const auto written = Kx::writeFileAtomically(QDir(folder).filePath(settingsFilename()), *bytes, 0600);
    if (!written)
        LogManager::logMessage(Kx::format(QStringLiteral("Could not write the conduit settings: %@"), written.message()));
    return bool(written);
}

int32_t SyncServicesConduit::configureConduit(CSyncPreference *, const QString &, QObject *parentWindow)
{
    // The current settings go in and an optional map comes back. No value means there is nothing
    // to store, so the file stays as it is; an empty map is a value and would overwrite it.
    const QVariantMap settings = readSettingsForConduit();
    if (const std::optional<QVariantMap> answer = configureConduitAndReturnSettings(parentWindow, settings))
        storeSettingsForConduit(*answer);
    return 0;
}

std::optional<QVariantMap> SyncServicesConduit::configureConduitAndReturnSettings(QObject *, const QVariantMap &)
{
    return std::nullopt;
}

// Takes ownership, and a store set earlier is destroyed. Without a store openDataStore() returns
// false and the session fails.
void SyncServicesConduit::setDataStore(std::unique_ptr<KxDataStore> store)
{
    mDataStore = std::move(store);
}

// ---- the session ------------------------------------------------------------

bool SyncServicesConduit::runSyncSession()
{
    // Stays false through every throw below, so the cleanup can tell a finished session from one
    // that was left early.
    bool succeeded = false;
    bool silent = false;
    try {
        // A client the manager does not know cannot use the old store: unregisterClient() also
        // deletes the database file, and step 2 then makes a new one.
        ISyncManager *manager = ISyncManager::sharedManager();
        // 1.
        if (!manager || !manager->clientWithIdentifier(mClientIdentifier))
            unregisterClient();
        // 2.
        if (!openDataStore())
            raise(localized(QStringLiteral("Could not open the local database.")));
        // A schema change unregistered the client while opening: register it
        // again now, so the session below has a client to begin with.
        if (!mSyncClient || !mSyncClient->isRegistered()) {
            // The store is closed first because registerClient() may delete its file. That happens
            // if the manager has no registered client; if mSyncClient was merely not set yet, the
            // file stays and is opened again with its contents.
            closeDataStore();
            if (!registerClient() || !openDataStore())
                raise(localized(QStringLiteral("Could not open the local database.")));
        }
        // 3.
        SyncClientInfoPtr info = syncClientInfo();
        if (!info)
            raise(localized(QStringLiteral("Could not open the local database.")));
        // True for a store that openDataStore() has just made, since a new SyncClientInfo starts
        // unregistered. The record must be written here, as later calls of syncClientInfo() read
        // it from the store again.
        if (!info->registered()) {
            info->setClientIdentifier(mClientIdentifier);
            info->setRegistered(true);
            mDataStore->writeRecord(info);
        }
        // 4.
        const int lastStatus = info->lastSyncStatus();
        // Written before any data moves. If the process dies midway, the stored 2 is not
        // StatusCompleted, so the next session does not take the fast path. The line above must
        // read the old status first, because this write replaces it.
        setLastSessionStatus(SyncClientInfo::StatusRunning);
        loadFieldMappings();
        // 5.
        if (lastStatus != SyncClientInfo::StatusNew && mHardReset) {
            // Replaces the option that was chosen. openDataStore() carries the old status through
            // the rebuild after a hard reset, so a store that last completed still shows 5 here
            // and the desktop wins. A store that has not synced shows 1 and keeps its option.
            mSyncOption = MacOverwritesHandheld;
            logWarning(localized(QStringLiteral("Handheld was hard reset. Switching to Mac overwrites handheld mode.")));
        }
        // 6.
        if (mSyncOption == MacOverwritesHandheld) {
            // Device and local store are both emptied, and reset mode then tells Sync Services
            // that this client holds nothing, so that the desktop's records can fill it again.
            showStatus(localized(QStringLiteral("Preparing to overwrite data on the device.")), 0.0f);
            clearDevice();
            KxDataStoreTransaction transaction(*mDataStore);
            mDataStore->deleteAllRecords();
            (void)transaction.commit();
            mSyncMode = ResetMode;
        } else if (mSyncOption == SlowWithoutPush) {
            mSyncMode = SlowMode;
        } else if (lastStatus != SyncClientInfo::StatusCompleted) {
            // Fast mode needs a completed last session. A stored 1 gives reset mode; 2, 3 or 4
            // (running, cancelled, failed) gives slow mode, because the two sides may have drifted
            // apart. After a 5 the branch below picks fast mode, unless the mode is already reset
            // or a slow sync is forced; then the mode stays as it was.
            mSyncMode = lastStatus == SyncClientInfo::StatusNew ? ResetMode : SlowMode;
        } else if (mSyncMode != ResetMode && !mForceSlowSync) {
            mSyncMode = FastMode;
        }
        // 7.
        showStatus(localized(QStringLiteral("Reading records from device.")), 0.0f);
        // Comes before the push phase because the pushes read their records from the local store,
        // not from the device.
        if (!syncDataStoreWithDevice())
            raise(isSyncCancelled()
                      ? localized(QStringLiteral("The sync session was cancelled."))
                      : localized(QStringLiteral("An error occurred while updating the local database from the device.")));
        // 8.
        if (!startSyncSession())
            throw SilentFailure{};
        // 9.
        if (mSyncOption != MacOverwritesHandheld)
            showStatus(localized(QStringLiteral("Sending records to desktop.")), 0.2f);
        prepareToPush();
        setFilters();
        // 10.
        if (mSyncOption != SlowWithoutPush) {
            // Entities are handled one at a time in the order of mSyncEntities, and the first
            // failure ends the session. The session chooses the mode for each, so one entity may
            // push everything while another sends just its changes.
            for (const QString &name : std::as_const(mSyncEntities)) {
                const QString shortName = lastComponent(name);
                bool pushed = false;
                const int mode = pushModeForEntityName(name);
                if (mode == PushAll) {
                    if (mSyncOption != MacOverwritesHandheld)
                        showStatus(Kx::format(localized(QStringLiteral("Sending all %@ records to desktop.")), shortName),
                                   0.4f);
                    pushed = pushAllRecordsForEntityName(name);
                } else if (mode == PushChanges) {
                    showStatus(Kx::format(localized(QStringLiteral("Sending changed %@ records to desktop.")), shortName),
                               0.4f);
                    pushed = pushChangesForEntityName(name);
                } else if (mode == ReplaceAll) {
                    showStatus(Kx::format(localized(QStringLiteral("Deleting all %@ records from device.")), shortName),
                               0.4f);
                    pushed = deleteAllRecordsFromEntityName(name);
                }
                if (!pushed)
                    raise(isSyncCancelled()
                              ? localized(QStringLiteral("The sync session was cancelled."))
                              : localized(QStringLiteral("An error occurred while pushing data to Sync Services.")));
            }
        }
        // 11.
        if (mSyncOption != MacOverwritesHandheld)
            showStatus(localized(QStringLiteral("Comparing device and desktop contents.")), 0.5f);
        // 12. A pull that could not be prepared is a failure, never a skip:
        // skipping would end the session "in sync" with nothing pulled.
        if (!beginPullPhase())
            raise(localized(QStringLiteral("An error occurred while pulling data from Sync Services.")));
        showStatus(localized(QStringLiteral("Reading changes from desktop.")), 0.6f);
        if (!pullSyncServicesChanges())
            raise(isSyncCancelled()
                      ? localized(QStringLiteral("The sync session was cancelled."))
                      : localized(QStringLiteral("An error occurred while pulling data from Sync Services.")));
        // 13.
        if (mSyncChanges.isEmpty()) {
            // Nothing was collected for the device, so it is not written to at all.
            showStatus(localized(QStringLiteral("The device is in sync.")), 1.0f);
        } else {
            showStatus(localized(QStringLiteral("Updating the device.")), 0.8f);
            if (!updateDeviceFromDataStore())
                raise(isSyncCancelled() ? localized(QStringLiteral("The sync session was cancelled."))
                                        : localized(QStringLiteral("An error occurred while updating the device.")));
        }
        // 14.
        succeeded = endSyncSession();
    } catch (const SyncServicesConduitException &exception) {
        logWarning(Kx::format(QStringLiteral("%@"), exception.reason()));
    } catch (const ISyncException &exception) {
        logWarning(Kx::format(QStringLiteral("%@"), exception.reason()));
    } catch (const SilentFailure &) {
        // startSyncSession() has already logged the reason, so nothing is added here. The user
        // still gets the general failure text below.
        silent = true;
    } catch (const std::exception &exception) {
        logWarning(QString::fromUtf8(exception.what()));
    }
    (void)silent;
    // 15.
    quint8 finalStatus = SyncClientInfo::StatusCompleted;
    // Success is tested first: a cancel that arrives after endSyncSession() has succeeded still
    // counts as completed. Each other outcome stores 3 or 4, which keeps the next session off the
    // fast path.
    if (succeeded) {
        showStatus(QString(""), 1.0f);
    } else if (isSyncCancelled()) {
        showStatus(localized(QStringLiteral("The sync session was cancelled.")), 1.0f);
        finalStatus = SyncClientInfo::StatusCancelled;
    } else {
        showStatus(localized(QStringLiteral("An error occurred on the last sync. See \"Sync History\" for details.")),
                   1.0f);
        finalStatus = SyncClientInfo::StatusFailed;
    }
    // 16.
    setLastSessionStatus(finalStatus);
    // Must follow the status write, since setLastSessionStatus() does nothing once the store is
    // closed.
    closeDataStore();
    // If finishSyncing() threw, endSyncSession() left mSyncSession set, so the session can still
    // be cancelled here. After a success it has already been released.
    if (!succeeded)
        failRunningSession();
    mSyncSession.reset();
    return succeeded;
}

// An exception from the cancel is logged and goes no further, because the caller is already
// cleaning up and still has to release the session and return its result.
void SyncServicesConduit::failRunningSession()
{
    if (!mSyncSession)
        return;
    try {
        mSyncSession->cancelSyncing();
    } catch (const ISyncException &exception) {
        logWarning(Kx::format(QStringLiteral("%@"), exception.reason()));
    }
}

// Opens the existing store if it fits, or makes a new one. On return true the store is open and
// holds a SyncClientInfo record or will be given a fresh one by syncClientInfo(). Whenever a new
// store is made, mSyncMode becomes ResetMode.
bool SyncServicesConduit::openDataStore()
{
    if (!mDataStore)
        return false;
    try {
        std::optional<int> statusToKeep;
        if (mDataStore->databaseExists()) {
            // A store that cannot be opened is left as it is for the user to
            // keep: making a new one over it would lose what it holds.
            if (!mDataStore->openDatabase())
                return false;
            // A store that cannot be written is no use for a session, which must record its
            // status; it is closed again and kept on disk.
            if (mDataStore->readOnly()) {
                closeDataStore();
                return false;
            }
            {
                // The two versions lead to different cures. With equal versions the store is
                // reused, or rebuilt for a reset. If just the schema differs, say 2 stored and 3
                // expected, the client is unregistered as well. If the database version differs,
                // the store is rebuilt and the registration stays.
                SyncClientInfoPtr info = syncClientInfo();
                const bool databaseMatches = info && info->databaseVersion() == mPluginDatabaseVersion;
                const bool schemaMatches = info && info->schemaVersion().isValid() &&
                                           info->schemaVersion().toInt() == mPluginSchemaVersion;
                if (databaseMatches && schemaMatches && mSyncMode != ResetMode && !mHardReset)
                    return true;
                if (databaseMatches && schemaMatches) {
                    // A restored handheld must still be told apart from a
                    // new store, or it would be merged instead of overwritten.
                    if (mHardReset)
                        statusToKeep = info->lastSyncStatus();
                    closeDataStore();
                } else if (databaseMatches) {
                    // Also closes the store and deletes its file. It clears mSyncClient too, which
                    // is how runSyncSession() notices that it has to register again.
                    unregisterClient();
                } else {
                    closeDataStore();
                }
            }
        }
        if (!mDataStore->createDatabase())
            return false;
        // The new store is empty, so earlier sync state no longer applies to it. The fresh info
        // record carries the plugin's versions; without them the next opening would find a
        // mismatch and rebuild the store again.
        mSyncMode = ResetMode;
        SyncClientInfoPtr info = SyncClientInfo::syncClientInfo();
        info->setDatabaseVersion(mPluginDatabaseVersion);
        info->setSchemaVersion(mPluginSchemaVersion);
        if (statusToKeep)
            info->setLastSyncStatus(*statusToKeep);
        return mDataStore->writeRecord(info);
    } catch (const std::exception &) {
        return false;
    }
}

// May be called at any time and more than once: without a store, or with one already closed, it
// does nothing.
void SyncServicesConduit::closeDataStore()
{
    if (mDataStore && mDataStore->isDatabaseOpen())
        mDataStore->closeDatabase();
}

// The path is folder, name and ".db": "/data" and "notes" give "/data/notes.db". An empty name
// stops here, or a file called just ".db" would be the target. The store should be closed before
// the call, as this method does not close it.
void SyncServicesConduit::deleteDatabase()
{
    const std::optional<QVariantMap> info = dataStoreInfo();
    if (!info)
        return;
    const QString name = info->value(QStringLiteral("Name")).toString();
    if (name.isEmpty())
        return;
    const QString path = QDir(info->value(QStringLiteral("Path")).toString()).filePath(name + QStringLiteral(".db"));
    QFile::remove(path);
}

bool SyncServicesConduit::registerClient()
{
    try {
        ISyncManager *manager = ISyncManager::sharedManager();
        if (!manager)
            return false;
        mSyncClient = manager->clientWithIdentifier(mClientIdentifier);
        // A client that has to be registered anew starts with a new store, so the old file goes
        // first. A client that is still registered keeps its store, and only its name and image
        // are refreshed.
        if (!mSyncClient || !mSyncClient->isRegistered()) {
            deleteDatabase();
            mSyncClient = manager->registerClient(mClientIdentifier, mDescriptionFilePath);
        }
        if (!mSyncClient)
            return false;
        if (const QString name = displayName(); !name.isEmpty())
            mSyncClient->setDisplayName(name);
        if (const QString path = displayImagePath(); !path.isEmpty())
            mSyncClient->setImagePath(path);
        return mSyncClient->isRegistered();
    } catch (const ISyncException &exception) {
        logWarning(Kx::format(QStringLiteral("%@"), exception.reason()));
        return false;
    }
}

// Works without a sync manager too: the registration is then left alone, but the local store is
// still closed and deleted. Closing must come before deleting.
void SyncServicesConduit::unregisterClient()
{
    if (ISyncManager *manager = ISyncManager::sharedManager()) {
        ISyncClient *client = mSyncClient ? mSyncClient : manager->clientWithIdentifier(mClientIdentifier);
        if (client && client->isRegistered())
            manager->unregisterClient(client);
    }
    mSyncClient = nullptr;
    closeDataStore();
    deleteDatabase();
}

void SyncServicesConduit::unregisterAllPluginClients()
{
    closeDataStore();
    deleteDatabase();
}

bool SyncServicesConduit::startSyncSession()
{
    try {
        // Attempts count from 1, so with a limit of 3 the third empty result throws. Each attempt
        // gets a fresh deadline, and a session that already exists skips the loop. Without a
        // client the attempts run out in the same way. The exception is caught below and becomes
        // false.
        for (int attempt = 1; !mSyncSession; ++attempt) {
            if (mSyncClient)
                mSyncSession = ISyncSession::begin(*mSyncClient, mSyncEntities,
                                                   deadlineAfter(Kx::Timing::scaled(kBeginWait)));
            if (!mSyncSession && attempt >= kBeginAttempts)
                throw ISyncException(QStringLiteral("SyncClient error."),
                                     QStringLiteral("Could not begin a session with Sync Services."));
        }
        // Has to be declared before anything is pushed or pulled, since it decides what the
        // session answers to the shouldPush and shouldPull questions later. Fast mode needs no
        // declaration.
        if (mSyncMode == SlowMode)
            mSyncSession->clientWantsToPushAllRecords(mSyncEntities);
        else if (mSyncMode == ResetMode)
            mSyncSession->clientDidResetEntityNames(mSyncEntities);
        return true;
    } catch (const ISyncException &exception) {
        logWarning(Kx::format(QStringLiteral("%@"), exception.name()));
        logWarning(Kx::format(QStringLiteral("%@"), exception.reason()));
        return false;
    }
}

bool SyncServicesConduit::endSyncSession()
{
    try {
        if (mSyncSession) {
            // The completed status is written after finishSyncing() has returned. If that call
            // throws, the store still says running until runSyncSession() records the failure.
            mSyncSession->finishSyncing();
            mSyncSession.reset();
            setLastSessionStatus(SyncClientInfo::StatusCompleted);
        }
        return true;
    } catch (const ISyncException &exception) {
        logWarning(Kx::format(QStringLiteral("%@"), exception.reason()));
        return false;
    }
}

bool SyncServicesConduit::beginPullPhase()
{
    if (!mSyncSession)
        return false;
    // The session is asked about each entity, and if it wants none pulled that counts as success,
    // without any wait.
    QStringList names;
    for (const QString &name : std::as_const(mSyncEntities))
        if (mSyncSession->shouldPullChanges(name))
            names << name;
    if (names.isEmpty())
        return true;
    // Bounded: a pull that is never accepted must end the session as failed
    // instead of holding the handheld forever.
    for (int attempt = 0; attempt < kPullAttempts; ++attempt) {
        if (prepareToPullChanges(names)) {
            mSyncEntityNamesToPull = names;
            return true;
        }
        // After a cancel further attempts are pointless, so the loop ends early; the result is
        // false, as when the attempts run out.
        if (mSyncSession->isCancelled())
            break;
    }
    return false;
}

bool SyncServicesConduit::prepareToPullChanges(const QStringList &entityNames)
{
    return mSyncSession->prepareToPullChanges(entityNames, deadlineAfter(Kx::Timing::scaled(kPullWait)));
}

// Null means that the store is not open. An open store without a usable record gives a fresh
// object with StatusNew and database version 0, which is not in the store yet. Callers must follow
// a change with writeRecord(), or the next call will not see it.
SyncClientInfoPtr SyncServicesConduit::syncClientInfo()
{
    if (!mDataStore || !mDataStore->isDatabaseOpen()) {
        logWarning(localized(QStringLiteral("Could not get the sync client info because the local database is not open.")));
        return {};
    }
    const std::optional<KxRecordList> records = mDataStore->recordsForEntityName(QStringLiteral("SyncClientInfo"));
    if (records && !records->isEmpty())
        if (auto info = std::dynamic_pointer_cast<SyncClientInfo>(records->first()))
            return info;
    return SyncClientInfo::syncClientInfo();
}

// Gives 0 if the store is not open, but 1 if it is open and has no record yet.
quint8 SyncServicesConduit::lastSessionStatus()
{
    const SyncClientInfoPtr info = syncClientInfo();
    return info ? quint8(info->lastSyncStatus()) : quint8(SyncClientInfo::StatusNone);
}

void SyncServicesConduit::setLastSessionStatus(quint8 status)
{
    // Checked here as well as in syncClientInfo(), which would log a warning; this way a call on a
    // closed store is silent.
    if (!mDataStore || !mDataStore->isDatabaseOpen())
        return;
    const SyncClientInfoPtr info = syncClientInfo();
    if (!info)
        return;
    info->setLastSyncStatus(status);
    mDataStore->writeRecord(info);
}

// The order of the questions sets the priority: replacing everything on the client beats pushing
// all records, and that beats pushing changes. An entity for which the session wants both a full
// push and its changes therefore gets the full push.
int SyncServicesConduit::pushModeForEntityName(const QString &entityName)
{
    if (!mSyncSession)
        return PushNone;
    if (mSyncSession->shouldReplaceAllRecordsOnClient(entityName))
        return ReplaceAll;
    if (mSyncSession->shouldPushAllRecords(entityName))
        return PushAll;
    if (mSyncSession->shouldPushChanges(entityName))
        return PushChanges;
    return PushNone;
}

bool SyncServicesConduit::pushAllRecordsForEntityName(const QString &entityName)
{
    const std::optional<KxRecordList> records = mDataStore->recordsForEntityName(entityName);
    return pushRecords(records.value_or(KxRecordList()));
}

// Deletions go to the session at once, while added and changed records are gathered and pushed
// after the loop, so deletions are sent first. An ISyncException from deleteRecord() is not caught
// here and ends the session, whereas a refused push is just logged by pushRecords().
bool SyncServicesConduit::pushChangesForEntityName(const QString &entityName)
{
    KxRecordList records;
    for (const KxChangeRecordPtr &change : std::as_const(mDeviceChanges)) {
        if (change->entityName() != entityName)
            continue;
        if (change->type() == QLatin1String("delete")) {
            mSyncSession->deleteRecord(change->clientRecordIdentifier());
            continue;
        }
        // The change carries just an identifier, so the contents come from the store. A record
        // that is no longer there is passed over.
        if (KxDatabaseRecordPtr record =
                mDataStore->recordWithAttributeName(kClientRecordId, change->clientRecordIdentifier(), entityName))
            records << record;
    }
    if (!records.isEmpty())
        return pushRecords(records);
    return true;
}

// Returns true even if some records were refused, because each failure is logged and confined to
// its own record. The description is logged as well, to show which record did not go.
bool SyncServicesConduit::pushRecords(const KxRecordList &records)
{
    for (const KxDatabaseRecordPtr &record : records) {
        try {
            // Checked per record, so a record can stay in the local store without being sent to
            // the desktop.
            if (!record->value(QStringLiteral("send_to_sync_services")).toBool())
                continue;
            // The export supplies both halves of the push: the properties under "record" and the
            // client's identifier under "id".
            const QVariantMap exported = mDataStore->syncServicesRecordAndClientIdentifierFromRecord(record);
            mSyncSession->pushChangesFromRecord(exported.value(QStringLiteral("record")).toMap(),
                                                exported.value(QStringLiteral("id")).toString());
        } catch (const ISyncException &exception) {
            logWarning(Kx::format(QStringLiteral("%@"), exception.reason()));
            logWarning(Kx::format(QStringLiteral("%@"), record->description()));
        } catch (const std::exception &exception) {
            // A record the store cannot export is skipped like one the
            // engine refuses: the others still go.
            logWarning(QString::fromUtf8(exception.what()));
            logWarning(Kx::format(QStringLiteral("%@"), record->description()));
        }
    }
    return true;
}

// ---- status -----------------------------------------------------------------

void SyncServicesConduit::showStatus(const QString &text, float percentComplete)
{
    setStatusString(text);
    setPercentComplete(percentComplete);
}

// The text is kept as well as shown, because updateStatus() later puts it in front of its own
// detail text.
void SyncServicesConduit::setStatusString(const QString &text)
{
    mStatusString = text;
    if (mProgress)
        mProgress->setProgressMessage(text);
    SyncYieldCycles(1);
}

// A fraction, not a percentage: runSyncSession() passes values from 0.0 to 1.0, and they go to the
// progress object unscaled.
void SyncServicesConduit::setPercentComplete(float fraction)
{
    mPercentComplete = fraction;
    if (mProgress)
        mProgress->setPercentDone(fraction);
}

// Shows a short-lived detail behind the current status: "Reading records from device." and "12"
// give "Reading records from device. 12". mStatusString is left alone, so the next detail replaces
// this one. A text that comes too soon is dropped, not queued, so nothing important should depend
// on being shown here.
void SyncServicesConduit::updateStatus(const QString &text)
{
    const quint32 now = Kx::tickCount();
    const quint64 last = gLastStatusTick.load();
    // Unsigned 32-bit subtraction stays right when the tick counter wraps: last 0xFFFFFFF0 and now
    // 0x10 give 32 ticks. The limit is shared by all conduit objects in the process.
    if (last != kNoUpdate && quint32(now - quint32(last)) < kStatusThrottleTicks)
        return;
    if (mProgress)
        mProgress->setProgressMessage(mStatusString.isEmpty() ? text
                                                              : Kx::format(QStringLiteral("%@ %@"), mStatusString, text));
    gLastStatusTick.store(now);
}

// Makes the next updateStatus() show its text however recent the last one was.
void SyncServicesConduit::resetStatusThrottle()
{
    gLastStatusTick.store(kNoUpdate);
}

// ---- change lists and utilities --------------------------------------------

bool SyncServicesConduit::addChangeToArray(const KxChangeRecordPtr &change, QList<KxChangeRecordPtr> &list)
{
    if (!change)
        return false;
    // Two changes count as the same if their client record identifiers match; entity and type are
    // not compared. The first one listed stays and the later one is refused with false. Each
    // insertion scans the whole list.
    for (const KxChangeRecordPtr &listed : std::as_const(list))
        if (listed->clientRecordIdentifier() == change->clientRecordIdentifier())
            return false;
    list.append(change);
    return true;
}

bool SyncServicesConduit::addChangesToArray(const QList<KxChangeRecordPtr> &changes, QList<KxChangeRecordPtr> &list)
{
    bool all = true;
    // addChangeToArray() must stay on the left of the &&. The other way round, the first refused
    // change would stop the remaining ones from being added.
    for (const KxChangeRecordPtr &change : changes)
        all = addChangeToArray(change, list) && all;
    return all;
}

QString SyncServicesConduit::syncChangeDescriptionWithType(int type, const QString &entityName) const
{
    // Type 2 with entity "a.b.Note" gives "Modify Note", with the verb translated and the entity
    // name as it is. A type other than 1, 2 or 3 gives an empty string.
    QString word;
    if (type == 1)
        word = localized(QStringLiteral("Add"));
    else if (type == 2)
        word = localized(QStringLiteral("Modify"));
    else if (type == 3)
        word = localized(QStringLiteral("Delete"));
    else
        return QString("");
    return Kx::format(QStringLiteral("%@ %@"), word, lastComponent(entityName));
}

bool SyncServicesConduit::preflightSyncSession()
{
    // Empty preferences count as not configured, and the user finds the reason in the log.
    if (!mPreferencesDictionary.isEmpty())
        return true;
    logWarning(localized(QStringLiteral("The plugin has not been configured yet.")));
    return false;
}

// The source wins where both have a key: {a: 1, b: 2} updated with {b: 3} gives {a: 1, b: 3}. Keys
// that are missing from the source stay, and a nested map is replaced whole, not merged.
void SyncServicesConduit::updateDictionary(QVariantMap &target, const QVariantMap &source)
{
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        target.insert(it.key(), it.value());
}

// Number 42 in table "Note" gives "Note_00000042". The table name keeps equal numbers from
// different tables apart. A null record or an identifier that is not a number counts as 0.
// Changing this format would break the match with identifiers handed out before.
QString SyncServicesConduit::generateClientIdentifierForRecord(const KxDatabaseRecordPtr &record,
                                                               const QString &tableName)
{
    return Kx::format(QStringLiteral("%@_%08d"), tableName, record ? record->identifier().toInt() : 0);
}
