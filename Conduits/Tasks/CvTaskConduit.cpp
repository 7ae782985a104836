#include "CvTaskConduit.h"

#include "CalendarSettingsSheet.h"
#include "ConfigureConduitProgress.h"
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

CvTaskConduit::~CvTaskConduit()
{
    delete mSheet;
}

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

int32_t CvTaskConduit::configureConduit(CSyncPreference *, const QString &, QObject *parentWindow)
{
    const QVariant answer = configureConduitAndReturnSettings(parentWindow, QVariant());
    if (answer.isValid())
        storeSettingsForConduit(answer);
    return 0;
}

QVariant CvTaskConduit::configureConduitAndReturnSettings(QObject *parentWindow, const QVariant &settingsIn)
{
    _prefsDict = settingsIn.isValid() ? settingsIn.toMap() : readSettingsForConduit().toMap();
    CalendarSheetTraits traits{
        {SyncPreferencesTaskOverwriteKey, kCvSyncPreferencesTaskOverwriteAlwaysKey,
         SyncPreferencesTaskHandheldOverwritesKey, SyncPreferencesTaskUseDebugLogKey},
        SyncPreferencesTaskCalendarKey,
        SyncPreferencesTaskAllCalendarsKey,
        SyncPreferencesTaskDayRangeKey,
        SyncPreferencesTaskFromDeviceCalendarKey,
        SyncPreferencesTaskForcePushAllRecordsKey,
        SyncPreferencesTaskDefaultStateKey,
        QStringLiteral("ConfigureTasksConduit"),
        QString(kTaskClientBase),
        QStringLiteral("TasksClientDescription"),
        [this] { CvPalmTaskSync::forUnregister(this)->unregisterClient(); },
        [](QWidget *panel, QProgressBar *indicator, QLabel *text) {
            const ConfigureConduitProgressTasks progress(panel, indicator, text);
        }};
    delete mSheet;
    mSheet = new CalendarSettingsSheet(this, parentWindow, std::move(traits));
    const std::optional<QVariantMap> answer = mSheet->run(settings());
    delete mSheet;
    if (!answer)
        return QVariant();
    _prefsDict = *answer;
    return *answer;
}

void CvTaskConduit::configureConduitCancel(QObject *)
{
    if (mSheet)
        mSheet->cancel();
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
    return CalendarSettingsSheet::reconcilePrefsCalendarsToFullList(stored, namesArray);
}
