#pragma once

#include "Predicate.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace Kx {

class ManagedObject;
class PersistentStore;

// One ordering key: a key path, its direction, and how values compare.
// A comparator, when set, decides alone (negative, zero or positive).
struct SortDescriptor {
    enum class Comparison { Compare, CaseInsensitiveCompare };
    using Comparator = std::function<int(const QVariant &, const QVariant &)>;

    QString key;
    bool ascending = true;
    Comparison comparison = Comparison::Compare;
    Comparator comparator;

    static SortDescriptor byKey(const QString &key, bool ascending = true,
                                Comparison comparison = Comparison::Compare)
    {
        return SortDescriptor{key, ascending, comparison, {}};
    }
    // Orders objects by the values of `key`, then by the next descriptor.
    static int compareObjects(const ManagedObject *a, const ManagedObject *b,
                              const QList<SortDescriptor> &descriptors);
};

// What a fetch asks for: objects of an entity (and, unless switched off, its
// sub-entities) in the given stores (all when none are given) that match
// the predicate, sorted, at most `fetchLimit` of them (0: no limit).
// Objects inserted into the context and not yet saved are included; objects
// deleted there are not.
class FetchRequest
{
public:
    FetchRequest() = default;
    explicit FetchRequest(QString entityName) : mEntityName(std::move(entityName)) {}

    const QString &entityName() const { return mEntityName; }
    void setEntityName(const QString &name) { mEntityName = name; }
    bool includesSubentities() const { return mIncludesSubentities; }
    void setIncludesSubentities(bool includes) { mIncludesSubentities = includes; }
    const std::optional<Predicate> &predicate() const { return mPredicate; }
    void setPredicate(std::optional<Predicate> predicate) { mPredicate = std::move(predicate); }
    const QList<SortDescriptor> &sortDescriptors() const { return mSortDescriptors; }
    void setSortDescriptors(QList<SortDescriptor> descriptors) { mSortDescriptors = std::move(descriptors); }
    const QList<PersistentStore *> &affectedStores() const { return mAffectedStores; }
    void setAffectedStores(QList<PersistentStore *> stores) { mAffectedStores = std::move(stores); }
    int fetchLimit() const { return mFetchLimit; }
    void setFetchLimit(int limit) { mFetchLimit = limit; }

private:
    QString mEntityName;
    bool mIncludesSubentities = true;
    std::optional<Predicate> mPredicate;
    QList<SortDescriptor> mSortDescriptors;
    QList<PersistentStore *> mAffectedStores;
    int mFetchLimit = 0;
};

} // namespace Kx
