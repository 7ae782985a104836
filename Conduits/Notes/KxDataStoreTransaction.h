#pragma once

#include "KxDataStore.h"

// A store transaction that rolls back unless committed, so a batch of writes
// cut short by an early return or an exception leaves the store as it was.
class KxDataStoreTransaction
{
public:
    explicit KxDataStoreTransaction(KxDataStore &store) : mStore(store), mActive(store.beginTransaction()) {}
    ~KxDataStoreTransaction()
    {
        if (mActive)
            mStore.rollbackTransaction();
    }
    KxDataStoreTransaction(const KxDataStoreTransaction &) = delete;
    KxDataStoreTransaction &operator=(const KxDataStoreTransaction &) = delete;

    // Whether the transaction began.
    bool isActive() const { return mActive; }
    // YES when the writes were committed; after a failed commit the
    // transaction still rolls back at the end.
    [[nodiscard]] bool commit()
    {
        if (!mActive || !mStore.endTransaction())
            return false;
        mActive = false;
        return true;
    }

private:
    KxDataStore &mStore;
    bool mActive;
};
