// The session the tasks and events engines share around the template:
// settings, the calendar table and the handheld categories, set-up and
// clean-up, and the filters on both sides.
#include "CvPalmCalendarSync.h"

#include "CvCalendarList.h"
#include "CvSyncConstants.h"
#include "ISyncClient.h"
#include "ISyncConstants.h"
#include "ISyncException.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "LogManager.h"
#include "PIMConduit.h"
#include "TaskPushRecords.h"

namespace {

// The client data keys, spelled as stored clients expect them.
const QString kIdentifierMapKey = QStringLiteral("deviceToSyncRecordIdentiers");
// Changing one of these keys would orphan what earlier syncs stored under it: the lookup would
// come back empty and the engine would start without its memory of read-only and refused records.
const QString kReadOnlyRecordsKey = QStringLiteral("readOnlyRecords");
const QString kRefusedKey = QStringLiteral("readOnlyCalendarRecordsAlreadyAddedAndRefused");
const QString kReadOnlyKey = QStringLiteral("read only");
const QString kNoCalendarsExist = QStringLiteral("No calendars exist");
const QString kNoWritableCalendarsExist = QStringLiteral("No writable calendars exist");
// Limits both the calendars that may be selected and the handheld categories before the log warns
// of the surplus.
constexpr int kMaxCalendarIdentifiers = 16;

const char *const kNoCalendarsText =
    "This conduit cannot be synchronized because there are no calendars selected to synchronize. This may happen if "
    "you have reset your sync history. To correct this, select at least one writable calendar in the conduit's "
    "configuration window.";
const char *const kNoWritableText =
    "This conduit cannot be synchronized because there are no writable calendars available to synchronize. To "
    "correct this, select a writable calendar in the conduit's configuration window.";

// The identifiers of a flat calendar list (identifier, title, array, ...).
QStringList identifiersOf(const QVariantList &flat)
{
    // The list runs in threes, and the bound i + 2 skips an incomplete last group. Six elements
    // give the identifiers at 0 and 3.
    QStringList out;
    for (qsizetype i = 0; i + 2 < flat.size(); i += 3)
        out << flat.at(i).toString();
    return out;
}

QStringList titlesOf(const QVariantList &flat)
{
    // Titles sit one place after the identifiers. Starting at 1 with the bound i + 1 covers the
    // same complete groups as identifiersOf, so both lists have equal length and matching
    // positions.
    QStringList out;
    for (qsizetype i = 1; i + 1 < flat.size(); i += 3)
        out << flat.at(i).toString();
    return out;
}

} // namespace

// Sets up a full engine. The traits are moved into mTraits first, so everything in the body has to
// read mTraits and not the emptied argument.
CvPalmCalendarSync::CvPalmCalendarSync(PIMConduit *conduit, CalendarSyncTraits traits)
    : CvPalmSync(conduit), mTraits(std::move(traits))
{
    _useDebugLog = useDebugLog();
    // The calendar entity must stay first: the slow-sync list is made by cutting off the first
    // entry, leaving the parent, alarm and recurrence entities.
    _entityNames = QStringList{CvCalendarSyncEntity_Calendar,   mTraits.parentEntity,
                               CvCalendarSyncEntity_AudioAlarm, CvCalendarSyncEntity_DisplayAlarm,
                               CvCalendarSyncEntity_MailAlarm,  CvCalendarSyncEntity_Recurrence};
    _slowSyncEntityNames = _entityNames.mid(1);
    _containerEntityNames = QStringList{CvCalendarSyncEntity_Calendar};
    _CvIdentifierPrefix = mTraits.clientBase;
    _clientIdentifier = _makeClientIdentifier(_CvIdentifierPrefix);
    _pimDataType = mTraits.dataType;
    // Without a bundle the description path stays unset; the constructor does not fail for it.
    if (auto own = conduit->bundle())
        _descriptionFilePath = own->pathForResource(mTraits.descriptionResource, QStringLiteral("plist"));
    _typePrefix = mTraits.typePrefix;
    _parentEntityNameArray = QStringList{mTraits.parentEntity};
    _parentIdentifierKey = QStringLiteral("owner");
    trace(QStringLiteral("initWithConduit: Initialized"));
}

// A reduced engine that knows its client identifier and little else. Entity names, data type and
// description path are left unset, so it is not fit to run a sync.
CvPalmCalendarSync::CvPalmCalendarSync(PIMConduit *conduit, const CalendarSyncTraits &traits, ForUnregister)
    : CvPalmSync(conduit), mTraits(traits)
{
    _CvIdentifierPrefix = mTraits.clientBase;
    _clientIdentifier = _makeClientIdentifier(_CvIdentifierPrefix);
}

CvPalmCalendarSync::~CvPalmCalendarSync() = default;

// Joins the engine's type prefix to the device identifier. _objIDFromDeviceID is used across the
// engine for the way back to the number.
QString CvPalmCalendarSync::parentIdentifier(uint32_t recordID) const
{
    return _typePrefix + _deviceIDFromObjID(recordID);
}

// Nothing means that the record has no remembered pairing with a calendar; _recordForEntityName
// treats such a record as new to the handheld.
std::optional<QVariantMap> CvPalmCalendarSync::identifierMapEntry(const QString &deviceID) const
{
    const auto entry = _deviceToSyncRecordIdentifierMappingsDictionary.constFind(deviceID);
    if (entry == _deviceToSyncRecordIdentifierMappingsDictionary.constEnd())
        return std::nullopt;
    return entry->toMap();
}

// --- settings

QVariantMap &CvPalmCalendarSync::settings() const
{
    // This is the conduit's own map, not a copy, so the setters below change the conduit's
    // settings at once, even though this accessor is const.
    return _conduit->settings();
}

bool CvPalmCalendarSync::useDebugLog() const
{
    return settings().value(mTraits.useDebugLogKey, false).toBool();
}

bool CvPalmCalendarSync::overwriteHandheld() const
{
    return settings().value(mTraits.overwriteKey, false).toBool();
}

void CvPalmCalendarSync::setOverwriteHandheld(bool overwrite)
{
    // Flags are stored as 0 or 1 and read back with toBool(), which also accepts a stored bool.
    settings().insert(mTraits.overwriteKey, int(overwrite));
}

bool CvPalmCalendarSync::overwriteHandheldAlways() const
{
    return settings().value(mTraits.overwriteAlwaysKey, false).toBool();
}

bool CvPalmCalendarSync::defaultState() const
{
    // Defaults to true, so settings that were never saved make _validateAndUpdatePreferences
    // select all calendars.
    return settings().value(mTraits.defaultStateKey, true).toBool();
}

void CvPalmCalendarSync::setDefaultState(bool state)
{
    settings().insert(mTraits.defaultStateKey, int(state));
}

int CvPalmCalendarSync::dayRange() const
{
    return settings().value(mTraits.dayRangeKey, 0).toInt();
}

std::optional<QStringList> CvPalmCalendarSync::calendarsToSync() const
{
    // Keeps a selection that was never stored (nothing) apart from one stored as empty (an empty
    // list). The callers in this file treat both as no calendars.
    const auto found = settings().constFind(mTraits.calendarKey);
    if (found == settings().constEnd())
        return std::nullopt;
    return found->toStringList();
}

void CvPalmCalendarSync::setCalendarsToSync(const QStringList &calendars)
{
    settings().insert(mTraits.calendarKey, calendars);
}

QString CvPalmCalendarSync::fromDeviceCalendar() const
{
    return settings().value(mTraits.fromDeviceCalendarKey).toString();
}

void CvPalmCalendarSync::setFromDeviceCalendar(const QString &calendar)
{
    settings().insert(mTraits.fromDeviceCalendarKey, calendar);
}

bool CvPalmCalendarSync::syncAll() const
{
    return settings().value(mTraits.allCalendarsKey, true).toBool();
}

void CvPalmCalendarSync::setSyncAll(bool all)
{
    settings().insert(mTraits.allCalendarsKey, int(all));
}

void CvPalmCalendarSync::_setHandheldOverwrites(bool)
{
    settings().insert(mTraits.handheldOverwritesKey, 0);
}

// --- calendars

QVariantList CvPalmCalendarSync::sortedListWithReadOnly(bool includeReadOnly) const
{
    ISyncManager *manager = ISyncManager::sharedManager();
    // The null client asks for the truth under global identifiers, the kind the settings store.
    // _postMingleUpdate passes its own client instead and gets that client's local identifiers.
    const auto snapshot = manager ? manager->snapshotOfRecordsInTruth(
                                        {CvCalendarSyncEntity_Calendar, CalendarListEntity_CalendarOrder}, nullptr)
                                  : std::nullopt;
    // Without a manager or a snapshot the list is empty, which _validateAndUpdatePreferences
    // reports as no calendars to synchronize.
    if (!snapshot)
        return {};
    QVariantList entries = CvCalendarList::listFromSnapshot(*snapshot, includeReadOnly);
    // Sorted while each entry is still a unit. The stable sort leaves calendars with equal titles
    // in the order the snapshot list gave them.
    std::stable_sort(entries.begin(), entries.end(), [](const QVariant &a, const QVariant &b) {
        return CvCalendarList::compareTitles(a, b, nullptr) < 0;
    });
    QVariantList flat;
    // Appending a list to a list adds its elements, not the list as one item; this is where the
    // entries become the flat run of identifier, title and array that the helpers step through in
    // threes.
    for (const QVariant &entry : std::as_const(entries))
        flat << entry.toList();
    return flat;
}

QStringList CvPalmCalendarSync::titlesInOrder() const
{
    return titlesOf(_calNamesArray);
}

QStringList CvPalmCalendarSync::writableTitles() const
{
    return titlesOf(_calWritableArray);
}

// Expects a local identifier, as held in the calendar table; a global one from the settings would
// find nothing.
std::optional<QString> CvPalmCalendarSync::calendarTitleOfIdentifier(const QString &identifier) const
{
    for (const CalendarEntry &entry : _calendarIdentifiersAndNamesArray) {
        if (entry.identifier == identifier)
            return entry.title;
    }
    return std::nullopt;
}

// Bridges the two kinds of identifier: settings and the sorted lists hold global ones, records in
// this client's snapshot local ones. The table filled by _postMingleUpdate holds both, so this
// finds nothing until that has run.
std::optional<QString> CvPalmCalendarSync::_localIdentifierForGlobalIdentifier(const QString &global) const
{
    for (const CalendarEntry &entry : _calendarIdentifiersAndNamesArray) {
        if (entry.globalIdentifier == global)
            return entry.identifier;
    }
    return std::nullopt;
}

QString CvPalmCalendarSync::_globalIdentifierForContainerName(const QString &title, const QVariantList &calendars)
{
    // The loop runs to the end, so among calendars sharing a title the last one in the list is
    // returned. No match gives a null string.
    QString found;
    for (qsizetype i = 0; i + 2 < calendars.size(); i += 3) {
        if (calendars.at(i + 1).toString() == title)
            found = calendars.at(i).toString();
    }
    return found;
}

bool CvPalmCalendarSync::_isReadOnlyCalendar(const QString &title) const
{
    // Writable wins: if a writable and a read-only calendar share a title, the title counts as
    // writable. A title in neither list is not read-only, which lets a new handheld category
    // through.
    if (titlesOf(_calWritableArray).contains(title))
        return false;
    return titlesOf(_calNamesArray).contains(title);
}

// Nothing is returned both when no snapshot has been taken and when the snapshot lacks the record,
// so callers cannot tell the two apart.
std::optional<QVariantMap> CvPalmCalendarSync::snapshotRecord(const QString &identifier) const
{
    if (!_snapshot)
        return std::nullopt;
    const QVariantMap found = _snapshot->recordsWithIdentifiers({identifier});
    if (!found.contains(identifier))
        return std::nullopt;
    return found.value(identifier).toMap();
}

// --- preferences

void CvPalmCalendarSync::_validateAndUpdatePreferences()
{
    trace(QStringLiteral("_validateAndUpdatePreferences: Begin"));
    // These two lists serve the whole sync: title lookups and the read-only test read them, so
    // this has to run before the filters are used.
    _calNamesArray = sortedListWithReadOnly(true);
    _calWritableArray = sortedListWithReadOnly(false);
    const QStringList available = identifiersOf(_calNamesArray);
    const QStringList writable = identifiersOf(_calWritableArray);

    QStringList wanted;
    // First use and "all calendars" both take everything available now. With A and B present, [A,
    // B] is stored; if C has been added by the next sync, syncAll() is still true and the list
    // becomes [A, B, C].
    if (defaultState() || syncAll()) {
        wanted = available;
        setCalendarsToSync(available);
        setDefaultState(false);
        setSyncAll(true);
    } else {
        wanted = calendarsToSync().value_or(QStringList());
    }
    // Drops calendars that no longer exist: a stored [A, X] with A and B available becomes [A].
    // The stored order is kept.
    QStringList valid;
    for (const QString &calendar : std::as_const(wanted)) {
        if (available.contains(calendar))
            valid << calendar;
    }
    if (valid.isEmpty()) {
        syncLog(localized(QString::fromUtf8(kNoCalendarsText)));
        throw ISyncException(kNoCalendarsExist, kNoCalendarsExist);
    }
    // Read-only calendars may be part of the selection, but at least one writable calendar must be
    // among them.
    if (std::none_of(valid.begin(), valid.end(), [&writable](const QString &id) { return writable.contains(id); })) {
        syncLog(localized(QString::fromUtf8(kNoWritableText)));
        throw ISyncException(kNoWritableCalendarsExist, kNoWritableCalendarsExist);
    }
    // Saved after both checks, so a user's own selection is left as it was when the sync is called
    // off above.
    setCalendarsToSync(valid);
    // The calendar for new handheld items must be writable. If the stored one is gone or
    // read-only, the first writable one by title order takes its place.
    if (!writable.contains(fromDeviceCalendar()) && !writable.isEmpty())
        setFromDeviceCalendar(writable.first());
    trace(QStringLiteral("_validateAndUpdatePreferences: End"));
}

// Exactly 16 selected calendars still pass; 17 do not.
bool CvPalmCalendarSync::_canCategoriesBeSynchronized()
{
    return calendarsToSync().value_or(QStringList()).size() <= kMaxCalendarIdentifiers;
}

void CvPalmCalendarSync::_updateSyncVariables()
{
    _postMingleUpdate();
}

// Rebuilds the table that links each calendar's local identifier, global identifier, title and
// members. It is run at set-up and again through _updateSyncVariables, since identifiers and
// members can change in between.
void CvPalmCalendarSync::_postMingleUpdate()
{
    // Cleared before the early returns, so a missing manager or snapshot leaves an empty table
    // rather than an outdated one.
    _calendarIdentifiersAndNamesArray.clear();
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return;
    const auto snapshot =
        manager->snapshotOfRecordsInTruth({CvCalendarSyncEntity_Calendar, CalendarListEntity_CalendarOrder}, _syncClient);
    if (!snapshot)
        return;
    const QVariantMap records = snapshot->records();
    // The order record names the calendars and their sequence. If there is none, the loop below
    // has nothing to walk and the table stays empty, even when calendar records exist.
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
        // Turns a missing title into an empty string that is not null, so later code can compare
        // and send it as text.
        if (entry.title.isNull())
            entry.title = QStringLiteral("");
        // The members are the identifiers of the items in this calendar; as a set they give
        // _syncRecordFailsFiltering a quick membership test.
        const QStringList members = record.value(mTraits.calendarMembersKey).toStringList();
        entry.members = QSet<QString>(members.begin(), members.end());
        // The local and global views share no identifier, so they are matched by title.
        entry.globalIdentifier = _globalIdentifierForContainerName(entry.title, global);
        // The selection holds global identifiers, so the local one would never be the right thing
        // to compare here.
        if (!selected.contains(entry.globalIdentifier))
            unselected << entry.title;
        _calendarIdentifiersAndNamesArray << entry;
    }
    // Handheld categories are cleared out only when the pull is ready and the user chose single
    // calendars; with all calendars selected none is unwanted.
    if (!_readyToPull || syncAll())
        return;
    for (const QString &title : std::as_const(unselected)) {
        const int index = _indexOfCategoryNamed(title);
        // Index 0 is the Unfiled category and a negative index means that no such category exists;
        // neither may be purged. The index is fetched before the name is taken off the list,
        // because the purge still needs it.
        if (index > 0) {
            _removeCategoryFromList(title);
            _conduit->purgeAllRecordsInCategory(static_cast<int16_t>(index));
        }
    }
}

// --- set-up and clean-up

void CvPalmCalendarSync::_performClientSpecificInitializations()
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
    // Keeps index 0 for Unfiled, which other code relies on when it treats indexes above 0 as
    // calendar categories.
    _insertUnfiledCategoryAtIndexZero();

    // Overwriting starts from nothing: the session is told of the reset, the handheld's records
    // and categories go, and all memory of earlier records goes with them, since it would describe
    // records that no longer exist.
    if (overwriteHandheld()) {
        _syncSession->clientDidResetEntityNames(_entityNames);
        _deleteAllDeviceRecords();
        _deleteAllCategories();
        _readOnlyCalendarRecordsAlreadyAddedAndRefused.clear();
        _readOnlyRecordsFromResync.clear();
        _deviceToSyncRecordIdentifierMappingsDictionary.clear();
    }
    // The refused records are deleted from the handheld before their list is cleared, because the
    // list is the source of their IDs. After an overwrite it is already empty and nothing is
    // deleted here.
    if (forcePushAllRecords()) {
        QVariantList ids;
        for (const QString &identifier : std::as_const(_readOnlyCalendarRecordsAlreadyAddedAndRefused))
            ids << _objIDFromDeviceID(identifier);
        if (!ids.isEmpty())
            _deleteRecordsFromDevice(ids);
        _readOnlyCalendarRecordsAlreadyAddedAndRefused.clear();
        _deviceToSyncRecordIdentifierMappingsDictionary.clear();
    }
    // When every parent is pushed again, old pairings must not steer the choice of calendar, so
    // each record is placed as if it were new.
    if (_syncSession->shouldPushAllRecords(mTraits.parentEntity))
        _deviceToSyncRecordIdentifierMappingsDictionary.clear();
    _detachedRecordsToProcess.clear();
    _mainRecordsToProcess.clear();
    _postMingleUpdate();
}

void CvPalmCalendarSync::_performClientSpecificUninitializations()
{
    // Categories are written back, and a one-time overwrite is switched off, after a successful
    // sync only. After a failed one the request stays set and is carried out at the next sync.
    if (_syncOK) {
        _conduit->writeHandheldCategories(_categories);
        if (!overwriteHandheldAlways())
            setOverwriteHandheld(false);
        // Names the categories beyond the limit in the user's log, one per line. With 18
        // categories, those at indexes 16 and 17 are listed.
        if (_categories.size() > kMaxCalendarIdentifiers) {
            QString line = localized(mTraits.categoryLimitText);
            for (qsizetype i = kMaxCalendarIdentifiers; i < _categories.size(); ++i)
                line += QLatin1Char('\n') + _categories.at(i).toMap().value(kPIMCategoryLabelKey).toString();
            LogManager::manager()->addEntryToCurrentUser(line, -1, false);
        }
    }
    // Saved even when the sync failed, unlike the categories. It must come before the clearing
    // below, which would otherwise store empty collections.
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

int CvPalmCalendarSync::_countOfRecords()
{
    // Keeps the low 16 bits, so the answer lies between 0 and 65535.
    return _conduit->handheldRecordCount() & 0xFFFF;
}

// --- filters

bool CvPalmCalendarSync::_ignorePushedRecord(const QVariantMap &deviceRecord)
{
    const QString identifier = deviceRecord.value(kCvPalmRecordIDKey).toString();
    if (_recordOverran(deviceRecord))
        return true;
    // This map is keyed by the plain decimal record ID, not by the prefixed device identifier,
    // hence the conversion.
    if (_readOnlyRecordsFromResync.contains(QString::number(_objIDFromDeviceID(identifier))))
        return true;
    const std::optional<QVariantMap> known = snapshotRecord(identifier);
    // For a record already in the truth, the calendar it belongs to there decides, whatever
    // category it has on the handheld. If it has no calendar there, the category's name is tested
    // instead.
    if (known) {
        const QStringList calendars = known->value(CvCalendarSyncTaskCalendar).toStringList();
        if (!calendars.isEmpty()) {
            const auto calendar = snapshotRecord(calendars.first());
            return calendar && _isReadOnlyCalendar(calendar->value(CvCalendarSyncCalendarTitle).toString());
        }
    } else if (!forcePushAllRecords()) {
        // A record new to the truth goes through in a normal sync, even from a read-only category;
        // _recordForEntityName then chooses its calendar. A forced push goes on to the category
        // test.
        return false;
    }
    const QString label = _categoryLabelFromID(static_cast<int16_t>(deviceRecord.value(kPIMCategoryIDKey).toInt()));
    // A category without a calendar name of its own is tested under its label.
    return _isReadOnlyCalendar(_palmCategoryToCalendarString(label).value_or(label));
}

// True keeps a truth record off the handheld. The tests run from cheap to costly: ignored parents,
// calendars (which pass), owner, age and finally the selected calendars.
bool CvPalmCalendarSync::_syncRecordFailsFiltering(const QString &identifier, const QVariantMap &record,
                                               const QString &entityName)
{
    if (_ignoredParentRecords.contains(identifier))
        return true;
    if (entityName == CvCalendarSyncEntity_Calendar)
        return false;
    // For an alarm or recurrence the identifier has to be that of the owning task or event. The
    // snapshot's version is preferred; the record passed in stands in only if it is a parent
    // itself, and anything else fails the entity test.
    const std::optional<QVariantMap> parent = snapshotRecord(identifier);
    const QVariantMap parentRecord = parent.value_or(entityName == mTraits.parentEntity ? record : QVariantMap());
    if (parentRecord.value(ISyncRecordEntityNameKey).toString() != mTraits.parentEntity)
        return true;

    // The age test gets the first recurrence as well, so that a repeating item need not be judged
    // by its own dates alone.
    std::optional<QVariantMap> firstRecurrence;
    const QStringList recurrences = parentRecord.value(CvCalendarSyncRelationshipRecurrences).toStringList();
    if (!recurrences.isEmpty())
        firstRecurrence = snapshotRecord(recurrences.first());
    if (isTooOld(parentRecord, firstRecurrence))
        return true;
    if (syncAll())
        return false;
    // One calendar that is both selected and has the item as a member is enough. The item's local
    // identifier is looked up in the members, while the calendar is matched by its global one.
    const QStringList selected = calendarsToSync().value_or(QStringList());
    for (const CalendarEntry &entry : std::as_const(_calendarIdentifiersAndNamesArray)) {
        if (entry.members.contains(identifier) && selected.contains(entry.globalIdentifier))
            return false;
    }
    return true;
}

// --- to the truth

QVariantList CvPalmCalendarSync::_recordForEntityName(const QString &entityName, const QVariantMap &deviceRecord,
                                                      const QString &identifier)
{
    const QString label = _categoryLabelFromID(static_cast<int16_t>(deviceRecord.value(kPIMCategoryIDKey).toInt()));
    const QString title = _palmCategoryToCalendarString(label).value_or(label);
    if (entityName == CvCalendarSyncEntity_Calendar) {
        QVariantList items;
        // A session that wants every calendar gets each one of the table,
        // once a sync, besides the record's own.
        if (!_didPushAllContainerRecords && _syncSession->shouldPushAllRecords(CvCalendarSyncEntity_Calendar)) {
            _didPushAllContainerRecords = true;
            for (const CalendarEntry &entry : std::as_const(_calendarIdentifiersAndNamesArray)) {
                // Calendars that are in the table but not in the current snapshot are passed over.
                const std::optional<QVariantMap> known = snapshotRecord(entry.identifier);
                if (!known)
                    continue;
                QVariantMap calendar{{ISyncRecordEntityNameKey, CvCalendarSyncEntity_Calendar},
                                     {CvCalendarSyncCalendarTitle, entry.title.isNull() ? QString("") : entry.title}};
                // The read-only mark is carried over when present, so pushing the calendar again
                // does not drop it.
                if (const auto readOnly = known->constFind(kReadOnlyKey); readOnly != known->constEnd())
                    calendar.insert(kReadOnlyKey, *readOnly);
                items << QVariantMap{{kCvPushItemSyncRecordKey, calendar}, {kCvPushItemDeviceIDKey, entry.identifier}};
            }
        }
        QList<TaskPushRecords::Calendar> table;
        for (const CalendarEntry &entry : std::as_const(_calendarIdentifiersAndNamesArray))
            table << TaskPushRecords::Calendar{entry.identifier, entry.title};
        // The record's own calendar is added last, matched by title against the table, so the
        // result has at least this one item whether or not all calendars were pushed.
        items << TaskPushRecords::calendarRecordForTitle(title, table, writableTitles(), _clientIdentifier);
        return items;
    }

    QList<TaskPushRecords::KnownCalendar> calendars;
    const QStringList writable = writableTitles();
    // Builds title, global identifier and read-only flag for each calendar from the flat list.
    // Read-only is inferred from the title's absence among the writable ones.
    for (qsizetype i = 0; i + 2 < _calNamesArray.size(); i += 3) {
        const QString known = _calNamesArray.at(i + 1).toString();
        calendars << TaskPushRecords::KnownCalendar{known, _calNamesArray.at(i).toString(), !writable.contains(known)};
    }
    // Stays empty when the stored destination is no longer in the list; calendarForTitle then has
    // to choose without one.
    std::optional<TaskPushRecords::KnownCalendar> destination;
    const QString destinationID = fromDeviceCalendar();
    for (const TaskPushRecords::KnownCalendar &calendar : std::as_const(calendars)) {
        if (calendar.globalIdentifier == destinationID)
            destination = calendar;
    }
    // Weighs the category's title, the remembered pairing and the destination calendar. The lambda
    // translates a global identifier into the local one that records refer to.
    const TaskPushRecords::CalendarChoice choice = TaskPushRecords::calendarForTitle(
        title, identifierMapEntry(identifier), calendars, destination,
        [this](const QString &global) { return _localIdentifierForGlobalIdentifier(global); }, _clientIdentifier);
    // An event of a category no calendar is named after makes that calendar;
    // the category joins the handheld's list when the event is new to it.
    if (choice.newCalendar && entityName == mTraits.parentEntity &&
        mTraits.parentEntity == CvCalendarSyncEntity_Event && !identifierMapEntry(identifier) &&
        !_doesCategoryExist(choice.title))
        _addCategoryToList(choice.title);
    if (choice.placedElsewhere && entityName == mTraits.parentEntity) {
        // The handheld record follows its record into the calendar it went to.
        int category = _indexOfCategoryNamed(choice.title);
        if (category < 0)
            category = _addCategoryToList(choice.title);
        // If the category could not be added the index is still negative, and no move is queued.
        // The move itself is carried out later from this list, not here.
        if (category >= 0)
            _deviceIDsToChangeCategory << QVariantMap{{kCvPalmRecordIDKey, _objIDFromDeviceID(identifier)},
                                                      {kPIMCategoryIDKey, category}};
        placedInOtherCalendar(deviceRecord, choice.title, label);
    }
    return recordsForEntity(entityName, deviceRecord, identifier, choice.identifier);
}

// Removes related records the handheld no longer has. If the truth links sources a and b and the
// push lists only b, a is deleted. Audio and mail alarms are exempt and survive a push that does
// not list them.
void CvPalmCalendarSync::_updateDeleteCleanupEntityData(const QString &entityName, const QString &deviceID,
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

// --- the pull's session answers

void CvPalmCalendarSync::applySessionActions(const QList<TaskPullRecords::SessionAction> &actions)
{
    for (const TaskPullRecords::SessionAction &action : actions) {
        switch (action.kind) {
        case TaskPullRecords::SessionAction::Kind::ChangeIdentifier:
            _syncSession->clientChangedRecordIdentifiers({{action.identifier, action.newIdentifier}});
            break;
        case TaskPullRecords::SessionAction::Kind::Accept:
            _syncSession->clientAcceptedChanges(action.identifier, action.formattedRecord, action.newIdentifier);
            break;
        case TaskPullRecords::SessionAction::Kind::Refuse:
            _syncSession->clientRefusedChanges(action.identifier);
            break;
        }
    }
}

// Gives the pull code access to the engine through callbacks instead of the engine itself. They
// capture this, so the context must not outlive the engine.
TaskPullRecords::Context CvPalmCalendarSync::pullContext()
{
    TaskPullRecords::Context context;
    context.clientIdentifier = _clientIdentifier;
    context.snapshotRecord = [this](const QString &identifier) { return snapshotRecord(identifier); };
    context.isReadOnlyCalendar = [this](const QString &title) { return _isReadOnlyCalendar(title); };
    // Looking up a title can change state: an unknown one is added to the category list, which is
    // written to the handheld after a successful sync. Index 0 counts as found.
    context.categoryForTitle = [this](const QString &title) {
        const int index = _indexOfCategoryNamed(title);
        return index >= 0 ? index : int(_addCategoryToList(title));
    };
    return context;
}
