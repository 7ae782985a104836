#pragma once

#include "FetchRequest.h"
#include "ManagedObject.h"
#include "ObjectID.h"
#include "PersistentStore.h"
#include "Result.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <memory>
#include <mutex>
#include <vector>

class QUndoStack;

namespace Kx {

class PersistentStore;
class StoreCoordinator;

// The objects one change notification or save reports.
struct ChangeSet {
    QList<ManagedObject *> inserted;
    QList<ManagedObject *> updated;
    QList<ManagedObject *> deleted;
    bool isEmpty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
};

// A scratch pad of objects over a coordinator's stores: objects are read
// from the stores when fetched, changed here, and written back by save().
//
// Home thread: the thread that made it; its objects are used there only.
// Other threads that must read it take its lock (recursive) first. For
// work on another thread, make a second context on the same coordinator
// there; it sees what this one saved at its next fetch.
//
// Changes are announced by objectsDidChange at processPendingChanges()
// (which save() calls first), and saved ones by didSave. Each group of
// changes between two processPendingChanges() becomes one undo step on the
// undo stack, unless registration is switched off.
class ObjectContext : public QObject
{
    Q_OBJECT
public:
    explicit ObjectContext(std::shared_ptr<StoreCoordinator> coordinator, QObject *parent = nullptr);
    ~ObjectContext() override;

    StoreCoordinator *persistentStoreCoordinator() const { return mCoordinator.get(); }
    std::shared_ptr<StoreCoordinator> sharedCoordinator() const { return mCoordinator; }

    // A new object of the entity, made by the model's factory; null for an
    // unknown or abstract entity. It is saved to the first store of the
    // coordinator unless assigned to another.
    ManagedObject *insertNewObject(const QString &entityName);
    template <typename T>
    T *insertNewObject(const QString &entityName)
    {
        return dynamic_cast<T *>(insertNewObject(entityName));
    }
    // Marks the object deleted and applies the delete rules of its
    // relationships at once: nullify unlinks, cascade deletes the targets,
    // deny makes save() fail while targets remain.
    void deleteObject(ManagedObject *object);
    // Only for an object not yet saved.
    void assignObjectToStore(ManagedObject *object, PersistentStore *store);

    // The object an ID names, registered here or read from its store; null
    // when it does not exist (never saved, or deleted).
    ManagedObject *objectWithID(const ObjectID &id);

    [[nodiscard]] Result<QList<ManagedObject *>> executeFetchRequest(const FetchRequest &request);

    void processPendingChanges();
    // Writes every change in one go; on failure the changes stay here.
    [[nodiscard]] Result<bool> save();
    // Drops every unsaved change.
    void rollback();
    // Forgets every object: pointers stay valid but answer isValid() false.
    void reset();

    bool hasChanges() const;
    QList<ManagedObject *> insertedObjects() const { return mInserted; }
    QList<ManagedObject *> updatedObjects() const { return mUpdated; }
    QList<ManagedObject *> deletedObjects() const { return mDeleted; }
    QList<ManagedObject *> registeredObjects() const { return mRegistered.values(); }

    // The context's own stack unless another was set (not owned; null
    // switches undo off).
    QUndoStack *undoStack() const { return mUndoStack; }
    void setUndoStack(QUndoStack *stack);
    // Nests: registration is on again after as many enables as disables.
    void disableUndoRegistration() { ++mUndoDisabled; }
    void enableUndoRegistration() { mUndoDisabled = std::max(0, mUndoDisabled - 1); }
    bool isUndoRegistrationEnabled() const { return mUndoDisabled == 0; }
    // While one lives, changes made on its thread to any context are no
    // undo steps: a sync thread applying what it pulled, while the user's
    // own changes on the main thread still are.
    class ThreadUndoSuspension
    {
    public:
        ThreadUndoSuspension();
        ~ThreadUndoSuspension();
        ThreadUndoSuspension(const ThreadUndoSuspension &) = delete;
        ThreadUndoSuspension &operator=(const ThreadUndoSuspension &) = delete;
    };
    // processPendingChanges(), then one step of the stack.
    void undo();
    void redo();

    void lock() { mLock.lock(); }
    void unlock() { mLock.unlock(); }
    bool tryLock() { return mLock.try_lock(); }

signals:
    void objectsDidChange(const Kx::ChangeSet &changes);
    void didSave(const Kx::ChangeSet &changes);

private:
    friend class ManagedObject;
    friend class ContextUndoCommand;
    struct UndoRecord {
        enum Kind { Insert, Delete, Attribute, ToOne, Add, Remove } kind;
        ManagedObject *object;
        QString key;
        QVariant oldValue;
        QVariant newValue;
        ManagedObject *oldTarget = nullptr;
        ManagedObject *newTarget = nullptr;
    };

    void noteChange(ManagedObject *object, UndoRecord record);
    void record(UndoRecord record);
    void makeExist(ManagedObject *object);
    void makeNotExist(ManagedObject *object);
    void applyUndo(const QList<UndoRecord> &records, bool reverse);
    void forget(ManagedObject *object);
    ManagedObject *materialize(const ObjectID &id, const StoredObject &stored);
    void loadStored(ManagedObject *object, const StoredObject &stored);
    StoredObject storedForm(const ManagedObject *object) const;
    ObjectID temporaryID(const QString &entityName) { return ObjectID::temporary(entityName, mNextTemporary++); }
    static void addUnique(QList<ManagedObject *> &list, ManagedObject *object);

    std::shared_ptr<StoreCoordinator> mCoordinator;
    std::recursive_mutex mLock;
    std::vector<std::unique_ptr<ManagedObject>> mOwned;
    QHash<ObjectID, ManagedObject *> mRegistered;
    QList<ManagedObject *> mInserted;
    QList<ManagedObject *> mUpdated;
    QList<ManagedObject *> mDeleted;
    ChangeSet mPending;
    QList<UndoRecord> mUndoRecords;
    QUndoStack *mUndoStack = nullptr;
    int mUndoDisabled = 0;
    bool mApplyingUndo = false;
    quint64 mNextTemporary = 1;
};

} // namespace Kx

Q_DECLARE_METATYPE(Kx::ChangeSet)
