#pragma once

#include "KxProgressSheet.h"

#include <QDateTime>
#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class ISyncClient;
class ISyncException;
class ISyncSession;
class ExportCommand;
class KxCalltrailTexttrailFiltering;
class QUndoStack;

namespace Kx {
class ManagedObject;
class ObjectContext;
class ObjectModel;
class StoreCoordinator;
class UserDefaults;
} // namespace Kx

// What tells the two viewers apart below their windows.
struct KxViewerTraits {
    QString bundleIdentifier;   // also the sync client's identifier
    QString storeFolderName;    // below the application support folder, "Kestrix/<name>"
    QString storeBaseName;
    QString sqliteExtension;
    QString binaryExtension;    // the older store
    QString storeEntity;
    QString syncEntity;
    QString schemaBundleName;   // a resource of the application
    QStringList pushedKeys;     // also the only keys a pull sets
    QString dateKey;            // of the deleted-records list
    QString cacheExtension;
    QString exportDefaultName;
    // Calltrail schedules the sync of an alert even without a session.
    bool alertWithoutSessionSchedules = false;
    // Texttrail's worker begins its own session when it was handed none.
    bool workerBeginsSession = false;
};

// The part of a viewer's controller below its window, the same for both
// viewers: the store, the sync client, the export, the progress sheet and
// the desktop-search cache files. Everything touching the main context runs
// on the main thread; workers (one at a time, behind the busy flag) reach it
// through Kx::runOnMainThread while the main thread turns its event loop.
class KxViewerController : public QObject
{
    Q_OBJECT
public:
    // `resourcesPath` holds "SyncClientDescription.plist" and the schema
    // bundle; `defaults` are the viewer's own (standard when null).
    KxViewerController(KxViewerTraits traits, QString resourcesPath, Kx::UserDefaults *defaults = nullptr,
                       QObject *parent = nullptr);
    ~KxViewerController() override;

    const KxViewerTraits &traits() const { return mTraits; }
    Kx::UserDefaults &defaults() const { return *mDefaults; }
    void setWindow(QWidget *window) { mWindow = window; }
    QWidget *window() const { return mWindow; }

    // Store (CoreData).
    QString applicationSupportFolder() const;
    QString storePath() const;
    QString olderStorePath() const;
    std::shared_ptr<Kx::ObjectModel> managedObjectModel();
    std::shared_ptr<Kx::StoreCoordinator> persistentStoreCoordinator();
    Kx::ObjectContext *managedObjectContext();
    // The window's undo acts on the store.
    QUndoStack *undoManager();
    // Permission to quit: false when the changes could not be saved and the
    // user chose to stay.
    bool saveData();
    // At quit: the edit in progress ends, a sync runs when the store has
    // changes and the client is registered, then saveData().
    bool syncAndSaveForQuit();
    QList<Kx::ManagedObject *> allRecords(Kx::ObjectContext *context);
    int databaseRecordCount(Kx::ObjectContext *context);

    // Sync client.
    ISyncClient *registerClient(const QString &identifier, const QString &descriptionFilePath);
    // Throws ISyncException "SyncClient error." / "Can't register sync client.".
    ISyncClient *registerSyncClient();
    bool isRegistered() const { return mRegistered; }
    std::unique_ptr<ISyncSession> initializeSessionForClient(ISyncClient &client, const QStringList &entityNames);
    // The whole sync as the main thread sees it; null: begin a session here.
    void runSyncSession(std::unique_ptr<ISyncSession> session = nullptr);
    bool changedDuringSync() const { return mChangedDuringSync; }
    static void handleException(const ISyncException &exception);
    // Sets the pulled record's exchanged attributes on the record; the
    // record's own identifier and unknown keys are skipped.
    void applyPulledValues(Kx::ManagedObject *record, const QVariantMap &pulled) const;

    // Export.
    // The save panel, window-modal: type "csv", the default name, and when
    // offersSelectedExport() the choice between all and the selected records.
    void handleExport();
    QFileDialog *exportPanel() const { return mExportPanel; }
    // 0 all records, anything else the selected ones.
    int exportType() const { return mExportType; }
    void setExportType(int type) { mExportType = type; }
    // Puts the scripting export (ExportCommand) on the session bus under
    // `serviceName`, its target exportToFile().
    bool publishExportCommand(const QString &serviceName);
    // Schedules the export 0.1 s later.
    void exportToFile(const QString &path, bool selected);
    // Writes the records' lines now; false (after the alert) when the file
    // could not be written.
    bool exportRecords(const QList<Kx::ManagedObject *> &records, const QString &path);
    // Latin-1 when every character fits, else UTF-16 (little-endian, BOM).
    static QByteArray encodeExportText(const QString &text);

    // Progress.
    KxProgressSheet &progressSheet() { return mProgress; }
    void startProgress(const QString &text);
    void stopProgress();
    // Workers call these; they run on the main thread and wait.
    void setProgressIndicatorValue(int value);
    void setProgressIndicatorMinMaxValue(int minimum, int maximum);
    bool isBusy() const { return mBusy; }
    // A worker runs, or an operation that runs one has not ended yet (its
    // main thread may still be turning the event loop): a scheduled sync or
    // export waits while this holds.
    bool isOccupied() const { return mBusy || mOperationDepth > 0; }
    // Runs `work` on a new thread with the busy flag set, turning the main
    // event loop in 0.25 s slices until it ends. Waits first for a worker
    // already running.
    void runWorker(const std::function<void()> &work);

    // Desktop-search cache files.
    QString metadataCacheFolder();
    QString cacheFilePath(const Kx::ManagedObject *record);
    bool writeCacheFile(Kx::ManagedObject *record);
    void writeOutMetaDataCache();
    void rebuildMetadataCache();
    bool needsMetadataRebuild() const { return mNeedsMetadataRebuild; }
    void clearMetadataRebuildFlag() { mNeedsMetadataRebuild = false; }
    int countCacheFiles();
    // The record a cache file names, null when the file is not one of ours
    // or its record is gone.
    Kx::ManagedObject *recordForCacheFile(const QString &path);

    // Runs `work` once the sync at launch is over (at once when it is).
    void afterLaunchSync(std::function<void()> work);

protected:
    // The viewer's entity and its record class.
    virtual std::shared_ptr<Kx::ObjectModel> makeModel() const = 0;
    virtual bool isRecord(const Kx::ManagedObject *object) const = 0;
    // One export line: the header for null.
    virtual QString dataString(Kx::ManagedObject *record) = 0;
    virtual QList<Kx::ManagedObject *> recordsForExport(bool selected) = 0;
    // Whether the save panel offers "selected" (Calltrail: a selection;
    // Texttrail: shown messages).
    virtual bool offersSelectedExport() = 0;
    // The cache file's dictionary, "id" added by the caller. `name` comes
    // from cacheName(), which runs on the main thread on the main context's
    // copy of the record; the dictionary itself may be made on a worker.
    virtual QVariantMap cacheDictionary(Kx::ManagedObject *record, const QString &name) = 0;
    virtual QString cacheName(Kx::ManagedObject *record) = 0;
    // After the context is made and the cache files counted.
    virtual void didCreateContext(bool noCacheFiles) { Q_UNUSED(noCacheFiles) }
    virtual bool needsResetAfterSync() const { return mChangedDuringSync; }
    virtual void resetDataAfterSync() {}
    // Shows an error the user must see; tests answer through KxAlertPresenter.
    virtual void presentError(const QString &message);
    // Between push and mingle, on the worker (a seam for tests).
    virtual void willMingle(ISyncSession &) {}
    // The export's atomic write, on the worker; an error message on failure.
    virtual QString writeExportFile(const QString &path, const QByteArray &bytes);
    // The sync at launch is over: the work waiting for it runs.
    void launchSyncDone();

private:
    void alertHandler(ISyncClient &client, const QStringList &entityNames);
    void doSync(ISyncSession *session);
    void pushRecords(ISyncSession &session);
    bool pullData(ISyncSession &session, KxCalltrailTexttrailFiltering &filtering);
    QList<Kx::ManagedObject *> recordsWithSyncUUID(const QString &identifier);
    bool openStore(Kx::StoreCoordinator &coordinator);
    bool migrateOlderStore(Kx::StoreCoordinator &coordinator);
    void countCheck(Kx::ObjectContext &context);
    void rebuildMetadataCacheOnNewThread();
    void exportAfterDelay(const QString &path, bool selected);
    bool writeCacheFile(Kx::ManagedObject *record, const QString &name);

    KxViewerTraits mTraits;
    QString mResourcesPath;
    Kx::UserDefaults *mDefaults;
    QPointer<QWidget> mWindow;
    std::shared_ptr<Kx::ObjectModel> mModel;
    std::shared_ptr<Kx::StoreCoordinator> mCoordinator;
    std::unique_ptr<Kx::ObjectContext> mContext;
    QString mMetadataFolder;
    bool mNeedsMetadataRebuild = false;
    bool mRegistered = false;
    bool mAlertHandlerInstalled = false;
    std::atomic<bool> mBusy{false};
    std::atomic<bool> mChangedDuringSync{false};
    int mOperationDepth = 0;
    int mExportType = 0;
    QPointer<QFileDialog> mExportPanel;
    ExportCommand *mExportCommand = nullptr;
    bool mSyncScheduled = false;
    std::unique_ptr<ISyncSession> mScheduledSession;
    KxProgressSheet mProgress;
    bool mLaunchSyncDone = false;
    QList<std::function<void()>> mAfterLaunchSync;
};
