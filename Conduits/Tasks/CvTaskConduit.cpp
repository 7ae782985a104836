#include "CvTaskConduit.h"

#include "CvPalmTaskSync.h"
#include "LogManager.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"
#include "TaskSettingsKeys.h"
#include "UserManager.h"

#include <exception>

namespace {

const char *const kOpenFailed = "Task conduit was unable to open the Task database on the handheld.";

} // namespace

CvTaskConduit::CvTaskConduit()
{
    setFlags(kWantsProgressObject);
}

CvTaskConduit::~CvTaskConduit() = default;

QString CvTaskConduit::conduitDomain() const
{
    return QString(kTaskConduitDomain);
}

QVariantMap &CvTaskConduit::settings()
{
    if (!_prefsDict)
        _prefsDict.emplace();
    return *_prefsDict;
}

uint32_t CvTaskConduit::currentUserID() const
{
    const UserManager *users = mUserMgr ? mUserMgr : UserManager::defaultManager();
    return users ? users->getCurrentPalmUserID() : 0;
}

QVariant CvTaskConduit::readSettingsForConduit()
{
    QVariantMap stored;
    const UserManager *users = mUserMgr ? mUserMgr : UserManager::defaultManager();
    if (!users || users->getDictionaryForConduitDomain(currentUserID(), conduitDomain(), &stored) != kUmErrNone)
        stored.clear();
    return stored;
}

bool CvTaskConduit::storeSettingsForConduit(const QVariant &settings)
{
    UserManager *users = mUserMgr ? mUserMgr : UserManager::defaultManager();
    return users && users->setDictionaryForConduitDomain(currentUserID(), conduitDomain(), settings.toMap()) == kUmErrNone;
}

QString CvTaskConduit::getActionString(CSyncPreference *, const QString &)
{
    const QVariantMap stored = readSettingsForConduit().toMap();
    if (stored.contains(SyncPreferencesTaskOverwriteKey) && stored.value(SyncPreferencesTaskOverwriteKey).toInt() == 1)
        return localizedString(QStringLiteral("Desktop overwrites handheld"));
    return localizedString(QStringLiteral("Synchronize"));
}

int32_t CvTaskConduit::configureConduit(CSyncPreference *, const QString &, QObject *)
{
    // The settings sheet is not part of this conduit yet: the stored
    // settings stay as they are.
    return 0;
}

int32_t CvTaskConduit::openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties)
{
    _prefsDict = readSettingsForConduit().toMap();
    mNeedSlowSync = syncProperties && syncProperties->m_SyncType == 1;
    const int32_t opened = PIMConduit::openConduitWithProgress(progress, syncProperties);
    // A failed open or a Do-nothing action ends here: a reset handheld's
    // client is only started afresh by a sync that runs.
    if (opened != 0 || mDone)
        return opened;
    if (mHardReset)
        CvPalmTaskSync::forUnregister(this)->unregisterClient();

    mHasTasksApplication = doesHandheldApplicationExistByCreator(kTasksCreator);
    setHasNewApplication(mHasTasksApplication);
    const char *name = mHasTasksApplication ? "TasksDB-PTod" : "ToDoDB";
    const uint32_t result = mSyncMgr->openDB(name, &mDbHandle, kOpenReadWriteSecret);
    if (result != kSyncErrNone) {
        mLogMgr->addEntryToCurrentUser(localizedString(QString::fromUtf8(kOpenFailed)), 0, false);
    } else {
        try {
            _sync(mNeedSlowSync);
        } catch (const std::exception &) {
            // The engine logs its own failures.
        }
    }
    if (_prefsDict)
        storeSettingsForConduit(*_prefsDict);
    endConduit();
    return static_cast<int32_t>(result);
}

int32_t CvTaskConduit::writeAllToHandheld()
{
    return _sync(true) ? 0 : -1;
}

int32_t CvTaskConduit::doSlowSync()
{
    return _sync(true) ? 0 : -1;
}

int32_t CvTaskConduit::doFastSync()
{
    return _sync(false) ? 0 : -1;
}

bool CvTaskConduit::_sync(bool pushAll)
{
    CvPalmTaskSync engine(this);
    QVariantMap &prefs = settings();
    bool force = prefs.value(SyncPreferencesTaskForcePushAllRecordsKey, 0).toInt() != 0;
    if (prefs.value(SyncPreferencesTaskDefaultStateKey).toInt() == 1)
        force = true;
    if (force || pushAll)
        engine.setForcePushAllRecords(true);
    const bool ok = engine.sync();
    mLastEngineResult = ok;
    if (ok) {
        settings().insert(SyncPreferencesTaskForcePushAllRecordsKey, 0);
        mSyncMgr->resetSyncFlags(mDbHandle);
    }
    return ok;
}

QStringList CvTaskConduit::_reconcilePrefsCalendarsToFullList(const QStringList &stored, const QVariantList &namesArray)
{
    QStringList out;
    for (const QString &id : stored) {
        if (namesArray.contains(id))
            out << id;
    }
    return out;
}
