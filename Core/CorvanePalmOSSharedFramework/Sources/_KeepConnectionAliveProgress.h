#pragma once

#include "KxIndeterminantProgress.h"

#include <cstdint>
#include <functional>

// A silent progress sink for long desktop-side work inside a sync: each
// message is a chance to keep the handheld's link alive, at most once every
// 6 ticks (about 0.1 s). The message text is not shown.
class _KeepConnectionAliveProgress : public KxIndeterminantProgress
{
public:
    using YieldFunction = std::function<uint32_t(uint16_t cycles)>;

    // Yields through SyncYieldCycles.
    _KeepConnectionAliveProgress();
    // Yields through `yield` (tests).
    explicit _KeepConnectionAliveProgress(YieldFunction yield);

    void setMessage(const QString &message) override;

private:
    YieldFunction mYield;
    uint32_t lastTimeHere = 0;
};
