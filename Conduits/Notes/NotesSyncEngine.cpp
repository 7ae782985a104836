/*
 * Translates between the handheld's memos and categories on one side and Sync Services records and
 * the local store on the other. The steps shared by the note engines are done here, while
 * application names, keys and content formats come from a subclass. Category work rests on three
 * pieces of shared state: the known categories, those chosen for sync, and a copy of the
 * handheld's MemoAppInfo block with the slot labels. setPalmMemoAppInfo must fill that copy before
 * labels are looked up; a memo then finds its category through its slot's label, and a note finds
 * its slot through its category's title.
 */
#include "NotesSyncEngine.h"

#include "Format.h"
#include "ISyncClient.h"
#include "ISyncConstants.h"
#include "ISyncManager.h"
#include "ISyncRecordSnapshot.h"
#include "KxEncodingUtilities.h"
#include "KxNSStringExtensions.h"
#include "LogManager.h"
#include "SyncCategory.h"
#include "SyncNote.h"

#include <QDateTime>
#include <QDir>
#include <QUuid>

#include <algorithm>

namespace {

constexpr int32_t kActivityWarning = 22;
constexpr int kSafeTitleLength = 15;

const QString kUnfiledUUID = QStringLiteral("category://Unfiled");
const QString kClientRecordId = QStringLiteral("client_record_id");
const QString kDeviceRecordId = QStringLiteral("device_record_id");
const QString kTitle = QStringLiteral("title");
const QString kSafeTitle = QStringLiteral("safe_title");
const QString kUUID = QStringLiteral("uuid");
const QString kRecordId = QStringLiteral("record_id");

} // namespace

// ---- targets of the abstract engine ------------------------------------------

void NotesSyncEngine::subclassMustOverride(const char *operation) const
{
    // A missing override is logged and no exception is raised, so the caller goes on with the
    // neutral value that the method returns.
    log(Kx::format(QStringLiteral("Subclasses must override %s."), QString::fromLatin1(operation)));
}

QString NotesSyncEngine::appName() const
{
    subclassMustOverride("appName");
    return QStringLiteral("(no application)");
}

QString NotesSyncEngine::itemNameToSync() const
{
    subclassMustOverride("itemNameToSync");
    return QStringLiteral("(nothing)");
}

QString NotesSyncEngine::baseIdentifier() const
{
    subclassMustOverride("baseIdentifier");
    return QString("");
}

QString NotesSyncEngine::descriptionFilename() const
{
    subclassMustOverride("descriptionFilename");
    return QString("");
}

QString NotesSyncEngine::datastoreBasename() const
{
    subclassMustOverride("datastoreBasename");
    return QString("");
}

QString NotesSyncEngine::schemaBundlepath(const Kx::Bundle &) const
{
    subclassMustOverride("schemaBundlepath");
    return QString("");
}

QString NotesSyncEngine::parentEntityName() const
{
    subclassMustOverride("parentEntityName");
    return QString("");
}

QStringList NotesSyncEngine::entityNames() const
{
    subclassMustOverride("entityNames");
    return {};
}

QString NotesSyncEngine::noteEntityName() const
{
    subclassMustOverride("noteEntityName");
    return QString("");
}

int NotesSyncEngine::preferredLineEnding() const
{
    subclassMustOverride("preferredLineEnding");
    return 10;
}

QString NotesSyncEngine::failedToRegisterErrorString() const
{
    // Returned without a log entry, unlike the methods around it: an engine with no text of its
    // own for a failed registration shows this general one.
    return localized(QStringLiteral("A programming error has occurred."));
}

QString NotesSyncEngine::noteSyncKey_title() const
{
    subclassMustOverride("noteSyncKey_title");
    return QString("");
}

QString NotesSyncEngine::noteSyncKey_identity() const
{
    subclassMustOverride("noteSyncKey_identity");
    return QString("");
}

QString NotesSyncEngine::noteSyncKey_content() const
{
    subclassMustOverride("noteSyncKey_content");
    return QString("");
}

QString NotesSyncEngine::noteContentStringFromNoteProperties(const QVariantMap &, const QVariantMap &) const
{
    subclassMustOverride("noteContentStringFromNoteProperties");
    return QString("");
}

QVariant NotesSyncEngine::contentForSyncServicesWithString(const std::optional<QString> &) const
{
    subclassMustOverride("contentForSyncServicesWithString");
    return {};
}

std::optional<NotesConversion> NotesSyncEngine::convertPalmNoteToSyncRecord(const QVariantMap &, const QString &,
                                                                            KxDataStore &, const KxDatabaseRecordPtr &)
{
    subclassMustOverride("convertPalmNoteToSyncRecord");
    return std::nullopt;
}

void NotesSyncEngine::updateNoteRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &, const QVariantMap &) const
{
    subclassMustOverride("updateNoteRecord");
}

// An engine without blobs need not override this, so the message is logged just for one that uses
// them.
void NotesSyncEngine::updateBlobRecordFromSyncServicesRecord(const KxDatabaseRecordPtr &, const QVariantMap &) const
{
    if (usesBlobs())
        subclassMustOverride("updateBlobRecord");
}

// ---- helpers -----------------------------------------------------------------

QString NotesSyncEngine::localized(const QString &text) const
{
    // Without a plugin bundle the English text itself is returned, so messages still work before a
    // bundle is set.
    return mPluginBundle ? mPluginBundle->localizedString(text, text) : text;
}

void NotesSyncEngine::log(const QString &text) const
{
    LogManager::manager()->addEntryToCurrentUser(text, kActivityWarning, false);
}

// Cuts or pads the block to exactly kMemoAppInfoSize bytes, so that labelText and labelByteLength
// can read a slot at a fixed offset. The missing part of a short or empty block becomes zero
// bytes, which read as empty labels.
void NotesSyncEngine::setPalmMemoAppInfo(const QByteArray &block)
{
    mMemoAppInfo = block.left(kMemoAppInfoSize);
    if (mMemoAppInfo.size() < kMemoAppInfoSize)
        mMemoAppInfo.append(QByteArray(kMemoAppInfoSize - mMemoAppInfo.size(), '\0'));
}

QString NotesSyncEngine::schemaFilepath(const Kx::Bundle &bundle) const
{
    return QDir(schemaBundlepath(bundle)).filePath(QStringLiteral("Contents/Resources/Schema.plist"));
}

QString NotesSyncEngine::generateUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The text stays readable in the id and the UUID makes it unique: "Work" gives "RecWork_" followed
// by 36 characters. Two calls with the same text give different ids.
QString NotesSyncEngine::createUUIDWithRecordID(const QString &text)
{
    return Kx::format(QStringLiteral("Rec%@_%@"), text, generateUUID());
}

// Ignores both arguments, so the id is new at each call and cannot be derived from the name. Look
// for an existing category before calling this, or one category ends up with two ids.
QString NotesSyncEngine::categoryRecIDWithName(const QString &, const QString &)
{
    return Kx::format(QStringLiteral("Category_%@"), generateUUID());
}

// An identifier without the global prefix is returned unchanged, so both forms can be passed in.
QString NotesSyncEngine::GUIDFromSyncServicesIdentifier(const QString &identifier)
{
    const QString prefix = ISyncGlobalIdentifierPrefix;
    return identifier.startsWith(prefix) ? identifier.mid(prefix.size()) : identifier;
}

// Brings a title into the form used to compare it with handheld labels: first the filename step,
// then a cut to 15 characters. A title of 20 characters that the filename step leaves alone keeps
// its first 15.
QString NotesSyncEngine::safeTitle(const QString &title)
{
    return KxNSStringExtensions::windowsValidFilename(title).left(kSafeTitleLength);
}

bool NotesSyncEngine::sortCategoriesByName(const QVariantMap &a, const QVariantMap &b)
{
    // Names that differ just in case count as equal, so a stable sort leaves them in their earlier
    // order.
    return a.value(kTitle).toString().compare(b.value(kTitle).toString(), Qt::CaseInsensitive) < 0;
}

QString NotesSyncEngine::labelText(int slot) const
{
    // Slots lie one after another from kLabelsOffset, kLabelSize bytes apart. A label ends at its
    // first zero byte, and one that fills the field is taken whole. The cut is made before
    // decoding, so bytes after the zero are not converted.
    const QByteArray label = mMemoAppInfo.mid(kLabelsOffset + slot * kLabelSize, kLabelSize);
    const qsizetype end = label.indexOf('\0');
    return KxEncodingUtilities::sharedUtilities()->convertFromDeviceEncoding(end < 0 ? label : label.left(end));
}

// Counts encoded bytes, not characters, because the room in a slot is measured in bytes.
// categoryIndexWithName uses it to recognise a label that may hold a shortened title.
int NotesSyncEngine::labelByteLength(int slot) const
{
    const QByteArray label = mMemoAppInfo.mid(kLabelsOffset + slot * kLabelSize, kLabelSize);
    const qsizetype end = label.indexOf('\0');
    return int(end < 0 ? label.size() : end);
}

// ---- categories ----------------------------------------------------------------

QVariantMap NotesSyncEngine::infoForCategoryWithTitle(const QString &title) const
{
    // The match is exact, including case, and the first entry wins; no match gives an empty map.
    // An entry without the key reads as an empty string, so an empty title would match it. The
    // three lookups below work the same way.
    for (const QVariant &item : mCategories)
        if (item.toMap().value(kTitle).toString() == title)
            return item.toMap();
    return {};
}

QVariantMap NotesSyncEngine::infoForCategoryWithSafeTitle(const QString &title) const
{
    for (const QVariant &item : mCategories)
        if (item.toMap().value(kSafeTitle).toString() == title)
            return item.toMap();
    return {};
}

QVariantMap NotesSyncEngine::infoForCategoryWithUUID(const QString &uuid) const
{
    for (const QVariant &item : mCategories)
        if (item.toMap().value(kUUID).toString() == uuid)
            return item.toMap();
    return {};
}

QVariantMap NotesSyncEngine::infoForCategoryWithRecordID(const QString &recordID) const
{
    for (const QVariant &item : mCategories)
        if (item.toMap().value(kRecordId).toString() == recordID)
            return item.toMap();
    return {};
}

bool NotesSyncEngine::categoriesContainUUID(const QVariantList &categories, const QString &uuid)
{
    return std::any_of(categories.cbegin(), categories.cend(),
                       [&](const QVariant &item) { return item.toMap().value(kUUID).toString() == uuid; });
}

bool NotesSyncEngine::categoriesContainSafeTitle(const QVariantList &categories, const QString &title)
{
    return std::any_of(categories.cbegin(), categories.cend(),
                       [&](const QVariant &item) { return item.toMap().value(kSafeTitle).toString() == title; });
}

// Ignores case, unlike categoriesContainSafeTitle. An empty list matches nothing.
bool NotesSyncEngine::syncCategoryWithSafeName(const QString &name, const QVariantList &categoriesToSync)
{
    return std::any_of(categoriesToSync.cbegin(), categoriesToSync.cend(), [&](const QVariant &item) {
        return item.toMap().value(kSafeTitle).toString().compare(name, Qt::CaseInsensitive) == 0;
    });
}

// When all categories are synced the list is not consulted, so a name that is not in it is
// accepted too. The same holds for the two methods that follow.
bool NotesSyncEngine::syncCategoryWithSafeName(const QString &name) const
{
    return mSyncAllCategories || syncCategoryWithSafeName(name, mCategoriesToSync);
}

bool NotesSyncEngine::syncCategoryWithUUID(const QString &uuid) const
{
    return mSyncAllCategories || categoriesContainUUID(mCategoriesToSync, uuid);
}

// record_id holds what the entry was built with: the handheld's id for a category that came from
// the device, the Sync Services identifier for one read from the truth. The caller must pass the
// matching kind.
bool NotesSyncEngine::syncCategoryWithRecID(const QString &recordID) const
{
    return mSyncAllCategories ||
           std::any_of(mCategoriesToSync.cbegin(), mCategoriesToSync.cend(),
                       [&](const QVariant &item) { return item.toMap().value(kRecordId).toString() == recordID; });
}

// Turns a handheld category into a Sync Services record and updates the known list on the way.
// Slot 0 gets the fixed title and uuid of Unfiled, whatever its label says. Another category
// reuses the uuid known for its exact title, or gets a new one.
QVariantMap NotesSyncEngine::convertPalmCategoryToSyncRecord(const QVariantMap &category, const QString &deviceRecordID)
{
    QString title;
    QString uuid;
    if (category.value(QStringLiteral("CategoryIndex")).toInt() == 0) {
        title = QStringLiteral("Unfiled");
        uuid = kUnfiledUUID;
    } else {
        title = category.value(QStringLiteral("CategoryName")).toString();
        const QString known = infoForCategoryWithTitle(title).value(kUUID).toString();
        uuid = known.isEmpty() ? createUUIDWithRecordID(title) : known;
    }
    updateCategoryFromDeviceInfo(
        {{kTitle, title}, {kSafeTitle, safeTitle(title)}, {kRecordId, deviceRecordID}, {kUUID, uuid}});
    // The list above is updated even for an engine without categories; just the record is left
    // out, and the caller gets an empty map.
    if (!usesCategories())
        return {};
    QVariantMap record{{ISyncRecordEntityNameKey, categoryEntityName()},
                       {categorySyncKey_title(), title},
                       {categorySyncKey_uuid(), uuid}};
    if (const std::optional<int> position = categoryPositionForHandheldCategory(uuid == kUnfiledUUID))
        record.insert(QStringLiteral("position"), *position);
    return record;
}

// Searches the whole list by uuid, then by safe title without regard to case. A match changes
// nothing but its record_id, so a desktop title longer than the label and the known uuid are kept.
// Without a match the info becomes a new entry.
void NotesSyncEngine::updateCategoryFromDeviceInfo(const QVariantMap &info)
{
    qsizetype found = -1;
    // The test of found ends the loop at the first hit and also keeps the second loop from running
    // after one.
    for (qsizetype i = 0; i < mCategories.size() && found < 0; ++i)
        if (mCategories.at(i).toMap().value(kUUID) == info.value(kUUID))
            found = i;
    for (qsizetype i = 0; i < mCategories.size() && found < 0; ++i)
        if (safeTitle(mCategories.at(i).toMap().value(kTitle).toString())
                .compare(info.value(kSafeTitle).toString(), Qt::CaseInsensitive) == 0)
            found = i;
    if (found < 0) {
        mCategories.append(info);
        return;
    }
    QVariantMap known = mCategories.at(found).toMap();
    known.insert(kRecordId, info.value(kRecordId));
    mCategories[found] = known;
}

// Reads the categories from the truth and, when a store is given, brings it up to date on the way.
// Without category support, client, manager or snapshot the list is empty, which the caller cannot
// tell from having no categories.
QVariantList NotesSyncEngine::categoriesFromSyncClient(ISyncClient *client, KxDataStore *store)
{
    QVariantList infos;
    if (!usesCategories() || !client || categoryEntityName().isEmpty())
        return infos;
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return infos;
    const std::optional<ISyncRecordSnapshot> snapshot =
        manager->snapshotOfRecordsInTruth({categoryEntityName()}, client);
    if (!snapshot)
        return infos;
    const QVariantMap records = snapshot->records();
    for (const QString &identifier : snapshot->identifiers()) {
        const QVariantMap record = snapshot->recordsWithIdentifiers({identifier}).value(identifier).toMap();
        if (record.isEmpty())
            continue;
        QVariantMap info;
        const QString title = record.value(categorySyncKey_title()).toString();
        // A field that the record lacks is left out of the info, but the entry itself is still
        // added.
        if (record.contains(categorySyncKey_title())) {
            info.insert(kTitle, title);
            info.insert(kSafeTitle, KxNSStringExtensions::windowsValidFilename(title));
        }
        if (record.contains(categorySyncKey_uuid()))
            info.insert(kUUID, record.value(categorySyncKey_uuid()));
        info.insert(kRecordId, identifier);
        infos << info;
        // The store gets the identifier without the global prefix, while the info keeps the full
        // one.
        if (store)
            updateCategoryInStore(*store, record, GUIDFromSyncServicesIdentifier(identifier));
    }
    Q_UNUSED(records);
    return infos;
}

// Tries three cases in order: a category with this uuid is left untouched, one with the same title
// takes over the record's values, and otherwise a new one is created. Searching first matters
// because a new category gets a fresh local id each time, so creating it blindly would add a
// duplicate.
void NotesSyncEngine::updateCategoryInStore(KxDataStore &store, const QVariantMap &record, const QString &identifier)
{
    if (record.isEmpty() || identifier.isEmpty()) {
        log(localized(QStringLiteral("Could not update the local database because an invalid parameter was specified.")));
        return;
    }
    const QString uuid = record.value(categorySyncKey_uuid()).toString();
    const QString title = record.value(categorySyncKey_title()).toString();
    if (store.recordWithAttributeName(categorySyncKey_uuid(), uuid, categoryEntityName()))
        return;
    if (KxDatabaseRecordPtr byTitle = store.recordWithAttributeName(categorySyncKey_title(), title, categoryEntityName())) {
        if (!store.updateRecordFromSyncServicesRecord(byTitle, record))
            log(Kx::format(localized(QStringLiteral("Failed to update category record \"%@\".")), title));
        return;
    }
    newCategoryWithDataStore(store, record, identifier, std::nullopt);
}

// Creates a category that comes from one of the two sides, and the id that is passed tells which:
// a Sync Services id sets send_to_sync_services, a handheld id sets send_to_device.
// updateCategoryInStore passes no handheld id, so the categories it creates start with
// send_to_device false.
KxDatabaseRecordPtr NotesSyncEngine::newCategoryWithDataStore(KxDataStore &store, const QVariantMap &record,
                                                              const std::optional<QString> &syncServicesID,
                                                              const std::optional<QString> &deviceRecordID)
{
    KxDatabaseRecordPtr category = store.newRecordInEntityNamed(categoryEntityName());
    if (!category || category->recordState() == KxRecordState::New) {
        log(localized(QStringLiteral("Failed to create a new category record.")));
        return category;
    }
    if (deviceRecordID)
        category->setValue(kDeviceRecordId, *deviceRecordID);
    if (syncServicesID)
        category->setValue(QStringLiteral("sync_services_record_id"), *syncServicesID);
    category->setValue(kClientRecordId, categoryRecIDWithName(record.value(categorySyncKey_title()).toString(),
                                                              syncServicesID.value_or(QString())));
    category->setValue(QStringLiteral("send_to_sync_services"), syncServicesID.has_value());
    category->setValue(QStringLiteral("send_to_device"), deviceRecordID.has_value());
    // Starts from the record's own properties, so the ids and flags set above are part of the
    // update. For a key present in both, the incoming value wins.
    QVariantMap values = category->properties();
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        values.insert(it.key(), it.value());
    // The entity name marks the type of a Sync Services record and is not a value of the category,
    // so it is taken out before the update.
    values.remove(ISyncRecordEntityNameKey);
    if (!store.updateRecordFromSyncServicesRecord(category, values))
        log(localized(QStringLiteral("Failed to update a category record.")));
    return category;
}

// Joins two lists: the Sync Services categories come first, and a handheld category is added when
// no entry has its exact safe title. With Work on one side and Work and Home on the other, the
// result is Work, Home. Without category support the handheld's list is returned unchanged.
QVariantList NotesSyncEngine::buildCategoriesWithDeviceCategories(const QVariantList &deviceCategories,
                                                                  ISyncClient *client, KxDataStore *store)
{
    if (!usesCategories())
        return deviceCategories;
    QVariantList list = categoriesFromSyncClient(client, store);
    for (const QVariant &item : deviceCategories) {
        const QVariantMap device = item.toMap();
        const QString safe = device.value(kSafeTitle).toString();
        // The list grows inside the loop, so this also drops a second handheld entry with the same
        // safe title.
        if (safe.isEmpty() || categoriesContainSafeTitle(list, safe))
            continue;
        list << device;
        if (store) {
            if (KxDatabaseRecordPtr stored =
                    store->recordWithAttributeName(categorySyncKey_title(), safe, categoryEntityName())) {
                // The stored category takes the uuid of the entry just added, so that
                // syncFiltersWithDataStore, which searches the store by uuid, can find it.
                stored->setValue(categorySyncKey_uuid(), device.value(kUUID));
                if (!store->writeRecord(stored))
                    log(localized(QStringLiteral("Failed to write a record to our local database.")));
            }
        }
    }
    // Runs after the comparison by safe title, since it changes that title. Unfiled is recognised
    // by its uuid, whatever name it carries, and info is a copy, so it must be assigned back to
    // change the list.
    for (QVariant &item : list) {
        QVariantMap info = item.toMap();
        if (info.value(kUUID).toString() == kUnfiledUUID) {
            info.insert(kTitle, SyncCategory::unfiledCategoryName());
            info.insert(kSafeTitle, SyncCategory::unfiledCategoryName());
            item = info;
        }
    }
    return list;
}

// Tries the title, then the handheld id, then the uuid; the first hit wins, and no hit gives null.
// A category renamed on the handheld has no match by title but is still found by its handheld id.
KxDatabaseRecordPtr NotesSyncEngine::existingCategoryWithProperties(const QVariantMap &record, KxDataStore &store,
                                                                    const QString &recordID) const
{
    if (!usesCategories())
        return {};
    if (auto byTitle = store.recordWithAttributeName(categorySyncKey_title(), record.value(categorySyncKey_title()),
                                                     categoryEntityName()))
        return byTitle;
    if (auto byDevice = store.recordWithAttributeName(kDeviceRecordId, recordID, categoryEntityName()))
        return byDevice;
    return store.recordWithAttributeName(categorySyncKey_uuid(), record.value(categorySyncKey_uuid()),
                                         categoryEntityName());
}

// Goes from the memo's slot to its label and from the label to a known category. Titles pass
// through safeTitle because a label may hold just the start of a longer name. A hit gives a list
// of exactly one uuid; an unknown label gives nothing.
std::optional<QStringList> NotesSyncEngine::categoryUUIDsFromPalmRecord(const QVariantMap &memo) const
{
    const int slot = memo.value(QStringLiteral("CategoryID")).toInt();
    // The slot is checked before it is used to work out an offset into the block.
    if (slot < 0 || slot >= kCategorySlots)
        return std::nullopt;
    const QString label = labelText(slot);
    for (const QVariant &item : mCategories) {
        const QVariantMap info = item.toMap();
        if (safeTitle(info.value(kTitle).toString()).compare(label, Qt::CaseInsensitive) == 0)
            return QStringList{info.value(kUUID).toString()};
    }
    return std::nullopt;
}

// Finds the slot for a desktop title, ignoring case; the lowest fitting slot wins. The label
// "Family and Frie" has 15 bytes and the title "Family and Friends" 18 characters, so the first 15
// are compared and the slot is found. The result -1 means that no label fits, and
// updateDeviceFromDataStore then skips the note.
int NotesSyncEngine::categoryIndexWithName(const QString &title) const
{
    // Unfiled is matched by its fixed English name and is slot 0 whatever the label there says.
    if (title == QLatin1String("Unfiled"))
        return 0;
    for (int slot = 0; slot < kCategorySlots; ++slot) {
        const QString label = labelText(slot);
        // Passing over free slots keeps an empty title from matching one; such a title gives -1.
        if (label.isEmpty())
            continue;
        // A 15-byte label holds the start of a longer desktop title; a title
        // of exactly 16 characters is compared whole, as the handheld shows it.
        if (labelByteLength(slot) == kSafeTitleLength && title.size() > 16 &&
            title.left(kSafeTitleLength).compare(label, Qt::CaseInsensitive) == 0)
            return slot;
        if (label.compare(title, Qt::CaseInsensitive) == 0)
            return slot;
    }
    return -1;
}

// Builds the filter that limits notes to the chosen categories. No filter at all is returned when
// everything is synced or the engine has no categories. That differs from a filter with an empty
// list, which results when none of the chosen categories is in the store.
std::optional<QList<ISyncFilter>> NotesSyncEngine::syncFiltersWithDataStore(KxDataStore &store) const
{
    if (mSyncAllCategories || !usesCategories())
        return std::nullopt;
    QStringList allowed;
    for (const QVariant &item : mCategoriesToSync) {
        const QVariantMap info = item.toMap();
        const KxDatabaseRecordPtr stored =
            store.recordWithAttributeName(categorySyncKey_uuid(), info.value(kUUID), categoryEntityName());
        if (!stored)
            continue;
        // The same category has a Sync Services id and a local one, so both go into the list of
        // allowed ids.
        const QString syncID = info.value(kRecordId).toString();
        if (!syncID.isEmpty())
            allowed << syncID;
        const QString clientID = stored->value(kClientRecordId).toString();
        if (!clientID.isEmpty())
            allowed << clientID;
    }
    return QList<ISyncFilter>{ISyncFilter::membership(noteEntityName(), noteSyncKey_category(), categoryEntityName(),
                                                      allowed, excludedNoteFlags())};
}

// ---- notes ---------------------------------------------------------------------

NotesConversion NotesSyncEngine::convertPalmNoteCommon(const QVariantMap &memo,
                                                       const KxDatabaseRecordPtr &existingNote) const
{
    // Starting from the existing note's properties keeps the values that a memo does not carry.
    // The entity name and the private mark are then set anew.
    NotesConversion conversion;
    if (existingNote)
        conversion.syncRecord = existingNote->properties();
    conversion.syncRecord.insert(ISyncRecordEntityNameKey, noteEntityName());
    conversion.syncRecord.insert(QStringLiteral("private"),
                                 bool(memo.value(QStringLiteral("MemoAttributes")).toUInt() & kPrivateAttribute));
    // A category that cannot be found is not an error: categoryInfo stays unset and the conversion
    // goes on.
    if (const std::optional<QStringList> uuids = categoryUUIDsFromPalmRecord(memo); uuids && !uuids->isEmpty()) {
        const QVariantMap info = infoForCategoryWithUUID(uuids->first());
        if (!info.isEmpty())
            conversion.categoryInfo = info;
    }
    return conversion;
}

// Tells whether the handheld's text still matches the stored one. With a limit of 4000, a stored
// note of 5000 characters and a memo of exactly 4000 are compared over the first 4000. A shorter
// memo is compared with the full text and so counts as changed.
bool NotesSyncEngine::oldMemoTextIsEqualToNewMemoText(const std::optional<QString> &stored,
                                                      const QString &handheld) const
{
    // The handheld holds a cut copy of a long desktop note: its unchanged
    // text must not shorten the desktop one.
    if (stored && stored->size() >= mMaxNoteLength && handheld.size() == mMaxNoteLength)
        return handheld == stored->left(mMaxNoteLength);
    // A missing stored text counts as empty, so it equals an empty memo.
    return stored.value_or(QString()) == handheld;
}

KxDatabaseRecordPtr NotesSyncEngine::newNoteRecordWithDataStore(KxDataStore &store) const
{
    return store.newRecordInEntityNamed(noteEntityName());
}

// Builds the values for one memo: attributes, title, text and category slot. The caller takes the
// text and the slot from here and refuses an empty text or a negative slot.
std::optional<QVariantMap> NotesSyncEngine::makeNoteRecordFields(const QVariantMap &note, const QVariantMap &blob,
                                                                 const std::optional<QString> &categoryName) const
{
    QVariantMap fields;
    fields.insert(QStringLiteral("MemoAttributes"), note.value(QStringLiteral("private")).toBool() ? 16 : 0);
    // Line ends are converted before the length is checked, so the limit applies to the text as it
    // will be sent.
    QString text = KxNSStringExtensions::convertReturnsToNewlines(noteContentStringFromNoteProperties(note, blob));
    QString title = note.value(noteSyncKey_title()).toString();
    // A missing title is derived from the full text, before the cut below, because the message
    // there names the note by it.
    if (title.isEmpty())
        title = SyncNote::autoTitleFromString(text, SyncNote::PlainTextKind);
    fields.insert(QStringLiteral("MemoTitle"), title);
    // Just the copy for the handheld is cut; the stored note keeps its length.
    // oldMemoTextIsEqualToNewMemoText makes the same cut when it compares, so the two must use the
    // same limit.
    if (text.size() > mMaxNoteLength) {
        log(Kx::format(localized(QStringLiteral("The note \"%@\" is longer than the device allows. Only the first %d "
                                                "characters will be copied to the device.")),
                       title, mMaxNoteLength));
        text = text.left(mMaxNoteLength);
    }
    fields.insert(QStringLiteral("MemoText"), text);
    // A note without a category gets 0 and is filed as Unfiled. A named category that has no label
    // gives -1 instead, which makes the caller skip the note.
    fields.insert(QStringLiteral("CategoryIndex"),
                  usesCategories() && categoryName ? categoryIndexWithName(*categoryName) : 0);
    return fields;
}

// Gives the stored title as it is, possibly empty; unlike makeNoteRecordFields it derives none
// from the text. updateDeviceFromDataStore picks its status message by that.
QString NotesSyncEngine::noteTitleWithNoteProperties(const QVariantMap &note, const QVariantMap &) const
{
    return note.value(noteSyncKey_title()).toString();
}

// Keeps every note on the handheld. The reason is cleared so that the caller does not read an old
// one, and a null pointer is accepted for it.
bool NotesSyncEngine::shouldRemoveNoteFromDevice(const KxDatabaseRecordPtr &, QString *reason) const
{
    if (reason)
        reason->clear();
    return false;
}

// Gives no uuids for any input, which is distinct from an empty list.
std::optional<QStringList> NotesSyncEngine::categoryUUIDsFromDeviceInfo(const QVariantMap &, KxDataStore &) const
{
    return std::nullopt;
}
