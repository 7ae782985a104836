// The store: its place, the one-time migration from the older binary
// store, the main context and saving.
#include "KxViewerController.h"

#include "Folders.h"
#include "KxAlertPresenter.h"
#include "KxFileManagerExtensions.h"
#include "ObjectContext.h"
#include "StoreCoordinator.h"
#include "ViewerStrings.h"

#include <QApplication>
#include <QFileInfo>
#include <QWidget>

QString KxViewerController::applicationSupportFolder() const
{
    QString base = Kx::folderPath(Kx::Folder::ApplicationSupport);
    // An empty base would make the path begin at the root of the disk, as "/Kestrix/...".
    if (base.isEmpty())
        base = Kx::folderPath(Kx::Folder::Temporary);
    return base + QStringLiteral("/Kestrix/") + mTraits.storeFolderName;
}

QString KxViewerController::storePath() const
{
    return applicationSupportFolder() + QLatin1Char('/') + mTraits.storeBaseName + QLatin1Char('.') +
           mTraits.sqliteExtension;
}

QString KxViewerController::olderStorePath() const
{
    return applicationSupportFolder() + QLatin1Char('/') + mTraits.storeBaseName + QLatin1Char('.') +
           mTraits.binaryExtension;
}

std::shared_ptr<Kx::ObjectModel> KxViewerController::managedObjectModel()
{
    if (!mModel)
        mModel = makeModel();
    return mModel;
}

std::shared_ptr<Kx::StoreCoordinator> KxViewerController::persistentStoreCoordinator()
{
    if (mCoordinator)
        return mCoordinator;
    const std::shared_ptr<Kx::ObjectModel> model = managedObjectModel();
    if (!model)
        return nullptr;
    KxFileManagerExtensions::recursivelyCreatePath(applicationSupportFolder());
    // The coordinator is kept even when its store can't be opened. The error is then shown once,
    // and later calls get a coordinator without a store instead of trying again.
    mCoordinator = std::make_shared<Kx::StoreCoordinator>(model);
    // Migration depends on the new file being absent. Once it exists the older store is no longer
    // looked at, although its file is still there.
    if (QFileInfo::exists(olderStorePath()) && !QFileInfo::exists(storePath()))
        migrateOlderStore(*mCoordinator);
    else
        openStore(*mCoordinator);
    return mCoordinator;
}

bool KxViewerController::openStore(Kx::StoreCoordinator &coordinator)
{
    const auto store = coordinator.addPersistentStore(Kx::PersistentStore::Type::SQLite, storePath());
    if (!store.isOk()) {
        presentError(store.message());
        return false;
    }
    return true;
}

bool KxViewerController::migrateOlderStore(Kx::StoreCoordinator &coordinator)
{
    // The older store is read through a coordinator of its own and copied
    // record by record into the new one; the older file stays as it was.
    auto older = std::make_shared<Kx::StoreCoordinator>(managedObjectModel());
    // The older store is opened before the new one is added. If it can't be read, this call adds
    // no new store, and as long as that file is absent the next launch tries the migration again.
    const auto opened = older->addPersistentStore(Kx::PersistentStore::Type::Binary, olderStorePath());
    if (!opened.isOk()) {
        presentError(opened.message());
        return false;
    }
    if (!openStore(coordinator))
        return false;
    Kx::ObjectContext from(older);
    // This is the same coordinator as the parameter, taken from the member because the context
    // needs the shared pointer; persistentStoreCoordinator() must therefore set mCoordinator
    // before it calls this method.
    Kx::ObjectContext to(mCoordinator);
    to.disableUndoRegistration();
    const auto records = from.executeFetchRequest(Kx::FetchRequest(mTraits.storeEntity));
    if (!records.isOk())
        return true;
    for (Kx::ManagedObject *record : records.value()) {
        Kx::ManagedObject *copy = to.insertNewObject(record->entityName());
        if (!copy)
            continue;
        // Every attribute, empty ones too, so no insert default survives.
        for (const QString &key : record->attributeNames())
            copy->setPrimitiveValue(record->primitiveValueForKey(key), key);
    }
    (void)to.save();
    // The copies have new object identifiers, so the cache files name the
    // wrong records.
    mNeedsMetadataRebuild = true;
    return true;
}

Kx::ObjectContext *KxViewerController::managedObjectContext()
{
    if (mContext)
        return mContext.get();
    const std::shared_ptr<Kx::StoreCoordinator> coordinator = persistentStoreCoordinator();
    if (!coordinator)
        return nullptr;
    mContext = std::make_unique<Kx::ObjectContext>(coordinator);
    // The member is set before the check, because the check ends in didCreateContext(). An
    // override that asks for managedObjectContext() there gets this context instead of making a
    // second one.
    countCheck(*mContext);
    return mContext.get();
}

QUndoStack *KxViewerController::undoManager()
{
    Kx::ObjectContext *context = managedObjectContext();
    return context ? context->undoStack() : nullptr;
}

QList<Kx::ManagedObject *> KxViewerController::allRecords(Kx::ObjectContext *context)
{
    if (!context)
        return {};
    const auto records = context->executeFetchRequest(Kx::FetchRequest(mTraits.storeEntity));
    // A failed fetch and a null context both look like an empty store to the caller. countCheck()
    // has to tell them apart and so does its own fetch.
    return records.isOk() ? records.value() : QList<Kx::ManagedObject *>();
}

int KxViewerController::databaseRecordCount(Kx::ObjectContext *context)
{
    return int(allRecords(context).size());
}

bool KxViewerController::saveData()
{
    // Taking the focus away ends the edit in progress, so that an editor that commits when it
    // loses focus does so before the changes are looked at.
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
    if (!mContext)
        return true;
    // The cache files come before the save, because they are chosen from the context's pending
    // insertions, updates and deletions, which a successful save clears.
    writeOutMetaDataCache();
    if (!mContext->hasChanges())
        return true;
    const auto saved = mContext->save();
    if (saved.isOk())
        return true;
    presentError(saved.message());
    const int answer = KxAlertPresenter::shared().runAlert(
        QString(), viewerString(QStringLiteral("Could not save changes while quitting. Quit anyway?")),
        {viewerString(QStringLiteral("Quit anyway")), viewerString(QStringLiteral("Cancel"))});
    // The answer is the index of the button: 0 is "Quit anyway" and lets quitting go on without
    // the changes, anything else keeps the viewer open.
    return answer == 0;
}
