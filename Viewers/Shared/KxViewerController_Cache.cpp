// One small property list per record in the caches folder, so that a
// desktop search pointed there can hand a record back to the viewer.
#include "KxViewerController.h"

#include "Folders.h"
#include "KxFileManagerExtensions.h"
#include "MainThread.h"
#include "ObjectContext.h"
#include "PropertyList.h"
#include "StoreCoordinator.h"
#include "ViewerStrings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

QString KxViewerController::metadataCacheFolder()
{
    if (mMetadataFolder.isEmpty()) {
        QString caches = Kx::folderPath(Kx::Folder::Caches);
        if (caches.isEmpty())
            caches = Kx::folderPath(Kx::Folder::Temporary) + QStringLiteral("/Caches");
        mMetadataFolder = caches + QStringLiteral("/Metadata/") + mTraits.bundleIdentifier;
    }
    // Done on every call, not only the first, so a folder removed while the viewer runs is made
    // again before a file is written to it.
    KxFileManagerExtensions::recursivelyCreatePath(mMetadataFolder);
    return mMetadataFolder;
}

QString KxViewerController::cacheFilePath(const Kx::ManagedObject *record)
{
    const Kx::ObjectID id = record->objectID();
    // A temporary identifier lasts only until the record is saved, so a file named after it could
    // not be matched to the record later. Callers take the empty path to mean that there is no
    // file.
    if (id.isNull() || id.isTemporaryID())
        return {};
    // Only the last component of the identifier's path names the file: a path ending in "/p12"
    // would give "p12" plus the extension.
    const QString name = id.uriRepresentation().path().section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        return {};
    return metadataCacheFolder() + QLatin1Char('/') + name + QLatin1Char('.') + mTraits.cacheExtension;
}

bool KxViewerController::writeCacheFile(Kx::ManagedObject *record)
{
    return writeCacheFile(record, cacheName(record));
}

bool KxViewerController::writeCacheFile(Kx::ManagedObject *record, const QString &name)
{
    const QString path = cacheFilePath(record);
    if (path.isEmpty())
        return false;
    QVariantMap dictionary = cacheDictionary(record, name);
    // The file name holds only the end of the identifier, so the whole URI goes inside;
    // recordForCacheFile() reads it back to find the record.
    dictionary.insert(QStringLiteral("id"), record->objectID().uriRepresentation().toString());
    return Kx::writePropertyListFile(path, dictionary, Kx::PropertyListFormat::Xml).isOk();
}

void KxViewerController::writeOutMetaDataCache()
{
    if (!mContext || !mContext->hasChanges())
        return;
    for (Kx::ManagedObject *object : mContext->deletedObjects()) {
        if (!isRecord(object))
            continue;
        const QString path = cacheFilePath(object);
        if (!path.isEmpty())
            QFile::remove(path);
    }
    QList<Kx::ManagedObject *> changed = mContext->insertedObjects();
    // A record can be listed as both inserted and updated; the test keeps its file from being
    // written twice.
    for (Kx::ManagedObject *object : mContext->updatedObjects())
        if (!changed.contains(object))
            changed.append(object);
    for (Kx::ManagedObject *object : changed)
        if (isRecord(object) && !object->objectID().isTemporaryID())
            writeCacheFile(object);
}

int KxViewerController::countCacheFiles()
{
    int count = 0;
    const QFileInfoList entries = QDir(metadataCacheFolder()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries)
        if (entry.suffix().compare(mTraits.cacheExtension, Qt::CaseInsensitive) == 0)
            ++count;
    return count;
}

void KxViewerController::countCheck(Kx::ObjectContext &context)
{
    const int files = countCacheFiles();
    const auto records = context.executeFetchRequest(Kx::FetchRequest(mTraits.storeEntity));
    // Only the numbers are compared: 10 records and 9 files ask for a rebuild, and so does a fetch
    // that failed.
    if (!records.isOk() || records.value().size() != files)
        mNeedsMetadataRebuild = true;
    // The fetch must have succeeded as well, so a store that can't be read is not reported as a
    // new, empty one.
    didCreateContext(files == 0 && records.isOk() && records.value().isEmpty());
}

void KxViewerController::rebuildMetadataCache()
{
    startProgress(viewerStringWithEllipsis(QStringLiteral("Rebuilding Spotlight Information%C")));
    runWorker([this] { rebuildMetadataCacheOnNewThread(); });
    stopProgress();
}

void KxViewerController::rebuildMetadataCacheOnNewThread()
{
    const std::shared_ptr<Kx::StoreCoordinator> coordinator = persistentStoreCoordinator();
    if (!coordinator)
        return;
    // The worker reads through a context of its own on the shared coordinator, because the main
    // context belongs to the main thread.
    Kx::ObjectContext context(coordinator);
    const QList<Kx::ManagedObject *> records = allRecords(&context);
    // With records the bar runs from 1 to their number; with none, 0 to 0 makes it indeterminate.
    setProgressIndicatorMinMaxValue(records.isEmpty() ? 0 : 1, int(records.size()));
    const QString folder = metadataCacheFolder();
    // Every file in the folder goes, whatever its extension, so that none is left behind for a
    // record that no longer exists.
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(entry.filePath());
    int position = 0;
    for (Kx::ManagedObject *record : records) {
        setProgressIndicatorValue(++position);
        // Names come through the contact look-up, which belongs to the main
        // thread.
        const Kx::ObjectID id = record->objectID();
        // Only the identifier crosses threads, and the main context looks up its own copy of the
        // record. The worker waits here while runWorker() turns the main event loop. A record the
        // main context can't find gets an empty name.
        const QString name = Kx::runOnMainThread([&] {
            Kx::ManagedObject *mine = mContext ? mContext->objectWithID(id) : nullptr;
            return mine ? cacheName(mine) : QString();
        });
        writeCacheFile(record, name);
    }
}

Kx::ManagedObject *KxViewerController::recordForCacheFile(const QString &path)
{
    if (QFileInfo(path).suffix().compare(traits().cacheExtension, Qt::CaseInsensitive) != 0)
        return nullptr;
    const auto plist = Kx::readPropertyListFile(path);
    if (!plist.isOk() || plist.value().typeId() != QMetaType::QVariantMap)
        return nullptr;
    const QString uri = plist.value().toMap().value(QStringLiteral("id")).toString();
    if (uri.isEmpty() || !persistentStoreCoordinator() || !managedObjectContext())
        return nullptr;
    const Kx::ObjectID id = persistentStoreCoordinator()->managedObjectIDForURIRepresentation(QUrl(uri));
    if (id.isNull())
        return nullptr;
    Kx::ManagedObject *record = managedObjectContext()->objectWithID(id);
    // A deletion that has not been saved yet may still be found by its identifier, so it is turned
    // away here.
    return record && !record->isDeleted() ? record : nullptr;
}
