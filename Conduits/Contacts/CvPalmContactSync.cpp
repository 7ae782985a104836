// The contacts engine's session around the template: settings, groups and
// the handheld categories, set-up and clean-up, the filters on both sides
// and the identifiers it mints.
#include "CvPalmContactSync.h"

#include "AddressBookModel.h"
#include "ContactSettingsKeys.h"
#include "CvAddressBookConduit.h"
#include "CvSyncConstants.h"
#include "ISyncClient.h"
#include "ISyncConstants.h"
#include "ISyncException.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "LogManager.h"

namespace {

// The sync client keeps the map from device records to sync records under this key from one sync
// to the next. Changing the string would lose the maps already stored.
const QString kIdentifierMapKey = QStringLiteral("deviceToSyncRecordIdentifiers");
const QString kNoGroupsExist = QStringLiteral("No groups exist");
// Fifteen categories plus Unfiled, which takes up a place of its own both in the category list and
// in the stored group identifiers.
constexpr int kMaxGroupIdentifiers = 16;

const char *const kNoGroupsText =
    "This conduit cannot be synchronized because there are no groups selected to synchronize. This may happen if "
    "you have reset your sync history. To correct this, select at least one group in the conduit's configuration "
    "window.";
const char *const kCategoryLimitText = "Contacts in the following groups cannot be categorized on your Palm OS "
                                       "device because it is limited to 15 categories, plus Unfiled.";
const char *const kPalmNamelessText =
    "Palm: Corvane for Palm OS cannot accept contact records without a first, last, or company name.\n%@";
const char *const kMacNamelessText =
    "Mac: Corvane for Palm OS cannot accept contact records without a first, last, or company name.\n%@";
const char *const kBadBirthdayText =
    "Mac: The record indicated has an invalid birthday date. Please edit and save this date in Address Book.\n%@";

// Keeps just the records whose entity is a group. A missing snapshot gives an empty map, so
// callers see no difference between a failed snapshot and one without groups.
QVariantMap groupRecords(const std::optional<ISyncRecordSnapshot> &snapshot)
{
    QVariantMap out;
    if (!snapshot)
        return out;
    const QVariantMap records = snapshot->records();
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it.value().toMap().value(ISyncRecordEntityNameKey).toString() == CvContactSyncEntity_Group)
            out.insert(it.key(), it.value());
    }
    return out;
}

} // namespace

CvPalmContactSync::CvPalmContactSync(CvAddressBookConduit *conduit) : CvPalmSync(conduit), mContactConduit(conduit)
{
    _useDebugLog = useDebugLogContact();
    // The order matters: the slow-sync list below takes the first eight names, which is everything
    // except the group entity at the end. A new entity has to go before the group, and the count
    // has to grow with it.
    _entityNames = QStringList{CvContactSyncEntity_Contact,      CvContactSyncEntity_PhoneNumber,
                               CvContactSyncEntity_EmailAddress, CvContactSyncEntity_StreetAddress,
                               CvContactSyncEntity_URL,          CvContactSyncEntity_IM,
                               CvContactSyncEntity_Date,         CvContactSyncEntity_Custom,
                               CvContactSyncEntity_Group};
    _slowSyncEntityNames = _entityNames.mid(0, 8);
    _containerEntityNames = QStringList{CvContactSyncEntity_Group};
    _CvIdentifierPrefix = QString(kContactClientBase);
    _clientIdentifier = _makeClientIdentifier(_CvIdentifierPrefix);
    _pimDataType = 0;
    if (auto own = conduit->bundle())
        _descriptionFilePath = own->pathForResource(QStringLiteral("ContactClientDescription"), QStringLiteral("plist"));
    _typePrefix = QStringLiteral("C");
    _parentEntityNameArray = QStringList{CvContactSyncEntity_Contact};
    _parentIdentifierKey = QStringLiteral("contact");
    trace(QStringLiteral("initWithConduit: Initialized"));
}

// Sets up only the client identifier, built from the same base as in the full constructor so that
// both name the same client. Entity names and the description path are not set here, so this
// engine is for unregistering and not for a sync.
CvPalmContactSync::CvPalmContactSync(CvAddressBookConduit *conduit, ForUnregister)
    : CvPalmSync(conduit), mContactConduit(conduit)
{
    _CvIdentifierPrefix = QString(kContactClientBase);
    _clientIdentifier = _makeClientIdentifier(_CvIdentifierPrefix);
}

std::unique_ptr<CvPalmContactSync> CvPalmContactSync::forUnregister(CvAddressBookConduit *conduit)
{
    return std::unique_ptr<CvPalmContactSync>(new CvPalmContactSync(conduit, ForUnregister{}));
}

CvPalmContactSync::~CvPalmContactSync() = default;

QString CvPalmContactSync::contactIdentifier(uint32_t recordID) const
{
    return _typePrefix + _deviceIDFromObjID(recordID);
}

// --- settings

QVariantMap &CvPalmContactSync::settings() const
{
    // This is the conduit's own map and not a copy, so what the setters below store is visible to
    // the conduit and to later reads.
    return mContactConduit->settings();
}

std::optional<QStringList> CvPalmContactSync::contactGroups() const
{
    const auto found = settings().constFind(SyncPreferencesContactGroupKey);
    // A missing key and an empty list mean different things: _deviceRecordFailsFiltering() lets
    // records through when nothing was stored, but still filters by group when the list is empty.
    if (found == settings().constEnd())
        return std::nullopt;
    return found->toStringList();
}

void CvPalmContactSync::setContactGroups(const QStringList &groups)
{
    settings().insert(SyncPreferencesContactGroupKey, groups);
}

bool CvPalmContactSync::syncAll() const
{
    return settings().value(SyncPreferencesContactAllGroupsKey, true).toBool();
}

void CvPalmContactSync::setSyncAll(bool all)
{
    settings().insert(SyncPreferencesContactAllGroupsKey, int(all));
}

bool CvPalmContactSync::defaultStateContact() const
{
    // A missing value counts as true, so a user who has never confirmed the settings sheet starts
    // with all groups.
    return settings().value(SyncPreferencesContactDefaultStateKey, true).toBool();
}

void CvPalmContactSync::setDefaultStateContact(bool state)
{
    settings().insert(SyncPreferencesContactDefaultStateKey, int(state));
}

bool CvPalmContactSync::overwriteHandheldContact() const
{
    return settings().value(SyncPreferencesContactOverwriteKey, false).toBool();
}

void CvPalmContactSync::setOverwriteHandheldContact(bool overwrite)
{
    settings().insert(SyncPreferencesContactOverwriteKey, int(overwrite));
}

bool CvPalmContactSync::overwriteHandheldAlways() const
{
    return settings().value(kCvSyncPreferencesContactOverwriteAlwaysKey, false).toBool();
}

bool CvPalmContactSync::useDebugLogContact() const
{
    return settings().value(SyncPreferencesContactUseDebugLogKey, false).toBool();
}

void CvPalmContactSync::setUseDebugLogContact(bool use)
{
    settings().insert(SyncPreferencesContactUseDebugLogKey, int(use));
}

void CvPalmContactSync::_setHandheldOverwrites(bool)
{
    settings().insert(SyncPreferencesContactHandheldOverwritesKey, 0);
}

// --- preferences and groups

void CvPalmContactSync::_validateAndUpdatePreferences()
{
    // Settles which groups this sync uses and writes the result back to the settings, where the
    // filters read it. Unfiled is added to the available groups by hand because it has no record.
    ISyncManager *manager = ISyncManager::sharedManager();
    const QVariantMap groups =
        groupRecords(manager ? manager->snapshotOfRecordsInTruth({CvContactSyncEntity_Group}, nullptr) : std::nullopt);
    QStringList available = groups.keys();
    available << QString(kContactUnfiledGroupIdentifier);

    QStringList wanted;
    // With the default state or all groups, the stored list is refreshed from the current groups,
    // so new ones are picked up. The default state is then cleared, and all groups stays on to do
    // the same next time.
    if (defaultStateContact() || syncAll()) {
        wanted = available;
        setContactGroups(available);
        setDefaultStateContact(false);
        setSyncAll(true);
    } else {
        wanted = contactGroups().value_or(QStringList());
    }
    // Groups deleted since the list was stored drop out here. Stored A and B with only A and
    // Unfiled available gives A, which is then written back because it differs.
    QStringList valid;
    for (const QString &group : std::as_const(wanted)) {
        if (available.contains(group))
            valid << group;
    }
    // Reached only with an explicit selection, since the full list holds at least Unfiled. The
    // user gets the explanation in the log, and the exception stops the sync before anything is
    // filtered against an empty selection.
    if (valid.isEmpty()) {
        syncLog(localized(QString::fromUtf8(kNoGroupsText)));
        throw ISyncException(kNoGroupsExist, kNoGroupsExist);
    }
    if (valid != wanted)
        setContactGroups(valid);
}

bool CvPalmContactSync::_canCategoriesBeSynchronized()
{
    return contactGroups().value_or(QStringList()).size() <= kMaxGroupIdentifiers;
}

void CvPalmContactSync::_updateSyncVariables()
{
    _postMingleUpdate();
}

QString CvPalmContactSync::_globalIdentifierForContainerName(const QString &name,
                                                             const std::optional<QVariantMap> &global)
{
    if (!global)
        return QString();
    QString found;
    for (auto it = global->begin(); it != global->end(); ++it) {
        // A null name matches every record, so callers pass an empty string for a group without a
        // name. If several groups share the name, the last one in key order wins; without a match
        // the result stays null.
        if (name.isNull() || it.value().toMap().value(CvContactSyncGroupName).toString() == name)
            found = it.key();
    }
    return found;
}

// Rebuilds the group list from the client's view of the groups. The settings store global
// identifiers, so each client group is tied to its global one by name. Because the list is cleared
// first, it ends up empty when there is no sync manager.
void CvPalmContactSync::_postMingleUpdate()
{
    _groupAndRecords.clear();
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return;
    const QVariantMap clientGroups =
        groupRecords(manager->snapshotOfRecordsInTruth({CvContactSyncEntity_Group}, _syncClient));
    const QVariantMap globalGroups = groupRecords(manager->snapshotOfRecordsInTruth({CvContactSyncEntity_Group}, nullptr));
    const QStringList selected = contactGroups().value_or(QStringList());

    QStringList unselected;
    // A client without groups leaves the unselected list empty, so nothing is removed from the
    // handheld in that case, not even from Unfiled.
    if (!clientGroups.isEmpty()) {
        for (auto it = clientGroups.begin(); it != clientGroups.end(); ++it) {
            const QVariantMap record = it.value().toMap();
            GroupEntry entry;
            entry.identifier = it.key();
            entry.name = record.value(CvContactSyncGroupName).toString();
            if (entry.name.isNull())
                entry.name = QStringLiteral("");
            const QStringList members = record.value(QStringLiteral("members")).toStringList();
            entry.members = QSet<QString>(members.begin(), members.end());
            entry.globalIdentifier = _globalIdentifierForContainerName(entry.name, globalGroups);
            if (!selected.contains(entry.globalIdentifier))
                unselected << entry.name;
            _groupAndRecords << entry;
        }
        if (!selected.contains(QString(kContactUnfiledGroupIdentifier)))
            unselected << unfiledLabel();
    }
    // Handheld data is touched only once the session is ready to pull, and not when all groups are
    // synchronized. Earlier calls just refresh the group list.
    if (!_readyToPull || syncAll())
        return;
    for (const QString &name : std::as_const(unselected)) {
        // The index is looked up before the category is removed, since the purge needs it
        // afterwards. Index 0 is Unfiled, whose records are purged while the category itself
        // stays; a negative index means that the handheld has no such category.
        const int index = _indexOfCategoryNamed(name);
        if (index > 0)
            _removeCategoryFromList(name);
        if (index >= 0)
            _conduit->purgeAllRecordsInCategory(static_cast<int16_t>(index));
    }
}

// --- set-up and clean-up

void CvPalmContactSync::_performClientSpecificInitializations()
{
    // The order counts: stored identifiers and handheld categories are loaded first, the overwrite
    // and push-all cases then discard what no longer holds, and _postMingleUpdate() works on what
    // is left.
    const QVariantMap stored = _syncClient ? _syncClient->objectForKey(kIdentifierMapKey).toMap() : QVariantMap();
    for (auto it = stored.begin(); it != stored.end(); ++it)
        _deviceToSyncRecordIdentifierMappingsDictionary.insert(it.key(), it.value());

    _categories = _conduit->getHandheldCategories().value_or(QVariantList());
    _insertUnfiledCategoryAtIndexZero();

    // Overwriting empties the handheld, so the session is told that the client was reset, and the
    // identifier map goes too because the device records it refers to are gone.
    if (overwriteHandheldContact()) {
        _syncSession->clientDidResetEntityNames(_entityNames);
        _deleteAllDeviceRecords();
        _deleteAllCategories();
        _deviceToSyncRecordIdentifierMappingsDictionary.clear();
    }
    // A full push does not rely on the old pairings, so they are dropped even when the handheld's
    // records stay.
    if (_syncSession->shouldPushAllRecords(CvContactSyncEntity_Contact) || forcePushAllRecords())
        _deviceToSyncRecordIdentifierMappingsDictionary.clear();
    _postMingleUpdate();
    readAddressBook();
}

void CvPalmContactSync::readAddressBook()
{
    // The preparation is done by the calling thread before the worker is started. The worker
    // writes the new map through this, so the engine has to stay alive until it has finished.
    AddressBookMiddleNameMap::prepareAddressBook();
    runOnWorker(_addressBookReadThreadRunning,
                [this] { addressBookMiddleNameMap = std::make_unique<AddressBookMiddleNameMap>(); });
}

void CvPalmContactSync::_performClientSpecificUninitializations()
{
    addressBookMiddleNameMap.reset();
    // Categories are written, and the request to overwrite the handheld cleared, only after a
    // successful sync. After a failure the request stays set, so the next sync overwrites again;
    // with the "always" setting it stays set after a success too.
    if (_syncOK) {
        _conduit->writeHandheldCategories(_categories);
        if (!overwriteHandheldAlways())
            setOverwriteHandheldContact(false);
        // The places from index 16 on are over the limit: with 18 categories, the labels at 16 and
        // 17 are listed in the user's log.
        if (_categories.size() > kMaxGroupIdentifiers) {
            QString line = localized(QString::fromUtf8(kCategoryLimitText));
            for (qsizetype i = kMaxGroupIdentifiers; i < _categories.size(); ++i)
                line += QLatin1Char('\n') + _categories.at(i).toMap().value(kPIMCategoryLabelKey).toString();
            LogManager::manager()->addEntryToCurrentUser(line, -1, false);
        }
    }
    // The identifier map is saved after a failed sync as well, and has to be saved before it is
    // cleared below.
    if (_syncClient)
        _syncClient->setObject(_deviceToSyncRecordIdentifierMappingsDictionary, kIdentifierMapKey);
    _deviceToSyncRecordIdentifierMappingsDictionary.clear();
}

int CvPalmContactSync::_countOfRecords()
{
    return _conduit->handheldRecordCount();
}

// --- filters

bool CvPalmContactSync::_deviceRecordFailsFiltering(const QVariantMap &deviceRecord, const QString &entityName)
{
    // Looks at whether the keys are there, not at what they hold. The message is logged for the
    // contact entity alone, so a record that is also tested for its other entities is not reported
    // again.
    if (!deviceRecord.contains(AddressKeys::kLastName) && !deviceRecord.contains(AddressKeys::kFirstName) &&
        !deviceRecord.contains(AddressKeys::kCompany)) {
        if (entityName == CvContactSyncEntity_Contact)
            LogManager::manager()->addEntryToCurrentUser(
                localized(QString::fromUtf8(kPalmNamelessText), {describe(deviceRecord)}), 0, false);
        return true;
    }
    const std::optional<QStringList> groups = contactGroups();
    // There is no group filtering when everything is pushed, when no selection was ever stored or
    // when all groups are on.
    if (forcePushAllRecords() || !groups || syncAll())
        return false;
    // The handheld knows its category by label, so the label leads to the group and its global
    // identifier to the selection. A group without a global identifier fails, while a category
    // that has no entry in the list lets the record pass.
    const QString label = _categoryLabelFromID(static_cast<int16_t>(deviceRecord.value(kPIMCategoryIDKey).toInt()));
    for (const GroupEntry &group : std::as_const(_groupAndRecords)) {
        if (group.name == label)
            return group.globalIdentifier.isEmpty() || !groups->contains(group.globalIdentifier);
    }
    return false;
}

bool CvPalmContactSync::_ignorePushedRecord(const QVariantMap &deviceRecord)
{
    return _recordOverran(deviceRecord);
}

bool CvPalmContactSync::_syncRecordFailsFiltering(const QString &identifier, const QVariantMap &record,
                                                  const QString &entityName)
{
    if (_ignoredParentRecords.contains(identifier))
        return true;
    if (entityName == CvContactSyncEntity_Contact) {
        const auto birthday = record.constFind(CvContactSyncContactBirthday);
        // A contact without a birthday is fine; only a value that is not a date and time is turned
        // down. The refusal is reported to the session as well as returned, as it is for nameless
        // contacts below.
        if (birthday != record.constEnd() && birthday->userType() != QMetaType::QDateTime) {
            LogManager::manager()->addEntryToCurrentUser(
                localized(QString::fromUtf8(kBadBirthdayText), {describe(record)}), 0, false);
            _syncSession->clientRefusedChanges(identifier);
            return true;
        }
        // Any one of the four names is enough, and an empty string counts as missing, unlike in
        // the device filter, which only looks for the keys.
        const bool named = !record.value(CvContactSyncContactFirstName).toString().isEmpty() ||
                           !record.value(CvContactSyncContactLastName).toString().isEmpty() ||
                           !record.value(CvContactSyncContactMiddleName).toString().isEmpty() ||
                           !record.value(CvContactSyncContactCompanyName).toString().isEmpty();
        if (!named) {
            // A contact without a name cannot be named in the log, so the first related records
            // found describe it instead. With no phone numbers but one email address, the address
            // is shown; with nothing related, or no snapshot, the text is "(null)".
            QVariant related;
            for (const QLatin1String relationship :
                 {CvContactSyncRelationshipPhone, CvContactSyncRelationshipEmail, CvContactSyncRelationshipAddress,
                  CvContactSyncRelationshipURL, CvContactSyncRelationshipIM, CvContactSyncRelationshipDate,
                  CvContactSyncRelationshipCustom}) {
                const QStringList identifiers = record.value(relationship).toStringList();
                if (!identifiers.isEmpty() && _snapshot) {
                    related = _snapshot->recordsWithIdentifiers(identifiers);
                    break;
                }
            }
            _syncSession->clientRefusedChanges(identifier);
            LogManager::manager()->addEntryToCurrentUser(
                localized(QString::fromUtf8(kMacNamelessText),
                          {related.isValid() ? describe(related) : QStringLiteral("(null)")}),
                0, false);
            return true;
        }
    }
    if (defaultStateContact() || syncAll())
        return false;
    const QStringList groups = contactGroups().value_or(QStringList());
    bool grouped = false;
    // One selected group is enough. With B selected and A not, a contact in both passes and one in
    // A alone is refused; a contact in no group passes only if Unfiled is selected.
    for (const GroupEntry &group : std::as_const(_groupAndRecords)) {
        if (!group.members.contains(identifier))
            continue;
        if (groups.contains(group.globalIdentifier))
            return false;
        grouped = true;
    }
    return grouped || !groups.contains(QString(kContactUnfiledGroupIdentifier));
}

// --- identifiers

QString CvPalmContactSync::_makeIdentifierForEntity(const QString &entityName, const QString &recordType,
                                                    const QString &deviceID, QStringList *identifierArray) const
{
    const QString device = deviceID.isNull() ? QStringLiteral("") : deviceID;
    // A contact is identified by its device identifier alone; only the other entities get the
    // longer, composed form.
    if (entityName == CvContactSyncEntity_Contact)
        return device;
    QString kind;
    if (entityName == CvContactSyncEntity_PhoneNumber)
        kind = QStringLiteral("phone_numbers");
    else if (entityName == CvContactSyncEntity_EmailAddress)
        kind = QStringLiteral("email_addresses");
    else if (entityName == CvContactSyncEntity_StreetAddress)
        kind = QStringLiteral("addresses");
    else if (entityName == CvContactSyncEntity_URL)
        kind = QStringLiteral("urls");
    else if (entityName == CvContactSyncEntity_IM)
        kind = QStringLiteral("ims");
    else if (entityName == CvContactSyncEntity_Custom)
        kind = QStringLiteral("customs");
    else if (entityName == CvContactSyncEntity_Date)
        kind = QStringLiteral("dates");
    else if (entityName == CvContactSyncEntity_Group)
        kind = QStringLiteral("category");
    // Client X, device C7 and a phone number of type home give "X_C7_phone_numbers_home". The
    // identifier can be rebuilt from the same parts at a later sync, so these strings must not
    // change.
    const QString candidate = QStringList{_clientIdentifier, device, kind, recordType}.join(QLatin1Char('_'));
    if (!identifierArray)
        return candidate;
    QString answer = candidate;
    // Repeats get a counter that starts at 0: two more home numbers on the same contact end in
    // "_home_0" and "_home_1". Each answer is added to the list, so the result depends on the
    // order of the calls. Without a list the plain form is returned unchecked.
    for (int counter = 0; identifierArray->contains(answer); ++counter)
        answer = candidate + QLatin1Char('_') + QString::number(counter);
    identifierArray->append(answer);
    return answer;
}

QStringList CvPalmContactSync::sortedIdentifiers(const QStringList &identifiers) const
{
    QStringList sorted = identifiers;
    // Works on a copy, so the caller's list keeps its order. The comparison is given this engine's
    // own test for its identifiers, and those that compare as equal stay in the order they came
    // in.
    std::stable_sort(sorted.begin(), sorted.end(), [this](const QString &a, const QString &b) {
        return IdentifierCompare(a, b, [this](const QString &id) { return _isKestrixIdentifier(id); }) < 0;
    });
    return sorted;
}
