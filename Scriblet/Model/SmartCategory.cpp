/*
 * Finds the notes that match a stored predicate and caches them. predicate() unpacks the stored
 * data, fetchRequest() is built around it, and memos() runs that request and keeps the list under
 * mMemosLock. A change of notes, a new predicate or new affected stores only empties the cache;
 * the next memos() call does the fetching. The awake hooks connect the observer, and the fault
 * hook and the destructor cut it.
 */
#include "SmartCategory.h"

#include "Memo.h"
#include "ObjContextLocker.h"

#include <ObjectContext.h>
#include <StoreCoordinator.h>

SmartCategory::~SmartCategory()
{
    // The connected lambda captures this and has no receiver object that would end the connection,
    // so it must be cut here or it would run on a destroyed category.
    QObject::disconnect(mObserver);
}

void SmartCategory::awakeFromInsert()
{
    Category::awakeFromInsert();
    commonAwake();
    setPredicate(Kx::Predicate::truePredicate());
}

void SmartCategory::awakeFromFetch()
{
    Category::awakeFromFetch();
    commonAwake();
}

void SmartCategory::commonAwake()
{
    {
        std::lock_guard lock(mMemosLock);
        mMemos.reset();
    }
    // Cutting the old connection first means that a repeated awake leaves one observer, not two.
    QObject::disconnect(mObserver);
    mObserver = QObject::connect(managedObjectContext(), &Kx::ObjectContext::objectsDidChange,
                                 [this](const Kx::ChangeSet &changes) { refreshIfNotesChanged(changes); });
    // Stored categories read back with their position already; only a new
    // one needs it, and setting it again would mark the object changed.
    if (position() != kSmartPosition)
        setPosition(kSmartPosition);
}

void SmartCategory::didTurnIntoFault()
{
    QObject::disconnect(mObserver);
    std::lock_guard lock(mMemosLock);
    mMemos.reset();
    mFetchRequest.reset();
    mPredicate.reset();
}

Kx::Predicate SmartCategory::predicate()
{
    // Without stored data mPredicate stays empty and the always-true predicate is returned
    // uncached, so a later call looks at the stored data again.
    if (!mPredicate) {
        const QByteArray data = getForKey(QStringLiteral("predicateData")).toByteArray();
        if (!data.isEmpty())
            mPredicate = Kx::Predicate::fromArchivedData(data);
    }
    return mPredicate.value_or(Kx::Predicate::truePredicate());
}

void SmartCategory::setPredicate(const std::optional<Kx::Predicate> &predicate)
{
    const Kx::Predicate wanted = predicate.value_or(Kx::Predicate::truePredicate());
    if (mPredicate && *mPredicate == wanted)
        return;
    mPredicate = wanted;
    set(wanted.archivedData(), QStringLiteral("predicateData"));
    // An existing request is changed in place, which keeps the stores chosen by
    // setFetchRequestAffectedStores().
    if (mFetchRequest)
        mFetchRequest->setPredicate(wanted);
    refresh();
}

Kx::FetchRequest SmartCategory::fetchRequest()
{
    if (!mFetchRequest) {
        ObjContextLocker locker(managedObjectContext(), QStringLiteral("Category, fetchRequest"));
        Kx::FetchRequest request(QStringLiteral("Memo"));
        if (persistentStore())
            request.setAffectedStores({persistentStore()});
        request.setPredicate(predicate());
        mFetchRequest = request;
    }
    return *mFetchRequest;
}

void SmartCategory::setFetchRequestAffectedStores(const QList<Kx::PersistentStore *> &stores)
{
    // Called for its side effect: it makes sure mFetchRequest holds a value before the next line
    // dereferences it.
    fetchRequest();
    mFetchRequest->setAffectedStores(stores);
    refresh();
}

QList<Memo *> SmartCategory::memos() const
{
    {
        std::lock_guard lock(mMemosLock);
        if (mMemos)
            return *mMemos;
    }
    // memos() is const, but fetchRequest() may build and store the request on first use.
    auto *self = const_cast<SmartCategory *>(this);
    QList<Memo *> found;
    {
        ObjContextLocker locker(managedObjectContext(), QStringLiteral("Category, memos"));
        auto result = managedObjectContext()->executeFetchRequest(self->fetchRequest());
        if (result)
            for (Kx::ManagedObject *object : result.value())
                if (auto *memo = dynamic_cast<Memo *>(object))
                    found.append(memo);
    }
    std::lock_guard lock(mMemosLock);
    mMemos = found;
    return found;
}

QMap<QString, QString> SmartCategory::syncAttributeNames() const
{
    QMap<QString, QString> names{{QStringLiteral("smart category description"),
                                  QStringLiteral("smartCategoryDescription")}};
    // QMap::insert overwrites equal keys, so the base class's entry would win.
    names.insert(Category::syncAttributeNames());
    return names;
}

void SmartCategory::refresh()
{
    std::lock_guard lock(mMemosLock);
    mMemos.reset();
}

void SmartCategory::predicateDataChanged()
{
    mPredicate.reset();
    mFetchRequest.reset();
    refresh();
}

void SmartCategory::refreshIfNotesChanged(const Kx::ChangeSet &changes)
{
    if (mRefreshing || !isValid())
        return;
    mRefreshing = true;
    // An empty change set counts as a change of notes. One that lists only a category leaves the
    // cache alone.
    bool notes = changes.isEmpty();
    for (const auto *set : {&changes.updated, &changes.inserted, &changes.deleted})
        for (Kx::ManagedObject *object : *set)
            notes = notes || object->entityName() == QLatin1String("Memo");
    // The change arrives on the context's own thread, where memos() is
    // asked for, so the cache is dropped at once rather than queued.
    if (notes)
        refresh();
    mRefreshing = false;
}
