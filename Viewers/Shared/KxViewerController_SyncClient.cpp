// The viewer as a client of the sync engine: registration, the alert, the
// session on a worker thread, push, mingle and pull, and the sync at quit.
#include "KxViewerController.h"

#include "ISyncClient.h"
#include "ISyncConstants.h"
#include "ISyncException.h"
#include "ISyncManager.h"
#include "ISyncSession.h"
#include "KxCalltrailTexttrailFiltering.h"
#include "MainThread.h"
#include "ObjectContext.h"
#include "Predicate.h"
#include "Timing.h"
#include "ViewerStrings.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

using namespace std::chrono_literals;

namespace {
const QString kSyncClientError = QStringLiteral("SyncClient error.");

// A pushed or pulled record's key, by name.
struct PushedRecord {
    QString identifier;
    QVariantMap record;
};
// What is needed of a deleted record once the worker has left the main thread: the identifier for
// the engine and the date for the filter.
struct DeletedRecord {
    QString identifier;
    QDateTime date;
};
} // namespace

ISyncClient *KxViewerController::registerClient(const QString &identifier, const QString &descriptionFilePath)
{
    ISyncManager *manager = ISyncManager::sharedManager();
    if (!manager || !manager->isEnabled())
        return nullptr;
    const QString schema = QDir(mResourcesPath).filePath(mTraits.schemaBundleName);
    if (!QFileInfo(schema).isDir())
        return nullptr;
    try {
        // The schema is registered on every call, even for a client the engine already knows, and
        // before the client that uses it. If the engine refuses it, no client is registered.
        manager->registerSchema(schema);
    } catch (const ISyncException &e) {
        handleException(e);
        return nullptr;
    }
    ISyncClient *client = manager->clientWithIdentifier(identifier);
    // A registered client is used as it is; the description file is handed over only for one that
    // is not.
    if (client && client->isRegistered())
        return client;
    return manager->registerClient(identifier, descriptionFilePath);
}

ISyncClient *KxViewerController::registerSyncClient()
{
    ISyncClient *client = registerClient(
        mTraits.bundleIdentifier, QDir(mResourcesPath).filePath(QStringLiteral("SyncClientDescription.plist")));
    // The exception leaves mRegistered as it was. While that is false, runSyncSession() does no
    // sync and only saves.
    if (!client)
        throw ISyncException(kSyncClientError, QStringLiteral("Can't register sync client."));
    // The handler is set once per controller, and the destructor reads the same flag to know
    // whether it has one to remove.
    if (!mAlertHandlerInstalled) {
        client->setSyncAlertHandler(
            [this](ISyncClient &c, const QStringList &entityNames) { alertHandler(c, entityNames); });
        mAlertHandlerInstalled = true;
    }
    mRegistered = true;
    return client;
}

void KxViewerController::alertHandler(ISyncClient &client, const QStringList &entityNames)
{
    // One sync is enough for any number of alerts before it runs.
    if (mSyncScheduled)
        return;
    std::unique_ptr<ISyncSession> session;
    // While a worker runs (our own sync among them) a session begun here
    // would wait for the entity this very process holds, with the main
    // thread blocked; the scheduled sync begins its own once the worker ends.
    if (!isOccupied()) {
        session = initializeSessionForClient(client, entityNames);
        // This decides only the case where a session was tried and not obtained. With the trait
        // set, the sync is scheduled all the same and runSyncSession() tries to begin a session
        // again; otherwise the alert is dropped.
        if (!session && !mTraits.alertWithoutSessionSchedules) {
            qWarning().noquote() << "Failed to start a sync session.";
            return;
        }
    }
    mScheduledSession = std::move(session);
    mSyncScheduled = true;
    QTimer::singleShot(Kx::Timing::scaled(100ms), this, [this] {
        // A sync that started in the meantime has cleared the flag and taken over the waiting
        // session, so nothing is left for this timer to do.
        if (!mSyncScheduled)
            return;
        mSyncScheduled = false;
        runSyncSession(std::move(mScheduledSession));
    });
}

std::unique_ptr<ISyncSession> KxViewerController::initializeSessionForClient(ISyncClient &client,
                                                                             const QStringList &entityNames)
{
    // A failure is logged and becomes null, so callers test the pointer and need no handler of
    // their own.
    try {
        return ISyncSession::begin(client, entityNames, deadlineAfter(Kx::Timing::scaled(300s)));
    } catch (const ISyncException &e) {
        handleException(e);
    }
    return nullptr;
}

void KxViewerController::runSyncSession(std::unique_ptr<ISyncSession> session)
{
    // A sync the alert scheduled while another worker runs waits for it, so
    // the two never share the context or the sheet.
    if (isOccupied()) {
        // A lambda that holds a unique_ptr can't be copied. The shared holder makes it copyable,
        // and the session is still handed on to one owner.
        auto holder = std::make_shared<std::unique_ptr<ISyncSession>>(std::move(session));
        QTimer::singleShot(Kx::Timing::scaled(250ms), this, [this, holder] { runSyncSession(std::move(*holder)); });
        return;
    }
    // This spans the whole sync and not only the worker, because the event loop is turned in
    // between. Scheduled work then waits until the data is saved and reset as well.
    ++mOperationDepth;
    // This sync serves the one an alert scheduled, and takes its session.
    if (!session && mScheduledSession)
        session = std::move(mScheduledSession);
    // A waiting session is still here only when the caller brought its own; it is dropped, and
    // clearing the flag makes the alert's pending timer do nothing.
    mScheduledSession.reset();
    mSyncScheduled = false;
    startProgress(viewerStringWithEllipsis(QStringLiteral("Synchronizing%C")));
    // The call also makes the context if there is none yet. That has to happen here on the main
    // thread, because doSync() uses mContext without testing it.
    if (mRegistered && managedObjectContext()) {
        mChangedDuringSync = false;
        if (!session) {
            ISyncManager *manager = ISyncManager::sharedManager();
            ISyncClient *client = manager ? manager->clientWithIdentifier(mTraits.bundleIdentifier) : nullptr;
            if (client)
                session = initializeSessionForClient(*client, {mTraits.syncEntity});
        }
        // With no session and a viewer whose worker doesn't begin one, nothing is exchanged, but
        // the sheet still closes and the data is still saved below.
        if (session || mTraits.workerBeginsSession)
            runWorker([this, &session] { doSync(session.get()); });
    }
    // The session is let go before saveData(), which may stop to ask the user a question.
    session.reset();
    stopProgress();
    // Pulled records are so far only in the context; this puts them into the store together with
    // the user's own changes.
    saveData();
    if (needsResetAfterSync())
        resetDataAfterSync();
    --mOperationDepth;
}

// Runs on the worker. It copies the pending deletions and changes out of the main context as plain
// values, pushes them, lets the engine mingle, and then pulls the changes of the others. Each
// visit to the context goes through runOnMainThread(), while the calls to the engine, which may
// take long, stay on this thread.
void KxViewerController::doSync(ISyncSession *given)
{
    KxCalltrailTexttrailFiltering filtering(mDefaults);
    // Keeps a session begun here alive until the method returns; a given one stays with
    // runSyncSession().
    std::unique_ptr<ISyncSession> own;
    ISyncSession *session = given;
    if (!session) {
        ISyncManager *manager = ISyncManager::sharedManager();
        ISyncClient *client = manager ? manager->clientWithIdentifier(mTraits.bundleIdentifier) : nullptr;
        if (client)
            own = initializeSessionForClient(*client, {mTraits.syncEntity});
        session = own.get();
        if (!session) {
            qWarning().noquote() << "doSync: couldn't create a session";
            return;
        }
    }
    try {
        // The context lists only deletions that have not been saved yet, so this depends on the
        // sync running before saveData().
        const QList<DeletedRecord> deletions = Kx::runOnMainThread([this] {
            QList<DeletedRecord> list;
            for (Kx::ManagedObject *object : mContext->deletedObjects())
                if (isRecord(object))
                    list.append({object->valueForKey(QStringLiteral("syncUUID")).toString(),
                                 object->valueForKey(mTraits.dateKey).toDateTime()});
            return list;
        });
        const int count = Kx::runOnMainThread([this] { return databaseRecordCount(mContext.get()); });
        // Pending deletions count too. A store whose last record was just deleted then pushes that
        // deletion, instead of taking the branch for an empty store, which asks for everything
        // back.
        if (count > 0 || !deletions.isEmpty()) {
            // The engine decides how much is pushed. For a full push it is told of the reset first
            // and then gets every record; otherwise it gets only what was inserted or updated
            // since the last save.
            const bool pushAll = session->shouldPushAllRecords(mTraits.syncEntity);
            if (pushAll)
                session->clientDidResetEntityNames({mTraits.syncEntity});
            const QList<PushedRecord> records = Kx::runOnMainThread([this, pushAll] {
                QList<Kx::ManagedObject *> objects;
                if (pushAll) {
                    objects = allRecords(mContext.get());
                } else {
                    objects = mContext->insertedObjects();
                    for (Kx::ManagedObject *o : mContext->updatedObjects())
                        if (!objects.contains(o))
                            objects.append(o);
                }
                QList<PushedRecord> list;
                for (Kx::ManagedObject *object : objects) {
                    if (!isRecord(object) || object->isDeleted())
                        continue;
                    const QString identifier = object->valueForKey(QStringLiteral("syncUUID")).toString();
                    // The identifier is the name under which the engine knows the record, so a
                    // record without one can't be pushed.
                    if (identifier.isEmpty())
                        continue;
                    QVariantMap record;
                    for (const QString &key : mTraits.pushedKeys) {
                        // An attribute without a value is left out of the pushed record instead of
                        // being sent as an empty one.
                        const QVariant value = object->valueForKey(key);
                        if (!value.isNull())
                            record.insert(key, value);
                    }
                    // The engine has its own name for the entity, held apart from the name used in
                    // the store.
                    record.insert(ISyncRecordEntityNameKey, mTraits.syncEntity);
                    list.append({identifier, record});
                }
                return list;
            });
            // Changes and deletions are caught separately. A record the engine rejects ends the
            // rest of its own loop, but the deletions are still sent and the sync goes on to
            // mingle.
            try {
                for (const PushedRecord &r : records)
                    session->pushChangesFromRecord(r.record, r.identifier);
            } catch (const ISyncException &e) {
                handleException(e);
            }
            try {
                for (const DeletedRecord &d : deletions) {
                    if (d.identifier.isEmpty())
                        continue;
                    session->deleteRecord(d.identifier);
                    // The date is noted only after the deletion was passed on without an
                    // exception. pullData() asks the same filter, and so can refuse the record if
                    // it comes back as an addition.
                    filtering.addObjectToArray(d.date);
                }
            } catch (const ISyncException &e) {
                handleException(e);
            }
        } else {
            // An empty store: the pull brings the whole truth.
            session->clientDidResetEntityNames({mTraits.syncEntity});
        }
        willMingle(*session);
        // The wait has no deadline of its own. A false result is made into an exception so that it
        // is logged and the session cancelled in the handler below.
        if (!session->prepareToPullChanges({mTraits.syncEntity}, distantFuture()))
            throw ISyncException(kSyncClientError, QStringLiteral("Mingling failed."));
        // The accepted changes are committed only when the pull ran to its end, and before the
        // session is finished; a pull that failed cancels the session.
        if (pullData(*session, filtering)) {
            session->clientCommittedAcceptedChanges();
            session->finishSyncing();
        } else {
            session->cancelSyncing();
        }
    } catch (const ISyncException &e) {
        handleException(e);
        session->cancelSyncing();
    } catch (const std::exception &e) {
        qWarning().noquote() << QString::fromLocal8Bit(e.what());
        session->cancelSyncing();
    }
}

QList<Kx::ManagedObject *> KxViewerController::recordsWithSyncUUID(const QString &identifier)
{
    // Equality: a substring test could pick a record whose identifier
    // merely contains this one.
    Kx::FetchRequest request(mTraits.storeEntity);
    // The identifier is passed as a constant expression, not put into a query text, so quotes or
    // wildcards in it have no meaning.
    request.setPredicate(Kx::Predicate::comparison(Kx::Expression::keyPath(QStringLiteral("syncUUID")),
                                                   Kx::Predicate::Operator::Equal,
                                                   Kx::Expression::constant(identifier)));
    const auto records = mContext->executeFetchRequest(request);
    return records.isOk() ? records.value() : QList<Kx::ManagedObject *>();
}

// Keys missing from the pulled record keep their present value. A key must be in pushedKeys and
// also be an attribute of the record's entity, so one that is listed but not in the model is
// passed over.
void KxViewerController::applyPulledValues(Kx::ManagedObject *record, const QVariantMap &pulled) const
{
    // Only the entity's exchanged attributes: never the record's own
    // identifier, and an unknown key is no reason to fail the sync.
    for (auto it = pulled.constBegin(); it != pulled.constEnd(); ++it)
        if (mTraits.pushedKeys.contains(it.key()) && record->entity().attribute(it.key()))
            record->setValueForKey(it.value(), it.key());
}

// Runs on the worker and takes one change at a time. Each is applied on the main thread and
// answered to the engine from here. The result tells only whether the enumeration ended without a
// sync exception; refused changes don't make it false.
bool KxViewerController::pullData(ISyncSession &session, KxCalltrailTexttrailFiltering &filtering)
{
    try {
        ISyncChangeEnumerator changes = session.changeEnumerator({mTraits.syncEntity});
        while (const std::optional<ISyncChange> change = changes.next()) {
            // Set for refused changes as well, so it means that the engine sent something, not
            // that a record was altered.
            mChangedDuringSync = true;
            // A change that carries no record gives an empty map, and with it an invalid date.
            const QVariantMap pulled = change->record.value_or(QVariantMap());
            const QDateTime date = pulled.value(mTraits.dateKey).toDateTime();
            switch (change->type) {
            case ISyncChangeTypeAdd: {
                // The date is what the filter recognises a deleted record by, so a record the user
                // removed here is not added again.
                if (filtering.isObjectInArray(date)) {
                    session.clientRefusedChanges(change->recordIdentifier);
                    break;
                }
                const QString newIdentifier = Kx::runOnMainThread([&] {
                    Kx::ManagedObject *record = mContext->insertNewObject(mTraits.storeEntity);
                    if (!record)
                        return QString();
                    applyPulledValues(record, pulled);
                    return record->valueForKey(QStringLiteral("syncUUID")).toString();
                });
                // The engine is given the new record's own identifier in place of the one it sent.
                // Later changes can then arrive under that name, which is the one
                // recordsWithSyncUUID() looks for. An empty identifier, as after a failed
                // insertion, refuses the change.
                if (newIdentifier.isEmpty())
                    session.clientRefusedChanges(change->recordIdentifier);
                else
                    session.clientAcceptedChanges(change->recordIdentifier, std::nullopt, newIdentifier);
                break;
            }
            case ISyncChangeTypeModify: {
                if (filtering.isObjectInArray(date))
                    break;
                const bool applied = Kx::runOnMainThread([&] {
                    const QList<Kx::ManagedObject *> records = recordsWithSyncUUID(change->recordIdentifier);
                    // Exactly one record must match. With none there is nothing to change, and
                    // with two or more it can't be told which is meant; either way the change is
                    // refused.
                    if (records.size() != 1)
                        return false;
                    applyPulledValues(records.first(), pulled);
                    return true;
                });
                if (applied)
                    session.clientAcceptedChanges(change->recordIdentifier, std::nullopt, change->recordIdentifier);
                else
                    session.clientRefusedChanges(change->recordIdentifier);
                break;
            }
            case ISyncChangeTypeDelete:
                Kx::runOnMainThread([&] {
                    const QList<Kx::ManagedObject *> records = recordsWithSyncUUID(change->recordIdentifier);
                    // No match means the record is already gone; with several, none is deleted,
                    // since the right one can't be told.
                    if (records.size() == 1)
                        mContext->deleteObject(records.first());
                });
                break;
            default:
                break;
            }
        }
    } catch (const ISyncException &e) {
        handleException(e);
        // This makes doSync() cancel the session, so the changes accepted before the exception are
        // not committed with the engine.
        return false;
    }
    return true;
}

// Logs the name and reason, then those of the three details on invalid records that the exception
// carries. It throws nothing on, so the caller decides whether the sync continues.
void KxViewerController::handleException(const ISyncException &exception)
{
    qWarning().noquote() << exception.name() + QLatin1Char(' ') + exception.reason();
    const QVariantMap &info = exception.userInfo();
    auto line = [&](QLatin1String key) {
        if (info.contains(key))
            qWarning().noquote() << QString(key) + QStringLiteral(":") << info.value(key);
    };
    line(ISyncInvalidRecordIdentifiersKey);
    line(ISyncInvalidRecordReasonsKey);
    line(ISyncInvalidRecordsKey);
}

bool KxViewerController::syncAndSaveForQuit()
{
    // saveData() clears the focus too, but that would be too late here: an edit not yet committed
    // would not show in hasChanges(), and the sync would be left out.
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
    Kx::ObjectContext *context = managedObjectContext();
    if (context && context->hasChanges() && isRegistered())
        runSyncSession();
    // runSyncSession() saves as well but doesn't pass on the result, and it may have put itself
    // off because a worker was running. This call gives the permission to quit; after a successful
    // save it finds no changes and returns true.
    return saveData();
}
