#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace Kx {

// Exclusive locks on entities: one flock'd file per entity in `folder`.
// flock belongs to the open file, so two sessions of one process exclude each
// other too, and the kernel frees a dead process's locks.
class SyncEntityLocks
{
public:
    SyncEntityLocks() = default;
    ~SyncEntityLocks();
    SyncEntityLocks(const SyncEntityLocks &) = delete;
    SyncEntityLocks &operator=(const SyncEntityLocks &) = delete;

    // Tries every entity in name order; on the first busy one releases all
    // and answers false.
    bool tryLock(const QString &folder, const QStringList &entities);
    void release();
    bool isLocked() const { return !mDescriptors.empty(); }

    static QString fileName(const QString &entity);

private:
    std::vector<int> mDescriptors;
};

} // namespace Kx
