// The sync half: the delegate as the Sync Services source of the notes
// schema, the change journal, and the scheduling of background syncs.
#include "nightwick_AppDelegate.h"

#include "Category.h"
#include "ManualCategory.h"
#include "Memo.h"
#include "ObjContextLocker.h"
#include "ScribletSyncUtils.h"
#include "SmartCategory.h"
#include "SyncIt.h"

#include <AtomicFile.h>
#include <Bundle.h>
#include <ISyncConstants.h>
#include <ISyncManager.h>
#include <ISyncSession.h>
#include <MainThread.h>
#include <PropertyList.h>
#include <Timing.h>
#include <gSharedLogDebug.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

// Guards the four sets of the change journal: the pending mChangedObjects and mDeletedObjects, and
// the two ForSync sets handed to a running sync. contextSaved fills the pending sets,
// prepareChangesForSync moves them over, and the end of the sync either drops them or returns
// them. Where the context lock is needed too, it is taken first, as in contextSaved and
// hasChanges; the opposite order could deadlock the main thread and the sync thread.
std::recursive_mutex gChangesLock;
// Guards the mSyncTimer pointer. setNeedsSync takes it while holding gNeedsSyncLock, so code that
// needs both must take them in that order.
std::recursive_mutex gSyncTimerLock;
std::recursive_mutex gNeedsSyncLock;

const QString nightwick_AppDelegate::kSyncClientIdentifier = QStringLiteral("com.kestrix.Scriblet");
const QString nightwick_AppDelegate::kCategoryEntityName = QStringLiteral("com.kestrix.scriblet.Category");
const QString nightwick_AppDelegate::kNoteEntityName = QStringLiteral("com.kestrix.scriblet.Note");

namespace {

// Keys of the journal file. A key that is missing from the file reads as an empty list, so
// renaming one would silently drop the changes recorded under the old name.
const QString kObjectsChangedKey = QStringLiteral("Objects Changed");
const QString kObjectsDeletedKey = QStringLiteral("Objects Deleted");

// The text goes through a "%s" format, so a percent sign in a title or identifier isn't taken for
// a format directive.
void debug(const QString &text)
{
    if (gSharedLogDebug > 0)
        qDebug("%s", qUtf8Printable(text));
}

// Decides which values are left out of a sync record. QVariant::isNull alone isn't enough in Qt 6,
// where a variant holding a null string or an invalid date isn't itself null, so those types are
// looked into. A string that is empty but not null still counts as a value.
bool isNullValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return true;
    if (value.typeId() == QMetaType::QString)
        return value.toString().isNull();
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray().isNull();
    if (value.typeId() == QMetaType::QDateTime)
        return !value.toDateTime().isValid();
    return false;
}

QStringList sortedList(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

// The value an object travels with under its object key.
QVariant syncValue(nightwickManagedObject *object, const QString &key)
{
    // Both notes and categories use this key, so it is answered before the class is examined.
    if (key == QLatin1String("uuidString"))
        return object->uuidString();
    if (auto *memo = dynamic_cast<Memo *>(object)) {
        if (key == QLatin1String("_title")) {
            const QString title = memo->_title();
            // An empty title becomes an invalid variant, which isNullValue then drops: the record
            // has no title key rather than an empty one. The original file path is treated alike.
            return title.isEmpty() ? QVariant() : QVariant(title);
        }
        if (key == QLatin1String("data"))
            return memo->data();
        if (key == QLatin1String("position"))
            return memo->position();
        if (key == QLatin1String("origFilePath")) {
            const QString path = memo->origFilePath();
            return path.isEmpty() ? QVariant() : QVariant(path);
        }
        return memo->valueForKey(key);
    }
    if (auto *category = dynamic_cast<Category *>(object)) {
        if (key == QLatin1String("position")) {
            const int position = category->position();
            // Position 0 is never sent. A category whose stored position is 0 travels with
            // kManualPosition, and other positions go out unchanged.
            return position == 0 ? Category::kManualPosition : position;
        }
        // A smart category finds its notes by predicate instead of holding them, so it sends an
        // empty list. The key still appears in the record, since an empty list isn't a null value.
        if (key == QLatin1String("memosForSync"))
            return dynamic_cast<SmartCategory *>(category) ? QStringList() : category->memosForSync();
        // The invalid value keeps both hierarchy keys out of the record.
        if (key == QLatin1String("childrenForSync") || key == QLatin1String("parentForSync"))
            return {};
        if (key == QLatin1String("smartCategoryDescription"))
            return QString(QLatin1String(""));
        if (key == QLatin1String("titleForSync"))
            return category->titleForSync();
        return category->valueForKey(key);
    }
    return object->valueForKey(key);
}

} // namespace

// ---- identity

QStringList nightwick_AppDelegate::schemaBundlePaths()
{
    // A path set in the environment replaces the bundled schema altogether; the two are never
    // combined. The list has exactly one entry in either case.
    if (!mEnvironment.syncSchemaBundlePath.isEmpty())
        return {mEnvironment.syncSchemaBundlePath};
    return {mEnvironment.resourcesPath + QStringLiteral("/Scriblet.syncschema")};
}

QString nightwick_AppDelegate::clientDescriptionPath()
{
    return mEnvironment.resourcesPath + QStringLiteral("/ClientDescription.plist");
}

QStringList nightwick_AppDelegate::entityNames()
{
    debug(QStringLiteral("Sync engine asking for 'entityNames'"));
    updateProgress();
    return {kCategoryEntityName, kNoteEntityName};
}

// Once a sync client exists its own mode counts; before that the remembered one does.
int nightwick_AppDelegate::preferredSyncMode() const
{
    return _syncIt ? _syncIt->preferredSyncMode() : mPreferredSyncMode;
}

void nightwick_AppDelegate::setPreferredSyncMode(int mode)
{
    // Remembered even when there is a client, so the mode is still known if the client goes away.
    mPreferredSyncMode = mode;
    if (_syncIt)
        _syncIt->setPreferredSyncMode(mode);
}

// ---- records

std::optional<QVariantMap> nightwick_AppDelegate::syncRecordFromObject(nightwickManagedObject *object,
                                                                       const QString &entityName)
{
    // A null object is accepted and simply has no record, which lets syncRecordFromObjectID pass
    // on a failed lookup unchecked.
    if (!object || !object->shouldSync())
        return std::nullopt;
    const bool isCategory = dynamic_cast<Category *>(object) != nullptr;
    const bool isMemo = dynamic_cast<Memo *>(object) != nullptr;
    // The class must fit the requested entity. The changed set mixes notes and categories, and the
    // engine asks for it once per entity: with note A and category B changed, the request for
    // notes yields A alone because B is dropped here.
    if ((entityName == kCategoryEntityName && !isCategory) || (entityName == kNoteEntityName && !isMemo) ||
        (entityName != kCategoryEntityName && entityName != kNoteEntityName))
        return std::nullopt;
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, syncRecordFromObject:"));
    QVariantMap record;
    const QMap<QString, QString> attributes = object->syncAttributeNames();
    const QMap<QString, QString> relationships = object->syncRelationshipNames();
    // In both maps the key is the name in the sync record and the value is the object's own key,
    // so syncValue is asked with the value and the result is stored under the key. Null values
    // leave no entry.
    for (const QMap<QString, QString> *names : {&attributes, &relationships})
        for (auto it = names->cbegin(); it != names->cend(); ++it) {
            const QVariant value = syncValue(object, it.value());
            if (!isNullValue(value))
                record.insert(it.key(), value);
        }
    // Put in last, so no attribute of the same name can override it. createObjectFromRecord reads
    // this entry to choose between a note and a category.
    record.insert(QString(ISyncRecordEntityNameKey), entityName);
    return record;
}

// An identifier whose object is gone or belongs to the other entity gives nullopt, and
// recordsForSet then leaves it out.
std::optional<QVariantMap> nightwick_AppDelegate::syncRecordFromObjectID(const QString &identifier,
                                                                         const QString &entityName)
{
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, syncRecordFromObjectID:"));
    return syncRecordFromObject(dynamic_cast<nightwickManagedObject *>(objectFromUUIDString(identifier)), entityName);
}

// An entity with no objects gives an empty list, while an unknown entity name gives nullopt.
std::optional<QList<nightwickManagedObject *>> nightwick_AppDelegate::allObjectsForEntityName(const QString &entityName)
{
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, allObjectsForEntityName:"));
    QList<nightwickManagedObject *> objects;
    if (entityName == kCategoryEntityName) {
        for (Category *category : allCategories())
            objects.append(category);
        return objects;
    }
    if (entityName == kNoteEntityName) {
        for (Memo *memo : allMemos())
            objects.append(memo);
        return objects;
    }
    return std::nullopt;
}

QVariantMap nightwick_AppDelegate::recordsForEntityName(const QString &entityName)
{
    debug(QStringLiteral("Sync engine calling 'recordsForEntityName' with '%1'").arg(entityName));
    QVariantMap records;
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, recordsForEntityName:"));
    const auto objects = allObjectsForEntityName(entityName);
    if (!objects)
        return records;
    for (nightwickManagedObject *object : *objects) {
        const QString identifier = object->uuidString();
        // Records are keyed by identifier, so an object without one can't be sent; several of them
        // would also overwrite each other under the empty key.
        if (identifier.isEmpty())
            continue;
        if (auto record = syncRecordFromObject(object, entityName))
            records.insert(identifier, *record);
    }
    return records;
}

std::optional<QVariantMap> nightwick_AppDelegate::recordsForSet(const QSet<QString> &identifiers,
                                                                const QString &entityName)
{
    // Nothing to look up gives nullopt. Identifiers that were given but led to no record give a
    // map, possibly an empty one.
    if (identifiers.isEmpty())
        return std::nullopt;
    QVariantMap records;
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, recordsForSet:"));
    for (const QString &identifier : identifiers) {
        updateProgress();
        if (auto record = syncRecordFromObjectID(identifier, entityName))
            records.insert(identifier, *record);
    }
    return records;
}

// Answers from the set handed to this sync, not from the pending one. The handed set isn't emptied
// here, because the other entity asks for it as well and a failed sync has to give it back.
std::optional<QVariantMap> nightwick_AppDelegate::changedRecordsForEntityName(const QString &entityName)
{
    debug(QStringLiteral("Sync engine calling 'changedRecordsForEntityName' for '%1'").arg(entityName));
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, changedRecordsForEntityName:"));
    QSet<QString> handed;
    {
        // The set is copied and gChangesLock released before the records are built, so the many
        // fetches don't hold up other users of the journal.
        std::lock_guard changes(gChangesLock);
        if (!mChangedObjectsForSync || mChangedObjectsForSync->isEmpty())
            return std::nullopt;
        handed = *mChangedObjectsForSync;
    }
    return recordsForSet(handed, entityName);
}

std::optional<QStringList> nightwick_AppDelegate::deletedRecordsForEntityName(const QString &entityName)
{
    debug(QStringLiteral("Sync engine calling 'deletedRecordsForEntityName' for '%1'").arg(entityName));
    std::lock_guard changes(gChangesLock);
    // Deleted identifiers carry no entity: each goes out under both.
    return mDeletedObjectsForSync ? sortedList(*mDeletedObjectsForSync) : QStringList();
}

// Objects of other classes and objects without an identifier are skipped, since the journal can
// name a change only by its uuid.
QSet<QString> nightwick_AppDelegate::uuidSetFromObjectSet(const QList<Kx::ManagedObject *> &objects)
{
    QSet<QString> uuids;
    for (Kx::ManagedObject *object : objects)
        if (auto *item = dynamic_cast<nightwickManagedObject *>(object)) {
            const QString uuid = item->uuidString();
            if (!uuid.isEmpty())
                uuids.insert(uuid);
        }
    return uuids;
}

// ---- pulled changes

Kx::ManagedObject *nightwick_AppDelegate::objectFromUUIDStringLocked(const QString &uuid)
{
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, objectFromUUIDString:"));
    return objectFromUUIDString(uuid);
}

// An added record takes the same path as a modified one. If its object is already here it is
// updated instead of being created a second time.
bool nightwick_AppDelegate::addObjectFromChange(const ISyncChange &change, const QString &entityName,
                                                ISyncSession &session, std::optional<QVariantMap> &formattedRecord,
                                                QString &newRecordIdentifier)
{
    debug(QStringLiteral("Sync engine calling 'addObjectFromChange' for entity '%1', change: '%2'")
              .arg(entityName, change.recordIdentifier));
    return modifyObjectFromChange(change, entityName, session, formattedRecord, newRecordIdentifier);
}

// Looks for the object by record identifier, then by the uuid inside the record, then for a
// category by title, and only then creates one. False means that nothing could be created. When
// the object ends up with another identifier than the engine's, newRecordIdentifier reports ours.
bool nightwick_AppDelegate::modifyObjectFromChange(const ISyncChange &change, const QString &entityName,
                                                   ISyncSession &, std::optional<QVariantMap> &formattedRecord,
                                                   QString &newRecordIdentifier)
{
    debug(QStringLiteral("Sync engine calling 'modifyObjectFromChange' for entity '%1', change: '%2'")
              .arg(entityName, change.recordIdentifier));
    formattedRecord.reset();
    newRecordIdentifier.clear();
    const QVariantMap record = change.record.value_or(QVariantMap());
    const QString id = change.recordIdentifier;
    // A record may carry its own uuid beside the engine's identifier; without one the two are the
    // same.
    QString uuid = record.value(QStringLiteral("uuid")).toString();
    if (uuid.isEmpty())
        uuid = id;

    Kx::ManagedObject *object = objectFromUUIDStringLocked(id);
    if (!object)
        object = objectFromUUIDStringLocked(uuid);
    // A known object is updated and the change accepted. If its class doesn't fit the entity, the
    // object stays as it is and the change still counts as accepted.
    if (object) {
        if (entityName == kNoteEntityName) {
            if (auto *memo = dynamic_cast<Memo *>(object))
                updateMemo(memo, record, {});
        } else if (entityName == kCategoryEntityName) {
            if (auto *category = dynamic_cast<Category *>(object))
                updateCategory(category, record, {});
        }
        return true;
    }

    // Two computers may each have made a category with the same title. The incoming one is then
    // tied to the local one instead of giving a second "Work", and the flag makes _syncThreaded
    // call fixCategories once its passes are over.
    if (entityName == kCategoryEntityName) {
        const QList<Category *> matches = categoriesWithTitleIgnoringCase(record.value(QStringLiteral("title")).toString());
        if (!matches.isEmpty()) {
            mCheckForDuplicateCategories.store(true);
            object = matches.first();
        }
    }
    if (!object)
        object = createObjectFromRecord(record, {}, id);
    if (!object) {
        // The driver refuses the change on the session.
        debug(QStringLiteral("   refusing object with id %1").arg(id));
        return false;
    }
    const QString ours = dynamic_cast<nightwickManagedObject *>(object)->uuidString();
    // Suppose the engine sends R1 titled "work" and the local category "Work" has the uuid U7:
    // nothing is created and U7 is reported for R1. The same happens when a new object took its
    // uuid from the record and that differs from the record identifier.
    if (ours != id)
        newRecordIdentifier = ours;
    debug(QStringLiteral("   accepting object with id %1 with our id %2").arg(id, ours));
    return true;
}

// Compares titles directly, so no character has a special meaning. The library never matches, but
// Unfiled can, so a record with its title is tied to it. An empty title matches nothing, as
// untitled records would otherwise all be joined.
QList<Category *> nightwick_AppDelegate::categoriesWithTitleIgnoringCase(const QString &title)
{
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, categoriesWithTitle:"));
    QList<Category *> matches;
    if (title.isEmpty())
        return matches;
    for (Category *category : allCategories())
        if (!category->isLibrary() && category->title().compare(title, Qt::CaseInsensitive) == 0)
            matches.append(category);
    return matches;
}

// Called from the sync thread, but the object is made on the main thread. The call waits for the
// result, which is why the lambda may capture the arguments by reference. Null means refused: an
// unknown entity, a smart category, or a failed creation.
nightwickManagedObject *nightwick_AppDelegate::createObjectFromRecord(const QVariantMap &record, const QString &name,
                                                                      const QString &recordID)
{
    return Kx::runOnMainThread([&]() -> nightwickManagedObject * {
        const QString entity = record.value(QString(ISyncRecordEntityNameKey)).toString();
        QString identifier = record.value(QStringLiteral("uuid")).toString();
        if (identifier.isEmpty())
            identifier = recordID;
        // Used for the progress text only; the title itself is set by updateMemo or
        // updateCategory.
        const QString shown = name.isEmpty() ? record.value(QStringLiteral("title")).toString() : name;
        debug(QStringLiteral("   creating a new object"));
        if (entity == kNoteEntityName) {
            // The note begins in Unfiled and is moved by updateMemo if the record names a usable
            // category.
            Memo *memo = createNewMemoWithKind(Memo::TextKind, mUnfiledCategory);
            if (!memo) {
                debug(QStringLiteral("Couldn't create a note object. Why not?"));
                return nullptr;
            }
            updateProgress(localized("Adding note \"%@\".").replace(QLatin1String("%@"), shown), -1.0, false);
            // The identifier is set before the update, so that later lookups for this record find
            // the new object instead of creating another.
            if (!identifier.isEmpty())
                memo->setUUID(identifier);
            updateMemo(memo, record, name);
            return memo;
        }
        if (entity == kCategoryEntityName) {
            // The presence of this key marks a smart category. The null result makes
            // modifyObjectFromChange refuse the change.
            if (record.contains(QStringLiteral("smart category description"))) {
                debug(QStringLiteral("Sync record is a smart category but we don't support those yet."));
                return nullptr;
            }
            ManualCategory *category = createCategoryWithTitle(record.value(QStringLiteral("title")).toString());
            if (!category) {
                debug(QStringLiteral("Couldn't create a category object. Why not?"));
                return nullptr;
            }
            updateProgress(localized("Adding category \"%@\".").replace(QLatin1String("%@"), shown), -1.0, false);
            if (!identifier.isEmpty())
                category->setUUID(identifier);
            updateCategory(category, record, name);
            return category;
        }
        debug(QStringLiteral("Couldn't create an object for unknown entity '%1'.").arg(entity));
        return nullptr;
    });
}

// Notes and categories can arrive in either order. A note that comes before its category is filed
// into Unfiled, and updateCategory moves it when the category arrives with its list of notes.
void nightwick_AppDelegate::updateMemo(Memo *memo, const QVariantMap &record, const QString &name)
{
    Kx::runOnMainThread([&] {
        ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, updateMemo:"));
        debug(QStringLiteral("Updating our note '%1' from sync record.").arg(memo->uuidString()));
        memo->updateFromSyncRecord(record, name);
        Category *target = nullptr;
        const QStringList categories = record.value(QStringLiteral("category")).toStringList();
        // A note lies in one category here, so only the first identifier of the list counts. No
        // category, an unknown one, or one that can't hold notes all lead to Unfiled.
        if (!categories.isEmpty()) {
            target = dynamic_cast<Category *>(objectFromUUIDString(categories.first()));
            if (!target || !target->allowsMemos()) {
                debug(QStringLiteral("   >>> Unknown category, id '%1', for the note.").arg(categories.first()));
                target = nullptr;
            }
        }
        if (!target) {
            debug(QStringLiteral("   >>> Filing the note '%1' into Unfiled.").arg(memo->uuidString()));
            target = mUnfiledCategory;
        } else {
            debug(QStringLiteral("   Assigning note to category '%1'").arg(target->title()));
        }
        memo->setCategory(target);
    });
}

void nightwick_AppDelegate::updateCategory(Category *category, const QVariantMap &record, const QString &name)
{
    Kx::runOnMainThread([&] {
        ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, updateCategory:"));
        debug(QStringLiteral("Updating our category '%1' from sync record.").arg(category->uuidString()));
        const QString uuid = record.value(QStringLiteral("uuid")).toString();
        // A record without a uuid keeps the identifier the category already has.
        if (!uuid.isEmpty())
            category->setUUID(uuid);
        const QString title = name.isEmpty() ? record.value(QStringLiteral("title")).toString() : name;
        // A record without a title gives a null string, which leaves the present title alone.
        // Categories with a fixed title refuse the change through canEditTitle.
        if (!title.isNull() && category->canEditTitle())
            category->setTitle(title);
        if (record.contains(QStringLiteral("position"))) {
            // The library and Unfiled positions carry fixed identifiers: a
            // record never turns another category into one of them.
            const int position = record.value(QStringLiteral("position")).toInt();
            const bool fixed = position == Category::kLibraryPosition || position == Category::kUnfiledPosition;
            if (!fixed && !category->isLibrary() && !category->isUnfiled())
                category->setPosition(position);
        }
        // The other half of the filing done by updateMemo. Identifiers of notes that haven't
        // arrived yet are skipped; such a note finds this category through its own record when it
        // comes.
        if (category->allowsMemos())
            for (const QString &identifier : record.value(QStringLiteral("notes")).toStringList())
                if (auto *memo = dynamic_cast<Memo *>(objectFromUUIDString(identifier)))
                    memo->setCategory(category);
    });
}

// Notes are deleted one by one, while categories are gathered and passed on together, since
// deleteCategories has to decide about the notes inside them. Null items, and notes that are
// invalid or may not be deleted, are passed over.
void nightwick_AppDelegate::deleteItems(const QList<nightwickManagedObject *> &items, bool deleteNotesInCategories,
                                        bool)
{
    Kx::runOnMainThread([&] {
        if (!mContext)
            return;
        ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, deleteItems:"));
        QList<Category *> categories;
        for (nightwickManagedObject *item : items) {
            if (auto *category = dynamic_cast<Category *>(item))
                categories.append(category);
            else if (item && item->isValid() && item->canDelete())
                mContext->deleteObject(item);
        }
        if (!categories.isEmpty())
            deleteCategories(categories, deleteNotesInCategories);
        mContext->processPendingChanges();
    });
}

// An identifier without an object counts as done, because the object is gone either way.
// deleteNotesInCategories is false here, as the engine reports deleted notes by their own
// identifiers.
bool nightwick_AppDelegate::deleteObjectForRecordIdentifier(const QString &identifier)
{
    debug(QStringLiteral("Sync engine calling 'deleteObjectForRecordIdentifier', '%1'").arg(identifier));
    if (auto *object = dynamic_cast<nightwickManagedObject *>(objectFromUUIDStringLocked(identifier)))
        deleteItems({object}, false, false);
    return true;
}

// Here deleteNotesInCategories is true, unlike for a single record. An unknown entity deletes
// nothing and still answers true.
bool nightwick_AppDelegate::deleteAllObjectsForEntityName(const QString &entityName)
{
    debug(QStringLiteral("Sync engine calling 'deleteAllObjectsForEntityName' for '%1'").arg(entityName));
    if (auto objects = allObjectsForEntityName(entityName))
        deleteItems(*objects, true, false);
    return true;
}

// ---- session ends

bool nightwick_AppDelegate::hasChanges()
{
    if (!mContext)
        return false;
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, hasChanges"));
    {
        // Saved changes that no sync has taken yet are looked at first, then unsaved ones in the
        // context. The sets handed to a sync aren't counted, so _syncThreaded can use the answer
        // to see whether something new came up during a pass.
        std::lock_guard changes(gChangesLock);
        if (!mChangedObjects.isEmpty() || !mDeletedObjects.isEmpty())
            return true;
    }
    return mContext->hasChanges();
}

void nightwick_AppDelegate::clientDidFinishPushing(ISyncClient &)
{
    debug(QStringLiteral("clientDidFinishPushing"));
}

void nightwick_AppDelegate::clientDidFinishPulling(ISyncClient &)
{
    debug(QStringLiteral("clientDidFinishPulling"));
}

// Settles the sets handed over by prepareChangesForSync. Success drops them, failure puts them
// back among the pending ones for the next sync.
void nightwick_AppDelegate::clientDidFinishSyncing(ISyncClient &, bool success, const QString &error)
{
    debug(QStringLiteral("client didFinishSyncingWithSuccess=%1 error=%2")
              .arg(success ? QStringLiteral("YES") : QStringLiteral("NO"), error));
    if (success)
        clearAllSyncChanges();
    else
        keepAllSyncChanges();
}

void nightwick_AppDelegate::beginSessionWithClientFailed()
{
    // Sync work runs on its own thread, and an alert has to be shown from the main one.
    Kx::runOnMainThread([this] {
        runAlert(localized("An error occurred starting a synchronization session. Kestrix Scriblet has been "
                           "unregistered with Sync Services."),
                 localized("If your computer does not ask you to allow syncing next time, try restarting your "
                           "computer and run Scriblet again."),
                 {localized("OK")});
    });
}

// ---- the change journal

void nightwick_AppDelegate::contextSaved(const Kx::ChangeSet &changes)
{
    debug(QStringLiteral("Context was saved."));
    QSet<QString> updated;
    QSet<QString> deleted;
    {
        ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, contextSaved:"));
        updated = uuidSetFromObjectSet(changes.inserted) | uuidSetFromObjectSet(changes.updated);
        deleted = uuidSetFromObjectSet(changes.deleted);
        std::lock_guard lock(gChangesLock);
        // The order makes a deletion win within one save. With updated {A, B} and deleted {B}, the
        // steps end with A in the changed set and B in the deleted set only. An earlier deletion
        // of A is cancelled, as after an undo that brought A back.
        mDeletedObjects.subtract(updated);
        mChangedObjects.unite(updated);
        mDeletedObjects.unite(deleted);
        mChangedObjects.subtract(deleted);
    }
    // Written after each save and outside the locks, so the pending changes outlast the
    // application and the file access doesn't hold up other threads.
    writeChangedObjects();
}

// Creates an empty file when there is none, so a caller gets either a file that exists or nullopt.
// readChangedObjects accepts such an empty file as an empty journal.
std::optional<KxFileInfo> nightwick_AppDelegate::changedObjectsFileInfo() const
{
    const auto folder = appSupportFolder();
    if (!folder || !folder->exists())
        return std::nullopt;
    KxFileInfo file = folder->find(changesFileName());
    if (!file.exists()) {
        if (auto made = const_cast<KxFileInfo &>(*folder).createFile(changesFileName(), QByteArray(), {}))
            return made;
        return std::nullopt;
    }
    return file;
}

// Writes the pending sets only, not those handed to a sync. A failure is logged and otherwise
// ignored; the sets in memory stay as they are, and the next save tries again.
void nightwick_AppDelegate::writeChangedObjects()
{
    const auto file = changedObjectsFileInfo();
    if (!file)
        return;
    QStringList changed;
    QStringList deleted;
    {
        std::lock_guard lock(gChangesLock);
        // Both lists are copied under one lock, so they describe the same moment. Sorting gives
        // equal sets the same file content, as a QSet has no fixed order.
        changed = sortedList(mChangedObjects);
        deleted = sortedList(mDeletedObjects);
    }
    debug(QStringLiteral("Writing change file: %1 changes, %2 deletions").arg(changed.size()).arg(deleted.size()));
    const QVariantMap journal{{kObjectsChangedKey, changed}, {kObjectsDeletedKey, deleted}};
    auto bytes = Kx::writePropertyList(journal, Kx::PropertyListFormat::Xml);
    if (!bytes) {
        qWarning("Could not write the change journal: %s", qUtf8Printable(bytes.message()));
        return;
    }
    // The atomic write replaces the file as a whole, so an interrupted write doesn't leave half a
    // journal behind.
    auto written = Kx::writeFileAtomically(file->path(), bytes.value());
    if (!written)
        qWarning("Could not write the change journal \"%s\": %s", qUtf8Printable(file->path()),
                 qUtf8Printable(written.message()));
}

// Replaces the pending sets with the content of the file; anything recorded in memory but not
// written before is lost. A missing or empty file leaves both sets empty.
void nightwick_AppDelegate::readChangedObjects()
{
    std::lock_guard lock(gChangesLock);
    mChangedObjects.clear();
    mDeletedObjects.clear();
    const auto file = changedObjectsFileInfo();
    if (!file)
        return;
    const auto bytes = file->fileContents();
    if (!bytes || bytes->isEmpty())
        return;
    auto journal = Kx::readPropertyList(*bytes);
    if (!journal || journal->typeId() != QMetaType::QVariantMap) {
        // Kept for a look, out of the way of the next write.
        const QString aside = file->path() + QStringLiteral(".unreadable");
        // QFile::rename doesn't overwrite an existing file, so an older unreadable journal has to
        // go first. Only the latest one is kept.
        QFile::remove(aside);
        QFile::rename(file->path(), aside);
        qWarning("The change journal \"%s\" could not be read; it was moved to \"%s\" and an empty one started.",
                 qUtf8Printable(file->path()), qUtf8Printable(aside));
        return;
    }
    const QVariantMap map = journal->toMap();
    for (const QString &uuid : map.value(kObjectsChangedKey).toStringList())
        mChangedObjects.insert(uuid);
    for (const QString &uuid : map.value(kObjectsDeletedKey).toStringList())
        mDeletedObjects.insert(uuid);
}

// Hands the pending changes to a sync and starts new, empty pending sets, so a save during the
// sync is recorded apart from what is being sent. The handed sets are overwritten, so an earlier
// round must first be settled by clearAllSyncChanges or keepAllSyncChanges.
void nightwick_AppDelegate::prepareChangesForSync()
{
    {
        std::lock_guard lock(gChangesLock);
        // Both sets move under one lock, so no save can fall between them. Afterwards the handed
        // sets have a value even if they are empty, which marks a round as open.
        mChangedObjectsForSync = std::exchange(mChangedObjects, {});
        mDeletedObjectsForSync = std::exchange(mDeletedObjects, {});
    }
    // Called after the lock is released, so that gChangesLock covers the two moves and nothing
    // else.
    updateMetadata();
}

void nightwick_AppDelegate::clearAllSyncChanges()
{
    std::lock_guard lock(gChangesLock);
    mChangedObjectsForSync.reset();
    mDeletedObjectsForSync.reset();
}

// Merges a failed round back into what was recorded meanwhile, with deletions winning. Say {A, B}
// was handed as changed and {C} as deleted, and B was deleted during the sync: the deleted set
// becomes {B, C}, and only A returns to the changed set.
void nightwick_AppDelegate::keepAllSyncChanges()
{
    {
        std::lock_guard lock(gChangesLock);
        if (mDeletedObjectsForSync)
            mDeletedObjects.unite(*mDeletedObjectsForSync);
        mDeletedObjectsForSync.reset();
        if (mChangedObjectsForSync) {
            // Comes after the deletions have been merged, because it must see the handed ones as
            // well as those made since.
            mChangedObjectsForSync->subtract(mDeletedObjects);
            mChangedObjects.unite(*mChangedObjectsForSync);
        }
        mChangedObjectsForSync.reset();
    }
    writeChangedObjects();
}

QSet<QString> nightwick_AppDelegate::pendingChangedObjects() const
{
    std::lock_guard lock(gChangesLock);
    return mChangedObjects;
}

QSet<QString> nightwick_AppDelegate::pendingDeletedObjects() const
{
    std::lock_guard lock(gChangesLock);
    return mDeletedObjects;
}

// Returns a copy taken under the lock. Nullopt means that no round is open, while an empty set
// means that a round was opened with nothing in it; _syncThreaded relies on this difference.
std::optional<QSet<QString>> nightwick_AppDelegate::changedObjectsForSync() const
{
    std::lock_guard lock(gChangesLock);
    return mChangedObjectsForSync;
}

std::optional<QSet<QString>> nightwick_AppDelegate::deletedObjectsForSync() const
{
    std::lock_guard lock(gChangesLock);
    return mDeletedObjectsForSync;
}

// ---- scheduling

void nightwick_AppDelegate::startSyncClient()
{
    if (!_syncIt)
        return;
    if (mAppCrashedLastTime) {
        // What the crashed run handed to a sync is pending again; the
        // refresh sync that follows settles the rest.
        prepareChangesForSync();
        // Following straight on the hand-over, this empties the pending and the handed sets in
        // memory.
        clearAllSyncChanges();
    }
    // The engine's wish to sync goes through _clientMightWantToSyncEntityNames, which may turn it
    // down while a save or a sync is running.
    _syncIt->setSyncAlertHandler(
        [this](ISyncClient &, const QStringList &entityNames) { _clientMightWantToSyncEntityNames(entityNames); });
}

void nightwick_AppDelegate::setNeedsSync(bool needsSync)
{
    std::lock_guard lock(gNeedsSyncLock);
    // An unchanged value does nothing. Without this test each further change would restart the
    // timer, and steady editing could put off the sync without end.
    if (needsSync == mNeedsSync)
        return;
    mNeedsSync = needsSync;
    if (needsSync)
        createSyncTimer();
    else
        removeSyncTimer();
}

bool nightwick_AppDelegate::needsSync() const
{
    std::lock_guard lock(gNeedsSyncLock);
    return mNeedsSync;
}

void nightwick_AppDelegate::createSyncTimer()
{
    // A QTimer has to be created and started in the thread it belongs to. Calls from elsewhere are
    // queued and come back here on the main thread.
    if (!Kx::isMainThread()) {
        // The timer lives on the main thread's loop.
        QMetaObject::invokeMethod(this, [this] { createSyncTimer(); }, Qt::QueuedConnection);
        return;
    }
    std::lock_guard lock(gSyncTimerLock);
    // mCheckSyncInterval is in seconds: 30 gives 30000 milliseconds, which Timing may then scale.
    const auto interval = Kx::Timing::scaled(std::chrono::milliseconds(qint64(mCheckSyncInterval * 1000)));
    if (!mSyncTimer) {
        debug(QStringLiteral("Creating sync timer."));
        mSyncTimer = new QTimer(this);
        connect(mSyncTimer, &QTimer::timeout, this, &nightwick_AppDelegate::syncIfNeeded);
    }
    debug(QStringLiteral("Telling sync timer to fire in %1 seconds.").arg(mCheckSyncInterval));
    // Starting a timer that already runs begins its interval anew. It repeats until
    // removeSyncTimer stops it.
    mSyncTimer->start(interval);
}

void nightwick_AppDelegate::removeSyncTimer()
{
    // Queued to the main thread in the same way as createSyncTimer, so a create and a remove
    // called in turn from one worker thread also run in that order.
    if (!Kx::isMainThread()) {
        QMetaObject::invokeMethod(this, [this] { removeSyncTimer(); }, Qt::QueuedConnection);
        return;
    }
    std::lock_guard lock(gSyncTimerLock);
    if (!mSyncTimer)
        return;
    debug(QStringLiteral("Removing sync timer"));
    mSyncTimer->stop();
    delete mSyncTimer;
    mSyncTimer = nullptr;
}

bool nightwick_AppDelegate::hasSyncTimer() const
{
    std::lock_guard lock(gSyncTimerLock);
    return mSyncTimer && mSyncTimer->isActive();
}

// The flag is asked again when the timer fires, as it may have been cleared in the meantime.
void nightwick_AppDelegate::syncIfNeeded()
{
    if (needsSync()) {
        debug(QStringLiteral("Checking needsSync: we need to sync."));
        _sync();
    } else {
        debug(QStringLiteral("Checking needsSync: we don't need to sync."));
    }
}

// True means that the request was taken, not that a sync has started: _syncInBackground may still
// postpone it. The signal goes out in both cases.
bool nightwick_AppDelegate::_sync()
{
    emit syncRequested(preferredSyncMode());
    _syncInBackground();
    return true;
}

void nightwick_AppDelegate::_syncInBackground()
{
    // A request at a bad moment is put off by postponing the timer, not thrown away. Besides a
    // sync in progress, an import, a save or a hold keeps a new one from starting, and so does the
    // lack of a client.
    if (mSyncing.load() || mImporting.load() || mSaving.load() || mSyncHolds.load() > 0 || !_syncIt) {
        postponeSyncTimer();
        return;
    }
    // Set before the thread starts, so a further request arriving at once already sees a sync in
    // progress.
    mSyncing.store(true);
    // Cleared before the work begins, not after it. A change made during the sync can then raise
    // the flag again and isn't wiped out at the end.
    setNeedsSync(false);
    setSyncSuccess(false);
    updateMainStatus();
    // Nobody joins this thread. Its end shows only in mSyncing turning false, which is what
    // _waitUntilDoneSyncing watches, and the delegate has to live at least that long.
    std::thread([this] { _syncThreaded(); }).detach();
}

void nightwick_AppDelegate::_syncThreaded()
{
    // What a sync pulls in is no step for the Edit menu to undo; the
    // user's changes on the main thread meanwhile still are.
    const Kx::ObjectContext::ThreadUndoSuspension noUndoSteps;
    try {
        // Local categories take over the uuids of their counterparts in the truth before anything
        // is pushed, so the engine sees them as the same records and not as new ones.
        _syncCategoryUUIDsWithTruth();
        mCheckForDuplicateCategories.store(false);
        bool ok = false;
        // Repeats while passes succeed and something new has come up. If a note is saved during
        // the first pass, its uuid lands in the pending set, hasChanges answers true, and the
        // second pass sends it. A failed pass ends the loop, so an unreachable engine isn't asked
        // over and over.
        do {
            prepareChangesForSync();
            ok = _syncIt->syncItWithTimeout(distantFuture());
            // A pass that never got to a session (syncing off, no client)
            // tells the source nothing: its handed changes go back here.
            if (!ok && (changedObjectsForSync() || deletedObjectsForSync()))
                keepAllSyncChanges();
            setSyncSuccess(ok);
            setSyncDone(true);
        } while (ok && hasChanges());
        // The flag is set when a pulled category was tied to a local one by title. The repair
        // waits for the last pass, because it goes to the sync engine itself.
        if (mCheckForDuplicateCategories.load()) {
            fixCategories();
            mCheckForDuplicateCategories.store(false);
        }
    } catch (const std::exception &error) {
        debug(QStringLiteral("The sync thread stopped: %1").arg(QString::fromUtf8(error.what())));
    } catch (...) {
    }
    // Reached after an exception too, since both handlers fall through to here. If the flag stayed
    // set, later syncs would be postponed and _waitUntilDoneSyncing would never return.
    mSyncing.store(false);
    // The status and the save belong to the main thread, so they are queued there. exchange reads
    // and clears the request in one step, so a deferred save runs once.
    QMetaObject::invokeMethod(
        this,
        [this] {
            updateMainStatus();
            // A save asked for while the sync ran was put off: it happens now.
            if (mSaveDeferred.exchange(false) && mContext)
                save();
        },
        Qt::QueuedConnection);
}

void nightwick_AppDelegate::_waitUntilDoneSyncing()
{
    if (!mSyncing.load())
        return;
    // Tells whether this call opened the status display, so that one opened by somebody else isn't
    // removed at the end.
    const bool started = initStatusWithText(localized("Waiting for sync to finish..."), QString(QLatin1String("")),
                                            -1.0, 0.0);
    // The sync thread hands work to the main thread and waits for it, so blocking here could leave
    // both waiting for each other. A short event loop of 50 milliseconds lets that work run before
    // mSyncing is looked at again.
    while (mSyncing.load()) {
        updateProgress();
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (started)
        removeStatus();
}

// During a save or a sync the engine's wish is dropped, whereas _syncInBackground would postpone
// it. An import or a hold isn't tested here; those cases go on to _sync and are postponed there.
void nightwick_AppDelegate::_clientMightWantToSyncEntityNames(const QStringList &entityNames)
{
    debug(QStringLiteral("Sync engine is asking us to join a sync session for entities '%1'")
              .arg(entityNames.join(QStringLiteral(", "))));
    if (mSaving.load()) {
        debug(QStringLiteral("Can't synch now. We're in the process of saving."));
        return;
    }
    if (mSyncing.load()) {
        debug(QStringLiteral("Can't sync now. We're already syncing."));
        return;
    }
    _sync();
}

// Gives local categories the uuid of the truth record with the same title. Returns true if at
// least one uuid changed; without a manager or a snapshot it returns false and nothing is touched.
bool nightwick_AppDelegate::_syncCategoryUUIDsWithTruth()
{
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager)
        return false;
    const auto snapshot = manager->snapshotOfRecordsInTruth({kCategoryEntityName}, nullptr);
    if (!snapshot)
        return false;
    const QVariantMap records =
        snapshot->recordsWithMatchingAttributes({{QString(ISyncRecordEntityNameKey), kCategoryEntityName}});
    // The context is locked only once the snapshot has been read, so the exchange with the sync
    // manager doesn't hold it up.
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, _syncCategoryUUIDsWithTruth"));
    QList<Category *> locals;
    for (Category *category : allCategories())
        if (!category->isLibrary() && !category->isUnfiled())
            locals.append(category);
    QSet<QString> localUUIDs;
    for (Category *category : locals)
        localUUIDs.insert(category->uuidString());
    // Each truth uuid goes to one local category at most, the exact title
    // first: "Work" and "work" must not end up sharing one.
    QSet<Category *> taken;
    bool changed = false;
    for (const QString &identifier : snapshot->identifiers()) {
        if (!records.contains(identifier))
            continue;
        const QVariantMap record = records.value(identifier).toMap();
        const QString uuid = record.value(QStringLiteral("uuid")).toString();
        const QString title = record.value(QStringLiteral("title")).toString();
        // A record whose uuid is already in use locally needs no match. Without a uuid there is
        // nothing to take over, and without a title nothing to compare.
        if (uuid.isEmpty() || title.isEmpty() || localUUIDs.contains(uuid))
            continue;
        Category *match = nullptr;
        // All categories are tried for the exact title before any is accepted without regard to
        // case. With "work" and "Work" here and a truth record "Work", the second one gets the
        // uuid although the first is met earlier; a later record "WORK" can then still go to
        // "work".
        for (Qt::CaseSensitivity sensitivity : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
            for (Category *category : locals)
                if (!taken.contains(category) && category->title().compare(title, sensitivity) == 0) {
                    match = category;
                    break;
                }
            if (match)
                break;
        }
        if (!match)
            continue;
        taken.insert(match);
        // The set follows the change: the old uuid is no longer in use here, and the new one keeps
        // a later record with the same uuid from being matched again.
        localUUIDs.remove(match->uuidString());
        match->setUUID(uuid);
        localUUIDs.insert(uuid);
        changed = true;
    }
    return changed;
}

// Runs on the sync thread after the last pass. An exception is turned into false, so a failed
// repair doesn't keep _syncThreaded from finishing.
bool nightwick_AppDelegate::fixCategories()
{
    try {
        // value(0) gives an empty path for an empty list, where an index would be out of range.
        ScribletSyncUtils repair(schemaBundlePaths().value(0), clientDescriptionPath());
        return repair.fixUnfiledCategoryInSyncServices(*_syncIt);
    } catch (...) {
        debug(QStringLiteral("We caught an exception while trying to check and fix a damaged \"Truth\"."));
        return false;
    }
}
