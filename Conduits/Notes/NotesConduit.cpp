/*
 * Runs a notes sync between the handheld's memo database and one of three desktop applications,
 * and keeps the settings for it. openConduitWithProgress is the driver: it checks the
 * preconditions, opens the handheld database, creates the engine for the chosen application, runs
 * the session and then saves settings and cleans up. The engine supplies the names, files and
 * schema facts, while the base class does the registering and the session with them. An engine
 * must therefore exist and be passed through setupForSyncWithEngine before the client is
 * registered or the store opened. The settings live in members that readPreferences fills and
 * writePreferences stores.
 */
#include "NotesConduit.h"

#include "Clock.h"
#include "EntourageSyncEngine.h"
#include "Format.h"
#include "ISyncClient.h"
#include "ISyncException.h"
#include "ISyncManager.h"
#include "KeyedArchive.h"
#include "KxDatabaseSchema.h"
#include "KxEncodingUtilities.h"
#include "KxMonitorConnectionError.h"
#include "KxSQLiteDataStore.h"
#include "LogManager.h"
#include "PIMConduitLinkErrors.h"
#include "ScribletSyncEngine.h"
#include "SyncFunctions.h"
#include "SyncManager.h"
#include "UserManager.h"
#include "YojimboSyncEngine.h"
#include "__LogDebug.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>

namespace {

constexpr int32_t kActivityWarning = 22;
constexpr int32_t kActivityFatal = 0;
constexpr int kMinimumHostVersion = 6;
constexpr quint32 kYieldIntervalTicks = 60;

const QString kSyncWithApp = QStringLiteral("SyncWithApp");
const QString kSyncType = QStringLiteral("SyncType");
const QString kSyncCategories = QStringLiteral("SyncCategories");
const QString kCategoriesInfo = QStringLiteral("CategoriesInfo");
const QString kForceRefreshSync = QStringLiteral("force refresh sync");
const QString kForcePushAllRecords = QStringLiteral("force push all records");
const QString kLastSyncWithApplication = QStringLiteral("last sync with application");
const QString kArchiveCategories = QStringLiteral("Categories");
const QString kArchiveCategoriesToSync = QStringLiteral("CategoriesToSync");
const QString kArchiveDeviceOnly = QStringLiteral("categories only on device");

// Shared by all conduit objects in the process, so the yield interval holds across them.
std::atomic<quint32> gLastYieldTick{0};

// The leading integer of a version text ("6.0.1" is 6); nothing when the
// text does not start with one.
std::optional<int> leadingInteger(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    // A run of digits too large for an int matches the pattern but fails here, and gives nothing
    // just like a text without a number.
    const int value = match.captured(1).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

NotesConduit::NotesConduit()
{
    findConduitBundle();
    readPreferences();
    setPluginDatabaseVersion(kPluginDatabaseVersion);
    setPluginSchemaVersion(kPluginSchemaVersion);
}

NotesConduit::~NotesConduit()
{
    delete mConfigureWindow;
}

QString NotesConduit::displayImagePath() const
{
    return Kx::Bundle::mainBundle().path() + QStringLiteral("/Contents/Resources/Scriblet.icns");
}

// ---- properties ---------------------------------------------------------------

void NotesConduit::setSyncApp(int app)
{
    // An unknown application falls back to 0, the same choice createNotesEngine makes for values
    // other than 1 and 2.
    if (app < 0 || app > 2)
        app = 0;
    if (app == mSyncApp)
        return;
    mSyncApp = app;
    emit syncAppChanged();
    emit canSyncSelectedCategoriesChanged();
}

void NotesConduit::setSyncType(int type)
{
    if (type == mSyncType)
        return;
    mSyncType = type;
    emit syncTypeChanged();
}

void NotesConduit::setSyncCategories(int value)
{
    // Reduced to 0 or 1 first, so that 5 after 1 counts as no change and sends no signal.
    value = value ? 1 : 0;
    if (value == mSyncCategories)
        return;
    mSyncCategories = value;
    emit syncCategoriesChanged();
    emit tooManyCategoriesChanged();
}

void NotesConduit::setCategories(const QVariantList &categories)
{
    // The signals go out without a comparison, so setting an equal list notifies too.
    mCategories = categories;
    emit categoriesChanged();
    emit tooManyCategoriesChanged();
}

void NotesConduit::setCategoriesToSync(const QVariantList &categories)
{
    mCategoriesToSync = categories;
    emit tooManyCategoriesChanged();
}

bool NotesConduit::tooManyCategories() const
{
    // Counts the selected categories when only those are synced, otherwise the whole list. A count
    // equal to kMaxCategories is still accepted.
    const qsizetype count = willSyncSelectedCategories() ? mCategoriesToSync.size() : mCategories.size();
    return count > kMaxCategories;
}

// ---- settings -----------------------------------------------------------------

void NotesConduit::readPreferences()
{
    // The application, sync type, category switch and refresh flag keep their present value when
    // their key is missing. The category lists, the force push flag and the last application do
    // not: they fall back to empty, false and -1.
    const QVariantMap settings = readSettingsForConduit();
    if (settings.contains(kSyncWithApp))
        mSyncApp = settings.value(kSyncWithApp).toInt();
    if (settings.contains(kSyncType))
        mSyncType = settings.value(kSyncType).toInt();
    if (settings.contains(kSyncCategories))
        mSyncCategories = settings.value(kSyncCategories).toInt() ? 1 : 0;
    if (settings.contains(kForceRefreshSync))
        mForceRefreshSync = settings.value(kForceRefreshSync).toBool();
    QVariantMap info;
    if (settings.contains(kCategoriesInfo)) {
        // An archive that cannot be decoded leaves info empty, and so the three category lists
        // too.
        if (const auto archive = Kx::unarchiveObjectWithData(settings.value(kCategoriesInfo).toByteArray()))
            info = archive->toMap();
    }
    mCategories = info.value(kArchiveCategories).toList();
    mCategoriesToSync = info.value(kArchiveCategoriesToSync).toList();
    mDeviceOnlyCategories = info.value(kArchiveDeviceOnly).toList();
    mForcePushAllRecords = settings.value(kForcePushAllRecords).toBool();
    mLastSyncApp = settings.contains(kLastSyncWithApplication) ? settings.value(kLastSyncWithApplication).toInt() : -1;
    setPreferencesDictionary(settings);
    emit syncAppChanged();
    emit syncCategoriesChanged();
    emit categoriesChanged();
    emit tooManyCategoriesChanged();
}

// Starts from the stored settings rather than an empty map, so keys that this method does not
// write survive.
void NotesConduit::writePreferences()
{
    QVariantMap settings = readSettingsForConduit();
    settings.insert(kSyncWithApp, mSyncApp);
    settings.insert(kSyncType, mSyncType);
    settings.insert(kSyncCategories, mSyncCategories);
    const QVariantMap info{{kArchiveCategories, mCategories},
                           {kArchiveCategoriesToSync, mCategoriesToSync},
                           {kArchiveDeviceOnly, mDeviceOnlyCategories}};
    // If archiving fails, the category data already in the settings stays as it was.
    if (const auto archive = Kx::archivedDataWithRootObject(info))
        settings.insert(kCategoriesInfo, *archive);
    settings.insert(kForcePushAllRecords, mForcePushAllRecords);
    settings.insert(kLastSyncWithApplication, mLastSyncApp);
    settings.insert(kForceRefreshSync, mForceRefreshSync);
    storeSettingsForConduit(settings);
    setPreferencesDictionary(settings);
}

// ---- engine ---------------------------------------------------------------------

void NotesConduit::createNotesEngine()
{
    // Replaces any engine already held. The bundle and the category choice are handed over at
    // once, but the client identifier and file names are not: setupForSyncWithEngine has to
    // follow.
    if (mSyncApp == 1)
        mNotesEngine = std::make_unique<EntourageSyncEngine>();
    else if (mSyncApp == 2)
        mNotesEngine = std::make_unique<YojimboSyncEngine>();
    else
        mNotesEngine = std::make_unique<ScribletSyncEngine>();
    mNotesEngine->setPluginBundle(mConduitBundle);
    mNotesEngine->setSyncAllCategories(syncAllCategories());
}

// Derives the names that keep one user's and one application's sync state apart. The client
// identifier joins the engine's base with the user ID: base "notes" and ID 7 give "notes_7".
// Without a user manager the ID stays 0.
void NotesConduit::setupForSyncWithEngine(NotesSyncEngine &engine)
{
    QString userName;
    uint32_t userID = 0;
    if (mUserMgr) {
        mUserMgr->getUserNameByID(0, &userName);
        mUserMgr->getIDFromName(userName, &userID);
    }
    setClientIdentifier(Kx::format(QStringLiteral("%@_%u"), engine.baseIdentifier(), userID));
    // Without a bundle the description path is left as it was.
    if (mConduitBundle)
        setDescriptionFilePath(mConduitBundle->pathForResource(engine.descriptionFilename(), QStringLiteral("plist")));
    // The engine's base name serves as a format that receives the display name. resetSyncHistory
    // relies on file names that end in the display name to find what to delete.
    setDataFileName(Kx::format(engine.datastoreBasename(), displayName()));
}

// ---- entry -----------------------------------------------------------------------

int32_t NotesConduit::openConduit(CorvaneConduitProgressFn, CSyncProperties *)
{
    // This entry point does no syncing. It reports that a newer host is needed and returns the
    // fixed result for the old entry.
    mLogMgr->addEntryToCurrentUser(
        localized(QStringLiteral("The Kestrix Notes conduit requires a newer version of \"Corvane for Palm OS\".")),
        kActivityFatal, false);
    return kOldEntryResult;
}

// Until the engine is created, a failure returns at once. After that, session failures are caught
// and recorded in synced, so saving, closing and unregistering run for good and bad sessions
// alike.
int32_t NotesConduit::openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties)
{
    // 1. The version gate.
    const std::optional<int> hostVersion =
        leadingInteger(Kx::Bundle::mainBundle().infoValue(QStringLiteral("CFBundleShortVersionString")).toString());
    // A version text without a leading number is treated like one that is too old. This exit comes
    // before setProgress, so there is no progress pointer to reset.
    if (!hostVersion || *hostVersion < kMinimumHostVersion) {
        logWarning(localized(QStringLiteral("The Notes Conduit requires Corvane for Palm OS version 6 or higher.")));
        return 0;
    }
    // 2.
    setProgress(progress);
    __LogDebug(QStringLiteral("openConduitWithProgress running..."));
    mSyncMgr = SyncManager::manager();
    // The user manager supplies the user's ID and folder, without which neither the client
    // identifier nor the store location can be worked out.
    if (!mUserMgr) {
        setProgress(nullptr);
        return -1;
    }
    // 3.
    updateStatus(localized(QStringLiteral("Synchronizing notes...")));
    // 4.
    if (tooManyCategories()) {
        // Checked before the conduit registers and opens the database, so a selection that is too
        // large ends the run before the handheld's notes are touched.
        logWarning(Kx::format(localized(QStringLiteral(
                                  "Kestrix Notes: There are too many categories selected for syncing. The handheld "
                                  "can sync at most %d. Correct this in the Notes settings and sync again.")),
                              kMaxCategories));
        setProgress(nullptr);
        return -1;
    }
    // 5.
    uint32_t registration = 0;
    try {
        // The encoding is set up ahead of the device calls, and inside the same try block, so that
        // an exception from it is logged and ends the run.
        KxEncodingUtilities::sharedUtilities()->setupEncoding();
        if (const uint32_t code = mSyncMgr->registerConduit(&registration); code != 0) {
            setProgress(nullptr);
            return int32_t(code);
        }
    } catch (const std::exception &exception) {
        logWarning(QString::fromUtf8(exception.what()));
        setProgress(nullptr);
        return -1;
    }
    // 6.
    if (const uint32_t code = openDeviceDatabase(&mDbHandle, &mDbIsNewerStyle); code != 0) {
        // A lost link is no fault of the database; the host's own line says
        // the conduit failed.
        if (!PIMConduitLostLink(code))
            mLogMgr->addEntryToCurrentUser(
                localized(QStringLiteral("The Notes conduit was unable to open the MemoPad database on the handheld.")),
                kActivityFatal, false);
        setProgress(nullptr);
        return int32_t(code);
    }
    // 7.
    createNotesEngine();
    // The base class gets its entity names from the engine before the client is registered. The
    // same list serves as the entities to sync and the entities to pull.
    setParentEntityName(mNotesEngine->parentEntityName());
    setSyncEntities(mNotesEngine->entityNames());
    setSyncEntityNamesToPull(mNotesEngine->entityNames());
    setupForSyncWithEngine(*mNotesEngine);
    // 8.
    bool synced = false;
    try {
        // Sets option and mode before the session starts. A null pointer from the host is replaced
        // by default properties.
        setSyncOptionAndMode(syncProperties ? *syncProperties : CSyncProperties{});
        if (!registerClient())
            raise(localized(QStringLiteral("Could not register the notes client with Sync Services.")));
        // Clears both change sets so that nothing left from an earlier run on this object enters
        // the session.
        setDeviceChanges({});
        setSyncChanges({});
        if (runSyncSession()) {
            synced = true;
            // Recorded only after a session that succeeded; a failed one leaves the previous
            // application in the settings.
            mLastSyncApp = mSyncApp;
            // Sync type 1 is the one-time overwrite, so it returns to 0 once it has been carried
            // out. Type 2 also maps to MacOverwritesHandheld but stays set. After a failed session
            // type 1 remains and applies to the next sync.
            if (syncOption() == MacOverwritesHandheld && mSyncType == 1)
                setSyncType(0);
        } else {
            // A session that ended without success sets the flag here, as the handlers below do
            // for exceptions. writePreferences then stores it, so it is there when the settings
            // are next read.
            mForcePushAllRecords = true;
        }
    } catch (const SyncServicesConduitException &exception) {
        // These two handlers stand before the general one because they log the name and reason of
        // the exception, where the general one has only what().
        logWarning(Kx::format(QStringLiteral("%@ %@"), exception.name(), exception.reason()));
        mForcePushAllRecords = true;
    } catch (const ISyncException &exception) {
        logWarning(Kx::format(QStringLiteral("%@ %@"), exception.name(), exception.reason()));
        mForcePushAllRecords = true;
    } catch (const std::exception &exception) {
        logWarning(QString::fromUtf8(exception.what()));
        mForcePushAllRecords = true;
    }
    // 9.
    writePreferences();
    // 10.
    try {
        // An exception while closing is swallowed so that the engine is still released and the
        // conduit still unregistered.
        mSyncMgr->closeDB(mDbHandle);
    } catch (const std::exception &) {
    }
    mDbHandle = 0;
    mNotesWrittenToDevice.clear();
    // With the engine gone, a later getActionString builds one for the application chosen at that
    // time instead of describing the one just synced.
    mNotesEngine.reset();
    // 11.
    try {
        mSyncMgr->unRegisterConduit(registration);
    } catch (const std::exception &) {
    }
    setProgress(nullptr);
    // A failed session is the conduit's failure, not an "OK".
    return synced ? 0 : -1;
}

// Later steps override earlier ones: first the device state, then the host's sync type, then the
// user's refresh request. With m_FirstDevice 1, m_SyncType 1 and the refresh flag set, the mode
// goes from ResetMode to SlowMode and back to ResetMode, while the forced slow sync set on the way
// stays on.
void NotesConduit::setSyncOptionAndMode(const CSyncProperties &properties)
{
    // Types 1 and 2 differ only in how long they last, so they share one option here.
    setSyncOption(mSyncType == 1 || mSyncType == 2 ? MacOverwritesHandheld : NoOption);
    switch (properties.m_FirstDevice) {
    case 0:
        setSyncMode(SlowMode);
        break;
    case 1:
        setSyncMode(ResetMode);
        break;
    case 2:
        setSyncMode(SlowMode);
        // This case uses the same mode as case 0 and differs only by the hard reset mark.
        setHardReset(true);
        break;
    default:
        break;
    }
    if (properties.m_SyncType == 1) {
        setSyncMode(SlowMode);
        setForceSlowSync(true);
    }
    if (mForceRefreshSync) {
        setSyncMode(ResetMode);
        // The request is used up here, before the session runs. It is cleared even if the session
        // then fails, because the settings are written in both cases.
        mForceRefreshSync = false;
    }
}

// Describes the next sync in one sentence built from the sync type, the category choice and the
// engine's names. Outside a sync there is no engine, so one is made just for this call.
QString NotesConduit::getActionString(CSyncPreference *, const QString &)
{
    std::unique_ptr<NotesSyncEngine> temporary;
    if (!mNotesEngine) {
        createNotesEngine();
        setupForSyncWithEngine(*mNotesEngine);
        // createNotesEngine puts its result in the member. Moving it to the local pointer empties
        // the member again and destroys the engine on return. The client identifier and file names
        // that setupForSyncWithEngine has set remain.
        temporary = std::move(mNotesEngine);
    }
    NotesSyncEngine &engine = temporary ? *temporary : *mNotesEngine;
    // An engine without categories has nothing to select from, so it gets the "all" wording
    // whatever the setting says.
    const bool all = syncAllCategories() || !engine.usesCategories();
    QString format;
    switch (mSyncType) {
    case 0:
        format = all ? QStringLiteral("Synchronize all %@ %@") : QStringLiteral("Synchronize selected %@ %@");
        break;
    case 1:
        format = all ? QStringLiteral("On next sync only, overwrite device with all %@ %@")
                     : QStringLiteral("On next sync only, overwrite device notes with selected %@ %@");
        break;
    case 2:
        format = all ? QStringLiteral("Always overwrite device with all %@ %@")
                     : QStringLiteral("Always overwrite device with selected %@ %@");
        break;
    default:
        return QStringLiteral("Bad _syncType value.");
    }
    // The template is localized before the names go in, since the lookup needs the fixed text. For
    // type 0 with all categories, application name "A" and item "notes", the untranslated result
    // is "Synchronize all A notes".
    return Kx::format(localized(format), engine.appName(), engine.itemNameToSync());
}

// Reads the settings afresh so that the identifier fits the stored application. Property changes
// that have not been written are replaced by this.
QVariantMap NotesConduit::getConduitInformation()
{
    QVariantMap info = SyncServicesConduit::getConduitInformation();
    readPreferences();
    info.insert(QStringLiteral("HelperApp Identifier"), mSyncApp == 1   ? QStringLiteral("com.microsoft.Entourage")
                                                        : mSyncApp == 2 ? QStringLiteral("com.barebones.yojimbo")
                                                                        : QStringLiteral("com.kestrix.scriblet"));
    return info;
}

// ---- store and client ---------------------------------------------------------------

std::optional<QVariantMap> NotesConduit::dataStoreInfo()
{
    // The folder is worked out on each call and is empty when the user's directory cannot be
    // found.
    return QVariantMap{{QStringLiteral("Path"), conduitSupportFolder()}, {QStringLiteral("Name"), dataFileName()}};
}

// Offers the engine's schema to Sync Services first, then lets the base class register the client.
// Only the second step decides the result.
bool NotesConduit::registerClient()
{
    if (mNotesEngine && mConduitBundle) {
        try {
            if (ISyncManager *manager = ISyncManager::sharedManager())
                manager->registerSchema(mNotesEngine->schemaBundlepath(*mConduitBundle));
        } catch (const std::exception &) {
            // A schema that is already registered, or the application's own
            // that is missing here: the client registration says what counts.
        }
    }
    if (SyncServicesConduit::registerClient())
        return true;
    logWarning(Kx::format(localized(QStringLiteral("Could not register the notes plugin with Sync Services. %@")),
                          mNotesEngine ? mNotesEngine->failedToRegisterErrorString() : QString()));
    return false;
}

// Builds the schema, adapts it to the engine and hands a configured store to the base class, which
// opens it. The order of the schema steps matters, because the filter removes entities that the
// client description does not name.
bool NotesConduit::openDataStore()
{
    if (!mNotesEngine || !mConduitBundle)
        return false;
    try {
        auto store = std::make_unique<KxSQLiteDataStore>();
        store->setReturnsAutoObservingRecords(true);
        store->setUseGeneratedPKField(true);
        KxDatabaseSchemaPtr schema =
            KxDatabaseSchema::databaseSchemaWithSyncServicesSchema(mNotesEngine->schemaFilepath(*mConduitBundle));
        if (!schema)
            return false;
        const KxEntityPtr note = schema->entityWithName(mNotesEngine->noteEntityName());
        // Gives the note table a "private" column when the application's own schema has no such
        // field. It is not marked as a Sync Services attribute, the mark the filter looks for when
        // it removes attributes.
        if (!mNotesEngine->schemaHasPrivateField() && note) {
            auto attribute = KxAttribute::attribute();
            attribute->setName(QStringLiteral("private"));
            attribute->setFieldName(QStringLiteral("private"));
            attribute->setType(KxValueKind::Number);
            note->addAttribute(attribute);
        }
        // Runs before the join table and the client info entity are added. The filter would remove
        // either one if the description did not list it.
        schema->filterWithSyncServicesClientDescription(descriptionFilePath());
        if (mNotesEngine->requiresJoinTable() && note) {
            // The filter may have dropped the category relationship; there is then nothing to join
            // and no table is added.
            if (const KxRelationshipPtr relationship = note->relationshipWithName(mNotesEngine->noteSyncKey_category())) {
                const KxEntityPtr join = schema->joinTableEntityForEntity(note, relationship);
                // deleteRecordFromEntityWithClientIdentifier finds the join table by this cleared
                // flag, together with a leading underscore in its name and a note ID attribute.
                join->setIsSyncServicesEntity(false);
                schema->addEntity(join);
            }
        }
        schema->addEntity(SyncClientInfo::syncClientInfoEntity());
        store->setDataStoreLocation(dataStoreInfo().value_or(QVariantMap()));
        store->setAllowNullValues(true);
        store->setDatabaseSchema(schema);
        // Ownership passes to the base class here, so the store must be fully configured first.
        // The base method called next then opens it.
        setDataStore(std::move(store));
        return SyncServicesConduit::openDataStore();
    } catch (const std::exception &exception) {
        logWarning(QString::fromUtf8(exception.what()));
        return false;
    }
}

// Goes through deleteAllRecordsFromEntityName with the note entity, so the local rows are deleted
// along with the handheld's records.
void NotesConduit::clearDevice()
{
    if (mNotesEngine)
        deleteAllRecordsFromEntityName(mNotesEngine->noteEntityName());
}

bool NotesConduit::deleteAllRecordsFromEntityName(const QString &entityName)
{
    try {
        if (dataStore())
            dataStore()->deleteAllRecordsFromEntityName(entityName);
        // Notes and blobs share one handheld database, so either name purges it completely. Other
        // entities, such as categories, lose only their local rows. The purge needs the handle
        // that openConduitWithProgress holds during a sync.
        if (mNotesEngine &&
            (entityName == mNotesEngine->noteEntityName() || entityName == mNotesEngine->blobEntityName()))
            mSyncMgr->purgeAllRecs(mDbHandle);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Deletes a category or a note from the local store together with the rows that refer to it. Other
// entity names return false and change nothing.
bool NotesConduit::deleteRecordFromEntityWithClientIdentifier(const QString &entityName, const QString &identifier)
{
    KxDataStore *store = dataStore();
    if (!store || !mNotesEngine)
        return false;
    try {
        // Builds one comparison for the store's query. Both the column name and the identifier go
        // through the store's own formatting, so that the text fits the way the store wrote them.
        const auto condition = [&](const QString &field, const QString &value) {
            return Kx::format(QStringLiteral("\"%@\" = %@"), store->formattedFieldName(field),
                              store->formatForValue(value, KxValueKind::String));
        };
        // The join table's name is not kept anywhere in this class, so it is looked up in the
        // schema by the traits that openDataStore gives it. The name stays empty when the engine
        // needs no join table or none was added.
        const QString joinName = mNotesEngine->requiresJoinTable() ? [&] {
            const auto schema = store->databaseSchema();
            for (const KxEntityPtr &entity : schema->entities())
                if (!entity->isSyncServicesEntity() && entity->name().startsWith(QLatin1Char('_')) &&
                    entity->attributeWithName(mNotesEngine->noteSyncKey_noteID()))
                    return entity->name();
            return QString();
        }()
                                                                   : QString();
        if (mNotesEngine->usesCategories() && entityName == mNotesEngine->categoryEntityName()) {
            bool deleted = store->deleteRecordsMatching({condition(QStringLiteral("client_record_id"), identifier)},
                                                        entityName);
            // The delete stands to the left of && so that it runs even when the first one failed;
            // the result is true only if both succeeded.
            if (!joinName.isEmpty())
                deleted = store->deleteRecordsMatching({condition(mNotesEngine->noteSyncKey_categoryID(), identifier)},
                                                       joinName) &&
                          deleted;
            return deleted;
        }
        // A note takes its blobs and category links with it, so no row is left pointing to a note
        // that is gone. The results of the single deletes are not looked at: only an exception
        // makes this branch fail.
        if (entityName == mNotesEngine->noteEntityName()) {
            store->deleteRecordsMatching({condition(QStringLiteral("client_record_id"), identifier)}, entityName);
            if (mNotesEngine->usesBlobs())
                store->deleteRecordsMatching({condition(mNotesEngine->noteBlobSyncKey_ownernote(), identifier)},
                                             mNotesEngine->blobEntityName());
            if (!joinName.isEmpty())
                store->deleteRecordsMatching({condition(mNotesEngine->noteSyncKey_noteID(), identifier)}, joinName);
            return true;
        }
        return false;
    } catch (const std::exception &exception) {
        logWarning(QString::fromUtf8(exception.what()));
        return false;
    }
}

void NotesConduit::setFilters()
{
    if (!mNotesEngine || !dataStore() || !syncClient())
        return;
    const std::optional<QList<ISyncFilter>> filters = mNotesEngine->syncFiltersWithDataStore(*dataStore());
    // An engine that returns no filters sets an empty list, which replaces the filters the client
    // had before.
    syncClient()->setFilters(filters.value_or(QList<ISyncFilter>()));
    // Kept as property lists: a filter set read back never names code to load.
    if (SyncClientInfoPtr info = syncClientInfo()) {
        QVariantList plists;
        for (const ISyncFilter &filter : filters.value_or(QList<ISyncFilter>()))
            plists << filter.toPropertyList();
        info->setLastFilterSet(plists);
    }
}

// ---- reset and folders -------------------------------------------------------------

void NotesConduit::resetSyncHistory()
{
    // Deletes the conduit's own files from the support folder. An empty folder name must stop
    // here, because QDir takes an empty path as the current directory.
    const QString folder = conduitSupportFolder();
    if (folder.isEmpty())
        return;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    const QString suffix = displayName().toUpper();
    for (const QFileInfo &file : files) {
        // The comparison ignores case and only the last extension is cut off. With the display
        // name "Notes", "My notes.db" is deleted, while "Notes.old.db" has the base name
        // "Notes.old" and stays. Symbolic links are skipped, and subfolders are not entered.
        if (file.isSymLink() || !file.completeBaseName().toUpper().endsWith(suffix))
            continue;
        const QString path = file.absoluteFilePath();
        if (QFile::remove(path))
            logWarning(Kx::format(localized(QStringLiteral("Reset Sync History deleted file \"%@\".")), path));
    }
}

// Returns the "Conduit Settings" folder inside the current user's directory and creates it when
// needed. An empty result means that no user directory was found, which callers have to check for.
QString NotesConduit::conduitSupportFolder() const
{
    QString userFolder;
    if (!mUserMgr || const_cast<UserManager *>(mUserMgr)->copyUserDirectoryString(0, &userFolder) != 0 ||
        userFolder.isEmpty()) {
        logWarning(localized(QStringLiteral("Notes couldn't find the current Palm user directory.")));
        return {};
    }
    const QString child = QDir(userFolder).filePath(QStringLiteral("Conduit Settings"));
    if (!QFileInfo(child).isDir()) {
        // mkpath would also create missing parents. When the user folder itself does not exist,
        // its path is returned as it is and nothing is created.
        if (!QFileInfo(userFolder).isDir())
            return userFolder;
        if (!QDir().mkpath(child))
            logWarning(localized(
                QStringLiteral("Notes couldn't find the Conduit Settings folder in current Palm user directory.")));
    }
    return child;
}

void NotesConduit::syncYieldCycles()
{
    const quint32 now = Kx::tickCount();
    // The unsigned difference stays right when the tick counter wraps: a last tick of 4294967290
    // and a present one of 10 give 16. A difference of 60 still returns; 61 yields.
    if (quint32(now - gLastYieldTick.load()) <= kYieldIntervalTicks)
        return;
    SyncYieldCycles(1);
    // Stores the tick read before the yield, so the time spent yielding counts towards the next
    // interval.
    gLastYieldTick.store(now);
}
