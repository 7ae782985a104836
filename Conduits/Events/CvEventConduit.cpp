/*
 * Runs one event sync or one settings sheet for the handheld's Date Book or Calendar.
 * openConduitWithProgress() hands its steps to runPIMEntry(); the chooseDatabase step notes
 * whether the Calendar application is on the handheld, and that one choice later decides the
 * database, the record format and the category block. A sync pass goes through _sync(), whose
 * CvPalmEventSync lives only as long as the call.
 */
#include "CvEventConduit.h"

#include "CalendarSettingsSheet.h"
#include "ConfigureConduitProgress.h"
#include "CvPalmEventSync.h"
#include "EventModel.h"
#include "EventSettingsKeys.h"
#include "ISyncClient.h"
#include "ISyncManager.h"
#include "KitRecords.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"

namespace {

const char *const kOpenFailed = "Event conduit was unable to open the Event database on the handheld.";
constexpr int kPerCategoryTableOffset = 278;

} // namespace

CvEventConduit::CvEventConduit()
    : PIMEntryConduit(SyncPreferencesEventOverwriteKey)
{
}

CvEventConduit::~CvEventConduit()
{
    // A QPointer turns null when its parent window destroys the sheet, so the sheet is not deleted
    // twice.
    delete mSheet;
}

QString CvEventConduit::conduitDomain() const
{
    return QString(kEventConduitDomain);
}

std::optional<QVariantMap> CvEventConduit::runSettingsSheet(QObject *parentWindow)
{
    CalendarSheetTraits traits{
        {SyncPreferencesEventOverwriteKey, kCvSyncPreferencesEventOverwriteAlwaysKey,
         SyncPreferencesEventHandheldOverwritesKey, SyncPreferencesEventUseDebugLogKey},
        SyncPreferencesEventCalendarKey,
        SyncPreferencesEventAllCalendarsKey,
        SyncPreferencesEventDayRangeKey,
        SyncPreferencesEventFromDeviceCalendarKey,
        SyncPreferencesEventForcePushAllRecordsKey,
        SyncPreferencesEventDefaultStateKey,
        QStringLiteral("ConfigureEventsConduit"),
        QString(kEventClientBase),
        QStringLiteral("EventsClientDescription"),
        [] { unregisterSyncClient(); },
        [](QWidget *panel, QProgressBar *indicator, QLabel *text) {
            const ConfigureConduitProgressEvents progress(panel, indicator, text);
        }};
    traits.desktopSource = DesktopSourceKind::Calendar;
    delete mSheet;
    // Held in the member while run() is under way so that cancelSettingsSheet() can reach it; a
    // sheet left from an earlier call is deleted first.
    mSheet = new CalendarSettingsSheet(this, parentWindow, std::move(traits));
    const std::optional<QVariantMap> answer = mSheet->run(settings());
    delete mSheet;
    return answer;
}

void CvEventConduit::cancelSettingsSheet()
{
    if (mSheet)
        mSheet->cancel();
}

int32_t CvEventConduit::openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties)
{
    // The option is on from the start of every process; the setting can
    // only switch it on.
    if (readSettingsForConduit().toMap().value(SyncPreferencesUseTimeZone).toBool())
        EventModel::setUseTimeZone(true);
    PIMEntrySteps steps;
    // A reset handheld's client is only started afresh by a sync that runs.
    steps.unregisterClient = [] { unregisterSyncClient(); };
    // Has to run before records are decoded or packed, since hasNewApplication() selects their
    // format.
    steps.chooseDatabase = [this] {
        const bool calendar = doesHandheldApplicationExistByCreator(kEventsCreator);
        setHasNewApplication(calendar);
        EventModel::buildTimeZoneDatabaseArrays(calendar, mSyncMgr);
        return QByteArray(calendar ? "CalendarDB-PDat" : "DatebookDB");
    };
    steps.openFailedText = QString::fromUtf8(kOpenFailed);
    steps.afterEnd = [] { EventModel::destoryTimeZoneDatabases(); };
    return runPIMEntry(progress, syncProperties, steps);
}

void CvEventConduit::unregisterSyncClient()
{
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return;
    if (ISyncClient *client = manager->clientWithIdentifier(makeClientIdentifier(QString(kEventClientBase))))
        manager->unregisterClient(client);
}

bool CvEventConduit::_sync(bool pushAll)
{
    CvPalmEventSync engine(this);
    mLastEngineResult = runPIMEngine(engine, pushAll, SyncPreferencesEventForcePushAllRecordsKey,
                                     SyncPreferencesEventDefaultStateKey);
    return *mLastEngineResult;
}

void CvEventConduit::editCalendarCategoryBlock(QByteArray &block, const QVariantList &categories)
{
    // A short or empty block is filled up with zeros first, so that the table at bytes 278 to 293
    // lies inside it; a longer block keeps its length.
    if (block.size() < kCalendarCategoryBlockSize)
        block.append(kCalendarCategoryBlockSize - block.size(), '\0');
    editCategoryBlock(block, categories);
    // Taken after editCategoryBlock(), which may move the block's bytes.
    char *table = block.data() + kPerCategoryTableOffset;
    // A zero entry becomes 1 and other values stay, then slot 0 is set to 0: a table starting 0,
    // 0, 5 becomes 0, 1, 5.
    for (int slot = 0; slot < kCategoryCount; ++slot) {
        if (table[slot] == 0)
            table[slot] = 1;
    }
    table[0] = 0;
}

void CvEventConduit::writeHandheldCategories(const QVariantList &categories)
{
    if (!hasNewApplication()) {
        PIMConduit::writeHandheldCategories(categories);
        return;
    }
    // held keeps the block as it was read, untouched by the edit below because QByteArray copies
    // on write. It stays empty when the read fails, and the edit then starts from zeros.
    QByteArray block;
    std::optional<QByteArray> held;
    if (readAppInfoBlock(&block) == kSyncErrNone)
        held = block;
    else
        block = QByteArray(kCalendarCategoryBlockSize, '\0');
    editCalendarCategoryBlock(block, categories);
    writeAppInfoBlockUnlessHeld(block, held);
}
