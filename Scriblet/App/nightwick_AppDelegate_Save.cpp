// Saving, and backing the database up to, or reverting it to, a backup file.
#include "nightwick_AppDelegate.h"

#include "ManualCategory.h"
#include "Memo.h"
#include "ObjContextLocker.h"
#include "SmartCategory.h"

#include <StoreCoordinator.h>

#include <Bundle.h>
#include <MainThread.h>
#include <__LogDebug.h>
#include <gSharedLogDebug.h>

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryFile>

#include <cstdio>
#include <optional>

namespace {
void logDebug(const QString &text)
{
    if (gSharedLogDebug > 0)
        qDebug("%s", qUtf8Printable(text));
}
} // namespace

bool nightwick_AppDelegate::save(QString *error)
{
    if (mSyncing && !mSavingForSync) {
        logDebug(QStringLiteral("Not saving because we're in the middle of synching."));
        // The sync's end saves what this save would have.
        mSaveDeferred.store(true);
        return true;
    }
    // Other threads save through the main thread and wait for it.
    return Kx::runOnMainThread([&] {
        if (error)
            error->clear();
        if (mSaving) {
            logDebug(QStringLiteral("Not saving because we're already saving?"));
            return true;
        }
        if (!mContext)
            return true;
        // Text typed but not yet copied into its note goes with this save.
        checkContentDirty();
        mSaving = true;
        ObjContextLocker locker(mContext.get(), QStringLiteral("appDelegate, __save"));
        mContext->processPendingChanges();
        if (!mContext->hasChanges()) {
            locker.unlock();
            mSaving = false;
            logDebug(QStringLiteral("\n>>> __save called but context has no changes"));
            return true;
        }
        logDebug(QStringLiteral("\n\nSAVING DB..."));
        if (Kx::PersistentStore *store = primaryStore())
            generateMetadataForStore(store, mCoordinator.get(), mContext.get());
        auto saved = mContext->save();
        locker.unlock();
        if (!saved) {
            qWarning("Saving the database failed with error \"%s\".", qUtf8Printable(saved.message()));
            if (error)
                *error = saved.message();
        }
        if (mMainWindow)
            mMainWindow->setWindowModified(false);
        setNeedsSync(true);
        logDebug(QStringLiteral("\nDONE SAVING\n\n"));
        mSaving = false;
        // A saved change reaches Sync Services now, not at the next timer;
        // the sync's own save and the quit's (which syncs only when
        // registered) start none, nor does a save while the store is being
        // rebuilt (a revert or reset syncs once when it is done).
        if (!mSavingForSync.load() && !mQuitting && mSyncHolds.load() == 0)
            syncIfNeeded();
        return saved.isOk();
    });
}

bool nightwick_AppDelegate::saveSource()
{
    logDebug(QStringLiteral("Sync engine wants us to save."));
    updateProgress(localized("Saving."), -1.0, true);
    // The sync keeps running meanwhile: only this save may pass the
    // "syncing" test, so no other sync starts while it runs.
    mSavingForSync.store(true);
    const bool saved = save(nullptr);
    mSavingForSync.store(false);
    return saved;
}

void nightwick_AppDelegate::saveAction()
{
    QString error;
    if (!save(&error))
        runAlert(error, {}, {localized("OK")});
}

QString nightwick_AppDelegate::suggestedBackupFileName()
{
    const QString date = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat).replace(u'/', u'-');
    return QStringLiteral("%1 - %2.scbu")
        .arg(Kx::Bundle::mainBundle().localizedString(QStringLiteral("Scriblet Database Backup")), date);
}

void nightwick_AppDelegate::backupDatabase()
{
    const QString path = QFileDialog::getSaveFileName(mMainWindow, {}, suggestedBackupFileName(),
                                                      QStringLiteral("Scriblet backup (*.scbu)"));
    if (path.isEmpty())
        return;
    backupDatabaseToFile(KxFileInfo(path.endsWith(QLatin1String(".scbu"), Qt::CaseInsensitive)
                                        ? path
                                        : path + QStringLiteral(".scbu")));
}

bool nightwick_AppDelegate::backupDatabaseToFile(const KxFileInfo &target)
{
    QString error;
    if (!save(&error))
        runAlert(error, {}, {localized("OK")});

    // The backup is written beside the target and takes its place only once
    // it is whole, so an older backup there survives any failure.
    const QFileInfo targetInfo(target.path());
    QTemporaryFile temporary(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.completeBaseName() +
                             QStringLiteral("-XXXXXX.scbu"));
    QString failure;
    if (!temporary.open()) {
        failure = temporary.errorString();
    } else {
        temporary.close();
        // The store writes the file itself; an empty file is no store.
        QFile::remove(temporary.fileName());
    }
    const QString temporaryPath = temporary.fileName();
    bool written = false;
    if (failure.isEmpty()) {
        auto opened = openDatabaseFile(KxFileInfo(temporaryPath), mModel);
        if (!opened) {
            failure = opened.message();
        } else {
            _waitUntilDoneSyncing();
            const bool started = initStatusWithText(localized("Backing up database..."), {}, -1, 0);
            OpenedStore backup = std::move(opened).value();
            copyObjectsFromContext(mContext.get(), backup.context.get(), backup.store, backup.coordinator.get(),
                                   false);
            updateProgress(localized("Writing backup file"), -1, false);
            generateMetadataForStore(backup.store, backup.coordinator.get(), backup.context.get());
            auto saved = backup.context->save();
            if (!saved)
                failure = saved.message();
            backup.context.reset();
            backup.coordinator.reset();
            if (started)
                removeStatus();
            written = saved.isOk();
        }
    }
    if (written && std::rename(QFile::encodeName(temporaryPath).constData(),
                               QFile::encodeName(targetInfo.absoluteFilePath()).constData()) != 0) {
        failure = QString::fromLocal8Bit(std::strerror(errno));
        written = false;
    }
    if (!written) {
        QFile::remove(temporaryPath);
        runAlert(localized("The backup could not be saved."), failure, {localized("OK")});
        return false;
    }
    return true;
}

void nightwick_AppDelegate::revertToBackup()
{
    const QString path = QFileDialog::getOpenFileName(mMainWindow, {}, {}, QStringLiteral("Scriblet backup (*.scbu)"));
    if (!path.isEmpty())
        confirmRevertToBackupFile(KxFileInfo(path));
}

void nightwick_AppDelegate::confirmRevertToBackupFile(const KxFileInfo &backup)
{
    const int answer =
        runAlert(localized("Reverting will cause your current database to be overwritten."),
                 localized("The backup database \"%@\" will be copied over your existing database. This operation "
                           "can't be undone.")
                     .replace(QLatin1String("%@"), backup.name()),
                 {localized("OK"), localized("Cancel")});
    if (answer == 0)
        revertToBackupFile(backup);
}

void nightwick_AppDelegate::runAlertForUnopenableBackup(const KxFileInfo &backup, const QString &error)
{
    runAlert(localized("The backup file \"%@\" could not be opened.").replace(QLatin1String("%@"), backup.name()),
             error + QStringLiteral("\n\n") + localized("Your database has not been changed."), {localized("OK")});
}

bool nightwick_AppDelegate::revertToBackupFile(const KxFileInfo &backup)
{
    // A file that is no store at all is named with its error, not taken
    // for a backup of another version.
    const auto metadata = Kx::StoreCoordinator::metadataForPersistentStoreOfType(
        storeTypeFromFileExtension(backup.extension()), backup.path());
    if (!metadata) {
        runAlertForUnopenableBackup(backup, backup.exists() ? metadata.message() : localized("The file does not exist."));
        return false;
    }
    if (dbVersionInFile(backup) != kCurrentDatabaseVersion) {
        runAlert(localized("Cannot revert to the backup file because it contains an unsupported version of the "
                           "database."),
                 localized("Your database has not been changed."), {localized("OK")});
        return false;
    }
    _waitUntilDoneSyncing();
    // The store is half made until the copy ends: no sync may push it.
    std::optional<SyncHold> hold(std::in_place, *this);
    const bool started = initStatusWithText(localized("Reverting database to backup file..."), {}, -1, 0);
    mCurrentCategory = mLibraryCategory;

    updateProgress(localized("Opening backup file"), -1, true);
    auto opened = openDatabaseFile(backup, mModel);
    if (!opened) {
        logDebug(QStringLiteral("There was an error while opening the backup database file, '%1'.")
                     .arg(opened.message()));
        if (started)
            removeStatus();
        // Nothing was changed; the user learns why nothing happened.
        runAlertForUnopenableBackup(backup, opened.message());
        return false;
    }
    OpenedStore source = std::move(opened).value();

    QStringList saveErrors;
    updateProgress(localized("Removing old content"), -1, true);
    mUnfiledCategory = nullptr;
    deleteEverythingInContext(mContext.get());
    QString error;
    if (!save(&error))
        saveErrors.append(error);

    copyObjectsFromContext(source.context.get(), mContext.get(), primaryStore(), mCoordinator.get(), true);
    source.context.reset();
    source.coordinator.reset();
    setupUnfiledCategory();

    updateProgress(localized("Saving database"), -1, true);
    qInfo("Saving main database");
    if (!save(&error))
        saveErrors.append(error);
    if (started)
        removeStatus();
    if (!saveErrors.isEmpty())
        runAlert(localized("The database could not be saved."), saveErrors.join(u'\n'), {localized("OK")});
    // The alert said it: a revert can't be undone, and an undo would bring
    // the old notes back beside the restored ones.
    clearUndoSteps();
    hold.reset();

    _waitUntilDoneSyncing();
    setPreferredSyncMode(SlowSync);
    _sync();
    return saveErrors.isEmpty();
}

Kx::Result<nightwick_AppDelegate::OpenedStore> nightwick_AppDelegate::openDatabaseFile(
    const KxFileInfo &file, std::shared_ptr<Kx::ObjectModel> model)
{
    using R = Kx::Result<OpenedStore>;
    if (!model)
        return R::failure(Kx::ObjectStoreWrongModel, QStringLiteral("There is no object model."));
    OpenedStore opened;
    opened.coordinator = std::make_shared<Kx::StoreCoordinator>(model);
    auto store = opened.coordinator->addPersistentStore(storeTypeFromFileExtension(file.extension()), file.path());
    if (!store)
        return R::failure(store.code(), store.message());
    opened.store = store.value();
    opened.context = std::make_unique<Kx::ObjectContext>(opened.coordinator);
    opened.context->setUndoStack(nullptr);
    return opened;
}

QList<Category *> nightwick_AppDelegate::allCategoriesInContext(Kx::ObjectContext *context)
{
    QList<Category *> list;
    ObjContextLocker locker(context, QStringLiteral("appdelegate, allCategoriesInContext:"));
    Kx::FetchRequest request(QStringLiteral("Category"));
    request.setPredicate(Kx::Predicate::truePredicate());
    auto found = context->executeFetchRequest(request);
    if (found)
        for (Kx::ManagedObject *object : found.value())
            if (auto *category = dynamic_cast<Category *>(object))
                list.append(category);
    return list;
}

void nightwick_AppDelegate::deleteEverythingInContext(Kx::ObjectContext *context)
{
    ObjContextLocker locker(context, QStringLiteral("appdelegate, deleteEverythingInContext:"));
    for (Category *category : allCategoriesInContext(context)) {
        if (category->isLibrary())
            continue;
        context->deleteObject(category);
        context->processPendingChanges();
    }
}

void nightwick_AppDelegate::deleteMemosInCategory(Category *category, Kx::ObjectContext *context)
{
    ObjContextLocker locker(context, QStringLiteral("appdelegate, deleteMemosInCategory:"));
    for (Memo *memo : category->memos())
        context->deleteObject(memo);
    context->processPendingChanges();
}

bool nightwick_AppDelegate::copyObjectsFromContext(Kx::ObjectContext *source, Kx::ObjectContext *destination,
                                                   Kx::PersistentStore *store, Kx::StoreCoordinator *coordinator,
                                                   bool updateMetaData)
{
    try {
        const QList<Category *> categories = allCategoriesInContext(source);
        const auto count = categories.size();
        ObjContextLocker locker(destination, QStringLiteral("appdelegate, copyObjectsFromContext:"));
        for (qsizetype k = 0; k < count; ++k) {
            Category *category = categories[k];
            if (category->isLibrary())
                continue;
            // A sub-category copied before its parent brought the parent
            // along: that copy is the one kept, so each category is there once.
            auto *copy = dynamic_cast<Category *>(category->similarObjectInContext(destination, store));
            if (!copy)
                copy = dynamic_cast<Category *>(category->copyToContext(destination, store));
            if (!copy)
                continue;
            updateProgress(localized("Category: \"%@\"").replace(QLatin1String("%@"), category->title()),
                           double(100 * k / count), false);
            // A smart category's notes are the notes its predicate matches,
            // filed elsewhere; copying them here would copy them twice.
            if (!copy->allowsMemos())
                continue;
            for (Memo *memo : category->memos())
                if (auto *memoCopy = dynamic_cast<Memo *>(memo->copyToContext(destination, store)))
                    memoCopy->setCategory(copy);
        }
        locker.unlock();
        updateDBVersionInMetaDataForStore(store, coordinator);
        Q_UNUSED(updateMetaData);
        return true;
    } catch (const std::exception &) {
        logDebug(QStringLiteral("We caught an exception while copying objects from one database to another."));
        return false;
    }
}
