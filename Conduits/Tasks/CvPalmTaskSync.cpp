// The tasks engine's session around the template: settings, the calendar
// table and the handheld categories, set-up and clean-up, and the filters on
// both sides.
#include "CvPalmTaskSync.h"

#include "CvCalendarList.h"
#include "CvSyncConstants.h"
#include "CvTaskConduit.h"
#include "ISyncClient.h"
#include "ISyncConstants.h"
#include "ISyncException.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "LogManager.h"
#include "TaskConversion.h"
#include "TaskDayRange.h"
#include "TaskModel.h"
#include "TaskPushRecords.h"
#include "TaskSettingsKeys.h"

#include "Clock.h"

namespace {

// The client data keys, spelled as stored clients expect them.
const QString kIdentifierMapKey = QStringLiteral("deviceToSyncRecordIdentiers");
const QString kReadOnlyRecordsKey = QStringLiteral("readOnlyRecords");
const QString kRefusedKey = QStringLiteral("readOnlyCalendarRecordsAlreadyAddedAndRefused");
const QString kNoCalendarsExist = QStringLiteral("No calendars exist");
const QString kNoWritableCalendarsExist = QStringLiteral("No writable calendars exist");
constexpr int kMaxCalendarIdentifiers = 16;

const char *const kNoCalendarsText =
    "This conduit cannot be synchronized because there are no calendars selected to synchronize. This may happen if "
    "you have reset your sync history. To correct this, select at least one writable calendar in the conduit's "
    "configuration window.";
const char *const kNoWritableText =
    "This conduit cannot be synchronized because there are no writable calendars available to synchronize. To "
    "correct this, select a writable calendar in the conduit's configuration window.";
const char *const kCategoryLimitText = "To Dos in the following calendars cannot be categorized on your Palm OS "
                                       "device because it is limited to 15 categories, plus Unfiled.";

// The identifiers of a flat calendar list (identifier, title, array, ...).
QStringList identifiersOf(const QVariantList &flat)
{
    QStringList out;
    for (qsizetype i = 0; i + 2 < flat.size(); i += 3)
        out << flat.at(i).toString();
    return out;
}

QStringList titlesOf(const QVariantList &flat)
{
    QStringList out;
    for (qsizetype i = 1; i + 1 < flat.size(); i += 3)
        out << flat.at(i).toString();
    return out;
}

} // namespace

CvPalmTaskSync::CvPalmTaskSync(CvTaskConduit *conduit) : CvPalmSync(conduit), mTaskConduit(conduit)
{
    _useDebugLog = useDebugLogTask();
    _entityNames = QStringList{CvCalendarSyncEntity_Calendar,   CvCalendarSyncEntity_Task,
                               CvCalendarSyncEntity_AudioAlarm, CvCalendarSyncEntity_DisplayAlarm,
                               CvCalendarSyncEntity_MailAlarm,  CvCalendarSyncEntity_Recurrence};
    _slowSyncEntityNames = _entityNames.mid(1);
    _containerEntityNames = QStringList{CvCalendarSyncEntity_Calendar};
    _CvIdentifierPrefix = QString(kTaskClientBase);
    _clientIdentifier = _makeClientIdentifier(_CvIdentifierPrefix);
    _pimDataType = 2;
    if (auto own = conduit->bundle())
        _descriptionFilePath = own->pathForResource(QStringLiteral("TasksClientDescription"), QStringLiteral("plist"));
    _typePrefix = QStringLiteral("T");
    _parentEntityNameArray = QStringList{CvCalendarSyncEntity_Task};
    _parentIdentifierKey = QStringLiteral("owner");
    trace(QStringLiteral("initWithConduit: Initialized"));
}

CvPalmTaskSync::CvPalmTaskSync(CvTaskConduit *conduit, ForUnregister) : CvPalmSync(conduit), mTaskConduit(conduit)
{
    _CvIdentifierPrefix = QString(kTaskClientBase);
    _clientIdentifier = _makeClientIdentifier(_CvIdentifierPrefix);
}

std::unique_ptr<CvPalmTaskSync> CvPalmTaskSync::forUnregister(CvTaskConduit *conduit)
{
    return std::unique_ptr<CvPalmTaskSync>(new CvPalmTaskSync(conduit, ForUnregister{}));
}

CvPalmTaskSync::~CvPalmTaskSync() = default;

QString CvPalmTaskSync::taskIdentifier(uint32_t recordID) const
{
    return _typePrefix + _deviceIDFromObjID(recordID);
}

// --- settings

QVariantMap &CvPalmTaskSync::settings() const
{
    return mTaskConduit->settings();
}

bool CvPalmTaskSync::useDebugLogTask() const
{
    return settings().value(SyncPreferencesTaskUseDebugLogKey, false).toBool();
}

bool CvPalmTaskSync::overwriteHandheldTask() const
{
    return settings().value(SyncPreferencesTaskOverwriteKey, false).toBool();
}

void CvPalmTaskSync::setOverwriteHandheldTask(bool overwrite)
{
    settings().insert(SyncPreferencesTaskOverwriteKey, int(overwrite));
}

bool CvPalmTaskSync::overwriteHandheldAlways() const
{
    return settings().value(kCvSyncPreferencesTaskOverwriteAlwaysKey, false).toBool();
}

bool CvPalmTaskSync::defaultStateTask() const
{
    return settings().value(SyncPreferencesTaskDefaultStateKey, true).toBool();
}

void CvPalmTaskSync::setDefaultStateTask(bool state)
{
    settings().insert(SyncPreferencesTaskDefaultStateKey, int(state));
}

int CvPalmTaskSync::dayRange() const
{
    return settings().value(SyncPreferencesTaskDayRangeKey, 0).toInt();
}

std::optional<QStringList> CvPalmTaskSync::calendarsToSync() const
{
    const auto found = settings().constFind(SyncPreferencesTaskCalendarKey);
    if (found == settings().constEnd())
        return std::nullopt;
    return found->toStringList();
}

void CvPalmTaskSync::setCalendarsToSync(const QStringList &calendars)
{
    settings().insert(SyncPreferencesTaskCalendarKey, calendars);
}

QString CvPalmTaskSync::tasksFromDeviceCalendar() const
{
    return settings().value(SyncPreferencesTaskFromDeviceCalendarKey).toString();
}

void CvPalmTaskSync::setTasksFromDeviceCalendar(const QString &calendar)
{
    settings().insert(SyncPreferencesTaskFromDeviceCalendarKey, calendar);
}

bool CvPalmTaskSync::syncAll() const
{
    return settings().value(SyncPreferencesTaskAllCalendarsKey, true).toBool();
}

void CvPalmTaskSync::setSyncAll(bool all)
{
    settings().insert(SyncPreferencesTaskAllCalendarsKey, int(all));
}

void CvPalmTaskSync::_setHandheldOverwrites(bool)
{
    settings().insert(SyncPreferencesTaskHandheldOverwritesKey, 0);
}

// --- calendars

QVariantList CvPalmTaskSync::sortedListWithReadOnly(bool includeReadOnly) const
{
    ISyncManager *manager = ISyncManager::sharedManager();
    const auto snapshot = manager ? manager->snapshotOfRecordsInTruth(
                                        {CvCalendarSyncEntity_Calendar, CalendarListEntity_CalendarOrder}, nullptr)
                                  : std::nullopt;
    if (!snapshot)
        return {};
    QVariantList entries = CvCalendarList::listFromSnapshot(*snapshot, includeReadOnly);
    std::stable_sort(entries.begin(), entries.end(), [](const QVariant &a, const QVariant &b) {
        return CvCalendarList::compareTitles(a, b, nullptr) < 0;
    });
    QVariantList flat;
    for (const QVariant &entry : std::as_const(entries))
        flat << entry.toList();
    return flat;
}

QStringList CvPalmTaskSync::titlesInOrder() const
{
    return titlesOf(_calNamesArray);
}

std::optional<QString> CvPalmTaskSync::_localIdentifierForGlobalIdentifier(const QString &global) const
{
    for (const CalendarEntry &entry : _calendarIdentifiersAndNamesArray) {
        if (entry.globalIdentifier == global)
            return entry.identifier;
    }
    return std::nullopt;
}

QString CvPalmTaskSync::_globalIdentifierForContainerName(const QString &title, const QVariantList &calendars)
{
    QString found;
    for (qsizetype i = 0; i + 2 < calendars.size(); i += 3) {
        if (calendars.at(i + 1).toString() == title)
            found = calendars.at(i).toString();
    }
    return found;
}

std::optional<QString> CvPalmTaskSync::_palmCategoryToCalendarString(const QString &label) const
{
    return TaskConversion::calendarTitleForCategory(label, titlesInOrder());
}

bool CvPalmTaskSync::_isReadOnlyCalendar(const QString &title) const
{
    if (titlesOf(_calWritableArray).contains(title))
        return false;
    return titlesOf(_calNamesArray).contains(title);
}

std::optional<QVariantMap> CvPalmTaskSync::snapshotRecord(const QString &identifier) const
{
    if (!_snapshot)
        return std::nullopt;
    const QVariantMap found = _snapshot->recordsWithIdentifiers({identifier});
    if (!found.contains(identifier))
        return std::nullopt;
    return found.value(identifier).toMap();
}

// --- preferences

void CvPalmTaskSync::_validateAndUpdatePreferences()
{
    trace(QStringLiteral("_validateAndUpdatePreferences: Begin"));
    _calNamesArray = sortedListWithReadOnly(true);
    _calWritableArray = sortedListWithReadOnly(false);
    const QStringList available = identifiersOf(_calNamesArray);
    const QStringList writable = identifiersOf(_calWritableArray);

    QStringList wanted;
    if (defaultStateTask() || syncAll()) {
        wanted = available;
        setCalendarsToSync(available);
        setDefaultStateTask(false);
        setSyncAll(true);
    } else {
        wanted = calendarsToSync().value_or(QStringList());
    }
    QStringList valid;
    for (const QString &calendar : std::as_const(wanted)) {
        if (available.contains(calendar))
            valid << calendar;
    }
    if (valid.isEmpty()) {
        syncLog(localized(QString::fromUtf8(kNoCalendarsText)));
        throw ISyncException(kNoCalendarsExist, kNoCalendarsExist);
    }
    if (std::none_of(valid.begin(), valid.end(), [&writable](const QString &id) { return writable.contains(id); })) {
        syncLog(localized(QString::fromUtf8(kNoWritableText)));
        throw ISyncException(kNoWritableCalendarsExist, kNoWritableCalendarsExist);
    }
    setCalendarsToSync(valid);
    if (!writable.contains(tasksFromDeviceCalendar()) && !writable.isEmpty())
        setTasksFromDeviceCalendar(writable.first());
    trace(QStringLiteral("_validateAndUpdatePreferences: End"));
}

bool CvPalmTaskSync::_canCategoriesBeSynchronized()
{
    return calendarsToSync().value_or(QStringList()).size() <= kMaxCalendarIdentifiers;
}

void CvPalmTaskSync::_updateSyncVariables()
{
    _postMingleUpdate();
}

void CvPalmTaskSync::_postMingleUpdate()
{
    _calendarIdentifiersAndNamesArray.clear();
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return;
    const auto snapshot =
        manager->snapshotOfRecordsInTruth({CvCalendarSyncEntity_Calendar, CalendarListEntity_CalendarOrder}, _syncClient);
    if (!snapshot)
        return;
    const QVariantMap records = snapshot->records();
    QStringList order;
    for (auto it = records.begin(); it != records.end(); ++it) {
        const QVariantMap record = it.value().toMap();
        if (record.value(ISyncRecordEntityNameKey).toString() == CalendarListEntity_CalendarOrder)
            order = record.value(QStringLiteral("calendars")).toStringList();
    }
    const QVariantList global = sortedListWithReadOnly(true);
    const QStringList selected = calendarsToSync().value_or(QStringList());
    QStringList unselected;
    for (const QString &identifier : std::as_const(order)) {
        const QVariantMap record = records.value(identifier).toMap();
        CalendarEntry entry;
        entry.identifier = identifier;
        entry.title = record.value(CvCalendarSyncCalendarTitle).toString();
        if (entry.title.isNull())
            entry.title = QStringLiteral("");
        entry.tasks = record.value(QStringLiteral("tasks")).toStringList();
        entry.globalIdentifier = _globalIdentifierForContainerName(entry.title, global);
        if (!selected.contains(entry.globalIdentifier))
            unselected << entry.title;
        _calendarIdentifiersAndNamesArray << entry;
    }
    if (!_readyToPull || syncAll())
        return;
    for (const QString &title : std::as_const(unselected)) {
        const int index = _indexOfCategoryNamed(title);
        if (index > 0) {
            _removeCategoryFromList(title);
            _conduit->purgeAllRecordsInCategory(static_cast<int16_t>(index));
        }
    }
}

// --- set-up and clean-up

void CvPalmTaskSync::_performClientSpecificInitializations()
{
    if (_syncClient) {
        const QVariantMap stored = _syncClient->objectForKey(kIdentifierMapKey).toMap();
        for (auto it = stored.begin(); it != stored.end(); ++it)
            _deviceToSyncRecordIdentifierMappingsDictionary.insert(it.key(), it.value());
        const QVariantMap readOnly = _syncClient->objectForKey(kReadOnlyRecordsKey).toMap();
        for (auto it = readOnly.begin(); it != readOnly.end(); ++it)
            _readOnlyRecordsFromResync.insert(it.key(), it.value());
        _readOnlyCalendarRecordsAlreadyAddedAndRefused << _syncClient->objectForKey(kRefusedKey).toStringList();
    }
    _categories = _conduit->getHandheldCategories().value_or(QVariantList());
    _insertUnfiledCategoryAtIndexZero();

    if (overwriteHandheldTask()) {
        _syncSession->clientDidResetEntityNames(_entityNames);
        _deleteAllDeviceRecords();
        _deleteAllCategories();
        _readOnlyCalendarRecordsAlreadyAddedAndRefused.clear();
        _readOnlyRecordsFromResync.clear();
        _deviceToSyncRecordIdentifierMappingsDictionary.clear();
    }
    if (forcePushAllRecords()) {
        QVariantList ids;
        for (const QString &identifier : std::as_const(_readOnlyCalendarRecordsAlreadyAddedAndRefused))
            ids << _objIDFromDeviceID(identifier);
        if (!ids.isEmpty())
            _deleteRecordsFromDevice(ids);
        _readOnlyCalendarRecordsAlreadyAddedAndRefused.clear();
        _deviceToSyncRecordIdentifierMappingsDictionary.clear();
    }
    if (_syncSession->shouldPushAllRecords(CvCalendarSyncEntity_Task))
        _deviceToSyncRecordIdentifierMappingsDictionary.clear();
    _detachedRecordsToProcess.clear();
    _mainRecordsToProcess.clear();
    _postMingleUpdate();
}

void CvPalmTaskSync::_performClientSpecificUninitializations()
{
    if (_syncOK) {
        _conduit->writeHandheldCategories(_categories);
        if (!overwriteHandheldAlways())
            setOverwriteHandheldTask(false);
        if (_categories.size() > kMaxCalendarIdentifiers) {
            QString line = localized(QString::fromUtf8(kCategoryLimitText));
            for (qsizetype i = kMaxCalendarIdentifiers; i < _categories.size(); ++i)
                line += QLatin1Char('\n') + _categories.at(i).toMap().value(kPIMCategoryLabelKey).toString();
            LogManager::manager()->addEntryToCurrentUser(line, -1, false);
        }
    }
    if (_syncClient) {
        _syncClient->setObject(_readOnlyRecordsFromResync, kReadOnlyRecordsKey);
        _syncClient->setObject(_readOnlyCalendarRecordsAlreadyAddedAndRefused, kRefusedKey);
        _syncClient->setObject(_deviceToSyncRecordIdentifierMappingsDictionary, kIdentifierMapKey);
    }
    _readOnlyRecordsFromResync.clear();
    _readOnlyCalendarRecordsAlreadyAddedAndRefused.clear();
    _deviceToSyncRecordIdentifierMappingsDictionary.clear();
    _detachedRecordsToProcess.clear();
    _mainRecordsToProcess.clear();
}

int CvPalmTaskSync::_countOfRecords()
{
    return _conduit->handheldRecordCount() & 0xFFFF;
}

// --- filters

bool CvPalmTaskSync::_ignorePushedRecord(const QVariantMap &deviceRecord)
{
    const QString identifier = deviceRecord.value(kCvPalmRecordIDKey).toString();
    if (_recordOverran(deviceRecord))
        return true;
    if (_readOnlyRecordsFromResync.contains(QString::number(_objIDFromDeviceID(identifier))))
        return true;
    const std::optional<QVariantMap> known = snapshotRecord(identifier);
    if (known) {
        const QStringList calendars = known->value(CvCalendarSyncTaskCalendar).toStringList();
        if (!calendars.isEmpty()) {
            const auto calendar = snapshotRecord(calendars.first());
            return calendar && _isReadOnlyCalendar(calendar->value(CvCalendarSyncCalendarTitle).toString());
        }
    } else if (!forcePushAllRecords()) {
        return false;
    }
    const QString label = _categoryLabelFromID(static_cast<int16_t>(deviceRecord.value(kPIMCategoryIDKey).toInt()));
    return _isReadOnlyCalendar(_palmCategoryToCalendarString(label).value_or(label));
}

bool CvPalmTaskSync::_syncRecordFailsFiltering(const QString &identifier, const QVariantMap &record,
                                               const QString &entityName)
{
    if (_ignoredParentRecords.contains(identifier))
        return true;
    if (entityName == CvCalendarSyncEntity_Calendar)
        return false;
    const std::optional<QVariantMap> parent = snapshotRecord(identifier);
    const QVariantMap task = parent.value_or(entityName == CvCalendarSyncEntity_Task ? record : QVariantMap());
    if (task.value(ISyncRecordEntityNameKey).toString() != CvCalendarSyncEntity_Task)
        return true;

    std::optional<QVariantMap> firstRecurrence;
    const QStringList recurrences = task.value(CvCalendarSyncRelationshipRecurrences).toStringList();
    if (!recurrences.isEmpty())
        firstRecurrence = snapshotRecord(recurrences.first());
    const bool tooOld = TaskDayRange::isTooOld(task, firstRecurrence, dayRange(), Kx::currentDateTime());
    if (tooOld)
        return true;
    if (syncAll())
        return false;
    const QStringList selected = calendarsToSync().value_or(QStringList());
    for (const CalendarEntry &entry : std::as_const(_calendarIdentifiersAndNamesArray)) {
        if (entry.tasks.contains(identifier) && selected.contains(entry.globalIdentifier))
            return false;
    }
    return true;
}

// --- to the truth

QVariantList CvPalmTaskSync::_recordForEntityName(const QString &entityName, const QVariantMap &deviceRecord,
                                                  const QString &identifier)
{
    const QString label = _categoryLabelFromID(static_cast<int16_t>(deviceRecord.value(kPIMCategoryIDKey).toInt()));
    const QStringList titles = titlesInOrder();
    if (entityName == CvCalendarSyncEntity_Calendar) {
        QList<TaskPushRecords::Calendar> table;
        for (const CalendarEntry &entry : std::as_const(_calendarIdentifiersAndNamesArray))
            table << TaskPushRecords::Calendar{entry.identifier, entry.title};
        return {TaskPushRecords::calendarRecordForCategory(label, titles, table, titlesOf(_calWritableArray),
                                                           _clientIdentifier)};
    }

    TaskPushRecords::Context context;
    context.clientIdentifier = _clientIdentifier;
    const auto entry = _deviceToSyncRecordIdentifierMappingsDictionary.constFind(identifier);
    if (entry != _deviceToSyncRecordIdentifierMappingsDictionary.constEnd())
        context.identifierMapEntry = entry->toMap();
    context.truthRecurrenceCount = [this](const QString &recurrence) -> std::optional<int> {
        const auto found = snapshotRecord(recurrence);
        if (!found || !found->contains(QStringLiteral("count")))
            return std::nullopt;
        return found->value(QStringLiteral("count")).toInt();
    };

    QList<TaskPushRecords::KnownCalendar> calendars;
    const QStringList writable = titlesOf(_calWritableArray);
    for (qsizetype i = 0; i + 2 < _calNamesArray.size(); i += 3) {
        const QString title = _calNamesArray.at(i + 1).toString();
        calendars << TaskPushRecords::KnownCalendar{title, _calNamesArray.at(i).toString(), !writable.contains(title)};
    }
    std::optional<TaskPushRecords::KnownCalendar> destination;
    const QString destinationID = tasksFromDeviceCalendar();
    for (const TaskPushRecords::KnownCalendar &calendar : std::as_const(calendars)) {
        if (calendar.globalIdentifier == destinationID)
            destination = calendar;
    }
    const TaskPushRecords::CalendarChoice choice = TaskPushRecords::calendarForCategory(
        label, titles, context.identifierMapEntry, calendars, destination,
        [this](const QString &global) { return _localIdentifierForGlobalIdentifier(global); }, _clientIdentifier);
    context.calendarIdentifier = choice.identifier;
    if (choice.placedElsewhere && entityName == CvCalendarSyncEntity_Task) {
        // The handheld record follows its task into the calendar it went to.
        int category = _indexOfCategoryNamed(choice.title);
        if (category < 0)
            category = _addCategoryToList(choice.title);
        if (category >= 0)
            _deviceIDsToChangeCategory << QVariantMap{{kCvPalmRecordIDKey, _objIDFromDeviceID(identifier)},
                                                      {kPIMCategoryIDKey, category}};
    }
    return TaskPushRecords::recordsForEntity(entityName, deviceRecord, identifier, context);
}

void CvPalmTaskSync::_updateDeleteCleanupEntityData(const QString &entityName, const QString &deviceID,
                                                    const QString &relationshipName, const QStringList &identifiers)
{
    if (entityName == CvCalendarSyncEntity_AudioAlarm || entityName == CvCalendarSyncEntity_MailAlarm)
        return;
    for (const QString &source : _sourceIdentifiersForRelationshipName(relationshipName, entityName, deviceID)) {
        if (identifiers.contains(source))
            continue;
        trace(QStringLiteral("_updateDeleteCleanupEntityData: deleteRecordWithIdentifier: ") + source);
        _syncSession->deleteRecord(source);
    }
}
