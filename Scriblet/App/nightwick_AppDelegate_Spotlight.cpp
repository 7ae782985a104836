// Desktop-search metadata: one small property-list file per note in the
// user's metadata cache folder, and the text content of the store file.
#include "nightwick_AppDelegate.h"

#include "Category.h"
#include "Memo.h"
#include "ObjContextLocker.h"

#include <FetchRequest.h>
#include <KxFileManagerExtensions.h>
#include <MainThread.h>
#include <ObjectModel.h>
#include <PropertyList.h>

#include <QFileInfo>

#include <cstdio>
#include <thread>

namespace {

// Writes one XML property list per note into the metadata cache folder, and puts the searchable
// text of a store's objects into that store's own metadata. updateMetadata() works through the
// deleted and changed UUIDs, while validateSpotlightCache() compares counts and starts a full
// rebuild on a separate thread when they differ. Both ways end in updateMetadataForMemo(), which
// reads the note under the context lock and writes the file after releasing it. The last two
// methods drop stores whose file has gone and add stores found at given paths.
const QString kSpotlightIndexKey = QStringLiteral("SpotlightIndexKeys");
const QString kSpotlightIndexKeySeparator = QStringLiteral(",");
const QString kTextContentKey = QStringLiteral("kMDItemTextContent");

// Compares against ASCII ranges, so the bytes of a multi-byte UTF-8 character are not plain and
// get escaped.
bool isPlainNameByte(char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte == '-';
}

void console(const QString &text)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

} // namespace

QString nightwick_AppDelegate::metadataFileNameForUUID(const QString &uuid)
{
    QString name;
    // Every other byte becomes "%" and two hex digits, so "a:b" gives "a%3Ab". "%" itself becomes
    // "%25", which lets uuidFromMetadataFileName() reverse the name exactly. The quint8 cast keeps
    // bytes above 0x7F at two digits where char is signed.
    for (const char byte : uuid.toUtf8()) {
        if (isPlainNameByte(byte))
            name.append(QLatin1Char(byte));
        else
            name.append(QStringLiteral("%%1").arg(uint(quint8(byte)), 2, 16, QLatin1Char('0')).toUpper());
    }
    return name + QLatin1Char('.') + metadataFileExtension();
}

// Expects the name without its extension, which would otherwise end up in the UUID.
QString nightwick_AppDelegate::uuidFromMetadataFileName(const QString &baseName)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(baseName.toUtf8()));
}

// Gives nothing if there is no path or it is not an existing folder; callers then skip their
// metadata work.
std::optional<KxFileInfo> nightwick_AppDelegate::metadataCacheFolder() const
{
    const QString path = KxFileManagerExtensions::metadataFolder();
    if (path.isEmpty())
        return std::nullopt;
    KxFileInfo folder(path);
    if (!folder.isFolder())
        return std::nullopt;
    return folder;
}

void nightwick_AppDelegate::updateMetadataForMemo(Memo *memo, KxFileInfo &folder)
{
    QVariantMap item;
    QString uuid;
    {
        // Held only while the note is read into the map, so the file work below does not keep
        // others from the context.
        ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, updateMetadataForMemo:"));
        if (!memo || !memo->isValid())
            return;
        uuid = memo->uuidString();
        if (uuid.isEmpty() || uuid.startsWith(QLatin1String("note://")))
            return;
        item.insert(QStringLiteral("com_kestrix_scriblet_uuid"), uuid);
        const QString title = memo->title();
        // Null and empty differ here: an empty title is written as an empty value, a null one
        // leaves the key out.
        if (!title.isNull())
            item.insert(QStringLiteral("com_kestrix_scriblet_title"), title);
        if (memo->memoKind() == Memo::TextKind) {
            const QString text = memo->string();
            if (!text.isNull())
                item.insert(QStringLiteral("com_kestrix_scriblet_content"), text);
        }
        const QString kind = memo->memoKindAsString();
        if (!kind.isNull())
            item.insert(QStringLiteral("com_kestrix_scriblet_kind"), kind);
        const QString category = memo->categoryString();
        if (!category.isNull())
            item.insert(QStringLiteral("com_kestrix_scriblet_category"), category);
        if (memo->dateCreated().isValid())
            item.insert(QStringLiteral("com_kestrix_scriblet_creation_date"), memo->dateCreated());
        if (memo->dateModified().isValid())
            item.insert(QStringLiteral("com_kestrix_scriblet_modification_date"), memo->dateModified());
    }
    auto bytes = Kx::writePropertyList(item, Kx::PropertyListFormat::Xml);
    const QString name = metadataFileNameForUUID(uuid);
    // A file from an earlier update was locked at the end of this method, so it is unlocked before
    // being replaced.
    KxFileInfo existing = folder.find(name);
    if (existing.exists())
        existing.setLocked(false);
    std::optional<KxFileInfo> file;
    if (bytes)
        file = folder.createFile(name, bytes.value(), {}, KxFileInfo::NameMode::KeepName);
    // Looked up again because the first lookup may date from before the file existed. Success
    // needs both a created file and one found under the expected name.
    KxFileInfo written = folder.find(name);
    if (!file || !written.exists()) {
        console(QStringLiteral("Failed to create metadata cache file \"%1\".").arg(written.path()));
        return;
    }
    written.setHideExtension(true);
    // Locking comes last, after the other change to the file.
    written.setLocked(true);
}

void nightwick_AppDelegate::updateMetadataForUUID(const QString &uuid, KxFileInfo &folder)
{
    Memo *memo = nullptr;
    {
        ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, updateMetadataForUUID:"));
        // The cast gives null for an object that is not a note, so a category's UUID writes
        // nothing. The lock covers just the lookup; updateMetadataForMemo() takes its own.
        memo = dynamic_cast<Memo *>(objectFromUUIDString(uuid));
    }
    if (memo)
        updateMetadataForMemo(memo, folder);
}

void nightwick_AppDelegate::updateMetadataForUUID(const QString &uuid)
{
    if (auto folder = metadataCacheFolder())
        updateMetadataForUUID(uuid, *folder);
}

void nightwick_AppDelegate::deleteMetadataForUUID(const QString &uuid, KxFileInfo &folder)
{
    if (uuid.startsWith(QLatin1String("category://")))
        return;
    KxFileInfo file = folder.find(metadataFileNameForUUID(uuid));
    if (file.exists())
        file.remove();
}

void nightwick_AppDelegate::deleteMetadataForUUID(const QString &uuid)
{
    if (auto folder = metadataCacheFolder())
        deleteMetadataForUUID(uuid, *folder);
}

void nightwick_AppDelegate::updateMetadata()
{
    auto folder = metadataCacheFolder();
    if (!folder)
        return;
    // No change set counts as an empty one. Deletions run first, so a UUID in both sets still ends
    // up with a file if its note can be found.
    const QSet<QString> deleted = deletedObjectsForSync().value_or(QSet<QString>());
    const QSet<QString> changed = changedObjectsForSync().value_or(QSet<QString>());
    for (const QString &uuid : deleted)
        deleteMetadataForUUID(uuid, *folder);
    for (const QString &uuid : changed)
        updateMetadataForUUID(uuid, *folder);
}

void nightwick_AppDelegate::validateSpotlightCache()
{
    auto folder = metadataCacheFolder();
    if (!folder)
        return;
    // Only numbers are compared, not contents: 9 files for 10 expected notes start a rebuild, 10
    // for 10 leave the folder alone.
    int files = 0;
    for (const KxFileInfo &entry : folder->folderContents())
        if (entry.isFile() && QFileInfo(entry.path()).suffix().compare(metadataFileExtension(), Qt::CaseInsensitive) == 0)
            ++files;
    const QList<Memo *> memos = allMemos();
    int expected = 0;
    for (Memo *memo : memos)
        if (!memo->uuidString().startsWith(QLatin1String("note://")))
            ++expected;
    if (files != expected)
        rebuildSpotlightCacheFolder(*folder, memos);
}

void nightwick_AppDelegate::rebuildSpotlightCacheFolder(const KxFileInfo &folder, const QList<Memo *> &memos)
{
    // exchange() returns the earlier value, so a second call during a rebuild returns before it
    // can empty the folder. The flag is released at the end of the thread's work.
    if (mRebuildingSpotlightCache.exchange(true))
        return;
    KxFileInfo target = folder;
    target.removeContents();
    // The thread gets its own copies of the folder and the list, but the list holds plain
    // pointers. The notes and this delegate have to outlive the detached thread.
    std::thread([this, target, memos] { _rebuildSpotlightCacheFolder(target, memos); }).detach();
}

void nightwick_AppDelegate::_rebuildSpotlightCacheFolder(KxFileInfo folder, QList<Memo *> memos)
{
    // Called on the rebuild thread; the queued call makes the signal go out on the delegate's own
    // thread.
    auto showProgress = [this](const QString &detail, double percent) {
        QMetaObject::invokeMethod(
            this, [this, detail, percent] { emit progressUpdated(detail, percent, false); }, Qt::QueuedConnection);
    };
    try {
        if (folder.exists() && !memos.isEmpty()) {
            showProgress(localized("Rebuilding Spotlight information..."), 0.0);
            qsizetype done = 0;
            for (Memo *memo : memos) {
                // Caught per note, so one that fails is reported and counted as done while the
                // rest still get their files. With 4 notes the progress goes 25, 50, 75, 100.
                try {
                    updateMetadataForMemo(memo, folder);
                } catch (const std::exception &error) {
                    console(QStringLiteral("Caught an exception updating metadata cache. \"%1\"")
                                .arg(QString::fromUtf8(error.what())));
                }
                ++done;
                showProgress(localized("Rebuilding Spotlight information..."), 100.0 * double(done) / double(memos.size()));
            }
        }
    } catch (const std::exception &error) {
        console(QStringLiteral("Caught an exception updating metadata cache. \"%1\"").arg(QString::fromUtf8(error.what())));
    }
    // Reached after an exception or an empty list as well, so listeners get the closing update and
    // the flag is released for the next rebuild.
    showProgress(QString(QLatin1String("")), -1.0);
    mRebuildingSpotlightCache.store(false);
}

void nightwick_AppDelegate::generateMetadataForStore(Kx::PersistentStore *store, Kx::StoreCoordinator *coordinator,
                                                     Kx::ObjectContext *context)
{
    if (!store || !coordinator || !context)
        return;
    QString text;
    Kx::FetchRequest request;
    // Limits each fetch to this store, so that text from other stores of the coordinator does not
    // end up in its metadata.
    request.setAffectedStores({store});
    {
        ObjContextLocker locker(context, QStringLiteral("appdelegate, generateMetadataForStore:"));
        const Kx::ObjectModel &model = coordinator->model();
        for (const QString &name : model.entityNames()) {
            const Kx::EntityDescription *entity = model.entity(name);
            if (!entity || entity->isAbstract)
                continue;
            // An entity opts in by listing its keys, separated by commas, in its user info.
            // Without that entry it adds no text.
            const QString keys = entity->userInfo.value(kSpotlightIndexKey).toString();
            if (keys.isEmpty())
                continue;
            request.setEntityName(name);
            // No error string is passed: an entity whose fetch fails adds nothing, and the loop
            // goes on with the next.
            addMetadataFromRequest(request, keys.split(kSpotlightIndexKeySeparator), nullptr, text, context);
        }
    }
    // The existing metadata is read, extended and set again, so its other entries survive.
    QVariantMap metadata = coordinator->metadataForPersistentStore(store);
    metadata.insert(kTextContentKey, text);
    coordinator->setMetadata(metadata, store);
}

void nightwick_AppDelegate::addMetadataFromRequest(const Kx::FetchRequest &request, const QStringList &keys,
                                                   QString *error, QString &text, Kx::ObjectContext *context)
{
    // generateMetadataForStore() already holds a locker on this context when it calls, so the
    // locking has to allow nesting.
    ObjContextLocker locker(context, QStringLiteral("appdelegate, addMetadataFromRequest:"));
    auto objects = context->executeFetchRequest(request);
    locker.unlock();
    if (!objects) {
        if (error)
            *error = objects.message();
        return;
    }
    for (Kx::ManagedObject *object : objects.value())
        for (const QString &key : keys) {
            // Trimming lets the key list contain spaces after its commas. Values "Milk" and "Eggs"
            // append "Milk Eggs ", where the last space parts them from the next object's text.
            const QVariant value = object->valueForKey(key.trimmed());
            if (value.isValid() && !value.isNull() && !value.toString().isNull())
                text += value.toString() + QLatin1Char(' ');
        }
}

void nightwick_AppDelegate::removeStores(const QList<Kx::PersistentStore *> &stores)
{
    for (Kx::PersistentStore *store : stores) {
        const QString path = store->path();
        // A store without a path is kept, since it has no file that could be missing.
        if (!path.isEmpty() && !QFileInfo::exists(path))
            mCoordinator->removePersistentStore(store);
    }
}

void nightwick_AppDelegate::addStoresForPaths(const QStringList &paths)
{
    using Type = Kx::PersistentStore::Type;
    for (const QString &path : paths) {
        if (!QFileInfo(path).isFile())
            continue;
        std::optional<Type> type;
        // Tries the types in this order and takes the first whose metadata names that same type. A
        // file that matches none is skipped.
        for (Type candidate : {Type::SQLite, Type::Binary, Type::Xml}) {
            auto metadata = Kx::StoreCoordinator::metadataForPersistentStoreOfType(candidate, path);
            if (metadata && metadata->value(QStringLiteral("NSStoreType")).toString() ==
                                Kx::PersistentStore::typeName(candidate)) {
                type = candidate;
                break;
            }
        }
        if (!type)
            continue;
        auto added = mCoordinator->addPersistentStore(*type, path);
        if (!added)
            continue;
        // Absolute paths are compared, so a relative spelling of the default store's path still
        // counts as the default store.
        if (QFileInfo(path).absoluteFilePath() != QFileInfo(mDefaultStorePath).absoluteFilePath())
            inMemoryStore();
    }
}
