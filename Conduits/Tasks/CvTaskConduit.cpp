/*
 * Runs the tasks conduit's entry points by filling in steps that the shared entry and engine code
 * calls back. For a sync, openConduitWithProgress supplies the database choice, the unregistering
 * and the failure text, and _sync then builds an engine for each run. The database choice also
 * records which handheld application is present, and the engine depends on that flag to read and
 * write records in the right layout. The settings sheet takes a separate path and exists only
 * while it runs.
 */
#include "CvTaskConduit.h"

#include "CalendarSettingsSheet.h"
#include "ConfigureConduitProgress.h"
#include "CvPalmTaskSync.h"
#include "TaskSettingsKeys.h"


namespace {

const char *const kOpenFailed = "Task conduit was unable to open the Task database on the handheld.";

} // namespace

CvTaskConduit::CvTaskConduit()
    : PIMEntryConduit(SyncPreferencesTaskOverwriteKey)
{
}

CvTaskConduit::~CvTaskConduit()
{
    delete mSheet;
}

QString CvTaskConduit::conduitDomain() const
{
    return QString(kTaskConduitDomain);
}

std::optional<QVariantMap> CvTaskConduit::runSettingsSheet(QObject *parentWindow)
{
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
    // mSheet is a QPointer, so it turns null once its sheet is deleted; deleting it again here,
    // after the run or in the destructor does no harm.
    delete mSheet;
    mSheet = new CalendarSettingsSheet(this, parentWindow, std::move(traits));
    const std::optional<QVariantMap> answer = mSheet->run(settings());
    delete mSheet;
    return answer;
}

void CvTaskConduit::cancelSettingsSheet()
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
        const bool tasks = doesHandheldApplicationExistByCreator(kTasksCreator);
        setHasNewApplication(tasks);
        return QByteArray(tasks ? "TasksDB-PTod" : "ToDoDB");
    };
    steps.openFailedText = QString::fromUtf8(kOpenFailed);
    return runPIMEntry(progress, syncProperties, steps);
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
