/*
 * Turns progress messages into handheld yields, dropping the text and spacing the yields by the
 * tick count of the last one.
 */
#include "_KeepConnectionAliveProgress.h"

#include "Clock.h"
#include "SyncFunctions.h"

#include <utility>

namespace {
constexpr uint32_t kTicksBetweenYields = 5;
}

_KeepConnectionAliveProgress::_KeepConnectionAliveProgress() : mYield(&SyncYieldCycles) {}

_KeepConnectionAliveProgress::_KeepConnectionAliveProgress(YieldFunction yield) : mYield(std::move(yield)) {}

void _KeepConnectionAliveProgress::setMessage(const QString &)
{
    const uint32_t now = Kx::tickCount();
    // Unsigned, so a tick count that wrapped still measures the time passed.
    if (now - lastTimeHere > kTicksBetweenYields) {
        // An empty function given to the constructor is skipped, since calling it would throw.
        if (mYield)
            (void)mYield(1);
        lastTimeHere = now;
    }
}
