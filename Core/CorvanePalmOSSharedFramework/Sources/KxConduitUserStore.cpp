#include "KxConduitUserStore.h"

namespace {

std::unique_ptr<KxConduitUserStore> &defaultStore()
{
    // Left to the process's end: it only points at the user manager, which
    // the shutdown releases.
    static auto *store = new std::unique_ptr<KxConduitUserStore>;
    return *store;
}

std::optional<KxConduitUserStore *> &overrideStore()
{
    static std::optional<KxConduitUserStore *> store;
    return store;
}

} // namespace

// Made by the user-manager adapter when the build has one; null otherwise.
std::unique_ptr<KxConduitUserStore> kxMakeUserManagerStore();

KxConduitUserStore *KxConduitUserStore::current()
{
    if (overrideStore())
        return *overrideStore();
    if (!defaultStore())
        defaultStore() = kxMakeUserManagerStore();
    return defaultStore().get();
}

void KxConduitUserStore::setDefault(std::unique_ptr<KxConduitUserStore> store)
{
    defaultStore() = std::move(store);
}

ScopedConduitUserStore::ScopedConduitUserStore(KxConduitUserStore *store) : mPrevious(overrideStore())
{
    overrideStore() = store;
}

ScopedConduitUserStore::~ScopedConduitUserStore()
{
    overrideStore() = mPrevious;
}
