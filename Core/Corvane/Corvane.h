#pragma once

// The handheld interface of the core sync framework: the kit records and
// their byte order, the sync error codes, and the exported kit functions.

#include "KitRecordFunctions.h"
#include "KitRecords.h"
#include "SyncErrorCodes.h"
