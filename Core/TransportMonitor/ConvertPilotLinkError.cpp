#include "ConvertPilotLinkError.h"

#include "DesktopLink.h"
#include "SyncErrorCodes.h"

#include <array>
#include <cstdlib>

uint32_t kitCodeForDlpError(uint32_t dlpError)
{
    // Indexed by the handheld's Desktop Link error number, 1 to 21.
    static constexpr std::array<uint32_t, 22> kTable = {
        0,                         // 0: no error (passes through as 0)
        kSyncErrSystem,            // 1 system
        kSyncErrNotSupported,      // 2 illegal request
        kSyncErrOutOfMemory,       // 3 memory
        kSyncErrBadParameter,      // 4 parameter
        kSyncErrNotFound,          // 5 not found
        kSyncErrNoDatabaseOpen,    // 6 none open
        kSyncErrDatabaseOpen,      // 7 open elsewhere
        kSyncErrTooManyOpenDatabases, // 8 too many open
        kSyncErrAlreadyExists,     // 9 exists
        kSyncErrCannotOpen,        // 10 cannot open
        kSyncErrRecordDeleted,     // 11 record deleted
        kSyncErrRecordBusy,        // 12 busy
        kSyncErrNotSupported,      // 13 not supported
        kSyncErrReadOnly,          // 14 unused
        kSyncErrReadOnly,          // 15 read-only
        kSyncErrOutOfSpace,        // 16 no space
        kSyncErrLimitExceeded,     // 17 limit
        kSyncErrHandheldCancelled, // 18 cancelled on the handheld
        kSyncErrBadArgWrapper,     // 19 bad wrapper
        kSyncErrArgMissing,        // 20 argument missing
        kSyncErrBadParameter,      // 21 bad size
    };
    if (dlpError >= 1 && dlpError < kTable.size())
        return kTable[dlpError];
    return dlpError;
}

uint32_t ConvertPilotLinkError(int32_t result, bool cardFlag, int socket)
{
    if (result == PI_ERR_DLP_PALMOS && socket != 0)
        return ConvertHandheldAnswer(result, cardFlag, pi_palmos_error(socket));
    return ConvertHandheldAnswer(result, cardFlag, -result);
}

uint32_t ConvertHandheldAnswer(int32_t result, bool cardFlag, int handheldError)
{
    if (result >= 0)
        return kSyncErrNone;
    if (cardFlag && result >= -255)
        return kSyncErrCardFileSystemBase + static_cast<uint32_t>(-result);
    if (result == PI_ERR_DLP_PALMOS)
        return kitCodeForDlpError(static_cast<uint32_t>(handheldError));
    return kitCodeForDlpError(static_cast<uint32_t>(-static_cast<int64_t>(result)));
}
