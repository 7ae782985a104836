// The note store: where the database file lives, its type and version,
// the fixed categories, and the fetches the rest of the application uses.
#include "nightwick_AppDelegate.h"

#include "InferenceCore.h"
#include "ManualCategory.h"
#include "Memo.h"
#include "ObjContextLocker.h"
#include "ScribletModel.h"
#include "SmartCategory.h"

#include <Bundle.h>
#include <SyncCategory.h>

#include <QDir>
#include <QUrl>

namespace {
// These numbers are the values of mFileStoreType. databaseFileInfo picks one from the file it
// finds, and libraryFileName and storeTypeString turn it into a file name and a store type. Both
// switches let any other number fall through to SQLite, so kSqliteStore never appears as a case.
constexpr int kXmlStore = 0;
constexpr int kBinaryStore = 1;
constexpr int kSqliteStore = 2;
// Key of the version number in the store's own metadata. dbVersionInFile reads it before the store
// is opened and updateDBVersionInMetaDataForStore writes it afterwards. A store without the key
// counts as version 0.
const QString kDatabaseVersionKey = QStringLiteral("Database Version");
} // namespace

// The extension must stay in step with storeTypeFromFileExtension: the name chosen here is later
// the only hint dbVersionInFile has about the format of the file.
QString nightwick_AppDelegate::libraryFileName(int storeType)
{
    switch (storeType) {
    case kXmlStore:
        return QStringLiteral("Scriblet.scxml");
    case kBinaryStore:
        return QStringLiteral("Scriblet.scbin");
    default:
        return QStringLiteral("Scriblet.scdb");
    }
}

Kx::PersistentStore::Type nightwick_AppDelegate::storeTypeString(int storeType)
{
    switch (storeType) {
    case kXmlStore:
        return Kx::PersistentStore::Type::Xml;
    case kBinaryStore:
        return Kx::PersistentStore::Type::Binary;
    default:
        return Kx::PersistentStore::Type::SQLite;
    }
}

// Works on the extension alone, without looking into the file, and ignores case: "SCBIN" gives
// Binary. An unknown or empty extension gives SQLite, which is also how "scdb" is recognised.
Kx::PersistentStore::Type nightwick_AppDelegate::storeTypeFromFileExtension(const QString &extension)
{
    const QString ext = extension.toLower();
    if (ext == QLatin1String("scxml") || ext == QLatin1String("scbu"))
        return Kx::PersistentStore::Type::Xml;
    if (ext == QLatin1String("scbin"))
        return Kx::PersistentStore::Type::Binary;
    return Kx::PersistentStore::Type::SQLite;
}

// Creates the folder as a side effect, unlike applicationSupportFolder, which only builds a path.
// Callers must handle nullopt, which is what comes back when the user's support folder is unknown.
std::optional<KxFileInfo> nightwick_AppDelegate::appSupportFolder() const
{
    auto support = KxFileInfo::userAppSupportFolder();
    if (!support || support->path().isEmpty())
        return std::nullopt;
    // The parent has to exist before the library folder can be made inside it; mkpath also
    // succeeds when the folder is already there.
    QDir().mkpath(support->path());
    return support->createFolder(libraryFolderName());
}

// Never fails: without a support folder the path points into the temporary directory. Nothing is
// created, so the returned folder may not exist.
QString nightwick_AppDelegate::applicationSupportFolder() const
{
    auto support = KxFileInfo::userAppSupportFolder();
    if (!support || support->path().isEmpty())
        return QDir(QDir::tempPath()).filePath(libraryFolderName());
    return QDir(support->path()).filePath(libraryFolderName());
}

// Besides finding the file, this sets mFileStoreType, which setupDefaultStore later uses to open
// the store, so it must run first. The returned file need not exist: for a first start it is the
// place where the SQLite file will go. Without a folder mFileStoreType stays as it was.
std::optional<KxFileInfo> nightwick_AppDelegate::databaseFileInfo()
{
    auto folder = appSupportFolder();
    if (!folder || !folder->exists())
        return std::nullopt;
    // The order decides when several files lie side by side: with both Scriblet.scdb and
    // Scriblet.scxml present, the SQLite file is opened and the XML file is left alone.
    for (int type : {kSqliteStore, kBinaryStore, kXmlStore}) {
        KxFileInfo candidate = folder->find(libraryFileName(type));
        if (candidate.exists()) {
            mFileStoreType = type;
            return candidate;
        }
    }
    mFileStoreType = kSqliteStore;
    return folder->find(libraryFileName(kSqliteStore));
}

// Builds the stack from the bottom up: model, coordinator, context, then the store. The result is
// that of setupDefaultStore, so true means that a new database was begun, not merely that the
// start succeeded. An existing database that opens normally gives false, and so does a failure;
// after a failed store setup mContext is null.
bool nightwick_AppDelegate::setupCoreDataStack()
{
    auto file = databaseFileInfo();
    auto model = ScribletModel::load(mEnvironment.resourcesPath + QLatin1Char('/') +
                                     QString::fromLatin1(ScribletModel::kModelFileName));
    if (!model) {
        runAlert(localized("The application couldn't start up because the database could not be initialized."),
                 model.message(), {localized("Quit")});
        return false;
    }
    mModel = model.value();
    mCoordinator = std::make_shared<Kx::StoreCoordinator>(mModel);
    mContext = std::make_unique<Kx::ObjectContext>(mCoordinator);
    // Other code reaches the context through this key as a plain pointer that doesn't own it.
    // deallocObjectContext therefore clears the key before it frees the context.
    InferenceCore::defaultCore().setValue(QVariant::fromValue(static_cast<QObject *>(mContext.get())),
                                          QStringLiteral("managedObjectContext"));
    // Connected before the store is added, so that every save of this context reaches the change
    // journal in contextSaved.
    connect(mContext.get(), &Kx::ObjectContext::didSave, this, &nightwick_AppDelegate::contextSaved);
    return setupDefaultStore(file);
}

// Reads the metadata without adding the store to a coordinator, so the version can be judged
// before anything is opened. A missing file, unreadable metadata and a missing key all give 0.
int nightwick_AppDelegate::dbVersionInFile(const KxFileInfo &file)
{
    if (!file.exists())
        return 0;
    auto metadata = Kx::StoreCoordinator::metadataForPersistentStoreOfType(storeTypeFromFileExtension(file.extension()),
                                                                           file.path());
    if (!metadata)
        return 0;
    return metadata->value(kDatabaseVersionKey, 0).toInt();
}

void nightwick_AppDelegate::updateDBVersionInMetaDataForStore(Kx::PersistentStore *store,
                                                               Kx::StoreCoordinator *coordinator)
{
    // The existing metadata is read first and only one key is replaced, because setMetadata is
    // handed the whole map and other entries have to be carried along.
    QVariantMap metadata = coordinator->metadataForPersistentStore(store);
    metadata.insert(kDatabaseVersionKey, kCurrentDatabaseVersion);
    coordinator->setMetadata(metadata, store);
}

// Called for files older than the current version. Only version 0 needs an answer from the user;
// any other older version returns true at once, and the file is then opened and stamped with the
// current number.
bool nightwick_AppDelegate::promptToConvertDatabase(KxFileInfo &file, int fileVersion)
{
    if (fileVersion != 0)
        return true;
    const int answer = runAlert(localized("Your database file was created with a pre-release version of Scriblet and "
                                          "cannot be opened.\n\nWould you like to delete the file and work with an "
                                          "empty database or quit?"),
                                {}, {localized("Quit"), localized("Delete Database")});
    // The answer is an index into the button list: 0 is Quit, 1 is Delete Database. Anything but
    // an explicit choice to delete leaves the file untouched and ends the start.
    if (answer != 1)
        return false;
    return file.remove();
}

bool nightwick_AppDelegate::databaseIsTooNew(KxFileInfo &file)
{
    const int answer = runAlert(localized("Your database file was created with a newer version of Scriblet and cannot "
                                          "be opened.\n\nWould you like to delete the file and work with an empty "
                                          "database or quit?"),
                                localized("If you quit, you can backup the file \"%@\" and start Scriblet again.")
                                    .replace(QLatin1String("%@"), file.path()),
                                {localized("Quit"), localized("Delete Database")});
    if (answer != 1)
        return false;
    // A file that couldn't be removed gives false, just like Quit, so setupDefaultStore doesn't go
    // on to open a store it has found too new.
    return file.remove();
}

// Takes the file from databaseFileInfo, settles its version, opens the store and fills in the
// fixed categories. Each failure resets mContext, and since the return value only tells whether
// the database is new, a null context is what marks the failure.
bool nightwick_AppDelegate::setupDefaultStore(const std::optional<KxFileInfo> &found)
{
    if (!found) {
        runAlert(localized("The application couldn't start up because the \"Application Support\" folder couldn't be "
                           "found."),
                 {}, {localized("Quit")});
        mContext.reset();
        return false;
    }
    KxFileInfo file = *found;
    mDefaultStorePath = file.path();
    int fileVersion = 0;
    if (file.exists()) {
        fileVersion = dbVersionInFile(file);
        bool goOn = true;
        if (fileVersion < kCurrentDatabaseVersion)
            goOn = promptToConvertDatabase(file, fileVersion);
        else if (fileVersion > kCurrentDatabaseVersion)
            goOn = databaseIsTooNew(file);
        // Either prompt may have deleted the file, so its state is read again; the exists() test
        // for newDatabase depends on it.
        file.refresh();
        if (!goOn) {
            mContext.reset();
            return false;
        }
    }
    // Taken before the store is added, while a missing file still means that there was no
    // database. A file the user just agreed to delete counts as new too.
    const bool newDatabase = !file.exists();
    updateLastVersionRun();
    InferenceCore::defaultCore().setValue(QUrl::fromLocalFile(mDefaultStorePath), QStringLiteral("defaultStoreURL"));
    // The path and mFileStoreType still describe the file that was found, even if it has been
    // deleted since. A deleted Scriblet.scbin is thus replaced by a new binary store, not by an
    // SQLite one.
    auto store = mCoordinator->addPersistentStore(storeTypeString(mFileStoreType), mDefaultStorePath);
    if (!store) {
        runAlert(localized("The application couldn't start up because the database could not be initialized."),
                 store.message(), {localized("Quit")});
        mContext.reset();
        return false;
    }
    // The library comes after addPersistentStore because its fetches are restricted to
    // primaryStore(), which is looked up in the coordinator by path.
    setupLibraryCategory();
    if (mLibraryCategory)
        mLibraryCategory->memos();
    setupUnfiledCategory();
    // fileVersion keeps the number read at the start. A new file has 0 and a deleted newer file
    // still has its higher number, so both are stamped here; a file already at the current version
    // is left alone.
    if (fileVersion != kCurrentDatabaseVersion)
        updateDBVersionInMetaDataForStore(store.value(), mCoordinator.get());
    return newDatabase;
}

// Null when there is no coordinator. The lookup uses mDefaultStorePath, so it depends on
// setupDefaultStore having set the path.
Kx::PersistentStore *nightwick_AppDelegate::primaryStore() const
{
    return mCoordinator ? mCoordinator->persistentStoreForPath(mDefaultStorePath) : nullptr;
}

Kx::PersistentStore *nightwick_AppDelegate::inMemoryStore() const
{
    return InferenceCore::defaultCore()
        .inferredValueForKeyPath(QStringLiteral("inMemoryStore"))
        .value<Kx::PersistentStore *>();
}

// The library is made afresh for each context and assigned to the in-memory store, so it isn't
// written to the database file. Its true predicate matches every object, and the affected stores
// limit that to the primary store.
void nightwick_AppDelegate::setupLibraryCategory()
{
    if (!mContext) {
        runAlert(localized("The application couldn't start up because there is no database (setting up library)."),
                 {}, {localized("Quit")});
        return;
    }
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, setupLibraryCategory"));
    // Undo registration is off while the library is made, so that the user can't undo its
    // creation. The pending changes are processed before it is switched on again, since otherwise
    // the insertion could still be registered later.
    mContext->disableUndoRegistration();
    auto *library = mContext->insertNewObject<SmartCategory>(QStringLiteral("SmartCategory"));
    library->setTitle(SyncCategory::libraryCategoryName());
    library->setPosition(Category::kLibraryPosition);
    mContext->assignObjectToStore(library, inMemoryStore());
    library->setPredicate(Kx::Predicate::truePredicate());
    library->setFetchRequestAffectedStores({primaryStore()});
    mLibraryCategory = library;
    mContext->processPendingChanges();
    mContext->enableUndoRegistration();
}

// Unfiled is recognised by its position, not by its title, so a database whose category has
// another title still finds it. A missing one is created and given that position, which is how the
// next start finds it again.
void nightwick_AppDelegate::setupUnfiledCategory()
{
    const QList<Category *> found = fetchCategoriesWithPosition(Category::kUnfiledPosition);
    if (!found.isEmpty()) {
        // Several can exist after a sync; the sync repair merges them.
        mUnfiledCategory = dynamic_cast<ManualCategory *>(found.last());
        return;
    }
    mUnfiledCategory = createCategoryWithTitle(SyncCategory::unfiledCategoryName());
    if (mUnfiledCategory)
        mUnfiledCategory->setPosition(Category::kUnfiledPosition);
}

// Throws away the unsaved state of the context and the journal of changes not yet synced, then
// sets up the fixed categories again in the same context. The coordinator and the store stay open.
void nightwick_AppDelegate::resetCoreDataStack()
{
    // A running sync works on this context from its own thread, so it has to end before the
    // objects are dropped.
    _waitUntilDoneSyncing();
    SyncHold hold(*this);
    // What was waiting for Sync Services is forgotten with the changes.
    prepareChangesForSync();
    // The pending sets were just moved to the handed sets, so clearing those leaves all four
    // empty. The write that follows makes the journal file on disk empty as well.
    clearAllSyncChanges();
    writeChangedObjects();
    // These pointers refer to objects of the context and would dangle after reset(), so they are
    // cleared first and set again by the two setup calls.
    mLibraryCategory = nullptr;
    mUnfiledCategory = nullptr;
    mCurrentCategory = nullptr;
    mContext->reset();
    setupLibraryCategory();
    setupUnfiledCategory();
    // The lists held objects of the context as it was.
    reloadCategories();
    reloadMemos();
    // An undo would bring back what was forgotten.
    clearUndoSteps();
}

// Tears down in the reverse order of setupCoreDataStack. Shared keys and category pointers go
// before the context they refer to, then the context before its coordinator and the coordinator
// before its model.
void nightwick_AppDelegate::deallocObjectContext()
{
    InferenceCore::defaultCore().setValue({}, QStringLiteral("managedObjectContext"));
    InferenceCore::defaultCore().setValue({}, QStringLiteral("defaultStoreURL"));
    InferenceCore::defaultCore().setValue({}, QStringLiteral("inMemoryStore"));
    if (mContext)
        disconnect(mContext.get(), nullptr, this, nullptr);
    mLibraryCategory = nullptr;
    mUnfiledCategory = nullptr;
    mCurrentCategory = nullptr;
    mContext.reset();
    mCoordinator.reset();
    mModel.reset();
    mDefaultStorePath.clear();
}

// Keeps failure and emptiness apart: nullopt means no context or a failed fetch, an empty list
// means that nothing matched. The context is locked for the length of the fetch, so this can be
// called from the sync thread.
std::optional<QList<Kx::ManagedObject *>> nightwick_AppDelegate::executeFetchRequest(const Kx::FetchRequest &request)
{
    if (!mContext)
        return std::nullopt;
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, executeFetchRequest:"));
    auto result = mContext->executeFetchRequest(request);
    if (!result)
        return std::nullopt;
    return result.value();
}

namespace {
// Narrows a fetch result to one class and skips objects of another. A failed fetch becomes an
// empty list here, so callers of the typed fetches can't tell it from a fetch without matches.
template <typename T>
QList<T *> cast(const std::optional<QList<Kx::ManagedObject *>> &objects)
{
    QList<T *> list;
    if (objects)
        for (Kx::ManagedObject *object : *objects)
            if (auto *typed = dynamic_cast<T *>(object))
                list.append(typed);
    return list;
}
} // namespace

QList<Category *> nightwick_AppDelegate::allCategories()
{
    Kx::FetchRequest request(QStringLiteral("Category"));
    request.setPredicate(Kx::Predicate::truePredicate());
    return cast<Category>(executeFetchRequest(request));
}

QList<Memo *> nightwick_AppDelegate::allMemos()
{
    return cast<Memo>(executeFetchRequest(Kx::FetchRequest(QStringLiteral("Memo"))));
}

// Asks for the ManualCategory entity, so smart categories such as the library aren't returned
// whatever their position.
QList<Category *> nightwick_AppDelegate::fetchCategoriesWithPosition(int position)
{
    Kx::FetchRequest request(QStringLiteral("ManualCategory"));
    auto templ = Kx::Predicate::fromFormat(QStringLiteral("%K = $POS"), {QStringLiteral("position")});
    request.setPredicate(templ->withSubstitutionVariables({{QStringLiteral("POS"), position}}));
    return cast<Category>(executeFetchRequest(request));
}

QList<Category *> nightwick_AppDelegate::fetchCategoriesWithTitle(const QString &title)
{
    QString pattern = title;
    // In a like pattern the backslash is the escape character. Doubling it makes a title such as
    // A\B match itself instead of being read as an escaped B.
    pattern.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    Kx::FetchRequest request(QStringLiteral("Category"));
    auto templ = Kx::Predicate::fromFormat(QStringLiteral("%K like[c] $TITLE"), {QStringLiteral("title")});
    request.setPredicate(templ->withSubstitutionVariables({{QStringLiteral("TITLE"), pattern}}));
    return cast<Category>(executeFetchRequest(request));
}

// Compares for equality without regard to case, with no pattern involved, so the title needs no
// escaping. A failed fetch answers false, the same as no match.
bool nightwick_AppDelegate::categoryExistsWithTitle(const QString &title)
{
    Kx::FetchRequest request(QStringLiteral("Category"));
    request.setPredicate(Kx::Predicate::comparison(Kx::Expression::keyPath(QStringLiteral("title")),
                                                   Kx::Predicate::Operator::Equal, Kx::Expression::constant(title),
                                                   Kx::Predicate::CaseInsensitive));
    const auto found = executeFetchRequest(request);
    return found && !found->isEmpty();
}

Kx::ManagedObject *nightwick_AppDelegate::objectFromUUIDString(const QString &uuid)
{
    if (uuid.isEmpty())
        return nullptr;
    // The two fixed categories have well-known identifiers and are answered from their pointers
    // without a fetch. While they aren't set up, the answer is null.
    if (uuid == Category::kLibraryUUID)
        return mLibraryCategory;
    if (uuid == Category::kUnfiledUUID)
        return mUnfiledCategory;
    // An identifier doesn't say what it belongs to, so notes are searched first and categories
    // second. One match is enough, hence the fetch limit.
    for (const char *entity : {"Memo", "Category"}) {
        Kx::FetchRequest request(QString::fromLatin1(entity));
        request.setPredicate(Kx::Predicate::comparison(Kx::Expression::keyPath(QStringLiteral("uuid")),
                                                       Kx::Predicate::Operator::Equal,
                                                       Kx::Expression::constant(uuid)));
        request.setFetchLimit(1);
        const auto found = executeFetchRequest(request);
        if (found && !found->isEmpty())
            return found->first();
    }
    return nullptr;
}
