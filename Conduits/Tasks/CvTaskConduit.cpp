#include "CvTaskConduit.h"

#include "CalendarSettingsSheet.h"
#include "ConfigureConduitProgress.h"
#include "CvPalmTaskSync.h"
#include "TaskSettingsKeys.h"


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

QVariant CvTaskConduit::readSettingsForConduit()
{
    return readDomainSettings();
}

bool CvTaskConduit::storeSettingsForConduit(const QVariant &settings)
{
    return storeDomainSettings(settings.toMap());
}

QString CvTaskConduit::getActionString(CSyncPreference *, const QString &)
{
    return actionStringForOverwriteKey(SyncPreferencesTaskOverwriteKey);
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
    PIMEntrySteps steps;
    // A reset handheld's client is only started afresh by a sync that runs.
    steps.unregisterClient = [this] { CvPalmTaskSync::forUnregister(this)->unregisterClient(); };
    steps.chooseDatabase = [this] {
        mHasTasksApplication = doesHandheldApplicationExistByCreator(kTasksCreator);
        setHasNewApplication(mHasTasksApplication);
        return QByteArray(mHasTasksApplication ? "TasksDB-PTod" : "ToDoDB");
    };
    steps.openFailedText = QString::fromUtf8(kOpenFailed);
    return runPIMEntry(progress, syncProperties, steps);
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
    mLastEngineResult = runPIMEngine(engine, pushAll, SyncPreferencesTaskForcePushAllRecordsKey,
                                     SyncPreferencesTaskDefaultStateKey);
    return *mLastEngineResult;
}

QStringList CvTaskConduit::_reconcilePrefsCalendarsToFullList(const QStringList &stored, const QVariantList &namesArray)
{
    return CalendarSettingsSheet::reconcilePrefsCalendarsToFullList(stored, namesArray);
}
