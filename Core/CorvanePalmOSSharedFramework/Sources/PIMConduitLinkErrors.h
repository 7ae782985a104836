#pragma once

#include "SyncErrorCodes.h"

#include <cstdint>

// YES for a handheld call's code that says the link to the handheld is gone
// (no connection, or the link library's disconnect, time-out and I/O errors
// passed through as they are): the handheld's databases are not to blame.
inline bool PIMConduitLostLink(uint32_t code)
{
    const auto signedCode = static_cast<int32_t>(code);
    switch (signedCode < 0 ? -signedCode : signedCode) {
    case 200:
    case 202:
    case 204:
        return true;
    default:
        return code == kSyncErrNoConnection;
    }
}
