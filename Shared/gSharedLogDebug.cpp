/*
 * Defines the debug level and its accessors.
 */
#include "gSharedLogDebug.h"

#ifdef KX_SHARED_NOTES_BUILD
std::int32_t gSharedLogDebug = 0;
#else
std::int8_t gSharedLogDebug = 1;
#endif

std::int32_t KxLogDebug::debugLevel()
{
    return gSharedLogDebug;
}

void KxLogDebug::setDebugLevel(std::int32_t level)
{
    // The one-byte build keeps the low eight bits: 256 becomes 0.
    gSharedLogDebug = static_cast<decltype(gSharedLogDebug)>(level);
}
