/*
 * Keeps the emulated system version in one process-wide atomic, which scoped overrides exchange on
 * construction and put back on destruction.
 */
#include "KxSystemVersion.h"

#include <atomic>

namespace {
std::atomic<uint32_t> gSystemVersion{kKxEmulatedSystemVersion};
}

uint32_t KxSystemVersion()
{
    return gSystemVersion.load();
}

ScopedSystemVersion::ScopedSystemVersion(uint32_t version) : mPrevious(gSystemVersion.exchange(version)) {}

ScopedSystemVersion::~ScopedSystemVersion()
{
    gSystemVersion.store(mPrevious);
}
