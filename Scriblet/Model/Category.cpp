/*
 * Serves a category record: its kind, title, identity, memo count, sort order, sync mapping,
 * copying and file export. The stored position drives the rest: it picks the fixed uuid, the title
 * shown for Unfiled, the icon and the first sort key. Values live in the managed object's
 * key-value storage, and valueForKey sends title and uuid lookups back through the accessors so
 * that both routes agree. Counting, export and sync read the virtual memos(), which is empty in
 * the base class, so a subclass supplies the content.
 */
#include "Category.h"

#include "Memo.h"
#include "ObjContextLocker.h"
#include "SmartCategory.h"

#include <ObjectContext.h>

#include <Bundle.h>
#include <KxFileInfo.h>
#include <KxNSStringExtensions.h>
#include <SyncCategory.h>

#include <QMimeData>
#include <QUrl>

// Constant strings give the library and Unfiled the same identity in each store, while other
// categories use the uuid they hold.
const QString Category::kLibraryUUID = QStringLiteral("category://All Notes");
const QString Category::kUnfiledUUID = QStringLiteral("category://Unfiled");

namespace {
QString localized(const char *key)
{
    return Kx::Bundle::mainBundle().localizedString(QString::fromUtf8(key));
}
} // namespace

int Category::position() const
{
    const QVariant stored = getForKey(QStringLiteral("position"));
    // A record with no stored position counts as manual (1000), not as 0, which would sort it
    // ahead of the library.
    return stored.isValid() ? stored.toInt() : kManualPosition;
}

void Category::setPosition(int position)
{
    // The fixed uuid is stored along with the position, so the stored uuid matches what
    // uuidString() derives from that position.
    if (position == kLibraryPosition)
        setUUID(kLibraryUUID);
    else if (position == kUnfiledPosition)
        setUUID(kUnfiledUUID);
    set(position, QStringLiteral("position"));
}

QString Category::title() const
{
    if (isUnfiled())
        return SyncCategory::unfiledCategoryName();
    return getForKey(QStringLiteral("title")).toString();
}

void Category::setTitle(const QString &title)
{
    set(title, QStringLiteral("title"));
}

QString Category::titleForSync() const
{
    // Sync gets a fixed literal for Unfiled, independent of the display name that title() returns.
    return isUnfiled() ? QStringLiteral("Unfiled") : getForKey(QStringLiteral("title")).toString();
}

QString Category::uuidString() const
{
    // The position decides before the stored uuid is looked at, so a record at position 1 or 10
    // reports the fixed uuid whatever it has stored.
    if (position() == kLibraryPosition)
        return kLibraryUUID;
    if (position() == kUnfiledPosition)
        return kUnfiledUUID;
    return nightwickManagedObject::uuidString();
}

QList<Category *> Category::children() const
{
    QList<Category *> list;
    for (Kx::ManagedObject *child : toMany(QStringLiteral("children")))
        if (auto *category = dynamic_cast<Category *>(child))
            list.append(category);
    return list;
}

Category *Category::parent() const
{
    return dynamic_cast<Category *>(toOne(QStringLiteral("parent")));
}

int Category::numMemos()
{
    // A positive stored count is returned without recounting, so code that changes the membership
    // has to call setNumMemos. Zero and a missing value both lead to a count through memos(); a
    // result of 0 is not written back, so an empty category is counted again on the next call.
    const int stored = getForKey(QStringLiteral("numMemos")).toInt();
    if (stored > 0)
        return stored;
    const int count = _numMemos();
    if (count > 0)
        setNumMemos(count);
    return count;
}

void Category::setNumMemos(int count)
{
    // A count kept as the list shows it: no step for the Edit menu to undo.
    Kx::ObjectContext *context = managedObjectContext();
    // An object outside a context has no undo registration to suspend, hence the null checks.
    if (context)
        context->disableUndoRegistration();
    set(count, QStringLiteral("numMemos"));
    // This must balance the disable call above; a return added between the two would leave undo
    // registration off for the whole context.
    if (context)
        context->enableUndoRegistration();
}

int Category::compareName(const Category *other) const
{
    if (!other)
        return -1;
    // Case is ignored, so "Work" and "work" tie here and compare() goes on to the uuid.
    const int c = title().compare(other->title(), Qt::CaseInsensitive);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int Category::compare(const Category *other) const
{
    if (!other)
        return -1;
    // Position outranks the title: Unfiled (10) comes before a manual category (1000) even if the
    // latter is titled "A".
    const int mine = position();
    const int theirs = other->position();
    if (mine != theirs)
        return mine < theirs ? -1 : 1;
    if (const int byName = compareName(other))
        return byName;
    const int c = uuidString().compare(other->uuidString());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

QStringList Category::memosForSync() const
{
    QStringList uuids;
    for (Memo *memo : memos())
        if (!memo->isUpdated())
            uuids.append(memo->uuidString());
    return uuids;
}

QMap<QString, QString> Category::syncAttributeNames() const
{
    QMap<QString, QString> names{{QStringLiteral("title"), QStringLiteral("titleForSync")},
                                 {QStringLiteral("position"), QStringLiteral("position")}};
    // QMap::insert with a map overwrites equal keys, so a base class entry wins over one listed
    // here under the same name.
    names.insert(nightwickManagedObject::syncAttributeNames());
    return names;
}

QMap<QString, QString> Category::syncRelationshipNames() const
{
    QMap<QString, QString> names{{QStringLiteral("subcategories"), QStringLiteral("childrenForSync")},
                                 {QStringLiteral("parentCategory"), QStringLiteral("parentForSync")},
                                 {QStringLiteral("notes"), QStringLiteral("memosForSync")}};
    names.insert(nightwickManagedObject::syncRelationshipNames());
    return names;
}

nightwickManagedObject *Category::copyToContext(Kx::ObjectContext *context, Kx::PersistentStore *store)
{
    // Held until the function returns, so the insertion and the copying of attributes and parent
    // happen under one lock.
    ObjContextLocker locker(context, QStringLiteral("Category, copyToContext:"));
    // Using this object's own entity name makes a smart category copy into a smart category.
    auto *copy = dynamic_cast<Category *>(context->insertNewObject(entityName()));
    if (!copy)
        return nullptr;
    if (store)
        context->assignObjectToStore(copy, store);
    copy->copyAttributesFromObject(this);
    // This has to follow the attribute copy, so that the smart category reacts to the copied
    // values and not to those it had at insertion.
    if (auto *smart = dynamic_cast<SmartCategory *>(copy))
        smart->predicateDataChanged();
    copy->copyToOneRelationshipForKey(QStringLiteral("parent"), this, true);
    return copy;
}

QString Category::preferredFilename() const
{
    const QString name = KxNSStringExtensions::stringByMakingValidFilename(title());
    // A title can be empty or lose all its characters in the conversion, and a folder still needs
    // a name.
    return name.isEmpty() ? localized("Untitled Category") : name;
}

std::optional<KxFileInfo> Category::exportToFolder(const KxFileInfo &folder)
{
    // Two categories with the same title can be exported into one folder, so the name is made
    // unique before the folder is created.
    const QString name = folder.uniqueFilename(preferredFilename());
    auto made = KxFileInfo(folder).createFolder(name);
    if (!made)
        return std::nullopt;
    for (Memo *memo : memos())
        memo->exportToFolder(*made);
    return made;
}

bool Category::writeCategoriesToPasteboard(const QList<Category *> &categories, QMimeData *pasteboard)
{
    QList<QUrl> urls;
    const KxFileInfo temp = KxFileInfo::tempFolder();
    // A category whose folder can't be created is skipped and the others still go out. The
    // pasteboard is left untouched when no folder was made.
    for (Category *category : categories)
        if (auto folder = category->exportToFolder(temp))
            urls.append(QUrl::fromLocalFile(folder->path()));
    if (urls.isEmpty())
        return false;
    pasteboard->setUrls(urls);
    return true;
}

QString Category::description() const
{
    return QStringLiteral("Category: '%1' id='%2' pos=%3").arg(title(), uuidString()).arg(position());
}

QString Category::longDescription() const
{
    QString text = QStringLiteral("Category:\n   title='%1'\n   uid='%2'\n   pos='%3'")
                       .arg(title(), uuidString())
                       .arg(position());
    int n = 1;
    for (Memo *memo : memos())
        text += QStringLiteral("\n         %1-%2").arg(n++).arg(memo->description());
    return text;
}

QString Category::imageName() const
{
    switch (position()) {
    case kLibraryPosition:
        return QStringLiteral("library_icon");
    case kUnfiledPosition:
        return QStringLiteral("unfiled_icon");
    case kSmartPosition:
        return QStringLiteral("smart_folder_icon");
    // Manual categories and positions without a case of their own share the plain folder icon.
    default:
        return QStringLiteral("folder_icon");
    }
}

QVariant Category::valueForKey(const QString &key) const
{
    // The cast to the base pointer fixes the type held in the QVariant, which a reader must ask
    // for. The const_cast is needed because that pointer type is not const.
    if (key == QLatin1String("category"))
        return QVariant::fromValue(static_cast<Kx::ManagedObject *>(const_cast<Category *>(this)));
    // Raw storage could differ from the accessors for Unfiled and the library, so these keys are
    // answered by the methods.
    if (key == QLatin1String("title"))
        return title();
    if (key == QLatin1String("uuidString"))
        return uuidString();
    if (key == QLatin1String("titleForSync"))
        return titleForSync();
    if (key == QLatin1String("memos")) {
        QVariantList list;
        for (Memo *memo : memos())
            list.append(QVariant::fromValue(static_cast<Kx::ManagedObject *>(memo)));
        return list;
    }
    return nightwickManagedObject::valueForKey(key);
}

void Category::setValueForKey(const QVariant &value, const QString &key)
{
    // The key is derived from the object itself and has nothing to store, so a write is dropped
    // before it reaches the base class.
    if (key == QLatin1String("category"))
        return;
    nightwickManagedObject::setValueForKey(value, key);
}
