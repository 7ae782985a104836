#pragma once

#include <cstdint>

// The debug level. The notes build (KX_SHARED_NOTES_BUILD defined) starts
// at 0, as a 32-bit integer; the framework build starts at 1, as one byte.
#ifdef KX_SHARED_NOTES_BUILD
extern std::int32_t gSharedLogDebug;
#else
extern std::int8_t gSharedLogDebug;
#endif

class KxLogDebug
{
public:
    static std::int32_t debugLevel();
    static void setDebugLevel(std::int32_t level);
};
