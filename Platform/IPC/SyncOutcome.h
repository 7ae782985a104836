#pragma once

#include <cstdint>

// How one sync ended, as Conduitor decides it and tells the main
// application (ConduitStatusProtocol's SetSyncOutcome). The values travel on
// the bus: keep them.
enum class SyncOutcome : uint32_t {
    Completed = 0,
    CompletedWithMessages = 1,
    Cancelled = 2,
    LinkLost = 3,
    Refused = 4,
    Failed = 5,
};

// Whether a value read off the bus names an outcome.
constexpr bool isSyncOutcome(uint32_t value)
{
    return value <= uint32_t(SyncOutcome::Failed);
}
